// Whose token a call uses: each request's own, even with calls of several
// users in flight at once; the process's KORVANTA_API_TOKEN only with
// --shared-token, which needs an acknowledgement off loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/http/http_fixture.h"

namespace kmcp::testing::http {
namespace {

using ::testing::HasSubstr;

// Adds nothing to HttpTest; it only gives these tests their own suite name.
class HttpTokenTest : public HttpTest {};

TEST_F(HttpTokenTest, CallsInFlightTogetherEachUseTheirOwnClientsToken) {
  // Each answer waits until all three requests are at the service, so the
  // calls are certainly in flight together.
  SharedGate gate;
  // When PassTogether(3) is false, the handler answers 503, which fails the 200 check below. A
  // call that did not overlap the other two therefore shows up as a failure.
  service().Handle("GET", "/users", [gate = gate.gate](const RecordedRequest&) {
    return gate->PassTogether(3) ? Reply::Status(200, std::string(kUsers)) : Reply::Status(503, "{}");
  });
  HttpServerProcess server(bench());
  CurlClient client = DirectClient();
  // One of the three is a handshake-era client, its session made with yet
  // another token.
  const HttpResult init = client.Perform(Post(server.url(),
                                              Message(0, "initialize",
                                                      {{"protocolVersion", "2025-11-25"},
                                                       {"capabilities", json::object{}},
                                                       {"clientInfo", {{"name", "kmcp-e2e"}, {"version", "1.0.0"}}}}),
                                              {}, "kvt_http_initializer_0000"));
  // value_or("") turns a missing Mcp-Session-Id into an empty string, which the ASSERT below
  // catches.
  const std::string session = Header(init, "Mcp-Session-Id").value_or("");
  ASSERT_FALSE(session.empty()) << init.body;

  // The service sees the three requests in any order. Each search term identifies which call a
  // recorded request came from, through its query.
  const std::map<std::string, std::string> tokenBySearch = {
      {"alice", "kvt_http_alice_1111"}, {"bob", "kvt_http_bob_2222"}, {"carol", "kvt_http_carol_3333"}};
  // Two modern calls and one session call, each carrying the token mapped to its search term.
  const std::vector<HttpCall> calls = {
      ModernCall(server.url(), 1, "tools/call", ListUsers("alice"), tokenBySearch.at("alice")),
      ModernCall(server.url(), 2, "tools/call", ListUsers("bob"), tokenBySearch.at("bob")),
      Post(server.url(), Message(3, "tools/call", ListUsers("carol")), {"Mcp-Session-Id: " + session},
           tokenBySearch.at("carol")),
  };
  for (const HttpResult& result : client.PerformConcurrently(calls)) {
    EXPECT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.status, 200) << result.body;
    EXPECT_THAT(result.body, HasSubstr("ichiro@example.com"));
  }
  const auto requests = service().Requests();
  ASSERT_EQ(requests.size(), 3u);
  // The map is filled by finding each search term in a request's raw query.
  std::map<std::string, std::string> seen;  // search -> Authorization
  for (const auto& request : requests) {
    for (const auto& [search, token] : tokenBySearch) {
      if (request.rawQuery.find(search) != std::string::npos)
        seen[search] = request.Header("Authorization").value_or("");
    }
  }
  // seen[search] inserts "" for a call that never arrived, so the comparison fails instead of
  // throwing.
  for (const auto& [search, token] : tokenBySearch) EXPECT_EQ(seen[search], "Bearer " + token) << search;
}

TEST_F(HttpTokenTest, TheProcesssTokenServesOnlyWithSharedToken) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  // Both servers get the same process token, but only the --shared-token one may use it.
  const EnvChanges withToken = {{"KORVANTA_API_TOKEN", std::string(kTestApiToken)}};
  HttpServerProcess shared(bench(), {"--shared-token"}, withToken);
  HttpServerProcess personal(bench(), {}, withToken);
  CurlClient client = DirectClient();

  // The struct holds each server by reference. The servers are declared above the table, so they
  // outlive it.
  const struct {
    std::string_view name;
    const HttpServerProcess& server;
    std::string authorization;  // empty: none
    long status;
    std::string serviceSaw;  // empty: no request
  } cases[] = {
      {"shared, no token", shared, "", 200, "Bearer " + std::string(kTestApiToken)},
      {"shared, own token", shared, "Bearer " + std::string(kToken), 200, "Bearer " + std::string(kToken)},
      // A token the server cannot read is refused, not replaced.
      {"shared, another scheme", shared, "Basic a3Z0OnNlY3JldA==", 401, ""},
      {"not shared, no token", personal, "", 401, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resetting and then re-registering /users gives each case an empty request log and the same
    // answer.
    service().Reset();
    service().Answer("GET", "/users", 200, std::string(kUsers));
    HttpCall call = ModernCall(c.server.url(), 1, "tools/call", ListUsers(), "");
    if (!c.authorization.empty()) call.headers.push_back("Authorization: " + c.authorization);
    const HttpResult result = client.Perform(call);
    EXPECT_EQ(result.status, c.status) << result.body;
    const auto requests = service().Requests();
    // An empty serviceSaw means the call must be refused before any request reaches the service.
    if (c.serviceSaw.empty()) {
      EXPECT_TRUE(requests.empty());
    } else {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].Header("Authorization"), c.serviceSaw);
    }
  }
}

// For each wildcard or non-loopback address, --shared-token without the acknowledging flag must
// exit with status 2 and name that flag, and must never log "listening".
TEST_F(HttpTokenTest, SharedTokenOffLoopbackNeedsAcknowledging) {
  for (const std::string_view address : {"0.0.0.0:0", "[::]:0", "192.0.2.1:0"}) {
    SCOPED_TRACE(address);
    ServerProcess process =
        bench().StartProcess(ServerBinary(), {}, {"--http", std::string(address), "--shared-token"});
    EXPECT_EQ(process.WaitForExit(30s), ExitStatus::Exited(2));
    EXPECT_THAT(process.Stderr(), HasSubstr("--shared-token-on-network"));
    EXPECT_THAT(process.Stderr(), ::testing::Not(HasSubstr("listening")));
  }
}

}  // namespace
}  // namespace kmcp::testing::http
