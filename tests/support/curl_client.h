// A libcurl client for the bench's self-tests: it goes through the CONNECT
// proxy and trusts only the test CA, as the real server is expected to. With
// an empty proxy URL it connects straight to the URL (the proxy variables of
// the environment ignored), as a client of korvanta-mcp --http does.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "tests/support/http_wire.h"

namespace kmcp::testing {

struct HttpCall {
  HttpCall(std::string url, std::chrono::milliseconds timeout = std::chrono::seconds(5))
      : url(std::move(url)), timeout(timeout) {}

  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::optional<std::string> body;
  std::chrono::milliseconds timeout;
};

struct HttpResult {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  HeaderList headers;  // of the final response
  std::string error;
  std::chrono::milliseconds elapsed{0};
};

class CurlClient {
 public:
  CurlClient(std::string proxyUrl, std::filesystem::path caFile);
  ~CurlClient();
  CurlClient(const CurlClient&) = delete;
  CurlClient& operator=(const CurlClient&) = delete;

  // On this client's one easy handle, so its connection is reused.
  HttpResult Perform(const HttpCall& call);
  // All calls in flight at once, each on a connection of its own.
  std::vector<HttpResult> PerformConcurrently(const std::vector<HttpCall>& calls) const;

 private:
  struct Transfer;
  void Prepare(CURL* handle, Transfer& transfer) const;

  std::string proxyUrl_;
  std::filesystem::path caFile_;
  CURL* handle_;
};

}  // namespace kmcp::testing
