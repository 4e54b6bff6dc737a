// The shipped binary as an MCP client runs it: exit statuses, what appears on
// stdout and stderr, and the handshake with no token set.
#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/support/mcp_session.h"
#include "tests/support/server_binary.h"
#include "tests/support/server_process.h"

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr auto kWait = 10s;

// Upper bound for every wait on exit or stdout, so a server that hangs fails the test instead of
// stalling it.
ServerProcess Start(const std::vector<std::string>& args = {}) {
  // Runs the binary with KORVANTA_API_TOKEN removed from its environment (a nullopt value), so
  // every test here sees the server as it runs with no token set.
  return ServerProcess(ServerBinary(), args, {{"KORVANTA_API_TOKEN", std::nullopt}});
}

// Closing stdin before anything is written counts as a clean end: status 0, nothing on stdout and
// nothing on stderr.
TEST(ServerProcessTest, ClosedStdinExitsQuietly) {
  auto server = Start();
  server.CloseStdin();
  EXPECT_EQ(server.WaitForExit(kWait), ExitStatus::Exited(0));
  EXPECT_THAT(server.ReadAllStdout(kWait), IsEmpty());
  EXPECT_THAT(server.Stderr(), IsEmpty());
}

// One case of unusable stdin: `name` becomes the test-name suffix, `bytes` is written to stdin as
// is, and `error` must match the logged "error" field exactly.
struct BadInput {
  std::string name;
  std::string bytes;
  std::string error;
};
class BadInputTest : public ::testing::TestWithParam<BadInput> {};

// Exit status 1, nothing on stdout, and one ERROR line on stderr.
TEST_P(BadInputTest, LogsOneFatalLine) {
  auto server = Start();
  ASSERT_TRUE(server.Write(GetParam().bytes));
  ASSERT_EQ(server.WaitForExit(kWait), ExitStatus::Exited(1));
  EXPECT_THAT(server.ReadAllStdout(kWait), IsEmpty());

  const std::string log = server.Stderr();
  ASSERT_FALSE(log.empty());
  // The first newline must be the last byte, so the log is exactly one newline-terminated line;
  // for a 40-byte log find returns 39.
  EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
  // The whole log parses as one JSON object because the only text after it is the trailing
  // newline, which the parser skips as whitespace.
  const auto line = boost::json::parse(log).as_object();
  std::vector<std::string> keys;
  // boost::json::object keeps members in insertion order, so this checks the order in which the
  // server wrote the fields, not only which fields there are.
  for (const auto& member : line) keys.emplace_back(member.key());
  EXPECT_THAT(keys, ::testing::ElementsAre("time", "level", "msg", "error"));
  EXPECT_EQ(line.at("level"), "ERROR");
  EXPECT_EQ(line.at("msg"), "MCP server error");
  EXPECT_EQ(line.at("error"), boost::json::string_view(GetParam().error));
}

// The lambda names each case by its `name`, giving test names such as
// Stdin/BadInputTest.LogsOneFatalLine/NotJson.
INSTANTIATE_TEST_SUITE_P(
    Stdin, BadInputTest,
    ::testing::Values(
        BadInput{"NotJsonRpc", "{\"hello\":\"world\"}\n", R"(invalid message version tag ""; expected "2.0")"},
        BadInput{"NotJson", "hello\n", "invalid JSON: syntax error"},
        BadInput{"TwoValuesOnOneLine",
                 R"({"jsonrpc":"2.0","id":1,"method":"ping"}{"jsonrpc":"2.0","id":2,"method":"ping"})" "\n",
                 "invalid trailing data at the end of stream"}),
    [](const auto& info) { return info.param.name; });

TEST(ServerProcessTest, HandshakeAndToolListWithoutToken) {
  McpSession session(Start());
  // The version asked for here must come back unchanged in protocolVersion.
  const auto init = session.Initialize("2025-06-18");
  ASSERT_TRUE(init.as_object().contains("result")) << boost::json::serialize(init);
  const auto& result = init.at("result");
  EXPECT_EQ(result.at("protocolVersion"), "2025-06-18");
  EXPECT_EQ(result.at("serverInfo"), boost::json::parse(R"({"name":"korvanta-mcp","version":"v1.1.0"})"));
  EXPECT_EQ(result.at("capabilities"), boost::json::parse(R"({"logging":{},"tools":{"listChanged":true}})"));
  EXPECT_FALSE(result.as_object().contains("instructions"));

  const auto list = session.Request("tools/list");
  ASSERT_TRUE(list.as_object().contains("result")) << boost::json::serialize(list);
  std::vector<std::string> names;
  for (const auto& tool : list.at("result").at("tools").as_array()) {
    std::vector<std::string> keys;
    for (const auto& member : tool.as_object()) keys.emplace_back(member.key());
    // The expected keys are in alphabetical order, so each tool's members must be written sorted.
    EXPECT_THAT(keys, ::testing::ElementsAre("annotations", "description", "inputSchema", "name", "outputSchema",
                                             "title"));
    names.emplace_back(tool.at("name").as_string());
  }
  EXPECT_FALSE(names.empty());
  // Tool names must be in ascending std::string order.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // No nextCursor means the whole tool list arrived in one page.
  EXPECT_FALSE(list.at("result").as_object().contains("nextCursor"));

  // Closing stdin after a working session must still end with status 0 and nothing on stderr.
  session.process().CloseStdin();
  EXPECT_EQ(session.process().WaitForExit(kWait), ExitStatus::Exited(0));
  EXPECT_THAT(session.process().Stderr(), IsEmpty());
}

TEST(ServerProcessTest, Arguments) {
  {
    auto server = Start({"--version"});
    EXPECT_EQ(server.WaitForExit(kWait), ExitStatus::Exited(0));
    // KMCP_TEST_API_DOMAIN is a string literal joined to its neighbours at compile time.
    EXPECT_EQ(server.ReadAllStdout(kWait), "korvanta-mcp v1.1.0\nAPI domain: " KMCP_TEST_API_DOMAIN "\n");
    EXPECT_THAT(server.Stderr(), IsEmpty());
  }
  {
    auto server = Start({"--help"});
    EXPECT_EQ(server.WaitForExit(kWait), ExitStatus::Exited(0));
    const std::string help = server.ReadAllStdout(kWait);
    for (const auto* text : {"KORVANTA_API_TOKEN", "HTTPS_PROXY", "NO_PROXY", "SSL_CERT_FILE", "SSL_CERT_DIR",
                             "https://" KMCP_TEST_API_DOMAIN " "}) {
      EXPECT_THAT(help, HasSubstr(text));
    }
    EXPECT_THAT(server.Stderr(), IsEmpty());
  }
  // Each case must exit with status 2 and print usage: an unknown flag, both flags together, and a
  // positional argument; args[0] names the failing case.
  for (const auto& args : std::vector<std::vector<std::string>>{{"--bogus"}, {"--version", "--help"}, {"stdio"}}) {
    auto server = Start(args);
    EXPECT_EQ(server.WaitForExit(kWait), ExitStatus::Exited(2)) << args[0];
    EXPECT_THAT(server.ReadAllStdout(kWait), IsEmpty());
    EXPECT_THAT(server.Stderr(), HasSubstr("Usage: korvanta-mcp"));
  }
}

}  // namespace
}  // namespace kmcp::testing
