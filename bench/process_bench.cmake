# The start-up floor: a C program that answers initialize and nothing else.
add_executable(trivial_initialize trivial_initialize.c)

# Whole-process figures of korvanta-mcp beside their floors (bench/run).
kmcp_benchmark(NAME process_bench SRCS process_bench.cpp ${PROJECT_SOURCE_DIR}/tests/support/curl_client.cpp
  DEPS kmcp_bench_sample_report kmcp::test_support kmcp::memory CURL::libcurl fmt::fmt)
target_compile_definitions(process_bench PRIVATE
  KMCP_SERVER_BINARY="$<TARGET_FILE:korvanta-mcp>"
  KMCP_TRIVIAL_BINARY="$<TARGET_FILE:trivial_initialize>")
add_dependencies(process_bench korvanta-mcp trivial_initialize)
