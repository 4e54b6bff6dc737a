// One GET on a warm connection to the fake Korvanta service, through the
// loopback CONNECT proxy with the test CA, as the server makes it:
//   BM_ClientGet   through korvanta::Client, run to its end on an event loop
//                  (the coroutine, curl's socket interface driven by asio,
//                  fresh options and headers, status check);
//   BM_BareCurlGet the floor: a bare libcurl easy handle performing the same
//                  request with the same options on the calling thread.
// Compare the medians of the two.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>

#include "mcp/base/run_task.h"
#include "shared/infra/korvanta/client.h"
#include "tests/support/bench.h"

namespace {

using kmcp::testing::Bench;

constexpr std::string_view kBody =
    R"({"users":[{"id":1,"name":"山田 太郎","email":"yamada@example.com","department_id":3},)"
    R"({"id":2,"name":"佐藤 花子","email":"sato@example.com","department_id":4}]})";

Bench* bench = nullptr;

void BM_ClientGet(benchmark::State& state) {
  boost::asio::io_context io;  // outlives the client
  auto client = kmcp::korvanta::NewClient(io, bench->apiDomain(), [] {
    return std::string(kmcp::testing::kTestApiToken);
  });
  const kmcp::Context ctx;
  const kmcp::korvanta::Query query{{"page", {"1"}}};
  auto warm = kmcp::RunTask(io, client->Get(ctx, "/users", query));
  if (!warm) {
    state.SkipWithError(warm.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto body = kmcp::RunTask(io, client->Get(ctx, "/users", query));
    if (!body) {
      state.SkipWithError(body.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(body->data());
  }
}

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_BareCurlGet(benchmark::State& state) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  std::string authorization = "Authorization: Bearer ";
  authorization += kmcp::testing::kTestApiToken;
  for (const std::string& header :
       {authorization, std::string("Content-Type: application/json"), std::string("X-Korvanta-Client: mcp"),
        std::string("Accept:"), std::string("Expect:")}) {
    headers.reset(curl_slist_append(headers.release(), header.c_str()));
  }
  const std::string url = bench->BaseUrl() + "/users?page=1";
  std::string body;
  CURL* handle = easy.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 120000L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(handle, CURLOPT_CAINFO, std::getenv("SSL_CERT_FILE"));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &Append);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
  const auto perform = [&]() -> bool {
    body.clear();
    long status = 0;
    return curl_easy_perform(handle) == CURLE_OK &&
           curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
  };
  if (!perform()) {
    state.SkipWithError("warm-up request failed");
    return;
  }
  for (auto _ : state) {
    if (!perform()) {
      state.SkipWithError("request failed");
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
}

// Real time: both wait on the fake service's and the proxy's threads.
BENCHMARK(BM_ClientGet)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);
BENCHMARK(BM_BareCurlGet)->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Bench fake;
  bench = &fake;
  for (const auto& [name, value] : fake.ServerEnvironment()) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  fake.service().Answer("GET", "/users", 200, std::string(kBody));

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
