// Hostile input from both sides: from the client (deep nesting, a huge
// message, invalid UTF-8, lone surrogate escapes, numbers an int64 cannot
// hold, stray notifications and answers) and from the service (deep nesting,
// invalid UTF-8, lone surrogate escapes). Each row ends
// with its exact outcome and then a call that proves the server still serves;
// the one input the connection cannot survive ends it the fatal way.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/hazard/hazard_bench.h"
#include "tests/e2e/server_suite.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Optional;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The reader refuses nesting this deep; the server must not recurse into it.
constexpr std::size_t kTooDeep = 100'000;
// Deep enough to overflow a recursive walk on a worker thread's stack, yet
// within what the reader takes.
constexpr std::size_t kDeepButReadable = 9'000;

// U+FFFD as UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

class IncomingTest : public ServerSuite {};

TEST_F(IncomingTest, ArgumentsRefusedBeforeAnyRequestWithTheExactMessage) {
  struct Case {
    std::string name;
    std::string arguments;  // raw JSON text
    std::string prefix;     // of the -32602 message
    std::string suffix;
    bool exact = false;  // the prefix is the whole message
    // The schema check passed and the input record's reader refused.
    bool byRecordReader = false;
  };
  const std::string invalidUtf8 = "a\xFFz";
  const Case cases[] = {
      // Beyond the range of a double: refused while the arguments are read,
      // never passed on.
      {"1e400 in an integer", R"({"page":1e400})",
       R"(invalid params: validating "arguments": unmarshaling arguments: )", ""},
      // An integral number, so it passes the schema, but the input record
      // cannot hold it.
      {"2^63 in an integer", R"({"page":9223372036854775808})", "invalid params: ", "", false, true},
      {"invalid UTF-8 echoed by the schema check", R"({"page":")" + invalidUtf8 + R"("})",
       R"(invalid params: validating "arguments": validating root: validating /properties/page: type: a)" +
           std::string(kReplacement) + R"(z has type "string", want one of "null, integer")",
       "", true},
      {"nesting deep but readable in a string argument", R"({"search":)" + Nested(kDeepButReadable) + "}",
       R"(invalid params: validating "arguments": validating root: validating /properties/search: type: )",
       R"( has type "array", want one of "null, string")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().Reset();
    service().Answer("GET", "/users", 200, R"({"users":[]})");

    ToolAnswer answer = CallRaw(session(), "list_users", c.arguments);

    ASSERT_NE(answer.RpcError(), nullptr) << boost::json::serialize(answer.response).substr(0, 500);
    EXPECT_EQ(answer.RpcError()->at("code"), -32602);
    const std::string message = answer.ErrorMessage();
    if (c.exact) {
      EXPECT_EQ(message, c.prefix);
    }
    EXPECT_THAT(message, StartsWith(c.prefix));
    EXPECT_THAT(message, EndsWith(c.suffix));
    if (!c.exact && c.suffix.empty()) {
      EXPECT_GT(message.size(), c.prefix.size()) << "the reader's words are missing: " << message;
    }
    if (c.byRecordReader) {
      EXPECT_THAT(message, Not(StartsWith(R"(invalid params: validating "arguments")")));
    }
    EXPECT_TRUE(service().Requests().empty());
    ExpectStillServes(session(), service());
  }
}

TEST_F(IncomingTest, ArgumentsReachTheServiceAsTheGenericValueHoldsThem) {
  struct Case {
    std::string name;
    std::string arguments;  // raw JSON text
    std::string rawQuery;
  };
  const Case cases[] = {
      {"negative zero", R"({"page":-0})", "page=0"},
      {"negative zero with a fraction", R"({"page":-0.0})", "page=0"},
      {"-2^63, the end of the range", R"({"page":-9223372036854775808})", "page=-9223372036854775808"},
      // Each invalid byte becomes one U+FFFD; valid characters stay.
      {"invalid UTF-8 in a text", "{\"search\":\"a\xFF\xC3\xA9\x80z\"}", "search=a%EF%BF%BD%C3%A9%EF%BF%BDz"},
      {"a truncated sequence", "{\"search\":\"\xE3\x81\"}", "search=%EF%BF%BD%EF%BF%BD"},
      // Each lone surrogate escape becomes one U+FFFD; a pair stays.
      {"a lone surrogate escape", R"({"search":"a\ud800b"})", "search=a%EF%BF%BDb"},
      {"a high surrogate before another escape", R"({"search":"\ud83d\u0041\udc00"})",
       "search=%EF%BF%BDA%EF%BF%BD"},
      {"a surrogate pair", R"({"search":"\ud83d\ude00"})", "search=%F0%9F%98%80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().Reset();
    service().Answer("GET", "/users", 200, R"({"users":[]})");

    ToolAnswer answer = CallRaw(session(), "list_users", c.arguments);

    ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response);
    EXPECT_FALSE(answer.IsError()) << answer.Text();
    const auto requests = service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rawQuery, c.rawQuery);
  }
  ExpectStillServes(session(), service());
}

TEST_F(IncomingTest, ALoneSurrogateInATextReachesTheBodyAsReplacementCharacter) {
  service().Answer("POST", "/projects", 200, R"({"id":65,"name":"a\ud800b"})");

  ToolAnswer answer =
      CallRaw(session(), "create_project", R"({"start_date":"2025-04-01","name":"a\ud800b"})");

  ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response);
  ASSERT_FALSE(answer.IsError()) << answer.Text();
  EXPECT_EQ(answer.Result()->at("structuredContent").at("project").at("name").as_string(),
            "a" + std::string(kReplacement) + "b");
  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), 1u);
  // The body writer keeps a valid U+FFFD as its UTF-8 bytes.
  EXPECT_THAT(requests[0].body, HasSubstr("\"name\":\"a" + std::string(kReplacement) + "b\""));
  ExpectStillServes(session(), service());
}

// The next message from the server that is not its own keep-alive ping.
boost::json::value NextAnswer(McpSession& session) {
  for (;;) {
    std::optional<boost::json::value> next = session.ReadMessage();
    if (!next) return nullptr;
    if (!next->as_object().contains("method")) return *next;
    session.SendLine(R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(next->at("id")) + R"(,"result":{}})");
  }
}

TEST_F(IncomingTest, LoneSurrogatesAnywhereInAMessageAreReadAsReplacementCharacters) {
  const std::string fffd(kReplacement);
  struct Case {
    std::string name;
    std::string line;
    std::string answer;  // exactly, as JSON
  };
  const std::int64_t method = RawId();
  const std::int64_t meta = RawId();
  service().Answer("GET", "/users", 200, R"({"users":[]})");
  const Case cases[] = {
      {"in the id", R"({"jsonrpc":"2.0","id":"r\ud800","method":"ping"})",
       R"({"jsonrpc":"2.0","id":"r)" + fffd + R"(","result":{}})"},
      {"in the method", R"({"jsonrpc":"2.0","id":)" + std::to_string(method) + R"(,"method":"tools/list\udc00"})",
       R"({"jsonrpc":"2.0","id":)" + std::to_string(method) +
           R"(,"error":{"code":-32601,"message":"method not found: \"tools/list)" + fffd + R"(\""}})"},
      {"in _meta", R"({"jsonrpc":"2.0","id":)" + std::to_string(meta) +
           R"(,"method":"tools/call","params":{"name":"list_users","arguments":{},"_meta":{"k\ud800":"\udfff"}}})",
       R"({"jsonrpc":"2.0","id":)" + std::to_string(meta) +
           R"(,"result":{"content":[{"type":"text","text":"{\"users\":[]}"}],"structuredContent":{"users":[]}}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(session().SendLine(c.line));
    EXPECT_EQ(NextAnswer(session()), boost::json::parse(c.answer));
    ExpectStillServes(session(), service());
  }
}

TEST_F(IncomingTest, ServiceAnswersTheDecoderAndWriterSurvive) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    // Exactly the text of the result, or its beginning when the reader's own
    // words follow.
    std::string text;
    bool isError;
    bool exact;
  };
  const std::string fffd(kReplacement);
  const Case cases[] = {
      {"nesting the reader refuses", 200, R"({"users":)" + Nested(kTooDeep) + "}",
       std::string(kUsersUndecodable), true, false},
      {"deep nesting where a user belongs", 200, R"({"users":)" + Nested(kDeepButReadable) + "}",
       std::string(kUsersUndecodable), true, false},
      {"deep nesting under a key nobody reads", 200,
       R"({"users":[],"audit":)" + Nested(kDeepButReadable) + "}", R"({"users":[]})", false, true},
      {"invalid UTF-8 in a record", 200,
       "{\"users\":[{\"id\":1,\"family_name\":\"a\xFFz\",\"first_name\":\"\xC0\xAF\"}]}",
       R"({"users":[{"code":"","department_id":0,"email":"","family_name":"a)" + fffd +
           R"(z","first_name":")" + fffd + fffd + R"(","id":1,"start_date":""}]})",
       false, true},
      {"lone surrogates in a record", 200,
       R"({"users":[{"id":2,"family_name":"a\ud800b","first_name":"\udc00\ud83d\ude00"}]})",
       R"({"users":[{"code":"","department_id":0,"email":"","family_name":"a)" + fffd +
           R"(b","first_name":")" + fffd + "\xF0\x9F\x98\x80" + R"(","id":2,"start_date":""}]})",
       false, true},
      {"lone surrogates in a key nobody reads", 200,
       R"({"users":[{"id":3,"x\ud800":"\udc00"}],"audit\udbff":["\ud800"]})",
       R"({"users":[{"code":"","department_id":0,"email":"","family_name":"","first_name":"","id":3,"start_date":""}]})",
       false, true},
      {"invalid UTF-8 in a refusal", 500, "<p>Fehler \xFC</p>",
       std::string(kUsersFailed) + "unexpected status code 500: <p>Fehler " + fffd + "</p>", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().Answer("GET", "/users", c.status, c.body);

    // McpSession reads each line as strict JSON, so a raw invalid byte on
    // stdout fails the call here.
    ToolAnswer answer{session().CallTool("list_users", "{}")};

    ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response).substr(0, 500);
    EXPECT_EQ(answer.IsError(), c.isError);
    const std::string text = answer.Text();
    if (c.exact) {
      EXPECT_EQ(text, c.text);
    } else {
      EXPECT_THAT(text, StartsWith(c.text));
      EXPECT_GT(text.size(), c.text.size()) << "the reader's words are missing";
    }
    if (!c.isError) {
      EXPECT_EQ(answer.Result()->at("structuredContent"), boost::json::parse(text));
    }
    ExpectStillServes(session(), service());
  }
}

// A small answer that makes a huge output: each {} becomes a user of some
// 95 bytes. The call fails instead of writing it.
TEST_F(IncomingTest, AnOutputPastSixtyFourMebibytesIsRefusedWithoutBeingWritten) {
  constexpr std::size_t kUsers = 800'000;  // about 76 MB of output from 2.4 MB
  std::string body = R"({"users":[)";
  for (std::size_t i = 0; i < kUsers; ++i) body += "{},";
  body.back() = ']';
  body += '}';
  service().Answer("GET", "/users", 200, body);

  ToolAnswer answer{session().CallTool("list_users", "{}", 120s)};

  ASSERT_NE(answer.RpcError(), nullptr) << boost::json::serialize(answer.response).substr(0, 500);
  EXPECT_EQ(answer.RpcError()->at("code"), 0);
  EXPECT_EQ(answer.ErrorMessage(), "marshaling output: output passes the limit of 67108864 bytes");
  ExpectStillServes(session(), service());
}

TEST_F(IncomingTest, StrayNotificationsAndAnswersAreDroppedSilently) {
  service().Answer("GET", "/users", 200, R"({"users":[]})");
  const std::int64_t finished = session().SendRequest(
      "tools/call", boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}});
  ASSERT_NE(ToolAnswer{session().AwaitResponse(finished)}.Result(), nullptr);

  const std::string lines[] = {
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":987654321}})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"never-sent"}})",
      R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" +
          std::to_string(finished) + R"(,"reason":"too late"}})",
      // Answers to pings the server never sent, including the id its first
      // ping would carry.
      R"({"jsonrpc":"2.0","id":1,"result":{}})",
      R"({"jsonrpc":"2.0","id":424242,"result":{}})",
      R"({"jsonrpc":"2.0","id":"ping-x","error":{"code":-32603,"message":"no ping here"}})",
  };
  for (const auto& line : lines) ASSERT_TRUE(session().SendLine(line));
  const std::int64_t ping = session().SendRequest("ping");

  // Nothing was written for any of them: the next answer is the ping's.
  std::optional<boost::json::value> next;
  while ((next = session().ReadMessage()) && next->as_object().contains("method")) {
    // The server's own keep-alive ping, should the suite run that long.
    session().SendLine(R"({"jsonrpc":"2.0","id":)" + boost::json::serialize(next->at("id")) +
                       R"(,"result":{}})");
  }
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(*next,
            boost::json::parse(R"({"jsonrpc":"2.0","id":)" + std::to_string(ping) + R"(,"result":{}})"));
  ExpectStillServes(session(), service());
}

TEST_F(IncomingTest, ASixtyFourMegabyteMessageReachesTheServiceWhole) {
  // Sanitizer builds, where every byte costs many times more, send 4 MB:
  // the same paths in a time the suite can afford.
  const std::size_t kMessageBytes = (kSanitized ? 4u : 64u) << 20;
  // Characters every layer escapes or encodes differently, repeated.
  std::string name = "プロジェクト <&> \"quoted\" \\ \n\t\u2028 ";
  const std::size_t escapedBytes = boost::json::serialize(boost::json::value(name)).size() - 2;
  for (std::size_t copies = 1; copies * escapedBytes < kMessageBytes; copies *= 2) name += name;
  const std::string arguments =
      R"({"start_date":"2025-04-01","name":)" + boost::json::serialize(boost::json::value(name)) + "}";
  ASSERT_GE(arguments.size(), kMessageBytes);
  service().Answer("POST", "/projects", 200, R"({"id":64,"name":"Large"})");

  ToolAnswer answer = CallRaw(session(), "create_project", arguments, 120s);

  ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response).substr(0, 500);
  ASSERT_FALSE(answer.IsError()) << answer.Text().substr(0, 500);
  EXPECT_EQ(answer.Result()->at("structuredContent").at("project").at("id"), 64);
  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = boost::json::parse(requests[0].body);
  EXPECT_EQ(body.at("start_date"), "2025-04-01");
  const auto& arrived = body.at("name").as_string();
  EXPECT_TRUE(std::string_view(arrived) == name)
      << "the name arrived changed: " << arrived.size() << " bytes of " << name.size();
  ExpectStillServes(session(), service());
}

// The one row the connection does not survive: nesting beyond the reader's
// limit is input that is not a JSON-RPC message.
TEST(IncomingEndTest, NestingBeyondTheReadersLimitEndsTheConnectionTheFatalWay) {
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();
  ASSERT_TRUE(ToolAnswer{session.Request("ping")}.Result() != nullptr);

  // Not checked: the server may stop reading, and exit, before it has all.
  session.SendLine(ToolCallLine(RawId(), "list_users", R"({"search":)" + Nested(kTooDeep) + "}"));

  EXPECT_THAT(session.process().WaitForExit(20s), Optional(ExitStatus::Exited(1)));
  EXPECT_EQ(session.process().ReadAllStdout(2s), "");
  std::istringstream lines(session.process().Stderr());
  std::vector<boost::json::value> records;
  for (std::string line; std::getline(lines, line);) records.push_back(boost::json::parse(line));
  ASSERT_THAT(records, SizeIs(1)) << session.process().Stderr();
  EXPECT_EQ(records[0].at("level"), "ERROR");
  EXPECT_EQ(records[0].at("msg"), "MCP server error");
  EXPECT_THAT(std::string(records[0].at("error").as_string()), Not(IsEmpty()));
  EXPECT_TRUE(bench.service().Requests().empty());
}

}  // namespace
}  // namespace kmcp::testing::hazard
