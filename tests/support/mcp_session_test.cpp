// The MCP session against a scripted stdio server that logs what it was sent
// to stderr, one message per line.
#include "tests/support/mcp_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace kmcp::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// The script reads the session's messages and its echoed lines are the server's output.
McpSession StartScript(const std::string& script) { return McpSession(ServerProcess("/bin/sh", {"-c", script})); }

// Each script echoes every message it reads to stderr, so this returns what the session sent, in
// order.
std::vector<json::value> StderrMessages(McpSession& session) {
  std::vector<json::value> out;
  std::istringstream lines(session.process().Stderr());
  for (std::string line; std::getline(lines, line);) out.push_back(json::parse(line));
  return out;
}

TEST(McpSessionTest, MatchesResponsesAndAnswersServerRequests) {
  // The reads follow the session. The second read is the automatic ping answer, written while
  // Initialize still awaits id 1. Ids 2 and 3 are answered only after both requests are in. The
  // final read keeps the script alive until CloseStdin.
  McpSession session = StartScript(R"(
    read -r m; echo "$m" >&2
    echo '{"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":"hi"}}'
    echo '{"jsonrpc":"2.0","id":"srv-1","method":"ping"}'
    read -r m; echo "$m" >&2
    echo '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-06-18"}}'
    read -r m; echo "$m" >&2
    read -r m; echo "$m" >&2
    read -r m; echo "$m" >&2
    echo '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}'
    echo '{"jsonrpc":"2.0","id":3,"result":{"content":[]}}'
    read -r m)");

  json::value init = session.Initialize();
  EXPECT_EQ(init.at("result").at("protocolVersion"), "2025-06-18");
  // Both arrived before the initialize response and were recorded by Dispatch while it was
  // awaited.
  ASSERT_EQ(session.Notifications().size(), 1u);
  EXPECT_EQ(session.Notifications()[0].at("method"), "notifications/message");
  ASSERT_EQ(session.ServerRequests().size(), 1u);

  // The answer to the earlier request arrives first and must wait its turn.
  std::int64_t listId = session.SendRequest("tools/list");
  // Awaiting id 3 reads id 2's response first, which Dispatch parks for the AwaitResponse below.
  json::value call = session.CallTool("log_time", R"({"minutes":30,"note":"caf\u00e9"})");
  EXPECT_EQ(call.at("id"), 3);
  EXPECT_TRUE(call.at("result").is_object());
  EXPECT_EQ(session.AwaitResponse(listId).at("result"), json::parse(R"({"tools":[]})"));

  session.process().CloseStdin();
  ASSERT_TRUE(session.process().WaitForExit(2s).has_value());
  auto sent = StderrMessages(session);
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].at("method"), "initialize");
  EXPECT_EQ(sent[0].at("id"), 1);
  EXPECT_EQ(sent[0].at("params").at("protocolVersion"), "2025-06-18");
  // The automatic answer keeps the server's string id and has an empty result.
  EXPECT_EQ(sent[1], json::parse(R"({"jsonrpc":"2.0","id":"srv-1","result":{}})"));
  EXPECT_EQ(sent[2], json::parse(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"));
  EXPECT_EQ(sent[3], json::parse(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"));
  EXPECT_EQ(sent[4], json::parse(R"({"jsonrpc":"2.0","id":3,"method":"tools/call",
      "params":{"name":"log_time","arguments":{"minutes":30,"note":"caf\u00e9"}}})"));
}

TEST(McpSessionTest, FailsWithTheServersStderr) {
  struct Case {
    std::string name, script, message;
  };
  // Every script writes "boom" to stderr, so every failure message must quote it.
  const Case cases[] = {
      {"server exits", "read -r m; echo boom >&2; exit 7", "closed its stdout (server exited with code 7)"},
      {"line is not json", "read -r m; echo boom >&2; echo hello; sleep 5", "not a JSON object: hello"},
      {"no answer in time", "read -r m; echo boom >&2; sleep 5", "request 1 in time (server running)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    McpSession session = StartScript(c.script);
    try {
      // 500 ms is shorter than sleep 5, so the third case times out while the server is still
      // running.
      session.Request("tools/list", nullptr, 500ms);
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), HasSubstr("boom"));
    }
  }
}

}  // namespace
}  // namespace kmcp::testing
