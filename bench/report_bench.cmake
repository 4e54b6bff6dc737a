# The per-call work of get_work_report_monthly on a 1 MB answer.
kmcp_benchmark(NAME report_bench SRCS report_bench.cpp benchmark_main.cpp
  DEPS kmcp::memory kmcp_bench_sample_report kmcp::report_handler kmcp::report_entity kmcp::json kmcp::schema)
