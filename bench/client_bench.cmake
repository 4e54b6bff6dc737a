# A GET on a warm connection through korvanta::Client, beside a bare libcurl
# request of the same kind (the floor), both against the fake service.
kmcp_benchmark(NAME client_bench SRCS client_bench.cpp
  DEPS kmcp::korvanta_client kmcp::test_support CURL::libcurl)
