// KORVANTA_LOG_LEVEL through the binary: at "info" one line per tool call
// with the service request's method, path and status, the duration and the
// outcome; at "debug" also the query keys and the answer's size; by default
// nothing. Never an argument's value, a body or the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "tests/e2e/tool_answer.h"
#include "tests/support/bench.h"

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// A distinctive value, so that its absence from stderr can be checked by a plain substring search.
constexpr std::string_view kToken = "kvt_log_test_TOKEN_4f1e9a";
// Personal data in an argument: it must not reach the log.
constexpr std::string_view kSearch = "Takahashi-Private-Name";

// The server's stderr once it has ended, as parsed lines.
std::vector<boost::json::object> LogLines(McpSession& session) {
  // Closing stdin ends the session; waiting for the exit makes sure the server's stderr is
  // complete before it is read.
  session.process().CloseStdin();
  EXPECT_TRUE(session.process().WaitForExit(20s).has_value());
  std::vector<boost::json::object> lines;
  const std::string text = session.process().Stderr();
  // Parses each newline-terminated line; a line that is not JSON fails the test and is skipped,
  // and a final piece without a line feed is ignored.
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    boost::system::error_code ec;
    auto value = boost::json::parse(text.substr(start, end - start), ec);
    EXPECT_FALSE(ec) << text.substr(start, end - start);
    if (!ec) lines.push_back(value.as_object());
  }
  return lines;
}

// Keys in the order they were written, so that tests can check member order as well as presence.
std::vector<std::string> Keys(const boost::json::object& line) {
  std::vector<std::string> keys;
  for (const auto& member : line) keys.emplace_back(member.key());
  return keys;
}

struct LoggedRun {
  std::optional<std::string> level;  // KORVANTA_LOG_LEVEL, unset when empty
  std::vector<boost::json::object> lines;
  std::string stderrText;
};

// Three calls: a success with a query, a refusal by the service, and
// arguments the schema refuses (no service request at all).
LoggedRun CallThreeTimes(std::optional<std::string> level) {
  Bench bench;
  bench.service().Answer("GET", "/users", 200, R"({"users":[{"id":3,"family_name":"高橋"}]})");
  bench.service().Answer("GET", "/projects/42", 404, R"({"message":"not found"})");
  // A nullopt level leaves KORVANTA_LOG_LEVEL unset for the server.
  EnvChanges env{{"KORVANTA_API_TOKEN", std::string(kToken)}};
  env["KORVANTA_LOG_LEVEL"] = level;
  McpSession session = bench.StartServer(ServerBinary(), env);
  session.Initialize();
  // First call: a success that sends a query. Second call: the service answers 404, which becomes
  // a tool error. Third call: a project_id string the schema refuses, giving a JSON-RPC error
  // before any service request.
  EXPECT_FALSE(ToolAnswer{session.CallTool("list_users", R"({"search":")" + std::string(kSearch) +
                                                              R"(","per_page":5})")}
                   .IsError());
  EXPECT_TRUE(ToolAnswer{session.CallTool("get_project", R"({"project_id":42})")}.IsError());
  EXPECT_NE(ToolAnswer{session.CallTool("get_project", R"({"project_id":"x"})")}.RpcError(), nullptr);
  // Members are initialized left to right, so LogLines waits for the server to exit before Stderr
  // is read for stderrText.
  LoggedRun run{std::move(level), LogLines(session), session.process().Stderr()};
  return run;
}

TEST(CallLogTest, InfoWritesOneLinePerCall) {
  const LoggedRun run = CallThreeTimes("info");
  // Exactly one line per call; the unset level and the token produce no line of their own.
  ASSERT_EQ(run.lines.size(), 3u) << run.stderrText;
  using Names = std::vector<std::string>;
  const Names withRequest = {"time", "level", "msg", "tool", "method", "path", "status", "duration_ms", "outcome"};
  EXPECT_EQ(Keys(run.lines[0]), withRequest);
  EXPECT_EQ(Keys(run.lines[1]), withRequest);
  // The schema refusal made no service request, so its line has no method, path or status.
  EXPECT_EQ(Keys(run.lines[2]), (Names{"time", "level", "msg", "tool", "duration_ms", "outcome"}));
  for (const auto& line : run.lines) {
    EXPECT_EQ(line.at("level"), "INFO");
    EXPECT_EQ(line.at("msg"), "tool call");
    // Only checked to be a number that is not negative, since the duration varies from run to run.
    EXPECT_GE(line.at("duration_ms").to_number<double>(), 0.0);
  }
  EXPECT_EQ(run.lines[0].at("tool"), "list_users");
  EXPECT_EQ(run.lines[0].at("method"), "GET");
  EXPECT_EQ(run.lines[0].at("path"), "/users");
  EXPECT_EQ(run.lines[0].at("status"), 200);
  EXPECT_EQ(run.lines[0].at("outcome"), "ok");
  EXPECT_EQ(run.lines[1].at("tool"), "get_project");
  EXPECT_EQ(run.lines[1].at("path"), "/projects/42");
  EXPECT_EQ(run.lines[1].at("status"), 404);
  EXPECT_EQ(run.lines[1].at("outcome"), "tool error");
  EXPECT_EQ(run.lines[2].at("outcome"), "invalid params");
  // Neither the argument's value nor the token may appear anywhere in stderr.
  EXPECT_THAT(run.stderrText, Not(HasSubstr(kSearch)));
  EXPECT_THAT(run.stderrText, Not(HasSubstr(kToken)));
}

TEST(CallLogTest, DebugAddsTheQueryKeysAndTheAnswerSize) {
  // The level is given in upper case here, so the variable is read without regard to case.
  const LoggedRun run = CallThreeTimes("DEBUG");
  ASSERT_EQ(run.lines.size(), 3u) << run.stderrText;
  EXPECT_EQ(Keys(run.lines[0]), (std::vector<std::string>{"time", "level", "msg", "tool", "method", "path",
                                                           "query_keys", "status", "answer_bytes",
                                                           "duration_ms", "outcome"}));
  // The query keys are joined with commas, in the order per_page then search, while the arguments
  // gave search first; their values are left out.
  EXPECT_EQ(run.lines[0].at("query_keys"), "per_page,search");
  EXPECT_EQ(run.lines[0].at("answer_bytes"),
            std::string_view(R"({"users":[{"id":3,"family_name":"高橋"}]})").size());
  EXPECT_EQ(run.lines[1].at("answer_bytes"), std::string_view(R"({"message":"not found"})").size());
  EXPECT_THAT(run.stderrText, Not(HasSubstr(kSearch)));
  EXPECT_THAT(run.stderrText, Not(HasSubstr(kToken)));
}

TEST(CallLogTest, QuietByDefaultAndAtWarn) {
  // Both an unset variable and "warn" must leave stderr completely empty.
  for (const std::optional<std::string>& level : {std::optional<std::string>(), std::optional<std::string>("warn")}) {
    SCOPED_TRACE(level.value_or("unset"));
    const LoggedRun run = CallThreeTimes(level);
    EXPECT_EQ(run.stderrText, "");
  }
}

TEST(CallLogTest, AnUnknownLevelIsNamedOnceAndTheDefaultApplies) {
  // An unknown value gives a single WARN line naming the variable and the value; no call lines
  // follow, because the quiet default applies.
  const LoggedRun run = CallThreeTimes("loud");
  ASSERT_EQ(run.lines.size(), 1u) << run.stderrText;
  EXPECT_EQ(run.lines[0].at("level"), "WARN");
  EXPECT_EQ(run.lines[0].at("variable"), "KORVANTA_LOG_LEVEL");
  EXPECT_EQ(run.lines[0].at("value"), "loud");
}

}  // namespace
}  // namespace kmcp::testing
