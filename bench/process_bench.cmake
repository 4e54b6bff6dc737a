# The start-up floor: a C program that answers initialize and nothing else.
add_executable(trivial_initialize trivial_initialize.c)

# Whole-process figures of korvanta-mcp beside their floors (bench/run).
kmcp_benchmark(NAME process_bench SRCS process_bench.cpp
  DEPS kmcp_bench_sample_report kmcp::test_curl_client kmcp::memory fmt::fmt)
target_compile_definitions(process_bench PRIVATE
  KMCP_TRIVIAL_BINARY="$<TARGET_FILE:trivial_initialize>")
add_dependencies(process_bench korvanta-mcp trivial_initialize)
