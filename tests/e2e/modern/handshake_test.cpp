// MCP 2026-07-28 beside the handshake: server/discover before and after
// `initialize`, the refusals of modern requests, and the handshake's state
// (waiting or initialised, the negotiated version, the batching rule) left
// alone by every modern request.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <string>
#include <string_view>

#include "tests/e2e/modern/modern_fixture.h"
#include "tests/e2e/modern/revision_schema.h"

namespace kmcp::testing::modern {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::IsEmpty;

class HandshakeTest : public ModernTest {};

json::value InvalidDuringInitialization(std::string_view method) {
  return json::object{{"code", 0},
                      {"message", "method \"" + std::string(method) + "\" is invalid during session initialization"}};
}

TEST_F(HandshakeTest, DiscoverIsServedBeforeAndAfterInitializeAndLeavesTheHandshakeAlone) {
  auto session = Start();
  const auto before = session.Request("server/discover", Modern());
  EXPECT_THAT(CheckResponse(before, CheckDiscoverResult), IsEmpty());
  EXPECT_EQ(before.at("result"), json::parse(kDiscoverResult));

  // Still waiting for `initialize`: a legacy request, and a probe without
  // the modern _meta, are refused as before.
  EXPECT_EQ(session.Request("tools/list").at("error"), InvalidDuringInitialization("tools/list"));
  EXPECT_EQ(session.Request("server/discover").at("error"), InvalidDuringInitialization("server/discover"));

  // A batch is still allowed with the version negotiated here; modern
  // requests in between change neither the version nor the rule.
  const auto init = session.Initialize("2025-03-26", false);
  EXPECT_EQ(init.at("result").at("protocolVersion"), "2025-03-26");
  const auto after = session.Request("server/discover", Modern());
  EXPECT_EQ(after.at("result"), before.at("result"));
  ASSERT_TRUE(session.SendLine(R"([{"jsonrpc":"2.0","id":"b1","method":"ping"}])"));
  EXPECT_EQ(session.process().ReadLine(10s), R"([{"jsonrpc":"2.0","id":"b1","result":{}}])");

  // A legacy server/discover after the handshake is an unknown method.
  EXPECT_EQ(session.Request("server/discover").at("error").at("code"), -32601);

  session.process().CloseStdin();
  EXPECT_EQ(session.process().WaitForExit(20s), ExitStatus::Exited(0));
  EXPECT_EQ(session.process().Stderr(), "");
}

// The versions after the first are the handshake's: each one that discover
// names is one that `initialize` agrees to.
TEST_F(HandshakeTest, EveryHandshakeVersionThatDiscoverNamesIsNegotiated) {
  const auto versions = json::parse(kDiscoverResult).at("supportedVersions").as_array();
  ASSERT_EQ(versions.front().as_string(), kModernVersion);
  for (std::size_t i = 1; i < versions.size(); ++i) {
    const std::string version(versions[i].as_string());
    SCOPED_TRACE(version);
    auto session = Start();
    EXPECT_EQ(session.Initialize(version, false).at("result").at("protocolVersion").as_string(), version);
  }
}

TEST_F(HandshakeTest, HelpNamesEveryVersionThatDiscoverNames) {
  ServerProcess help(ServerBinary(), {"--help"});
  ASSERT_EQ(help.WaitForExit(20s), ExitStatus::Exited(0));
  const std::string text = help.ReadAllStdout(20s);
  const auto discover = json::parse(kDiscoverResult);
  for (const auto& version : discover.at("supportedVersions").as_array()) {
    EXPECT_THAT(text, ::testing::HasSubstr(std::string(version.as_string())));
  }
}

struct RefusalCase {
  std::string_view name;
  std::string_view method;
  std::string_view metaKey;  // replaced by metaValue, or removed when that is null
  json::value metaValue;
  json::value error;  // the whole error object
};

json::value Unsupported(std::string_view requested) {
  return json::object{{"code", -32022},
                      {"message", "Unsupported protocol version"},
                      {"data",
                       {{"supported", json::parse(kDiscoverResult).at("supportedVersions")},
                        {"requested", requested}}}};
}

json::value InvalidParams(std::string_view message) {
  return json::object{{"code", -32602}, {"message", message}};
}

json::value MethodNotFound(std::string_view method) {
  return json::object{{"code", -32601}, {"message", "method not found: \"" + std::string(method) + "\""}};
}

constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kLogLevelKey = "io.modelcontextprotocol/logLevel";

TEST_F(HandshakeTest, ModernRequestsAreRefusedAsTheRevisionSays) {
  const RefusalCase cases[] = {
      {"UnknownVersion", "server/discover", kVersionKey, "1900-01-01", Unsupported("1900-01-01")},
      {"HandshakeVersionPerRequest", "server/discover", kVersionKey, "2025-11-25", Unsupported("2025-11-25")},
      {"UnknownVersionOfACall", "tools/call", kVersionKey, "2027-01-01", Unsupported("2027-01-01")},
      {"VersionNotText", "server/discover", kVersionKey, 20260728,
       InvalidParams(R"(invalid params: _meta "io.modelcontextprotocol/protocolVersion" must be a string)")},
      {"NoCapabilities", "tools/list", kCapabilitiesKey, nullptr,
       InvalidParams(R"(invalid params: _meta "io.modelcontextprotocol/clientCapabilities" is missing)")},
      {"CapabilitiesNotObject", "server/discover", kCapabilitiesKey, "all",
       InvalidParams(R"(invalid params: _meta "io.modelcontextprotocol/clientCapabilities" must be an object)")},
      {"UnknownLogLevel", "tools/call", kLogLevelKey, "verbose",
       InvalidParams(R"(invalid params: _meta "io.modelcontextprotocol/logLevel" must be one of debug, info, )"
                     R"(notice, warning, error, critical, alert, emergency)")},
      {"Ping", "ping", "", nullptr, MethodNotFound("ping")},
      {"SetLevel", "logging/setLevel", "", nullptr, MethodNotFound("logging/setLevel")},
      {"Initialize", "initialize", "", nullptr, MethodNotFound("initialize")},
      {"Subscriptions", "subscriptions/listen", "", nullptr, MethodNotFound("subscriptions/listen")},
  };
  auto session = Start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto meta = Meta();
    if (!c.metaKey.empty() && c.metaValue.is_null()) meta.erase(c.metaKey);
    if (!c.metaKey.empty() && !c.metaValue.is_null()) meta[c.metaKey] = c.metaValue;
    json::object params{{"name", "list_users"}, {"arguments", json::object{}}, {"level", "debug"},
                        {"protocolVersion", "2025-06-18"}, {"capabilities", json::object{}}};
    const auto response = session.Request(c.method, Modern(params, meta));
    EXPECT_EQ(response.at("error"), c.error) << json::serialize(response);
    EXPECT_THAT(CheckResponse(response, CheckCallToolResult), IsEmpty());
  }
  EXPECT_THAT(service().Requests(), IsEmpty());

  // None of it, not even a modern `initialize`, touched the handshake, and
  // the legacy `ping` still answers.
  EXPECT_EQ(session.Request("tools/list").at("error"), InvalidDuringInitialization("tools/list"));
  EXPECT_EQ(session.Request("ping").at("result"), json::object{});
  EXPECT_EQ(session.Initialize("2025-11-25", false).at("result").at("protocolVersion"), "2025-11-25");
  EXPECT_EQ(session.Request("logging/setLevel", json::object{{"level", "debug"}}).at("result"), json::object{});
}

}  // namespace
}  // namespace kmcp::testing::modern
