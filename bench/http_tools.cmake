# The HTTP benchmarks' tools, in C: the floor server (a fixed 200 answer to
# every request) and the load driver on libcurl's multi interface.
add_executable(trivial_http trivial_http.c)
add_executable(http_load http_load.c)
target_link_libraries(http_load PRIVATE CURL::libcurl)
set_target_properties(trivial_http http_load PROPERTIES
  C_STANDARD 17 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)

# Each mode of the driver against the floor: the output's form and no failed
# call, never its speed.
add_test(NAME http_tools
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/http_tools_test.sh $<TARGET_FILE:trivial_http> $<TARGET_FILE:http_load>)
set_tests_properties(http_tools PROPERTIES LABELS bench TIMEOUT 60)

# Whole-process figures of korvanta-mcp --http beside their floors (bench/run).
kmcp_benchmark(NAME http_bench SRCS http_bench.cpp
  DEPS kmcp_bench_sample_report kmcp::test_support kmcp::memory fmt::fmt)
target_compile_definitions(http_bench PRIVATE
  KMCP_HTTP_LOAD_BINARY="$<TARGET_FILE:http_load>"
  KMCP_TRIVIAL_HTTP_BINARY="$<TARGET_FILE:trivial_http>")
add_dependencies(http_bench korvanta-mcp http_load trivial_http)
