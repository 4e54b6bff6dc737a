// korvanta-mcp scaled out: two instances of `korvanta-mcp --http` behind
// nginx, round robin, proxied as deploy/nginx/korvanta-mcp-proxy.conf
// proxies, under a steady stream of MCP 2026-07-28 tool calls from several
// clients, each with a user token of its own. One instance is stopped with
// SIGTERM while it serves calls: every call ends answered or clearly refused,
// none is lost or left hanging, the calls it was serving are answered before
// it exits 0, and the other instance carries every call after.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/bench.h"
#include "tests/support/curl_client.h"
#include "tests/support/net_util.h"

#ifndef KMCP_SOURCE_DIR
#error "KMCP_SOURCE_DIR must name the source tree, for deploy/nginx"
#endif

namespace kmcp::testing::scale {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::IsEmpty;

constexpr std::size_t kClients = 6;
// Calls each client makes once the stopped instance has exited.
constexpr std::size_t kCallsAfterStop = 3;
// Generous: a call that takes this long has hung.
constexpr auto kCallTimeout = 60s;
constexpr std::string_view kUsers = R"({"users":[{"id":101,"code":"U001","first_name":"Hanako"}]})";
// What an instance logs for each call it answered.
constexpr std::string_view kServedCall = R"("method":"tools/call","tool":"list_users","status":200)";

std::string Token(std::size_t client) { return "scale-client-" + std::to_string(client); }

// Holds the service's answers while closed, counting the requests it holds.
class Gate {
 public:
  void Pass() {
    std::unique_lock lock(mutex_);
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
    --held_;
  }
  void Close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  bool WaitForHeld(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return held_ >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  std::size_t held_ = 0;
};

// The port of the URL an instance logs first.
std::uint16_t ListeningPort(const ServerProcess& instance) {
  if (!instance.WaitForStderr(R"("msg":"listening")", 30s)) return 0;
  static const std::regex kUrl(R"re("url":"http://127\.0\.0\.1:(\d+)/mcp")re");
  const std::string log = instance.Stderr();
  std::smatch match;
  return std::regex_search(log, match, kUrl) ? static_cast<std::uint16_t>(std::stoi(match[1])) : 0;
}

// nginx in the foreground, one process, every file of its own in a temporary
// directory, listening on a free loopback port, in front of `instances`.
class Nginx {
 public:
  explicit Nginx(const std::vector<std::uint16_t>& instances) {
    std::string pattern = (fs::temp_directory_path() / "kmcp-nginx-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    dir_ = pattern;
    detail::ListenLoopback(port_).Reset();  // a free port, given up again for nginx
    const std::string dir = dir_.string();
    std::ofstream conf(dir_ / "nginx.conf");
    conf << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
         << "pid " << dir << "/nginx.pid;\nerror_log " << dir << "/error.log info;\n"
         << "events { worker_connections 256; }\nhttp {\n"
         << "  access_log " << dir << "/access.log;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
      conf << "  " << kind << "_temp_path " << dir << "/" << kind << ";\n";
    }
    // As deploy/nginx/korvanta-mcp.conf, with these instances, which nginx
    // never leaves out for failing: it tries a stopped one at its every turn,
    // so that each such call goes through the proxying's retry.
    conf << "  upstream korvanta_mcp {\n";
    for (const auto port : instances) conf << "    server 127.0.0.1:" << port << " max_fails=0;\n";
    conf << "    keepalive 32;\n    keepalive_timeout 50s;\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
         << "    include " << KMCP_SOURCE_DIR << "/deploy/nginx/korvanta-mcp-proxy.conf;\n  }\n}\n";
    conf.close();
    process_.emplace(kNginx, std::vector<std::string>{"-p", dir + "/", "-c", dir + "/nginx.conf", "-e",
                                                      dir + "/error.log"});
  }
  ~Nginx() {
    process_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  static bool Installed() { return fs::exists(kNginx); }

  bool WaitUntilListening(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (detail::ConnectLoopback(port_).valid()) return true;
      if (process_->WaitForExit(20ms)) return false;
    }
    return false;
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/mcp"; }
  std::string ErrorLog() const {
    std::ifstream log(dir_ / "error.log");
    return {std::istreambuf_iterator<char>(log), std::istreambuf_iterator<char>()};
  }

 private:
  static inline const fs::path kNginx = "/usr/sbin/nginx";
  fs::path dir_;
  std::uint16_t port_ = 0;
  std::optional<ServerProcess> process_;
};

HttpCall ListUsers(const std::string& url, std::size_t client, std::int64_t id) {
  HttpCall call(url, kCallTimeout);
  call.method = "POST";
  call.headers = {"Content-Type: application/json",       "Accept: application/json, text/event-stream",
                  "MCP-Protocol-Version: 2026-07-28",     "Mcp-Method: tools/call",
                  "Mcp-Name: list_users",                 "Authorization: Bearer " + Token(client)};
  json::object meta{{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                    {"io.modelcontextprotocol/clientCapabilities", json::object{}}};
  json::object params{{"name", "list_users"}, {"arguments", json::object{}}, {"_meta", std::move(meta)}};
  call.body = json::serialize(
      json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"}, {"params", std::move(params)}});
  return call;
}

// Empty when `result` answers call `id` with the service's user; else what is wrong.
std::string NotAnswered(const HttpResult& result, std::int64_t id) {
  std::error_code ec;
  const json::value body = json::parse(result.body, ec);
  const auto* object = body.if_object();
  if (ec || object == nullptr) return "not a JSON object: " + result.body;
  const auto* answer = object->if_contains("result");
  if (answer == nullptr || !answer->is_object() || object->at("id") != json::value(id)) {
    return "not the result of call " + std::to_string(id) + ": " + result.body;
  }
  const auto* failed = answer->as_object().if_contains("isError");
  const auto* output = answer->as_object().if_contains("structuredContent");
  const auto* users = output != nullptr && output->is_object() ? output->as_object().if_contains("users") : nullptr;
  if ((failed != nullptr && *failed == json::value(true)) || users == nullptr || !users->is_array() ||
      users->as_array().size() != 1) {
    return "not the service's user: " + result.body;
  }
  return {};
}

// Empty when `result` is nginx's refusal when no instance took the call
// (korvanta-mcp-proxy.conf); else what is wrong.
std::string NotRefused(const HttpResult& result) {
  std::error_code ec;
  const json::value body = json::parse(result.body, ec);
  const auto* object = body.if_object();
  const auto* error = object != nullptr ? object->if_contains("error") : nullptr;
  const auto* code = error != nullptr && error->is_object() ? error->as_object().if_contains("code") : nullptr;
  if (result.status != 503 || code == nullptr || *code != json::value(-32603) ||
      !FindHeader(result.headers, "Retry-After")) {
    return "HTTP " + std::to_string(result.status) + ": " + result.body;
  }
  return {};
}

enum class Phase { kBeforeStop, kStopping, kAfterStop };

struct Outcome {
  Phase phase;  // when the call was made
  HttpResult result;
};

// kClients threads, each calling list_users through `url` again and again
// on a keep-alive connection of its own, until stopped.
class Clients {
 public:
  explicit Clients(std::string url) : url_(std::move(url)), outcomes_(kClients) {
    for (std::size_t client = 0; client < kClients; ++client) threads_.emplace_back([this, client] { Run(client); });
  }
  ~Clients() { Stop(); }
  Clients(const Clients&) = delete;
  Clients& operator=(const Clients&) = delete;

  void SetPhase(Phase phase) { phase_ = phase; }
  void Stop() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  // The calls each client has completed.
  std::vector<std::size_t> Completed() const {
    std::lock_guard lock(mutex_);
    std::vector<std::size_t> counts;
    for (const auto& outcomes : outcomes_) counts.push_back(outcomes.size());
    return counts;
  }
  bool WaitForCompleted(const std::vector<std::size_t>& counts, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (std::size_t client = 0; client < kClients; ++client) {
        if (outcomes_[client].size() < counts[client]) return false;
      }
      return true;
    });
  }
  // Once stopped.
  const std::vector<std::vector<Outcome>>& Outcomes() const { return outcomes_; }

 private:
  void Run(std::size_t client) {
    CurlClient curl("", "");  // no proxy
    for (std::int64_t id = 1; !stop_; ++id) {
      const Phase phase = phase_;
      HttpResult result = curl.Perform(ListUsers(url_, client, id));
      std::lock_guard lock(mutex_);
      outcomes_[client].push_back({phase, std::move(result)});
      changed_.notify_all();
    }
  }

  const std::string url_;
  std::atomic<bool> stop_{false};
  std::atomic<Phase> phase_{Phase::kBeforeStop};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<Outcome>> outcomes_;
  std::vector<std::thread> threads_;
};

// The tools/call an instance is serving, from its /metrics.
std::optional<int> CallsInFlight(std::uint16_t instance) {
  CurlClient curl("", "");
  const HttpResult metrics = curl.Perform(HttpCall("http://127.0.0.1:" + std::to_string(instance) + "/metrics", 30s));
  static const std::regex kGauge(R"(\nkorvanta_mcp_tool_calls_in_flight (\d+)\n)");
  std::smatch match;
  if (metrics.status != 200 || !std::regex_search(metrics.body, match, kGauge)) return std::nullopt;
  return std::stoi(match[1]);
}

std::size_t Count(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

TEST(ScaleOutTest, StoppingAnInstanceLosesNoCallAndTheOtherCarriesOn) {
  ASSERT_TRUE(Nginx::Installed()) << "nginx is missing: scripts/bootstrap test installs it";
  Gate gate;
  Bench bench;
  bench.service().Handle("GET", "/users", [&gate](const RecordedRequest&) {
    gate.Pass();
    return Reply::Status(200, std::string(kUsers)).After(20ms);
  });
  // Each request brings its user's token; the instances have none of their own.
  const EnvChanges noToken{{"KORVANTA_API_TOKEN", std::nullopt}};
  const std::vector<std::string> args{"--http", "127.0.0.1:0", "--drain-timeout", "120"};
  ServerProcess stopped = bench.StartProcess(ServerBinary(), noToken, args);
  ServerProcess remaining = bench.StartProcess(ServerBinary(), noToken, args);
  const std::uint16_t stoppedPort = ListeningPort(stopped);
  const std::uint16_t remainingPort = ListeningPort(remaining);
  ASSERT_NE(stoppedPort, 0) << stopped.Stderr();
  ASSERT_NE(remainingPort, 0) << remaining.Stderr();
  Nginx nginx({stoppedPort, remainingPort});
  ASSERT_TRUE(nginx.WaitUntilListening(30s)) << nginx.ErrorLog();

  Clients clients(nginx.Url());
  // However the test ends, no client waits on a held answer.
  struct OpenAtExit {
    Gate& gate;
    ~OpenAtExit() { gate.Open(); }
  } openAtExit{gate};

  // Both instances serve calls.
  ASSERT_TRUE(stopped.WaitForStderr(kServedCall, 60s)) << stopped.Stderr();
  ASSERT_TRUE(remaining.WaitForStderr(kServedCall, 60s)) << remaining.Stderr();

  // Every client's call held at the service, some of them by the instance to
  // be stopped, which then gets SIGTERM.
  gate.Close();
  ASSERT_TRUE(gate.WaitForHeld(kClients, 60s));
  const std::vector<std::size_t> heldCall = clients.Completed();  // each client's call in flight
  const std::optional<int> inFlight = CallsInFlight(stoppedPort);
  ASSERT_TRUE(inFlight.has_value());
  ASSERT_GE(*inFlight, 1) << "the instance to be stopped serves none of the held calls";
  clients.SetPhase(Phase::kStopping);
  stopped.Kill(SIGTERM);
  ASSERT_TRUE(stopped.WaitForStderr(R"("msg":"draining")", 30s)) << stopped.Stderr();
  const std::size_t servedBeforeStop = Count(stopped.Stderr(), kServedCall);
  gate.Open();
  EXPECT_EQ(stopped.WaitForExit(120s), ExitStatus::Exited(0)) << stopped.Stderr();
  // It answered exactly the calls it was serving, after the signal.
  EXPECT_EQ(Count(stopped.Stderr(), kServedCall) - servedBeforeStop, static_cast<std::size_t>(*inFlight))
      << stopped.Stderr();

  clients.SetPhase(Phase::kAfterStop);
  std::vector<std::size_t> enough = clients.Completed();
  for (auto& count : enough) count += kCallsAfterStop + 1;  // the call under way may predate the phase
  EXPECT_TRUE(clients.WaitForCompleted(enough, 120s));
  clients.Stop();

  std::vector<std::string> problems;
  std::size_t answered = 0;
  std::size_t refused = 0;
  std::size_t afterStop = 0;
  for (std::size_t client = 0; client < kClients; ++client) {
    const auto& outcomes = clients.Outcomes()[client];
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
      const auto& [phase, result] = outcomes[i];
      const std::string where = "client " + std::to_string(client) + ", call " + std::to_string(i + 1) +
                                (phase == Phase::kBeforeStop ? " before the stop: "
                                 : phase == Phase::kStopping ? " during the stop: "
                                                             : " after the stop: ");
      afterStop += phase == Phase::kAfterStop;
      if (result.code != CURLE_OK) {
        problems.push_back(where + "no answer (" + result.error + ")");
      } else if (result.status == 200) {
        ++answered;
        if (auto wrong = NotAnswered(result, static_cast<std::int64_t>(i + 1)); !wrong.empty()) {
          problems.push_back(where + wrong);
        }
      } else if (auto wrong = NotRefused(result); !wrong.empty() || phase != Phase::kStopping || i == heldCall[client]) {
        problems.push_back(where + "refused: " + (wrong.empty() ? result.body : wrong));
      } else {
        ++refused;
      }
    }
  }
  EXPECT_THAT(problems, IsEmpty());
  EXPECT_GE(afterStop, kClients * kCallsAfterStop);
  std::cout << answered << " calls answered, " << refused << " refused while an instance stopped; " << *inFlight
            << " in flight on it at SIGTERM\n";

  // The service saw every client's own token, and no other.
  std::set<std::string> tokens;
  for (const auto& request : bench.service().Requests()) tokens.insert(request.Header("Authorization").value_or(""));
  std::set<std::string> expected;
  for (std::size_t client = 0; client < kClients; ++client) expected.insert("Bearer " + Token(client));
  EXPECT_EQ(tokens, expected);

  // With no instance left, nginx refuses clearly.
  remaining.Kill(SIGTERM);
  EXPECT_EQ(remaining.WaitForExit(120s), ExitStatus::Exited(0)) << remaining.Stderr();
  CurlClient curl("", "");
  const HttpResult last = curl.Perform(ListUsers(nginx.Url(), 0, 1));
  EXPECT_EQ(last.code, CURLE_OK) << last.error;
  EXPECT_EQ(NotRefused(last), "");
}

}  // namespace
}  // namespace kmcp::testing::scale
