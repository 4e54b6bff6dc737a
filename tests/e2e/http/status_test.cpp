// What korvanta-mcp --http answers before and around a call: the refusals
// (token, Origin, size, media type, JSON, the mirrored headers of MCP
// 2026-07-28, versions, methods), the notification's 202, and the paths
// beside /mcp. None of the refused requests may reach the service.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/http/http_fixture.h"

namespace kmcp::testing::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to HttpTest; it only gives the tests of this file their own suite name.
class HttpStatusTest : public HttpTest {};

// One row of the refusal table: a request, the HTTP status it must get, and optional checks. The
// loop below skips each optional check while it keeps its zero or empty default.
struct StatusCase {
  std::string name;
  HttpCall call;
  long status;
  std::int64_t code = 0;  // the JSON-RPC error code of the body; 0: none
  // The loop splits this at the first ": " and only requires the answer's value to start with the
  // part after it, so "WWW-Authenticate: Bearer" also accepts a challenge that carries parameters.
  std::string header{};   // "Name: value" the answer carries
  std::string text{};     // what the body holds
};

// Takes the list by value, so a shared list such as discoverHeaders stays unchanged for the other
// rows. It returns a copy with the extra header at the end.
std::vector<std::string> Plus(std::vector<std::string> headers, const std::string& more) {
  headers.push_back(more);
  return headers;
}

// One server and one client serve every row in turn. The fake service's log at the end shows how
// many rows got through the front door.
TEST_F(HttpStatusTest, EachRefusalAndItsStatus) {
  // Only /users is answered, because the single request expected to reach the service is the
  // tools/call of list_users.
  service().Answer("GET", "/users", 200, std::string(kUsers));
  // The allowed Origin and the 4096-byte limit are what the "Origin given with --allow-origin" and
  // "body over --max-body-bytes" rows rely on. For example, 5000 leading spaces plus the message
  // are well over 4096 bytes.
  HttpServerProcess server(bench(), {"--allow-origin", "https://app.example.com", "--max-body-bytes", "4096"});
  const std::string& url = server.url();

  const std::string discover = Message(1, "server/discover", WithMeta({}));
  const auto discoverHeaders = MirroredHeaders(kModernVersion, "server/discover", std::nullopt);
  const std::string call = Message(2, "tools/call", WithMeta(ListUsers()));
  // Builds the same tools/call POST with each mirrored header either given or left out as
  // std::nullopt. This lets a row change one header while the body stays valid.
  const auto mirrored = [&](std::optional<std::string_view> version, std::optional<std::string_view> method,
                            std::optional<std::string> name) {
    return Post(url, call, MirroredHeaders(version, method, name));
  };
  const std::string v = std::string(kModernVersion);
  const std::string callMethod = "tools/call";
  HttpCall textPlain = Post(url, discover, discoverHeaders);
  // Overwrites header slot 0 with a text/plain Content-Type while the body stays a valid discover
  // message, so the 415 row depends on the media type alone.
  textPlain.headers[0] = "Content-Type: text/plain";
  HttpCall twoVersions = mirrored(v, callMethod, "list_users");
  // Adds a second MCP-Protocol-Version with the very same value, so that row is refused for the
  // repetition and not for a mismatch.
  twoVersions.headers.push_back("MCP-Protocol-Version: " + v);
  // 20000 bytes of padding exceed the 16 KiB (16384 bytes) limit that the "header over 16 KiB" row
  // expects to answer with 431.
  HttpCall hugeHeader = Post(url, discover, Plus(discoverHeaders, "X-Padding: " + std::string(20000, 'p')));
  HttpCall notFound = Get(server.At("/nowhere"));
  HttpCall healthz = Get(server.At("/healthz"));
  HttpCall mcpGet = Get(url);
  // Replaces the headers wholesale with a valid token and an event-stream Accept, so the 405 can
  // only come from the method.
  mcpGet.headers = {"Authorization: Bearer " + std::string(kToken), "Accept: text/event-stream"};

  // A "" as Post's last argument sends no token. The "foreign Origin, before the token" row has no
  // token yet expects 403, so the Origin must be checked before the token. A loopback Origin
  // passes without being listed in --allow-origin.
  const StatusCase cases[] = {
      {"no token", Post(url, discover, discoverHeaders, ""), 401, -32600, "WWW-Authenticate: Bearer"},
      {"another scheme", Post(url, discover, Plus(discoverHeaders, "Authorization: Basic a3Z0OnNlY3JldA=="), ""), 401,
       -32600, "WWW-Authenticate: Bearer"},
      {"empty bearer token", Post(url, discover, Plus(discoverHeaders, "Authorization: Bearer  "), ""), 401, -32600,
       "WWW-Authenticate: Bearer"},
      {"foreign Origin", Post(url, discover, Plus(discoverHeaders, "Origin: https://evil.example")), 403, -32600},
      {"foreign Origin, before the token", Post(url, discover, Plus(discoverHeaders, "Origin: http://evil.test"), ""),
       403, -32600},
      {"loopback Origin", Post(url, discover, Plus(discoverHeaders, "Origin: http://localhost:5173")), 200, 0, "",
       R"("supportedVersions")"},
      {"Origin given with --allow-origin",
       Post(url, discover, Plus(discoverHeaders, "Origin: https://app.example.com")), 200, 0, "",
       R"("supportedVersions")"},
      {"body over --max-body-bytes", Post(url, std::string(5000, ' ') + discover, discoverHeaders), 413, 0, "",
       "too large"},
      {"header over 16 KiB", hugeHeader, 431},
      {"not JSON", textPlain, 415, -32600},
      {"JSON cut short", Post(url, R"({"jsonrpc":"2.0","id":1,)", discoverHeaders), 400, -32700},
      {"not a JSON-RPC message", Post(url, R"({"jsonrpc":"2.0"})", discoverHeaders), 400, -32600},
      // The mirrored headers of a modern tools/call.
      {"no MCP-Protocol-Version", mirrored(std::nullopt, callMethod, "list_users"), 400, -32020, "",
       "MCP-Protocol-Version"},
      {"MCP-Protocol-Version differs", mirrored("2025-11-25", callMethod, "list_users"), 400, -32020, "",
       "does not match"},
      {"MCP-Protocol-Version twice", twoVersions, 400, -32020},
      {"no Mcp-Method", mirrored(v, std::nullopt, "list_users"), 400, -32020, "", "Mcp-Method"},
      {"Mcp-Method differs", mirrored(v, "tools/list", "list_users"), 400, -32020, "", "Mcp-Method"},
      {"Mcp-Method in another case", mirrored(v, "Tools/Call", "list_users"), 400, -32020},
      {"no Mcp-Name", mirrored(v, callMethod, std::nullopt), 400, -32020, "", "Mcp-Name"},
      {"Mcp-Name differs", mirrored(v, callMethod, "list_projects"), 400, -32020, "", "Mcp-Name"},
      {"Mcp-Name encodes another name", mirrored(v, callMethod, "=?base64?bGlzdF9wcm9qZWN0cw==?="), 400, -32020, "",
       "list_projects"},
      {"Mcp-Name sentinel not base64", mirrored(v, callMethod, "=?base64?***?="), 400, -32020},
      {"Mcp-Name encodes the name", mirrored(v, callMethod, "=?base64?bGlzdF91c2Vycw==?="), 200, 0, "",
       "ichiro@example.com"},
      {"version not served",
       Post(url, Message(3, "server/discover", WithMeta({}, "2025-01-01")),
            MirroredHeaders("2025-01-01", "server/discover", std::nullopt)),
       400, -32022, "",
       R"("supported":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],"requested":"2025-01-01")"},
      {"method not served", ModernCall(url, 4, "resources/list"), 404, -32601, "", "resources/list"},
      {"notification", ModernCall(url, nullptr, "notifications/cancelled", {{"requestId", 9}}), 202},
      {"GET /mcp", mcpGet, 405, 0, "Allow: POST, DELETE"},
      {"GET /healthz", healthz, 200, 0, "", "ok"},
      {"another path", notFound, 404},
  };
  // One client is reused for every row, so the rows run strictly one after another.
  CurlClient client = DirectClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult result = client.Perform(c.call);
    // A transport failure stops the loop, since every later check would otherwise read an empty
    // result.
    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.status, c.status) << result.body;
    // The JSON-RPC code and the JSON Content-Type are checked only when the row names a code. Rows
    // such as 413, 431 and 202 leave it at 0.
    if (c.code != 0) {
      EXPECT_EQ(ErrorCode(result), c.code) << result.body;
      EXPECT_THAT(Header(result, "Content-Type").value_or(""), StartsWith("application/json"));
    }
    if (!c.header.empty()) {
      // The name is the text before ": ", and colon + 2 skips both the colon and the space.
      // "(none)" makes a missing header fail StartsWith with a readable value.
      const auto colon = c.header.find(": ");
      EXPECT_THAT(Header(result, c.header.substr(0, colon)).value_or("(none)"), StartsWith(c.header.substr(colon + 2)));
    }
    if (!c.text.empty()) {
      EXPECT_THAT(result.body, HasSubstr(c.text));
    }
    // A notification is accepted with 202 and must come back with an empty body.
    if (c.status == 202) {
      EXPECT_EQ(result.body, "");
    }
  }
  // Only the call whose headers all matched reached the service, with its
  // client's token.
  const auto requests = service().Requests();
  // Exactly one request is expected. The discover rows answer 200 on their own, and the
  // notification, /healthz and the refusals must not reach the service at all.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/users");
  // The service must see the token that the client sent to the server.
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + std::string(kToken));
}

// Makes three calls before reading /metrics: a tool call that succeeds, a tool call whose service
// answers 500, and a body that is not JSON.
TEST_F(HttpStatusTest, MetricsCountRequestsCallsAndServiceErrors) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  service().Answer("GET", "/customers", 500, R"({"message":"boom"})");
  HttpServerProcess server(bench());
  CurlClient client = DirectClient();
  EXPECT_EQ(client.Perform(ModernCall(server.url(), 1, "tools/call", ListUsers())).status, 200);
  const HttpResult failed =
      client.Perform(ModernCall(server.url(), 2, "tools/call", {{"name", "list_customers"}, {"arguments", {}}}));
  // A 500 from the service becomes a tool result marked isError, not an HTTP error, so the HTTP
  // status stays 200.
  EXPECT_EQ(failed.status, 200);
  EXPECT_THAT(failed.body, HasSubstr(R"("isError":true)"));
  // The body "{" cannot be read, so no JSON-RPC method is known. The expected line below therefore
  // counts it under method="POST".
  EXPECT_EQ(client.Perform(Post(server.url(), "{", {})).status, 400);

  const HttpResult metrics = client.Perform(Get(server.At("/metrics")));
  ASSERT_EQ(metrics.status, 200);
  // version=0.0.4 is the Prometheus text exposition format.
  EXPECT_THAT(Header(metrics, "Content-Type").value_or(""), StartsWith("text/plain; version=0.0.4"));
  // Both tool calls count as tools/call with status 200, and only the 500 counts as a service
  // error. Lines that end in a space check just the metric name, because the duration sum and the
  // open connections vary from run to run.
  for (const std::string_view line : {
           R"(korvanta_mcp_http_requests_total{method="tools/call",status="200"} 2)",
           R"(korvanta_mcp_http_requests_total{method="POST",status="400"} 1)",
           R"(korvanta_mcp_tool_call_duration_seconds_bucket{le="+Inf"} 2)",
           "korvanta_mcp_tool_call_duration_seconds_count 2",
           "korvanta_mcp_tool_call_duration_seconds_sum ",
           "korvanta_mcp_tool_calls_in_flight 0",
           R"(korvanta_mcp_service_errors_total{kind="http_5xx"} 1)",
           "korvanta_mcp_http_open_connections ",
           "korvanta_mcp_sessions 0",
       }) {
    // The "\n" prefix anchors each expected line at a line start, so one metric name cannot match
    // as the tail of a longer one.
    EXPECT_THAT(metrics.body, HasSubstr("\n" + std::string(line))) << metrics.body;
  }
}

}  // namespace
}  // namespace kmcp::testing::http
