// tools/call: every answer of the pipeline, concurrency and cancellation.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "mcp/server/test_connection.h"
#include "mcp/server/test_tools.h"
#include "mcp/server/tool.h"

namespace kmcp::mcp::testing {
// An optional list that is not omitted.
struct MaybeListOutput {
  // An optional list without omit_empty: when empty it is written as null, which the derived array
  // schema refuses.
  std::optional<std::vector<std::int64_t>> Values;
};
}  // namespace kmcp::mcp::testing

template <>
inline constexpr auto kmcp::json::fields<kmcp::mcp::testing::MaybeListOutput> =
    std::tuple{field("values", &kmcp::mcp::testing::MaybeListOutput::Values)};

namespace kmcp::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::TestConnection;

// The id is pasted raw into the request, so "1" gives a numeric id and R"("1")" a string id;
// params must already be a JSON object.
std::string Call(std::string_view id, std::string_view params) {
  return std::string(R"({"jsonrpc":"2.0","id":)") + std::string(id) + R"(,"method":"tools/call","params":)" +
         std::string(params) + "}";
}
// The id is pasted raw into requestId, with the same numeric-or-string rule as Call.
std::string Cancel(std::string_view id) {
  return std::string(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)") +
         std::string(id) + R"(,"reason":"test"}})";
}
// Wraps a result for id 1, the id every pipeline case sends.
std::string Result(std::string_view result) { return std::string(R"({"jsonrpc":"2.0","id":1,"result":)") + std::string(result) + "}"; }
// quotedMessage must already be a JSON string literal, quotes and escapes included, because it is
// pasted raw.
std::string Failure(int code, std::string_view quotedMessage) {
  return std::string(R"({"jsonrpc":"2.0","id":1,"error":{"code":)") + std::to_string(code) + R"(,"message":)" +
         std::string(quotedMessage) + "}}";
}

struct PipelineCase {
  std::string name;
  std::string params;
  // Compared byte for byte, so key order and escapes must match the server's writing exactly.
  std::string want;  // the whole answer line
};

class PipelineTest : public ::testing::TestWithParam<PipelineCase> {};

// Each case gets a fresh server with echo and noop, initializes it, and sends a single call with
// id 1.
TEST_P(PipelineTest, Answers) {
  Server server({.name = "t", .version = "v"});
  testing::AddEcho(server);
  testing::AddNoop(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  c.SendLine(Call("1", GetParam().params));
  EXPECT_EQ(c.ReadLine(), GetParam().want);
}

// Quotes appear as \" because the prefix is pasted inside a JSON string literal.
constexpr std::string_view kArgs = R"(invalid params: validating \"arguments\": )";

// The last argument turns each case's name into its test name, so names must be unique and hold
// only characters a test name allows.
INSTANTIATE_TEST_SUITE_P(
    ToolsCall, PipelineTest,
    ::testing::Values(
        // 1. the tool
        PipelineCase{"UnknownTool", R"({"name":"nope"})", Failure(-32602, R"("unknown tool \"nope\"")")},
        PipelineCase{"UnknownToolQuoted", R"({"name":"a\"b\n"})", Failure(-32602, R"("unknown tool \"a\\\"b\\n\"")")},
        PipelineCase{"NoName", R"({})", Failure(-32602, R"("unknown tool \"\"")")},
        // 2. the arguments
        PipelineCase{"ArgumentsArray", R"({"name":"echo","arguments":[1]})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         "unmarshaling arguments: json: cannot unmarshal array into arguments of type object\"")},
        PipelineCase{"ArgumentsString", R"({"name":"noop","arguments":"{}"})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         "unmarshaling arguments: json: cannot unmarshal string into arguments of type object\"")},
        PipelineCase{"NumberBeyondDouble", R"({"name":"echo","arguments":{"count":1,"deep":[{"x":-1e400}]}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         "unmarshaling arguments: json: cannot unmarshal number outside the range of "
                                         "float64\"")},
        PipelineCase{"ArgumentsAbsent", R"({"name":"noop"})",
                     Result(R"({"content":[{"type":"text","text":"{\"ok\":true}"}],"structuredContent":{"ok":true}})")},
        PipelineCase{"ArgumentsNull", R"({"name":"noop","arguments":null})",
                     Result(R"({"content":[{"type":"text","text":"{\"ok\":true}"}],"structuredContent":{"ok":true}})")},
        // 3. validation
        PipelineCase{"MissingRequired", R"({"name":"echo","arguments":null})",
                     Failure(-32602, "\"" + std::string(kArgs) + R"(validating root: required: missing properties: [\"count\"]")")},
        PipelineCase{"WrongType", R"({"name":"echo","arguments":{"count":"x"}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/count: type: x has type \"string\", want \"integer\"")")},
        PipelineCase{"Fraction", R"({"name":"echo","arguments":{"count":5.5}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/count: type: 5.5 has type \"number\", want \"integer\"")")},
        PipelineCase{"OptionalWrongType", R"({"name":"echo","arguments":{"count":1,"note":3}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/note: type: 3 has type \"integer\", want one of \"null, string\"")")},
        PipelineCase{"ListNull", R"({"name":"echo","arguments":{"count":1,"items":null}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/items: type: \u003cnil\u003e has type \"null\", want \"array\"")")},
        PipelineCase{"NestedUndeclared", R"({"name":"echo","arguments":{"count":1,"items":[{"id":1},{"id":2,"extra":0}]}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/items: validating /properties/items/items: unexpected additional properties [\"extra\"]")")},
        PipelineCase{"NestedMissing", R"({"name":"echo","arguments":{"count":1,"items":[{"label":"x"}]}})",
                     Failure(-32602, "\"" + std::string(kArgs) +
                                         R"(validating root: validating /properties/items: validating /properties/items/items: required: missing properties: [\"id\"]")")},
        PipelineCase{"KeysMatchExactly", R"({"name":"echo","arguments":{"Count":1}})",
                     Failure(-32602, "\"" + std::string(kArgs) + R"(validating root: unexpected additional properties [\"Count\"]")")},
        // 4. decoding
        PipelineCase{"BeyondInt64", R"({"name":"echo","arguments":{"count":18446744073709551615}})",
                     Failure(-32602, R"("invalid params: json: cannot unmarshal number 18446744073709551615 into field count of type int64")")},
        // 5.-8. the handler and its answer
        PipelineCase{"HandlerError", R"({"name":"echo","arguments":{"count":1,"fail":true}})",
                     Result(R"({"content":[{"type":"text","text":"echo failed: boom"}],"isError":true})")},
        PipelineCase{"Success", R"({"name":"echo","arguments":{"count":6,"note":"a<b","items":[{"id":7}]}})",
                     Result(R"({"content":[{"type":"text","text":"{\"count\":6,\"items\":[{\"id\":7,\"label\":\"\"}],\"note\":\"a\\u003cb\",\"ratio\":1.5,\"zeta\":\"\\u003c\\u0026\\u003e\\u2028\"}"}],)"
                            R"("structuredContent":{"count":6,"items":[{"id":7,"label":""}],"note":"a\u003cb","ratio":1.5,"zeta":"\u003c\u0026\u003e\u2028"}})")},
        PipelineCase{"IntegralNumberAndNullOptional", R"({"name":"echo","arguments":{"count":4.0,"note":null}})",
                     Result(R"({"content":[{"type":"text","text":"{\"count\":4,\"items\":[],\"note\":null,\"ratio\":1,\"zeta\":\"\\u003c\\u0026\\u003e\\u2028\"}"}],)"
                            R"("structuredContent":{"count":4,"items":[],"note":null,"ratio":1,"zeta":"\u003c\u0026\u003e\u2028"}})")},
        PipelineCase{"IntegersStayExact", R"({"name":"echo","arguments":{"count":9007199254740993}})",
                     Result(R"({"content":[{"type":"text","text":"{\"count\":9007199254740993,\"items\":[],\"note\":null,\"ratio\":2251799813685248,\"zeta\":\"\\u003c\\u0026\\u003e\\u2028\"}"}],)"
                            R"("structuredContent":{"count":9007199254740993,"items":[],"note":null,"ratio":2251799813685248,"zeta":"\u003c\u0026\u003e\u2028"}})")}),
    [](const auto& info) { return info.param.name; });

// The text item holds exactly the bytes of structuredContent.
TEST(ToolCallTest, TextIsStructuredContent) {
  // The arguments carry a non-ASCII letter, an escaped NUL, a quote and angle brackets, so both
  // copies of the output go through escaping.
  Server server({.name = "t", .version = "v"});
  testing::AddEcho(server);
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  c.SendLine(Call("1", R"({"name":"echo","arguments":{"count":-3,"note":"é\u0000\"","items":[{"id":1,"label":"<x>"}]}})"));
  const auto line = c.ReadLine();
  ASSERT_TRUE(line);
  const std::string marker = R"("structuredContent":)";
  const auto at = line->find(marker);
  ASSERT_NE(at, std::string::npos);
  // The slice runs from after the marker to before the final two braces, which close result and
  // the envelope; this relies on structuredContent being written last.
  const std::string raw = line->substr(at + marker.size(), line->size() - at - marker.size() - 2);  // drop "}}"
  const auto answer = boost::json::parse(*line);
  // The text item, once its JSON string is decoded, must equal the raw bytes of structuredContent.
  EXPECT_EQ(answer.at("result").at("content").at(0).at("text").as_string(), raw);
  EXPECT_FALSE(answer.at("result").as_object().contains("isError"));
}

// Output that does not fit the output schema is a code-0 error.
TEST(ToolCallTest, OutputFailingItsSchema) {
  // The tool below is built from a hand-made schema and a raw thunk, without a typed record.
  Server server({.name = "t", .version = "v"});
  // A tool whose output breaks its schema in a nested place.
  schema::Schema item;
  // Together these describe an object that requires "values", a list of integers.
  item.types = {"integer"};
  schema::Schema list;
  list.types = {"array"};
  list.items.push_back(item);
  schema::Schema output;
  output.types = {"object"};
  output.isObject = true;
  output.required = {"values"};
  output.propertyKeys = {"values"};
  output.propertySchemas = {list};
  // The output schema also serves as the input schema, so the arguments {"values":[]} pass
  // validation.
  server.Register(detail::MakeToolEntry(
      "bad_item", "要素が誤り。", output /* input: accepts {"values":[...]} */, output,
      [](const Context&, const CallToolRequest&) -> boost::asio::awaitable<detail::ToolOutcome> {
        detail::ToolOutcome outcome;
        // Only output is set, so the answer depends on the output being checked against the
        // schema.
        outcome.output = boost::json::parse(R"({"values":[1,"two"]})");
        co_return outcome;
      }));
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());

  c.SendLine(Call("1", R"({"name":"bad_item","arguments":{"values":[]}})"));
  // The second element, "two", breaks the nested integer type, and the message follows the path
  // down to the items schema with code 0.
  EXPECT_EQ(c.ReadLine(), Failure(0, R"("validating tool output: validating root: validating /properties/values: validating /properties/values/items: type: two has type \"string\", want \"integer\"")"));
}

// An output on the checked path that passes the limit when written: the
// writing stops there and the call fails.
TEST(ToolCallTest, CheckedOutputPastTheLimitIsRefused) {
  // A list of strings with no required key, so only the size of the output can make it fail.
  Server server({.name = "t", .version = "v"});
  schema::Schema text;
  text.types = {"string"};
  schema::Schema list;
  list.types = {"array"};
  list.items.push_back(text);
  schema::Schema output;
  output.types = {"object"};
  output.isObject = true;
  output.propertyKeys = {"values"};
  output.propertySchemas = {list};
  server.Register(detail::MakeToolEntry(
      "huge", "巨大。", output, output, [](const Context&, const CallToolRequest&) -> boost::asio::awaitable<detail::ToolOutcome> {
        detail::ToolOutcome outcome;
        boost::json::array values;
        const std::string mebibyte(std::size_t{1} << 20, 'x');
        // With the 67108864-byte limit from the expected message, the shift gives 64 and the loop
        // adds 65 strings of one mebibyte each, at least one mebibyte past the limit.
        for (std::size_t i = 0; i <= detail::kMaxToolOutputBytes >> 20; ++i) values.emplace_back(mebibyte);
        outcome.output = boost::json::object{{"values", std::move(values)}};
        co_return outcome;
      }));
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());

  c.SendLine(Call("1", R"({"name":"huge"})"));
  // The limit is reported in bytes, again as a code-0 error.
  EXPECT_EQ(c.ReadLine(), Failure(0, R"("marshaling output: output passes the limit of 67108864 bytes")"));
}

// A typed tool whose record holds what its derived schema refuses (an absent
// list that is not omitted) gets the schema's message, not a written null.
TEST(ToolCallTest, TypedOutputFailingItsSchema) {
  Server server({.name = "t", .version = "v"});
  AddTool<testing::Empty, testing::MaybeListOutput>(
      server, "maybe_list", "一覧かもしれない。",
      [](const Context&, const CallToolRequest&, const testing::Empty&) -> Expected<testing::MaybeListOutput> {
        // A default record leaves Values empty, which is written as null.
        return testing::MaybeListOutput{};
      });
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());

  c.SendLine(Call("1", R"({"name":"maybe_list"})"));
  EXPECT_EQ(c.ReadLine(), Failure(0, R"("validating tool output: validating root: validating /properties/values: type: \u003cnil\u003e has type \"null\", want \"array\"")"));
}

TEST(ToolCallTest, HandlerGetsTheRequest) {
  Server server({.name = "t", .version = "v"});
  // The handler runs on the server's thread while the test reads seen on its own, hence the mutex.
  std::mutex mutex;
  std::optional<CallToolRequest> seen;
  AddTool<testing::EchoInput, testing::OkOutput>(
      server, "look", "見る。",
      [&](const Context&, const CallToolRequest& request, const testing::EchoInput&) -> Expected<testing::OkOutput> {
        std::lock_guard lock(mutex);
        seen = request;
        return testing::OkOutput{true};
      });
  TestConnection c(server);
  ASSERT_TRUE(c.Initialize());
  // _meta travels beside name and arguments and must reach the handler as meta.
  c.SendLine(Call("1", R"({"name":"look","arguments":{"count":2},"_meta":{"progressToken":5}})"));
  // Waiting for the answer makes sure the handler has run before seen is read.
  ASSERT_TRUE(c.ReadLine());
  std::lock_guard lock(mutex);
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->name, "look");
  EXPECT_EQ(seen->arguments, boost::json::parse(R"({"count":2})"));
  EXPECT_EQ(seen->meta, boost::json::parse(R"({"progressToken":5})"));
}

// ---- Concurrency ----

class ConcurrencyTest : public ::testing::Test {
 protected:
  // Each test builds its own server, so options such as maxConcurrentRequests apply only to it;
  // the gate and noop are registered before the connection starts Run.
  void Start(ServerOptions options = {}) {
    server_ = std::make_unique<Server>(Implementation{"t", "v"}, options);
    gate_.AddTo(*server_);
    testing::AddNoop(*server_);
    connection_ = std::make_unique<TestConnection>(*server_);
    ASSERT_TRUE(connection_->Initialize());
  }
  // The gate opens first so calls still waiting can finish; resetting the connection then closes
  // the input and waits for Run, before server_ and gate_ are destroyed.
  void TearDown() override {
    gate_.Open();
    connection_.reset();
  }
  TestConnection& c() { return *connection_; }

  // Declared before server_, so it is destroyed after the server and outlives every call holding
  // its this.
  Gate gate_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<TestConnection> connection_;
};

TEST_F(ConcurrencyTest, SlowCallsOverlapAndOthersPassThem) {
  Start();
  c().SendLine(Call("1", R"({"name":"gate"})"));
  c().SendLine(Call("2", R"({"name":"gate"})"));
  // Both handlers entered means the second call did not wait for the first to finish.
  ASSERT_TRUE(gate_.WaitEntered(2)) << "the second call waited for the first";
  // A fast call is answered while both are still inside their handlers.
  c().SendLine(Call("3", R"({"name":"noop"})"));
  // The noop answer comes first although it was sent after both gate calls.
  EXPECT_EQ(c().ReadLine(), R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":"{\"ok\":true}"}],"structuredContent":{"ok":true}}})");
  gate_.Open();
  std::vector<boost::json::value> ids;
  // After Open the two answers may arrive in either order, so only their ids are compared, as a
  // set.
  for (int i = 0; i < 2; ++i) ids.push_back(c().ReadMessage().at("id"));
  EXPECT_THAT(ids, ::testing::UnorderedElementsAre(boost::json::value(1), boost::json::value(2)));
}

TEST_F(ConcurrencyTest, SixtyFourCallsAtOnce) {
  Start();
  for (int i = 1; i <= 64; ++i) c().SendLine(Call(std::to_string(i), R"({"name":"gate"})"));
  ASSERT_TRUE(gate_.WaitEntered(64));
  // With default options all 64 calls were inside the handler at the same moment.
  EXPECT_EQ(gate_.MaxInside(), 64);
  gate_.Open();
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(c().ReadLine());
}

// ---- Cancellation ----

TEST_F(ConcurrencyTest, CancelStopsTheHandlerAndDropsTheAnswer) {
  Start();
  c().SendLine(Call("1", R"({"name":"gate"})"));
  ASSERT_TRUE(gate_.WaitEntered(1));
  c().SendLine(Cancel("1"));
  // Waiting for the stop shows the handler saw it before the ping is sent.
  ASSERT_TRUE(gate_.WaitStopped(1));
  // The next line is the ping's answer: the cancelled call has none.
  c().SendLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(c().ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  // No further line within 200ms: the stopped call's answer was dropped.
  EXPECT_FALSE(c().ReadLine(200ms));
}

TEST_F(ConcurrencyTest, CancelForOtherIdsIsIgnored) {
  Start();
  c().SendLine(Call("1", R"({"name":"gate"})"));
  ASSERT_TRUE(gate_.WaitEntered(1));
  // Only a numeric 1 matches the call; the string "1" does not.
  c().SendLine(Cancel(R"("1")"));  // a text id is another id
  c().SendLine(Cancel("99"));
  // A cancel without requestId must also leave the call running.
  c().SendLine(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{}})");
  c().SendLine(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(c().ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  gate_.Open();
  // The call ends through Open, so it reports stopped false.
  EXPECT_EQ(c().ReadLine(), R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"stopped\":false}"}],"structuredContent":{"stopped":false}}})");
}

// With every worker busy, a cancel still reaches a queued call at once, and
// the queued call never runs.
TEST_F(ConcurrencyTest, CancelReachesQueuedCalls) {
  // One worker only, so the second gate call has to wait behind the first.
  Start({.maxConcurrentRequests = 1});
  c().SendLine(Call("1", R"({"name":"gate"})"));
  ASSERT_TRUE(gate_.WaitEntered(1));
  c().SendLine(Call("2", R"({"name":"gate"})"));  // queued behind 1
  // This cancel arrives while call 2 is still queued, before call 1 has freed the worker.
  c().SendLine(Cancel("2"));
  c().SendLine(Cancel("1"));
  // Only call 1 ever entered the handler, so one stop is all there is to wait for.
  ASSERT_TRUE(gate_.WaitStopped(1));
  c().SendLine(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(c().ReadLine(), R"({"jsonrpc":"2.0","id":3,"result":{}})");
  // Entered stays at 1: the cancelled queued call never reached its handler.
  EXPECT_EQ(gate_.Entered(), 1);
  // Neither cancelled call answers, so after the ping nothing else arrives.
  EXPECT_FALSE(c().ReadLine(200ms));
}

}  // namespace
}  // namespace kmcp::mcp
