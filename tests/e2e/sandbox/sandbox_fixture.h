// A running korvanta-sandbox for tests: started with a state directory of
// its own, its one line read, and a libcurl client that reaches the API host
// through its proxy trusting only its CA.
//
//   TempDir dir;
//   Sandbox sandbox(dir.path());
//   auto users = sandbox.Call("GET", "/users?search=sato");
//   EXPECT_EQ(users.status, 200);
#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bench.h"
#include "tests/support/curl_client.h"
#include "tests/support/server_process.h"

#ifndef KMCP_SANDBOX_BINARY
#error "KMCP_SANDBOX_BINARY must be the path of korvanta-sandbox"
#endif

namespace kmcp::testing {

// A fresh directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct ApiAnswer {
  long status = 0;
  std::string body;
  boost::json::value json;  // null when the body is empty or not JSON
};

class Sandbox {
 public:
  // Starts the sandbox with `--state-dir stateDir` (none when empty) and
  // reads its line; throws std::runtime_error when no well-formed line comes.
  explicit Sandbox(const std::filesystem::path& stateDir, const EnvChanges& env = {});

  ServerProcess& process() { return process_; }
  const std::string& line() const { return line_; }
  const std::string& proxyUrl() const { return proxy_; }
  const std::filesystem::path& caFile() const { return caFile_; }

  // One request to https://<api domain><target>, with a bearer token unless
  // `authorize` is false; a JSON body when given.
  ApiAnswer Call(std::string_view method, std::string_view target, std::optional<std::string> body = std::nullopt,
                 bool authorize = true);
  // The whole transfer, for requests to other hosts.
  HttpResult Raw(const HttpCall& call);

  // What korvanta-mcp needs to reach this sandbox: the proxy, the CA and a token.
  EnvChanges ServerEnvironment() const;

 private:
  ServerProcess process_;
  std::string line_;
  std::string proxy_;
  std::filesystem::path caFile_;
  std::unique_ptr<CurlClient> curl_;
};

// Today in local time, as the sandbox sees it.
std::chrono::sys_days LocalToday();
std::string FormatDate(std::chrono::sys_days day);

}  // namespace kmcp::testing
