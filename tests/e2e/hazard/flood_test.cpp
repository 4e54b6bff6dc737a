// Volume: ten thousand requests written in one go, and a thousand tool calls
// in flight against a slow service. Every request is answered exactly once
// and with its own answer; the time and the server's peak memory are reported.
// Beyond what the server's queue holds, calls are refused at once, while
// cancellations still get through, and a session that ends with calls in
// flight says so and fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/hazard/hazard_bench.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Requests the server works on at the same time (its worker pool).
constexpr std::size_t kConcurrencyLimit = 64;
// Requests the server keeps waiting beside those.
constexpr std::size_t kQueueLimit = 16384;
// Ids of the raw requests, clear of those McpSession hands out.
constexpr std::int64_t kFirstId = 3'000'000;

// The number after "search=u" in a list_users query.
std::optional<long> SearchNumber(const RecordedRequest& request) {
  constexpr std::string_view kKey = "search=u";
  if (!request.rawQuery.starts_with(kKey)) return std::nullopt;
  return std::stol(request.rawQuery.substr(kKey.size()));
}

// Answers list_users with one user whose id is the number searched for.
Reply EchoUser(const RecordedRequest& request) {
  auto n = SearchNumber(request);
  if (!n) return Reply::Status(400, R"({"error":"search missing"})");
  return Reply::Status(200, R"({"users":[{"id":)" + std::to_string(*n) + "}]}");
}

// Reads messages until `count` answers have come or the deadline passes;
// answers the server's own pings. Answers by serialized id; a repeated id
// counts in `duplicates`.
struct Collected {
  std::map<std::string, boost::json::value> answers;
  std::vector<std::string> duplicates;
};
Collected Collect(McpSession& session, std::size_t count, Clock::duration within) {
  Collected out;
  const auto deadline = Clock::now() + within;
  while (out.answers.size() < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) break;
    auto message = session.ReadMessage(left);
    if (!message) break;
    const auto& object = message->as_object();
    if (object.contains("method")) {
      if (object.contains("id")) {
        session.SendLine(R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(object.at("id")) +
                         R"(,"result":{}})");
      }
      continue;
    }
    std::string key = boost::json::serialize(object.at("id"));
    if (!out.answers.emplace(key, std::move(*message)).second) out.duplicates.push_back(key);
  }
  return out;
}

// The server's peak resident memory (VmHWM) in kB.
long PeakRssKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The CPU time the server has used so far, user and system, in ms.
long CpuMs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // Fields after the command name, which ends with the last ')'.
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
  if (values.size() < 13) return -1;
  return (std::stol(values[11]) + std::stol(values[12])) * 1000 / sysconf(_SC_CLK_TCK);
}

TEST(FloodTest, TenThousandRequestsWrittenAtOnceAreEachAnsweredOnceAndRightly) {
  // Sanitizer builds, several times slower per request, send a quarter.
  const int kRequests = kSanitized ? 2'500 : 10'000;
  Bench bench;
  bench.service().Handle("GET", "/users", EchoUser);
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();

  // Half with string ids: every tenth a call through the service, and in
  // between a ping, an unknown tool and an argument the schema refuses in turn.
  constexpr int kServiceEvery = 10;
  std::string burst;
  std::map<std::string, std::function<void(const ToolAnswer&)>> expected;
  int serviceCalls = 0;
  for (int i = 0; i < kRequests; ++i) {
    const std::string id = i % 4 < 2 ? std::to_string(kFirstId + i) : "\"r" + std::to_string(i) + "\"";
    const std::string n = std::to_string(i);
    std::string params;
    std::string method = "tools/call";
    switch (i % kServiceEvery == 0 ? 3 : i % 3) {
      case 0:
        method = "ping";
        expected[id] = [](const ToolAnswer& a) { EXPECT_EQ(a.response.at("result"), boost::json::object{}); };
        break;
      case 1:
        params = R"({"name":"no_such_tool_)" + n + R"(","arguments":{}})";
        expected[id] = [n](const ToolAnswer& a) {
          EXPECT_EQ(a.ErrorMessage(), "unknown tool \"no_such_tool_" + n + "\"");
        };
        break;
      case 2:
        params = R"({"name":"list_users","arguments":{"page":"p)" + n + R"("}})";
        expected[id] = [n](const ToolAnswer& a) {
          EXPECT_EQ(
              a.ErrorMessage(),
              R"(invalid params: validating "arguments": validating root: validating /properties/page: type: p)" +
                  n + R"( has type "string", want one of "null, integer")");
        };
        break;
      case 3:
        ++serviceCalls;
        params = R"({"name":"list_users","arguments":{"search":"u)" + n + R"("}})";
        expected[id] = [i](const ToolAnswer& a) {
          ASSERT_NE(a.Result(), nullptr) << boost::json::serialize(a.response);
          ASSERT_FALSE(a.IsError()) << a.Text();
          EXPECT_EQ(a.Result()->at("structuredContent").at("users").at(0).at("id"), i);
        };
        break;
    }
    burst += R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + '"';
    if (!params.empty()) burst += R"(,"params":)" + params;
    burst += "}\n";
  }

  const auto start = Clock::now();
  ASSERT_TRUE(session.process().Write(burst));
  Collected got = Collect(session, kRequests, 240s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  EXPECT_TRUE(got.duplicates.empty())
      << got.duplicates.size() << " answered twice, first " << got.duplicates[0];
  ASSERT_EQ(got.answers.size(), expected.size()) << "answers lost; server stderr:\n"
                                                 << session.process().Stderr();
  for (const auto& [id, check] : expected) {
    SCOPED_TRACE("id " + id);
    auto it = got.answers.find(id);
    ASSERT_NE(it, got.answers.end());
    check(ToolAnswer{it->second});
    if (::testing::Test::HasFailure()) break;  // one wrong answer tells enough
  }
  EXPECT_EQ(bench.service().Requests().size(), static_cast<std::size_t>(serviceCalls));
  std::cout << "[ flood    ] " << kRequests << " requests answered in " << elapsed.count()
            << " ms; server peak RSS " << PeakRssKb(session.process().pid()) << " kB\n";
  ExpectStillServes(session, bench.service());
}

TEST(FloodTest, AThousandCallsInFlightAgainstASlowServiceAllComeBackRight) {
  // Sanitizer builds are several times slower; a smaller flood still fills
  // the worker pool many times over.
  const int kCalls = kSanitized ? 400 : 1000;
  constexpr auto kServiceDelay = 50ms;
  Bench bench;
  bench.service().Handle("GET", "/users",
                         [](const RecordedRequest& r) { return EchoUser(r).After(kServiceDelay); });
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();

  std::string burst;
  for (int i = 0; i < kCalls; ++i) {
    burst += ToolCallLine(kFirstId + i, "list_users", R"({"search":"u)" + std::to_string(i) + R"("})") + "\n";
  }
  const auto start = Clock::now();
  ASSERT_TRUE(session.process().Write(burst));
  Collected got = Collect(session, kCalls, 120s);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

  EXPECT_TRUE(got.duplicates.empty());
  ASSERT_EQ(got.answers.size(), static_cast<std::size_t>(kCalls)) << "server stderr:\n"
                                                                  << session.process().Stderr();
  int right = 0;
  int shown = 0;  // wrong answers printed; a few tell enough
  for (const auto& [id, response] : got.answers) {
    ToolAnswer answer{response};
    const auto* result = answer.Result();
    if (result != nullptr && !answer.IsError() &&
        result->at("structuredContent").at("users").at(0).at("id") == std::stoll(id) - kFirstId) {
      ++right;
    } else if (shown++ < 3) {
      ADD_FAILURE() << "id " << id << ": " << boost::json::serialize(response);
    }
  }
  EXPECT_EQ(right, kCalls);

  // How many requests the service held at once: those that arrived within
  // one delay of each other.
  auto requests = bench.service().Requests();
  ASSERT_EQ(requests.size(), static_cast<std::size_t>(kCalls));
  std::vector<Clock::time_point> arrivals;
  for (const auto& r : requests) arrivals.push_back(r.receivedAt);
  std::sort(arrivals.begin(), arrivals.end());
  std::size_t peak = 0;
  for (std::size_t first = 0, last = 0; last < arrivals.size(); ++last) {
    while (arrivals[last] - arrivals[first] >= kServiceDelay) ++first;
    peak = std::max(peak, last - first + 1);
  }

  const long rssKb = PeakRssKb(session.process().pid());
  const auto ideal = kServiceDelay * ((kCalls + kConcurrencyLimit - 1) / kConcurrencyLimit);
  const auto oneAtATime = kServiceDelay * kCalls;
  std::cout << "[ load     ] " << kCalls << " calls with a " << kServiceDelay.count()
            << " ms service: " << elapsed.count() << " ms (ideal at " << kConcurrencyLimit
            << " in flight: " << ideal.count() << " ms; one at a time: " << oneAtATime.count()
            << " ms); at most " << peak << " requests at the service at once; server CPU "
            << CpuMs(session.process().pid()) << " ms; server peak RSS " << rssKb << " kB\n";
  ::testing::Test::RecordProperty("elapsed_ms", static_cast<int>(elapsed.count()));
  ::testing::Test::RecordProperty("peak_rss_kb", static_cast<int>(rssKb));
  ::testing::Test::RecordProperty("peak_in_flight", static_cast<int>(peak));

  // Bounds that hold on a loaded machine: the calls overlapped at the service
  // (how long they took depends on the machine more than on the server), and
  // memory stays in the tens of megabytes, not hundreds.
  EXPECT_GT(peak, 1u);
  EXPECT_GT(rssKb, 0);
  EXPECT_LT(rssKb, kSanitized ? 1024 * 1024 : 256 * 1024);
  ExpectStillServes(session, bench.service());
}

// Writes `bytes` to the server on a thread of its own: a server that stopped
// reading would hold the writer. Ends by killing the server.
class BurstWriter {
 public:
  BurstWriter(McpSession& session, std::string bytes)
      : process_(session.process()), thread_([this, bytes = std::move(bytes)] { process_.Write(bytes); }) {}
  ~BurstWriter() {
    process_.Kill();
    thread_.join();
  }

 private:
  ServerProcess& process_;
  std::thread thread_;
};

std::string UsersCalls(int count) {
  std::string burst;
  for (int i = 0; i < count; ++i) {
    burst += ToolCallLine(kFirstId + i, "list_users", R"({"search":"u)" + std::to_string(i) + R"("})") + "\n";
  }
  return burst;
}

// Calls against a service that never answers: the worker pool and the queue
// fill up, and the rest is refused at once, in order. The server reads on: a
// ping is answered, and a cancel reaches a running call, whose worker then
// takes a waiting one.
TEST(FloodTest, CallsBeyondTheQueueAreRefusedWhileCancelsStillGetThrough) {
  constexpr int kBeyond = 100;
  constexpr int kCalls = kConcurrencyLimit + kQueueLimit + kBeyond;
  constexpr std::int64_t kLastId = kFirstId + kCalls - 1;
  Bench bench;
  bench.service().Route("GET", "/users", Reply::Hang());
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();
  BurstWriter writer(session, UsersCalls(kCalls));

  std::vector<std::int64_t> refused;
  const auto deadline = Clock::now() + 120s;
  while (refused.empty() || refused.back() != kLastId) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    auto message = left > 0ms ? session.ReadMessage(left) : std::nullopt;
    ASSERT_TRUE(message) << refused.size() << " refused; server stderr:\n" << session.process().Stderr();
    if (message->as_object().contains("method")) continue;  // a keep-alive ping on a slow machine
    ToolAnswer answer{*message};
    ASSERT_EQ(answer.ErrorMessage(), "server busy: too many requests in progress, try again later");
    EXPECT_EQ(answer.RpcError()->at("code"), -32000);
    refused.push_back(message->at("id").as_int64());
  }
  // Nothing finishes, so once the queue is full it stays full: the refused
  // calls are the last ones sent, each answered once, in order.
  const std::int64_t firstRefused = refused.front();
  for (std::size_t i = 0; i < refused.size(); ++i) {
    ASSERT_EQ(refused[i], firstRefused + static_cast<std::int64_t>(i));
  }
  EXPECT_GE(firstRefused - kFirstId, static_cast<std::int64_t>(kQueueLimit));
  EXPECT_LE(firstRefused - kFirstId, static_cast<std::int64_t>(kConcurrencyLimit + kQueueLimit));

  ASSERT_TRUE(bench.service().WaitForRequests(kConcurrencyLimit, 60s));
  EXPECT_TRUE(ToolAnswer{session.Request("ping", nullptr, 30s)}.Result() != nullptr);

  const auto running = bench.service().Requests();
  ASSERT_EQ(running.size(), kConcurrencyLimit);
  const auto cancelled = kFirstId + *SearchNumber(running.front());
  session.Notify("notifications/cancelled", boost::json::object{{"requestId", cancelled}});
  EXPECT_TRUE(bench.service().WaitForClientClosed(60s)) << "the running call was not cancelled";
  EXPECT_TRUE(bench.service().WaitForRequests(kConcurrencyLimit + 1, 60s)) << "no waiting call took its place";
}

// The client stops answering the keep-alive pings while calls are in flight:
// the session ends about 45 s after `notifications/initialized` with one log
// line that says why, and a status that is not 0.
TEST(FloodTest, ASessionEndedWithCallsInFlightSaysWhyAndFails) {
  constexpr int kCalls = 1100;
  Bench bench;
  bench.service().Route("GET", "/users", Reply::Hang());
  McpSession session = bench.StartServer(ServerBinary());
  session.SetAutoAnswer(false);
  session.Initialize();
  BurstWriter writer(session, UsersCalls(kCalls));
  ASSERT_TRUE(bench.service().WaitForRequests(kConcurrencyLimit, 60s));

  auto ping = session.ReadMessage(40s);
  ASSERT_TRUE(ping) << "no keep-alive ping; server stderr:\n" << session.process().Stderr();
  EXPECT_EQ(ping->at("method"), "ping");
  ASSERT_EQ(session.process().WaitForExit(30s), ExitStatus::Exited(1));

  const std::string log = session.process().Stderr();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  const auto line = boost::json::parse(log).as_object();
  EXPECT_EQ(line.at("level"), "ERROR");
  EXPECT_EQ(line.at("msg"), "MCP server error");
  const std::string expected =
      "the client did not answer a keep-alive ping within 15s; requests in progress abandoned: " +
      std::to_string(kCalls);
  EXPECT_EQ(line.at("error"), boost::json::string_view(expected));
}

}  // namespace
}  // namespace kmcp::testing::hazard
