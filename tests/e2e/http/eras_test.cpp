// Both eras at one /mcp: MCP 2026-07-28 requests on their own, answered as
// JSON or as an SSE stream as the client accepts; handshake-era clients in
// sessions made by `initialize`, named by Mcp-Session-Id and ended by
// DELETE; batches where the negotiated version has them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/http/http_fixture.h"

namespace kmcp::testing::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to HttpTest: these tests share one Bench, made once for the suite, and the
// service's records are reset before each test.
class HttpErasTest : public HttpTest {};

// A second token, distinct from kToken, so that a call sent with it can be told apart at the
// service from one that carries the token used for initialize.
constexpr std::string_view kOtherToken = "kvt_http_client_B_93ab17";

TEST_F(HttpErasTest, AModernCallIsAnsweredAsJsonOrAsAnEventStream) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  HttpServerProcess server(bench());
  CurlClient client = DirectClient();

  // The same call is sent once per Accept value. Only a client that accepts text/event-stream
  // alone gets a stream. Listing both types, or curl's default, gets plain JSON.
  const struct {
    std::string_view accept;  // empty: curl's "*/*"
    bool stream;
  } cases[] = {
      {"application/json, text/event-stream", false},
      {"", false},
      {"text/event-stream", true},
  };
  std::string expected;  // the first answer's JSON-RPC message, which all repeat
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept);
    // ModernCall already mirrors version, method and tool name into headers. Accept is added only
    // when the case sets one, so the empty case relies on curl's default.
    HttpCall call = ModernCall(server.url(), 5, "tools/call", ListUsers("高橋"));
    if (!c.accept.empty()) call.headers.push_back("Accept: " + std::string(c.accept));
    const HttpResult result = client.Perform(call);
    ASSERT_EQ(result.status, 200) << result.body;
    std::string message = result.body;
    if (c.stream) {
      EXPECT_EQ(Header(result, "Content-Type"), "text/event-stream");
      EXPECT_EQ(Header(result, "Cache-Control"), "no-cache");
      EXPECT_EQ(Header(result, "X-Accel-Buffering"), "no");
      constexpr std::string_view kHead = "event: message\ndata: ";
      ASSERT_THAT(result.body, StartsWith(kHead));
      ASSERT_TRUE(result.body.ends_with("\n\n"));
      // Strips the 21-byte "event: message\ndata: " head and the 2-byte "\n\n" tail. A 100-byte
      // stream body leaves a 77-byte message at offset 21.
      message = result.body.substr(kHead.size(), result.body.size() - kHead.size() - 2);
      // The whole JSON-RPC message must sit on one data line, with no line breaks inside the
      // event.
      EXPECT_EQ(message.find('\n'), std::string::npos);
    } else {
      EXPECT_EQ(Header(result, "Content-Type"), "application/json");
    }
    // Only the first answer's content is checked. Later answers are compared byte for byte, so the
    // streamed data must be the very same serialization as the JSON body.
    if (expected.empty()) {
      expected = message;
      const json::object answer = json::parse(message).as_object();
      EXPECT_EQ(answer.at("id"), 5);
      const auto& result = answer.at("result").as_object();
      EXPECT_EQ(result.at("resultType"), "complete");
      EXPECT_FALSE(result.contains("isError")) << message;
      EXPECT_THAT(json::serialize(result.at("content")), HasSubstr("ichiro@example.com"));
    }
    EXPECT_EQ(message, expected);
  }
  // Each of the three calls reaches the service exactly once. Each carries kToken, because the
  // fixture removes KORVANTA_API_TOKEN from the server's environment.
  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) {
    EXPECT_EQ(request.path, "/users");
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(kToken));
  }
}

// A handshake-era initialize request with id 0, asking for `version`.
std::string Initialize(std::string_view version) {
  return Message(0, "initialize",
                 {{"protocolVersion", version},
                  {"capabilities", json::object{}},
                  {"clientInfo", {{"name", "kmcp-e2e"}, {"version", "1.0.0"}}}});
}

// A POST in the session `id` (none when empty).
HttpCall InSession(const std::string& url, const std::string& id, std::string body, std::string_view token = kToken) {
  // Every session call claims 2025-11-25 in its header. Mcp-Session-Id is left out for an empty
  // id, which the "no session" refusal below relies on.
  std::vector<std::string> headers = {"MCP-Protocol-Version: 2025-11-25"};
  if (!id.empty()) headers.push_back("Mcp-Session-Id: " + id);
  return Post(url, std::move(body), std::move(headers), token);
}

// A DELETE with no body, carrying only the bearer token and the session to end.
HttpCall DeleteSession(const std::string& url, const std::string& id) {
  HttpCall call(url);
  call.method = "DELETE";
  call.headers = {"Authorization: Bearer " + std::string(kToken), "Mcp-Session-Id: " + id};
  return call;
}

TEST_F(HttpErasTest, AHandshakeClientWorksInItsSessionUntilItEndsIt) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  HttpServerProcess server(bench());
  const std::string& url = server.url();
  CurlClient client = DirectClient();

  // initialize is posted without a session header; the session id comes back in the answer's
  // Mcp-Session-Id header.
  const HttpResult init = client.Perform(Post(url, Initialize("2025-11-25")));
  ASSERT_EQ(init.status, 200) << init.body;
  EXPECT_EQ(BodyObject(init).at("result").at("protocolVersion"), "2025-11-25");
  const std::string id = Header(init, "Mcp-Session-Id").value_or("");
  // The unknown-session refusal below uses an id of this same length, 32 'a's.
  ASSERT_EQ(id.size(), 32u);
  // Another initialize, another session.
  const HttpResult again = client.Perform(Post(url, Initialize("2025-11-25")));
  // Falling back to `id` makes a missing header fail this check too, not only a repeated one.
  EXPECT_NE(Header(again, "Mcp-Session-Id").value_or(id), id);

  // A null id makes this a notification, which gets 202 and an empty body rather than a JSON-RPC
  // answer.
  const HttpResult initialized = client.Perform(InSession(url, id, Message(nullptr, "notifications/initialized", {})));
  EXPECT_EQ(initialized.status, 202);
  EXPECT_EQ(initialized.body, "");

  const HttpResult list = client.Perform(InSession(url, id, Message(1, "tools/list", {})));
  ASSERT_EQ(list.status, 200) << list.body;
  const json::object listed = BodyObject(list);
  const auto& tools = listed.at("result").at("tools").as_array();
  EXPECT_TRUE(
      std::any_of(tools.begin(), tools.end(), [](const auto& tool) { return tool.at("name") == "list_users"; }));

  // The call goes out with its own request's token, not that of initialize.
  const HttpResult call = client.Perform(InSession(url, id, Message(2, "tools/call", ListUsers()), kOtherToken));
  ASSERT_EQ(call.status, 200) << call.body;
  EXPECT_THAT(call.body, HasSubstr("ichiro@example.com"));
  // initialize and tools/list never reach the service, so this call is the first and only request
  // recorded.
  ASSERT_EQ(service().Requests().size(), 1u);
  EXPECT_EQ(service().Requests()[0].Header("Authorization"), "Bearer " + std::string(kOtherToken));

  // A missing session or an unnegotiated version header gives 400 with -32600. A well-formed but
  // unknown id gives 404 with -32001.
  const struct {
    std::string_view name;
    HttpCall call;
    long status;
    std::int64_t code;
  } refusals[] = {
      {"no session", InSession(url, "", Message(3, "tools/list", {})), 400, -32600},
      {"unknown session", InSession(url, std::string(32, 'a'), Message(3, "tools/list", {})), 404, -32001},
      {"version never negotiated",
       Post(url, Message(3, "tools/list", {}), {"Mcp-Session-Id: " + id, "MCP-Protocol-Version: 1999-01-01"}), 400,
       -32600},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.name);
    const HttpResult result = client.Perform(r.call);
    EXPECT_EQ(result.status, r.status) << result.body;
    EXPECT_EQ(ErrorCode(result), r.code);
  }

  // Once ended, the id behaves like one that never existed: requests get 404 and -32001, and a
  // second DELETE also gets 404.
  const HttpResult ended = client.Perform(DeleteSession(url, id));
  EXPECT_EQ(ended.status, 204) << ended.body;
  const HttpResult after = client.Perform(InSession(url, id, Message(4, "tools/list", {})));
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(ErrorCode(after), -32001);
  EXPECT_EQ(client.Perform(DeleteSession(url, id)).status, 404);
  // The other session lives on.
  EXPECT_EQ(
      client.Perform(InSession(url, Header(again, "Mcp-Session-Id").value_or(""), Message(5, "tools/list", {}))).status,
      200);
}

TEST_F(HttpErasTest, ABatchIsServedOnlyWhereTheNegotiatedVersionHasThem) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  HttpServerProcess server(bench());
  CurlClient client = DirectClient();
  // Three messages: a request with id 1, a notification, and a request with the string id "two".
  // The notification gets no answer, so a served batch has two.
  const std::string batch = "[" + Message(1, "tools/list", {}) + "," +
                            Message(nullptr, "notifications/initialized", {}) + "," +
                            Message("two", "tools/call", ListUsers()) + "]";

  // Each version gets a fresh session; batching is expected only for 2025-03-26.
  for (const std::string_view version : {"2025-03-26", "2025-06-18"}) {
    SCOPED_TRACE(version);
    const bool batching = version == "2025-03-26";
    const HttpResult init = client.Perform(Post(server.url(), Initialize(version)));
    const std::string id = Header(init, "Mcp-Session-Id").value_or("");
    ASSERT_FALSE(id.empty()) << init.body;
    // The batch carries only the session header, with no MCP-Protocol-Version.
    const HttpResult result = client.Perform(Post(server.url(), batch, {"Mcp-Session-Id: " + id}));
    if (!batching) {
      EXPECT_EQ(result.status, 400);
      EXPECT_EQ(ErrorCode(result), -32600);
      EXPECT_THAT(result.body, HasSubstr("batching"));
      continue;
    }
    ASSERT_EQ(result.status, 200) << result.body;
    const json::array answers = json::parse(result.body).as_array();
    // Answers come in the order of the requests: id 1 first, then "two".
    ASSERT_EQ(answers.size(), 2u) << result.body;
    EXPECT_EQ(answers[0].at("id"), 1);
    EXPECT_TRUE(answers[0].at("result").as_object().contains("tools"));
    EXPECT_EQ(answers[1].at("id"), "two");
    EXPECT_THAT(json::serialize(answers[1].at("result")), HasSubstr("ichiro@example.com"));
  }
  // Only the served batch's tools/call reaches the service; the refused batch makes no call.
  EXPECT_EQ(service().Requests().size(), 1u);
}

}  // namespace
}  // namespace kmcp::testing::http
