// The connection: handshake, methods, tools/list, batches, the ways it ends,
// keep-alive and registration refusals.
#include "mcp/server/server.h"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "mcp/server/session.h"
#include "mcp/server/test_connection.h"
#include "mcp/server/test_tools.h"
#include "mcp/server/tool.h"

namespace kmcp::mcp {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::TestConnection;

// Builds an `initialize` request with id 0 whose params are the given raw JSON text, so a test can
// send any value there, "null" included.
std::string Initialize(std::string_view params) {
  return std::string(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":)") + std::string(params) + "}";
}
// The exact line expected for `initialize`: the negotiated version, the capabilities and the
// identity MakeServer gives, compared byte for byte, key order included.
std::string InitializeAnswer(std::string_view version) {
  return std::string(R"({"jsonrpc":"2.0","id":0,"result":{"protocolVersion":")") + std::string(version) +
         R"(","capabilities":{"logging":{},"tools":{"listChanged":true}},"serverInfo":{"name":"korvanta-test","version":"v9.9.9"}}})";
}

// The identity here must match the serverInfo that InitializeAnswer expects.
Server MakeServer(ServerOptions options = {}) { return Server({.name = "korvanta-test", .version = "v9.9.9"}, options); }

// ---- initialize ----

struct Negotiation {
  // Raw JSON sent as the `initialize` params.
  std::string params;
  // The protocolVersion the answer must carry.
  std::string version;
};
class NegotiationTest : public ::testing::TestWithParam<Negotiation> {};

TEST_P(NegotiationTest, AnswersWithVersionCapabilitiesAndIdentity) {
  auto server = MakeServer();
  TestConnection c(server);
  c.SendLine(Initialize(GetParam().params));
  EXPECT_EQ(c.ReadLine(), InitializeAnswer(GetParam().version));
}

// Known versions are echoed back; an unknown later version, a non-string version, missing params
// or null params all get "2025-06-18".
INSTANTIATE_TEST_SUITE_P(Versions, NegotiationTest,
                         ::testing::Values(Negotiation{R"({"protocolVersion":"2025-11-25"})", "2025-11-25"},
                                           Negotiation{R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
                                           Negotiation{R"({"protocolVersion":"2025-03-26"})", "2025-03-26"},
                                           Negotiation{R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
                                           Negotiation{R"({"protocolVersion":"2099-01-01"})", "2025-06-18"},
                                           Negotiation{R"({"protocolVersion":20250618})", "2025-06-18"},
                                           Negotiation{R"({})", "2025-06-18"},
                                           Negotiation{"null", "2025-06-18"}));

// Before the handshake only `ping` is served; other methods get code 0. Once the `initialize`
// answer is out, tools/call is served without waiting for notifications/initialized.
TEST(ServerTest, BeforeInitializeOnlyPingIsServed) {
  auto server = MakeServer();
  testing::AddNoop(server);
  TestConnection c(server);
  c.SendLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":1,"error":{"code":0,"message":"method \"tools/list\" is invalid during session initialization"}})");
  c.SendLine(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"noop"}})");
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":2,"error":{"code":0,"message":"method \"tools/call\" is invalid during session initialization"}})");
  c.SendLine(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // Served right after the answer, before notifications/initialized.
  c.SendLine(Initialize("{}"));
  EXPECT_EQ(c.ReadLine(), InitializeAnswer("2025-06-18"));
  c.SendLine(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"noop"}})");
  EXPECT_THAT(c.ReadLine().value_or(""), HasSubstr(R"("structuredContent":{"ok":true})"));
}

// Each exchange is one request and its one answer. Ids come back exactly as sent: a string, an
// escaped string and the smallest int64.
TEST(ServerTest, MethodsAndIds) {
  auto server = MakeServer();
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  // Unknown methods give -32601, and params that are not an object give -32602 with the decoding
  // message.
  const std::vector<std::pair<std::string, std::string>> exchanges = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"jsonrpc":"2.0","id":1,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":"1","method":"ping"})", R"({"jsonrpc":"2.0","id":"1","result":{}})"},
      {R"({"jsonrpc":"2.0","id":"\u003c\u2028","method":"ping"})", R"({"jsonrpc":"2.0","id":"\u003c\u2028","result":{}})"},
      {R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})", R"({"jsonrpc":"2.0","id":-9223372036854775808,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"logging/setLevel","params":{"level":"debug"}})", R"({"jsonrpc":"2.0","id":5,"result":{}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"prompts/list"})", R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"method not found: \"prompts/list\""}})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":[1]})", R"({"jsonrpc":"2.0","id":7,"error":{"code":-32602,"message":"invalid params: json: cannot unmarshal array into params of type object"}})"},
  };
  // ping and setLevel are answered at once, so each answer is the next line read.
  for (const auto& [request, answer] : exchanges) {
    c.SendLine(request);
    EXPECT_EQ(c.ReadLine(), answer) << request;
  }
  // Unknown notifications and answers to nothing are ignored.
  c.SendLine(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
  // Id 42 answers no ping, so it is dropped. The ping after it shows that reading went on and
  // nothing was written for either message.
  c.SendLine(R"({"jsonrpc":"2.0","id":42,"result":{}})");
  c.SendLine(R"({"jsonrpc":"2.0","id":8,"method":"ping"})");
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":8,"result":{}})");
}

// ---- tools/list ----

TEST(ToolsListTest, ToolsInNameOrderWithTheirSchemas) {
  // Registered out of order, on purpose: the listing must come back sorted by name, "echo",
  // "noop", "zz_last".
  auto server = MakeServer();
  testing::AddNoop(server, "zz_last");
  testing::AddNoop(server, "noop");
  testing::AddEcho(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  c.SendLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const std::string noop =
      R"({"description":"何もしない。","inputSchema":{"type":"object","properties":{},"additionalProperties":false},"name":"NAME",)"
      R"("outputSchema":{"type":"object","required":["ok"],"properties":{"ok":{"type":"boolean"}},"additionalProperties":false}})";
  const std::string echo =
      R"({"description":"入力を返す。\u003cb\u003e","inputSchema":{"type":"object","required":["count"],"properties":{)"
      R"("count":{"type":"integer","description":"required,数。"},"fail":{"type":"boolean","description":"失敗させる。"},)"
      R"("items":{"type":"array","description":"項目。","items":{"type":"object","required":["id"],"properties":{)"
      R"("id":{"type":"integer","description":"required,項目 ID。"},"label":{"type":"string","description":"ラベル。"}},"additionalProperties":false}},)"
      R"("note":{"type":["null","string"],"description":"メモ。"}},"additionalProperties":false},"name":"echo",)"
      R"("outputSchema":{"type":"object","required":["zeta","count","note","items","ratio"],"properties":{)"
      R"("count":{"type":"integer"},"items":{"type":"array","items":{"type":"object","required":["id","label"],"properties":{)"
      R"("id":{"type":"integer"},"label":{"type":"string"}},"additionalProperties":false}},"note":{"type":["null","string"]},)"
      R"("ratio":{"type":"number"},"zeta":{"type":"string"}},"additionalProperties":false}})";
  // Both noop tools share one schema, so the template's NAME placeholder is replaced with each
  // tool's name.
  const auto named = [&](std::string_view name) {
    std::string text = noop;
    text.replace(text.find("NAME"), 4, name);
    return text;
  };
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":1,"result":{"tools":[)" + echo + "," + named("noop") + "," +
                              named("zz_last") + "]}}");
}

// With pageSize 2 and five tools the pages are "ab", "cd" and "e". Registration order is shuffled
// so that the paging must follow name order.
TEST(ToolsListTest, Cursors) {
  auto server = MakeServer({.pageSize = 2});
  for (const auto* name : {"d", "a", "c", "b", "e"}) testing::AddNoop(server, name);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  // Sends tools/list with id 1 and the given params, and returns only the `result` member.
  const auto list = [&](std::string_view params) {
    c.SendLine(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":)") + std::string(params) + "}");
    return c.ReadMessage().at("result");
  };
  const auto names = [](const boost::json::value& result) {
    std::string joined;
    for (const auto& tool : result.at("tools").as_array()) joined += tool.at("name").as_string();
    return joined;
  };

  // Pages follow each other through nextCursor, which the last page lacks.
  std::string seen;
  boost::json::value result = list("{}");
  seen += names(result);
  // Capped at five more pages, so that a nextCursor that never stops cannot hang the test.
  for (int page = 0; page < 5 && result.as_object().contains("nextCursor"); ++page) {
    result = list(R"({"cursor":)" + boost::json::serialize(result.at("nextCursor")) + "}");
    seen += names(result);
  }
  EXPECT_EQ(seen, "abcde");
  // The last page, "e", carries no nextCursor.
  EXPECT_FALSE(result.as_object().contains("nextCursor"));

  // A cursor naming a tool continues after it; an empty one starts over.
  EXPECT_EQ(names(list(R"({"cursor":")" + detail::EncodeCursor("b") + R"("})")), "cd");
  EXPECT_EQ(names(list(R"({"cursor":""})")), "ab");

  // Text that is not base64, text without padding, misplaced padding, a number and an array are
  // each refused with -32602, and the connection stays open for the next case.
  for (const auto* bad : {R"("!!!!")", R"("YQ")", R"("Y=Q=")", "5", "[]"}) {
    c.SendLine(std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":)") + bad + "}}");
    EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"invalid params"}})") << bad;
  }
}

TEST(ToolsListTest, CursorRoundTrip) {
  // The length-3 constructor keeps the embedded NUL, so the round trip is checked on arbitrary
  // bytes and on the empty name too.
  for (const auto& name : std::vector<std::string>{"", "a", "ab", "abc", "list_projects", std::string("\xff\x00z", 3)}) {
    EXPECT_EQ(detail::DecodeCursor(detail::EncodeCursor(name)), name);
  }
  // Pins the exact encoding, so cursors handed out stay readable.
  EXPECT_EQ(detail::EncodeCursor("list_users"), "bGlzdF91c2Vycw==");
}

// ---- batches ----

TEST(BatchTest, AnsweredAsOneLineBeforeVersion20250618) {
  // Before 2025-06-18 a batch gets one array line. The notification in the middle takes no slot,
  // so three answers come back in batch order.
  for (const std::string version : {"2025-03-26", "2024-11-05"}) {
    auto server = MakeServer();
    TestConnection c(server);
    c.SendLine(Initialize(R"({"protocolVersion":")" + version + R"("})"));
    ASSERT_TRUE(c.ReadLine());
    c.SendLine(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"notifications/initialized"},)"
               R"({"jsonrpc":"2.0","id":"b","method":"tools/list"},{"jsonrpc":"2.0","id":3,"method":"nope"}])");
    EXPECT_EQ(c.ReadLine(), R"([{"jsonrpc":"2.0","id":1,"result":{}},{"jsonrpc":"2.0","id":"b","result":{"tools":[]}},)"
                            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"method not found: \"nope\""}}])")
        << version;
    // Only notifications: no line at all.
    c.SendLine(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])");
    c.SendLine(R"({"jsonrpc":"2.0","id":9,"method":"ping"})");
    EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":9,"result":{}})");
  }
}

// The batch's `initialize` is handled before the next element, so tools/list in the same batch is
// already served. Both answers are joined in one line.
TEST(BatchTest, InitializeInsideABatch) {
  auto server = MakeServer();
  TestConnection c(server);
  c.SendLine(R"([)" + Initialize(R"({"protocolVersion":"2025-03-26"})") + R"(,{"jsonrpc":"2.0","id":1,"method":"tools/list"}])");
  EXPECT_EQ(c.ReadLine(), "[" + InitializeAnswer("2025-03-26") + R"(,{"jsonrpc":"2.0","id":1,"result":{"tools":[]}}])");
}

// From 2025-06-18 any batch ends the connection. "2099-01-01" is negotiated down to "2025-06-18",
// which the error then reports.
TEST(BatchTest, RefusedFrom20250618) {
  for (const std::string version : {"2025-06-18", "2025-11-25", "2099-01-01"}) {
    auto server = MakeServer();
    TestConnection c(server);
    c.SendLine(Initialize(R"({"protocolVersion":")" + version + R"("})"));
    ASSERT_TRUE(c.ReadLine());
    c.SendLine(R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])");
    // Wait gives nothing while Run still runs. `result && !*result` means Run returned and failed.
    const auto result = c.Wait();
    ASSERT_TRUE(result && !*result) << version;
    const std::string negotiated = version == "2025-11-25" ? version : "2025-06-18";
    EXPECT_EQ(result->error().message(),
              "JSON-RPC batching is not supported in 2025-06-18 and later (request version: " + negotiated + ")");
    EXPECT_TRUE(c.OutputEnds());
  }
}

// ---- how a connection ends ----

struct Breakage {
  std::string name;
  std::string input;
  std::string error;
};
class ProtocolErrorTest : public ::testing::TestWithParam<Breakage> {};

// Each ends the connection with its error and nothing served.
TEST_P(ProtocolErrorTest, EndsTheConnection) {
  auto server = MakeServer();
  TestConnection c(server);
  c.Send(GetParam().input);
  c.CloseInput();
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().message(), GetParam().error);
  EXPECT_TRUE(c.OutputEnds());
}

// Cases cover the JSON reader (trailing data, syntax, end of input), the message checks (not an
// object, wrong version) and batch errors. An invalid element fails the whole batch.
INSTANTIATE_TEST_SUITE_P(
    Stdio, ProtocolErrorTest,
    ::testing::Values(
        Breakage{"TwoValuesOnOneLine", R"({"jsonrpc":"2.0","id":1,"method":"ping"} {"jsonrpc":"2.0","id":2,"method":"ping"})" "\n",
                 "invalid trailing data at the end of stream"},
        Breakage{"InvalidJson", "{\"jsonrpc\":\"2.0\",]\n", "invalid JSON: syntax error"},
        Breakage{"EndInsideValue", R"({"jsonrpc":"2.0","id":1,)", "unexpected EOF"},
        Breakage{"NotAMessage", "\"hello\"\n", "invalid JSON-RPC message: got string, want an object"},
        Breakage{"WrongVersion", R"({"jsonrpc":"1.0","id":1,"method":"ping"})" "\n",
                 R"(invalid message version tag "1.0"; expected "2.0")"},
        Breakage{"EmptyBatch", "[]\n", "invalid JSON-RPC message: empty batch"},
        Breakage{"BatchOfNumbers", "[1,2]\n", "invalid JSON-RPC message: got number, want an object"}),
    [](const auto& info) { return info.param.name; });

// The gate holds the call open. Closing input must not end Run while the call is running; the
// call's stop is never requested, and its answer is written before Run succeeds.
TEST(ServerTest, ClosedInputLetsCallsFinish) {
  auto server = MakeServer();
  testing::Gate gate;
  gate.AddTo(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize(true));
  c.SendLine(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"gate"}})");
  ASSERT_TRUE(gate.WaitEntered(1));
  c.CloseInput();
  // 300ms with the call blocked: a Run that concluded on end of input would have returned by then.
  EXPECT_FALSE(c.Wait(300ms)) << "Run returned before the call finished";
  gate.Open();
  EXPECT_THAT(c.ReadLine().value_or(""), HasSubstr(R"("structuredContent":{"stopped":false})"));
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
  EXPECT_TRUE(c.OutputEnds());
}

// Ending input with nothing sent, not even `initialize`, is a clean end.
TEST(ServerTest, ClosedInputBeforeAnything) {
  auto server = MakeServer();
  TestConnection c(server);
  c.CloseInput();
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
  EXPECT_TRUE(c.OutputEnds());
}

// A stop requested from the test thread through the token in Run's Context ends Run with success.
TEST(ServerTest, StopOfTheRunContextEndsIt) {
  auto server = MakeServer();
  std::stop_source stop;
  TestConnection c(server, Context{stop.get_token()});
  ASSERT_TRUE(c.Initialize());
  stop.request_stop();
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
}

// ---- keep-alive ----

TEST(KeepAliveTest, AnsweredPingsKeepTheConnection) {
  // With a 250ms interval, pings go out with ids 1, 2, 3 after notifications/initialized. Each is
  // answered, so the connection stays open.
  auto server = MakeServer({.keepAlive = 250ms});
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  const auto start = std::chrono::steady_clock::now();
  c.SendLine(testing::kInitialized);
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"method":"ping"})");
    if (n == 1) {
      // 240ms rather than 250ms leaves room for clock granularity; the first ping waits a full
      // interval.
      EXPECT_GE(std::chrono::steady_clock::now() - start, 240ms);
    }
    c.SendLine(R"({"jsonrpc":"2.0","id":)" + std::to_string(n) + R"(,"result":{}})");
  }
  // Wait(0ms) returns nothing while Run is still going.
  EXPECT_FALSE(c.Wait(0ms));
  c.CloseInput();
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
}

struct PingAnswer {
  std::string name;
  // Sent as the answer to ping 1 when present.
  std::optional<std::string> answer;  // none: no answer at all
  std::string reason;                 // why Run fails when requests are in progress

  // Lets gtest print the case's name instead of its bytes.
  friend void PrintTo(const PingAnswer& answer, std::ostream* out) { *out << answer.name; }
};
class FailedPingTest : public ::testing::TestWithParam<PingAnswer> {};

// The connection closes and Run succeeds.
TEST_P(FailedPingTest, ClosesTheConnection) {
  // Nothing is in progress, so a failed ping ends Run with success.
  auto server = MakeServer({.keepAlive = 100ms});
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize(true));
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  if (GetParam().answer) c.SendLine(*GetParam().answer);
  const auto result = c.Wait(2s);
  ASSERT_TRUE(result) << "still open";
  EXPECT_TRUE(result->has_value());
  EXPECT_TRUE(c.OutputEnds());
}

// Requests in progress are abandoned: Run fails, saying why, and their stop
// is requested.
TEST_P(FailedPingTest, WithARequestInProgressFailsRunSayingWhy) {
  testing::Gate gate;
  auto server = MakeServer({.keepAlive = 100ms});
  gate.AddTo(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize(false));
  c.SendLine(R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"gate"}})");
  ASSERT_TRUE(gate.WaitEntered(1));
  c.SendLine(testing::kInitialized);
  EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  if (GetParam().answer) c.SendLine(*GetParam().answer);
  const auto result = c.Wait(2s);
  ASSERT_TRUE(result) << "still open";
  ASSERT_FALSE(*result);
  // The count is 1 for the one gated call, and the gate sees that call's stop.
  EXPECT_EQ(result->error().message(), GetParam().reason + "; requests in progress abandoned: 1");
  EXPECT_TRUE(gate.WaitStopped(1));
  EXPECT_TRUE(c.OutputEnds());
}

// A 100ms interval gives a 50ms deadline. A string id "1" does not match the integer ping id 1, so
// it counts as no answer.
INSTANTIATE_TEST_SUITE_P(
    KeepAlive, FailedPingTest,
    ::testing::Values(PingAnswer{"NoAnswer", std::nullopt, "the client did not answer a keep-alive ping within 50ms"},
                      PingAnswer{"ErrorAnswer", R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})",
                                 "the client answered a keep-alive ping with an error"},
                      PingAnswer{"AnswerToAnotherId", R"({"jsonrpc":"2.0","id":"1","result":{}})",
                                 "the client did not answer a keep-alive ping within 50ms"}),
    [](const auto& info) { return info.param.name; });

// Without notifications/initialized no ping comes within 500ms, and Run keeps going.
TEST(KeepAliveTest, NoPingWithoutInitializedNotification) {
  auto server = MakeServer({.keepAlive = 100ms});
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize(false));
  EXPECT_FALSE(c.ReadLine(500ms));
  EXPECT_FALSE(c.Wait(0ms));
}

// ---- back-pressure ----

// One call runs, one waits in the queue and the next is refused at once: the
// reader never waits for room, so the answers to the keep-alive pings are
// read and a cancel reaches the running call however full the queue is.
TEST(BackPressureTest, BeyondTheQueueRequestsAreRefusedAndReadingGoesOn) {
  testing::Gate gate;
  // One call runs, one may wait in the queue, and any more is refused. The 1s keep-alive checks
  // that pings are still answered meanwhile.
  auto server = MakeServer({.keepAlive = 1s, .maxConcurrentRequests = 1, .maxQueuedRequests = 1});
  gate.AddTo(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize(true));
  const auto call = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":"gate"}})";
  };
  // The next line that is not a keep-alive ping; those are answered.
  int pings = 0;
  // Lines with a "method" are the server's pings. They are answered here and counted, so callers
  // see only answers.
  const auto nextAnswer = [&]() -> std::string {
    for (;;) {
      const auto line = c.ReadLine();
      if (!line) return "(none)";
      const auto message = boost::json::parse(*line).as_object();
      if (!message.contains("method")) return *line;
      ++pings;
      c.SendLine(R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(message.at("id")) + R"(,"result":{}})");
    }
  };

  c.SendLine(call(1));
  ASSERT_TRUE(gate.WaitEntered(1));
  c.SendLine(call(2));
  c.SendLine(call(3));
  // Ping 4 arrives while the queue is full, and it gets its usual result, not kServerBusy.
  c.SendLine(R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  EXPECT_EQ(nextAnswer(),
            R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"server busy: too many requests in progress, try again later"}})");
  EXPECT_EQ(nextAnswer(), R"({"jsonrpc":"2.0","id":4,"result":{}})");

  // A second ping comes only once the first was answered in time.
  while (pings < 2) {
    const auto line = c.ReadLine(3s);
    ASSERT_TRUE(line) << "no keep-alive ping after " << pings;
    const auto message = boost::json::parse(*line).as_object();
    ASSERT_TRUE(message.contains("method")) << *line;
    ++pings;
    c.SendLine(R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(message.at("id")) + R"(,"result":{}})");
  }
  EXPECT_FALSE(c.Wait(0ms)) << "the connection ended";

  // Cancelling call 1 stops it and drops its answer. Its place goes to call 2, so the next answer
  // read is id 2.
  c.SendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})");
  ASSERT_TRUE(gate.WaitStopped(1));
  ASSERT_TRUE(gate.WaitEntered(2)) << "the waiting call did not start";
  gate.Open();
  EXPECT_THAT(nextAnswer(), HasSubstr(R"("id":2,"result":{)"));
  c.CloseInput();
  const auto result = c.Wait();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
  EXPECT_TRUE(c.OutputEnds());
}

// The queue is bounded by the memory its requests hold too: a large request
// is refused where small ones still fit.
TEST(BackPressureTest, TheQueueHoldsABoundedSizeOfRequests) {
  testing::Gate gate;
  // A limit of 8192 bytes: call 2 (small) waits, call 3 (10000 bytes of padding) cannot fit, and
  // call 4 (small) still does.
  auto server = MakeServer({.maxConcurrentRequests = 1, .maxQueuedBytes = 8192});
  gate.AddTo(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  const auto call = [](int id, std::size_t padding) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"gate","_meta":{"pad":")" + std::string(padding, 'x') +
           R"("}}})";
  };
  c.SendLine(call(1, 0));
  ASSERT_TRUE(gate.WaitEntered(1));
  c.SendLine(call(2, 0));
  c.SendLine(call(3, 10000));
  c.SendLine(call(4, 0));
  EXPECT_THAT(c.ReadLine().value_or(""), HasSubstr(R"("id":3,"error":{"code":-32000,)"));
  gate.Open();
  std::vector<std::string> answered;
  for (int i = 0; i < 3; ++i) answered.push_back(c.ReadLine().value_or(""));
  // Unordered, so the test does not depend on the order in which the three calls are answered.
  EXPECT_THAT(answered, ::testing::UnorderedElementsAre(HasSubstr(R"("id":1,"result")"),
                                                        HasSubstr(R"("id":2,"result")"),
                                                        HasSubstr(R"("id":4,"result")")));
}

// ---- registration ----

struct Node;
// A record that contains a vector of itself, which registration must refuse.
struct Node {
  std::vector<Node> Children;
};
// Its field description starts with "min=1", which registration must refuse.
struct BadDescription {
  std::int64_t Page = 0;
};

}  // namespace
}  // namespace kmcp::mcp

template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::Node> = std::tuple{
    field("children", &kmcp::mcp::Node::Children, "子。", omit_empty),
};
template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::BadDescription> = std::tuple{
    field("page", &kmcp::mcp::BadDescription::Page, "min=1 ページ。"),
};

namespace kmcp::mcp {
namespace {

// Each case adds a valid noop tool first, then a faulty one. Run must fail before reading
// anything, naming the tool, so Wait needs no input.
TEST(RegistrationTest, RefusalsFailRunNamingTheTool) {
  const auto ok = [](const Context&, const CallToolRequest&, const auto&) -> Expected<testing::OkOutput> {
    return testing::OkOutput{true};
  };
  struct Case {
    std::function<void(Server&)> add;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[&](Server& s) { AddTool<Node, testing::OkOutput>(s, "tree", "木。", ok); },
       "tool \"tree\": input record: field children: a record type contains itself"},
      {[&](Server& s) { AddTool<testing::Empty, Node>(s, "tree_out", "木。", [](auto&&...) -> Expected<Node> { return Node{}; }); },
       "tool \"tree_out\": output record: field children: a record type contains itself"},
      {[&](Server& s) { AddTool<BadDescription, testing::OkOutput>(s, "paged", "頁。", ok); },
       "tool \"paged\": input record: field page: description \"min=1 ページ。\" has \"=\" before the first blank"},
      {[&](Server& s) {
         // The same name registered twice is refused even though both registrations are valid.
         testing::AddNoop(s, "twice");
         testing::AddNoop(s, "twice");
       },
       "tool \"twice\": registered twice"},
  };
  for (const auto& c : cases) {
    auto server = MakeServer();
    testing::AddNoop(server);
    c.add(server);
    TestConnection connection(server);
    const auto result = connection.Wait();
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result) << c.error;
    EXPECT_EQ(result->error().message(), c.error);
  }
}

}  // namespace
}  // namespace kmcp::mcp
