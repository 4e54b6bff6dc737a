// korvanta-mcp --http driven over real HTTP: the binary started on
// 127.0.0.1:0 with the bench's environment, its URL read from the first line
// it writes to stderr, and requests of either era posted straight to it (no
// proxy) with curl.
//
//   HttpServerProcess server(bench(), {"--max-body-bytes", "4096"});
//   CurlClient client = DirectClient();
//   HttpResult r = client.Perform(ModernCall(server.url(), 1, "tools/call", {{"name", "list_users"}}));
//
// KORVANTA_API_TOKEN is removed from the server's environment unless a test
// sets it: every request then has to bring its own token.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/bench.h"
#include "tests/support/curl_client.h"

namespace kmcp::testing::http {

namespace json = boost::json;
using namespace std::chrono_literals;

inline constexpr std::string_view kModernVersion = "2026-07-28";
inline constexpr std::string_view kToken = "kvt_http_client_A_7c1d0e";
inline constexpr std::string_view kUsers =
    R"({"users":[{"id":7,"code":"u7","email":"ichiro@example.com","first_name":"一郎","family_name":"高橋",)"
    R"("start_date":"2020-04-01","end_date":null,"department_id":3}]})";

// The server's stderr as JSON lines; a line that is not JSON fails the test.
inline std::vector<json::object> LogLines(std::string_view text) {
  std::vector<json::object> lines;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::string_view line = text.substr(start, end - start);
    boost::system::error_code ec;
    json::value value = json::parse(line, ec);
    if (ec || !value.is_object()) {
      ADD_FAILURE() << "not a JSON log line: " << line;
      continue;
    }
    lines.push_back(std::move(value.as_object()));
  }
  return lines;
}

// korvanta-mcp --http 127.0.0.1:0 <args>, until the test ends (then killed).
class HttpServerProcess {
 public:
  HttpServerProcess(const Bench& bench, const std::vector<std::string>& args = {}, EnvChanges env = {})
      : process_(Start(bench, args, std::move(env))) {
    if (!process_.WaitForStderr("\n", 30s)) throw std::runtime_error("no line on stderr: " + process_.Stderr());
    const std::string text = process_.Stderr();
    const auto lines = LogLines(text.substr(0, text.find('\n') + 1));
    const auto* msg = lines.empty() ? nullptr : lines[0].if_contains("msg");
    const auto* url = lines.empty() ? nullptr : lines[0].if_contains("url");
    if (msg == nullptr || *msg != "listening" || url == nullptr || !url->is_string() ||
        lines[0].at("level") != "INFO") {
      throw std::runtime_error("the first stderr line is not the listening line: " + text);
    }
    url_ = std::string(url->get_string());
    constexpr std::string_view kPrefix = "http://127.0.0.1:";
    if (!url_.starts_with(kPrefix) || !url_.ends_with("/mcp")) throw std::runtime_error("unexpected URL " + url_);
    port_ = static_cast<std::uint16_t>(std::stoi(url_.substr(kPrefix.size())));
  }

  ServerProcess& process() { return process_; }
  // "http://127.0.0.1:<port>/mcp"
  const std::string& url() const { return url_; }
  // Another path on the same server, e.g. At("/healthz").
  std::string At(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  std::uint16_t port() const { return port_; }

 private:
  static ServerProcess Start(const Bench& bench, const std::vector<std::string>& args, EnvChanges env) {
    std::vector<std::string> all = {"--http", "127.0.0.1:0"};
    all.insert(all.end(), args.begin(), args.end());
    env.try_emplace("KORVANTA_API_TOKEN", std::nullopt);
    return bench.StartProcess(ServerBinary(), env, all);
  }

  ServerProcess process_;
  std::string url_;
  std::uint16_t port_ = 0;
};

// A curl client that talks to the server directly.
inline CurlClient DirectClient() { return CurlClient("", TestPki::Get().CaCertPath()); }

inline HttpCall Get(std::string url) { return HttpCall(std::move(url)); }

// A POST of `body` as JSON with "Authorization: Bearer <token>" (none for an
// empty token) and `headers`.
inline HttpCall Post(std::string url, std::string body, std::vector<std::string> headers = {},
                     std::string_view token = kToken) {
  HttpCall call(std::move(url), 20s);
  call.method = "POST";
  call.body = std::move(body);
  call.headers = {"Content-Type: application/json"};
  if (!token.empty()) call.headers.push_back("Authorization: Bearer " + std::string(token));
  call.headers.insert(call.headers.end(), headers.begin(), headers.end());
  return call;
}

// A JSON-RPC message; a null id makes a notification.
inline std::string Message(const json::value& id, std::string_view method, json::object params) {
  json::object message{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (!id.is_null()) message["id"] = id;
  return json::serialize(message);
}

// `params` with the _meta of a modern request.
inline json::object WithMeta(json::object params, std::string_view version = kModernVersion) {
  params["_meta"] = json::object{{"io.modelcontextprotocol/protocolVersion", version},
                                 {"io.modelcontextprotocol/clientInfo", {{"name", "kmcp-e2e"}, {"version", "1.0.0"}}},
                                 {"io.modelcontextprotocol/clientCapabilities", json::object{}}};
  return params;
}

// The headers a modern request mirrors; nullopt leaves one out.
inline std::vector<std::string> MirroredHeaders(std::optional<std::string_view> version,
                                                std::optional<std::string_view> method,
                                                std::optional<std::string_view> name) {
  std::vector<std::string> headers;
  if (version) headers.push_back("MCP-Protocol-Version: " + std::string(*version));
  if (method) headers.push_back("Mcp-Method: " + std::string(*method));
  if (name) headers.push_back("Mcp-Name: " + std::string(*name));
  return headers;
}

// A well-formed modern request (a notification for a null id), headers and
// body agreeing.
inline HttpCall ModernCall(std::string url, const json::value& id, std::string_view method, json::object params = {},
                           std::string_view token = kToken) {
  std::optional<std::string> name;
  if (const auto* n = params.if_contains("name"); n != nullptr && n->is_string()) name = std::string(n->get_string());
  return Post(std::move(url), Message(id, method, WithMeta(std::move(params))),
              MirroredHeaders(kModernVersion, method, name), token);
}

inline json::object ListUsers(std::string_view search = "") {
  json::object arguments;
  if (!search.empty()) arguments["search"] = search;
  return {{"name", "list_users"}, {"arguments", std::move(arguments)}};
}

inline std::optional<std::string> Header(const HttpResult& result, std::string_view name) {
  return FindHeader(result.headers, name);
}

// The answer's body as a JSON object (empty, with a failure, when it is not).
inline json::object BodyObject(const HttpResult& result) {
  boost::system::error_code ec;
  json::value value = json::parse(result.body, ec);
  if (ec || !value.is_object()) {
    ADD_FAILURE() << "not a JSON object: " << result.body;
    return {};
  }
  return std::move(value.as_object());
}

// The JSON-RPC error code of an answer, 0 when it has none.
inline std::int64_t ErrorCode(const HttpResult& result) {
  const json::object body = BodyObject(result);
  const auto* error = body.if_contains("error");
  return error != nullptr && error->is_object() ? error->at("code").to_number<std::int64_t>() : 0;
}

// Holds the service's answers until opened, so that calls stay in flight as
// long as a test needs whatever the machine's speed. Shared with the
// service's handler threads, which may outlive a failed test's scope.
class Gate {
 public:
  // Called by a handler: counts the arrival, then waits until opened (false
  // when `timeout` passed first).
  bool Pass(std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    ++arrived_;
    changed_.notify_all();
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }
  // Opens once `count` arrived, for handlers that wait for each other.
  bool PassTogether(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    if (++arrived_ >= count) open_ = true;
    changed_.notify_all();
    return changed_.wait_for(lock, timeout, [&] { return open_; });
  }
  bool WaitForArrivals(std::size_t count, std::chrono::milliseconds timeout = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return arrived_ >= count; });
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t arrived_ = 0;
  bool open_ = false;
};

// A Gate the service's handlers share, opened when the test's scope ends so
// that none is left waiting after a failed test.
struct SharedGate {
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();
  SharedGate() = default;
  SharedGate(const SharedGate&) = delete;
  SharedGate& operator=(const SharedGate&) = delete;
  ~SharedGate() { gate->Open(); }
  Gate* operator->() const { return gate.get(); }
};

// One Bench for a suite; the service forgets everything before each test.
class HttpTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = std::make_unique<Bench>(); }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override { service().Reset(); }

  static Bench& bench() { return *bench_; }
  static FakeService& service() { return bench_->service(); }

 private:
  static inline std::unique_ptr<Bench> bench_;
};

}  // namespace kmcp::testing::http
