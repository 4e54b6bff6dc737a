// The fake service and proxy, driven by libcurl the way the server will drive
// them: through the CONNECT proxy, verifying the test CA's certificates.
#include "tests/support/fake_service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <thread>

#include "tests/support/bench.h"
#include "tests/support/curl_client.h"

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Optional;

class FakeServiceTest : public ::testing::Test {
 protected:
  // Uses HttpCall's default five-second timeout.
  HttpCall Get(const std::string& target) { return HttpCall(bench_.BaseUrl() + target); }

  Bench bench_;
  // Members are built in declaration order, so client_ is created after bench_'s proxy exists and
  // destroyed before it.
  CurlClient client_{bench_.proxy().Url(), bench_.pki().CaCertPath()};
};

TEST_F(FakeServiceTest, RecordsTheRequestTargetUndecoded) {
  struct Case {
    std::string target, path, rawQuery;
    bool hasQuery;
  };
  // The last case shows that percent-escapes, '+', repeated keys and a key without a value all
  // come through exactly as sent.
  const Case cases[] = {
      {"/v1/users", "/v1/users", "", false},
      {"/v1/users?", "/v1/users", "", true},
      {"/v1/time_entries?b=%20x&a=1&a=2&flag&q=caf%C3%A9+%2B", "/v1/time_entries",
       "b=%20x&a=1&a=2&flag&q=caf%C3%A9+%2B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Reset per case, so Requests holds only this case's request and the routes start out empty.
    bench_.service().Reset();
    ASSERT_EQ(client_.Perform(Get(c.target)).code, CURLE_OK);
    auto requests = bench_.service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, c.target);
    EXPECT_EQ(requests[0].path, c.path);
    EXPECT_EQ(requests[0].rawQuery, c.rawQuery);
    EXPECT_EQ(requests[0].hasQuery, c.hasQuery);
  }
}

TEST_F(FakeServiceTest, RecordsMethodHeadersAndBodyBytes) {
  struct Case {
    std::string name, method;
    std::vector<std::string> headers;
    std::string body;
  };
  std::string large(300 * 1024, '\0');
  // 300 KiB of bytes cycling through 0 to 250 in steps of 7, so the body holds NUL and high bytes
  // as well as printable ones.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7 % 251);
  const Case cases[] = {
      {"binary body", "POST", {"Content-Type: application/json"}, std::string("{\"a\":\"\0\xff\"}", 11)},
      {"waits for 100-continue", "PUT", {"Expect: 100-continue"}, large},
      {"chunked body", "PATCH", {"Transfer-Encoding: chunked"}, "{\"minutes\":30}"},
      {"empty body", "DELETE", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench_.service().Reset();
    std::vector<std::string> headers = c.headers;
    headers.insert(headers.end(), {"X-Trace: one", "Authorization: Bearer abc"});
    HttpCall call(bench_.BaseUrl() + "/v1/x");
    call.method = c.method;
    call.headers = headers;
    call.body = c.body;
    HttpResult result = client_.Perform(call);
    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    // curl gives up waiting for "100 Continue" after a second.
    EXPECT_LT(result.elapsed, 900ms);
    auto requests = bench_.service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].body, c.body);
    // Header lookups ignore case, so "x-trace" finds "X-Trace".
    EXPECT_THAT(requests[0].Header("x-trace"), Optional(std::string("one")));
    EXPECT_THAT(requests[0].Header("AUTHORIZATION"), Optional(std::string("Bearer abc")));
    // The Host header carries the API domain, because the proxy only tunnels and the client
    // addressed the real host name.
    EXPECT_THAT(requests[0].Header("Host"), Optional(bench_.apiDomain()));
  }
}

TEST_F(FakeServiceTest, AnswersAsConfigured) {
  struct Case {
    std::string name;
    std::function<void(FakeService&)> configure;
    long status;
    std::string body;
    std::pair<std::string, std::string> header;
    std::chrono::milliseconds minElapsed;
  };
  const Case cases[] = {
      {"status, body and headers",
       [](FakeService& s) { s.Answer("GET", "/r", 201, R"({"id":7})", {{"X-Reply", "yes"}}); }, 201,
       R"({"id":7})", {"X-Reply", "yes"}, 0ms},
      {"json content type by default", [](FakeService& s) { s.Answer("GET", "/r", 200, "{}"); }, 200, "{}",
       {"Content-Type", "application/json"}, 0ms},
      {"redirect", [](FakeService& s) { s.Answer("GET", "/r", 302, "", {{"Location", "https://x.test/y"}}); },
       302, "", {"Location", "https://x.test/y"}, 0ms},
      {"delay", [](FakeService& s) { s.Route("GET", "/r", Reply::Status(200, "late").After(300ms)); }, 200,
       "late", {"Content-Length", "4"}, 300ms},
      {"unrouted gets 404", [](FakeService&) {}, 404, R"({"error":"no route in the fake service"})",
       {"Content-Type", "application/json"}, 0ms},
      {"custom default",
       [](FakeService& s) { s.SetDefault(Reply::Status(503, "{}", {{"Retry-After", "2"}})); }, 503, "{}",
       {"Retry-After", "2"}, 0ms},
      {"handler sees the request",
       [](FakeService& s) {
         s.Handle("GET", "/r", [](const RecordedRequest& r) { return Reply::Status(200, r.rawQuery); });
       },
       200, "x=%41", {"Content-Length", "5"}, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench_.service().Reset();
    c.configure(bench_.service());
    // Every case requests "/r?x=%41", so the handler case echoes the raw query "x=%41": five
    // bytes, hence Content-Length 5.
    HttpResult result = client_.Perform(Get("/r?x=%41"));
    ASSERT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
    EXPECT_THAT(FindHeader(result.headers, c.header.first), Optional(c.header.second));
    // Only the delay case sets a lower bound on elapsed time, at 300 ms.
    EXPECT_GE(result.elapsed, c.minElapsed);
  }
}

TEST_F(FakeServiceTest, OneShotRepliesComeFirstInOrder) {
  bench_.service().Enqueue("GET", "/r", Reply::Status(503));
  bench_.service().Enqueue("GET", "/r", Reply::Status(429, "", {{"Retry-After", "1"}}));
  bench_.service().Answer("GET", "/r", 200, "{}");
  std::vector<long> statuses;
  // Four calls: the two queued replies in order, then the standing 200 twice.
  for (int i = 0; i < 4; ++i) statuses.push_back(client_.Perform(Get("/r")).status);
  EXPECT_THAT(statuses, ElementsAre(503, 429, 200, 200));
}

TEST_F(FakeServiceTest, CountsConnectionsAndTheirRequests) {
  FakeService& service = bench_.service();
  service.Answer("GET", "/r", 200, "{}");
  ASSERT_EQ(client_.Perform(Get("/r")).code, CURLE_OK);
  ASSERT_EQ(client_.Perform(Get("/r")).code, CURLE_OK);
  // Two calls on the same easy handle reuse one TLS connection.
  EXPECT_EQ(service.TlsConnections(), 1u);

  // A reply that closes the connection forces the next request onto a new one.
  service.Route("GET", "/close", [] {
    Reply reply = Reply::Status(200, "{}");
    reply.closeConnection = true;
    return reply;
  }());
  ASSERT_EQ(client_.Perform(Get("/close")).code, CURLE_OK);
  ASSERT_EQ(client_.Perform(Get("/r")).code, CURLE_OK);

  CurlClient other(bench_.proxy().Url(), bench_.pki().CaCertPath());
  ASSERT_EQ(other.Perform(Get("/r")).code, CURLE_OK);

  auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 5u);
  std::vector<std::uint64_t> ids;
  for (const auto& r : requests) ids.push_back(r.connectionId);
  EXPECT_EQ(ids[0], ids[1]);
  EXPECT_EQ(ids[1], ids[2]);
  // Three distinct ids: the first three requests share one connection, since the close reply
  // arrives on it, the fourth opens a new one, and the other client opens the third.
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), 3u);
  EXPECT_EQ(service.TlsConnections(), 3u);
  EXPECT_EQ(service.TcpConnections(), 3u);
  // Each new connection goes through a CONNECT of its own, so three connections mean three
  // recorded targets.
  EXPECT_EQ(bench_.proxy().ConnectTargets(), std::vector<std::string>(3, bench_.ConnectTarget()));
}

TEST_F(FakeServiceTest, SeesTheClientGiveUpWhileWaiting) {
  struct Case {
    std::string name;
    Reply reply;
  };
  const Case cases[] = {
      {"hang", Reply::Hang()},
      {"long delay", Reply::Status(200, "{}").After(30s)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bench_.service().Reset();
    bench_.service().Route("GET", "/slow", c.reply);
    // The 300 ms client timeout makes curl give up while the service is still hanging or delaying,
    // and the service sees that close.
    HttpResult result = client_.Perform({bench_.BaseUrl() + "/slow", 300ms});
    EXPECT_EQ(result.code, CURLE_OPERATION_TIMEDOUT);

    ASSERT_TRUE(bench_.service().WaitForClientClosed(2s));
    auto requests = bench_.service().Requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_TRUE(requests[0].clientClosedAt.has_value());
    EXPECT_LT(*requests[0].clientClosedAt - requests[0].receivedAt, 1500ms);
  }
}

TEST_F(FakeServiceTest, BrokenRepliesFailTheClient) {
  struct Case {
    std::string name;
    Reply reply;
    std::string received;
  };
  const Case cases[] = {
      {"partial body then drop", Reply::PartialThenDrop(200, R"({"users":[1,2,3]})", 5), R"({"use)"},
      {"drop without answer", Reply::Drop(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Route replaces the previous case's standing reply, so no Reset is needed between cases.
    bench_.service().Route("GET", "/broken", c.reply);
    HttpResult result = client_.Perform(Get("/broken"));
    EXPECT_NE(result.code, CURLE_OK);
    // The partial case delivers exactly its first 5 bytes; a drop delivers nothing.
    EXPECT_EQ(result.body, c.received);
  }
}

TEST(FakeServiceShutdownTest, StopsPromptlyWithRequestsInFlight) {
  // The bench lives on the heap, so reset() can destroy it mid-test while both clients are still
  // waiting.
  auto bench = std::make_unique<Bench>();
  bench->service().Route("GET", "/slow", Reply::Hang());
  bench->service().Route("GET", "/late", Reply::Status(200).After(30s));
  CurlClient hanging(bench->proxy().Url(), bench->pki().CaCertPath());
  CurlClient waiting(bench->proxy().Url(), bench->pki().CaCertPath());
  HttpResult hangResult, waitResult;
  std::thread first([&] { hangResult = hanging.Perform({bench->BaseUrl() + "/slow", 20s}); });
  std::thread second([&] { waitResult = waiting.Perform({bench->BaseUrl() + "/late", 20s}); });
  // Waiting for both requests ensures both connection threads are blocked, one in a hang and one
  // in a delay, before shutdown starts.
  ASSERT_TRUE(bench->service().WaitForRequests(2, 5s));

  auto start = std::chrono::steady_clock::now();
  bench.reset();
  // Shutdown must cut the stuck connections instead of waiting out the 30-second delay or the
  // hang.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  first.join();
  second.join();
  // Both clients fail, because their connections were cut before any response was sent.
  EXPECT_NE(hangResult.code, CURLE_OK);
  EXPECT_NE(waitResult.code, CURLE_OK);
}

TEST_F(FakeServiceTest, ServesAThousandCallsInFlightAtOnce) {
  constexpr std::size_t kCalls = 1000;
  FakeService& service = bench_.service();
  // No call is answered before all have arrived, so this passes only if every
  // one of them is in flight at the same time. A thousand TLS handshakes on a
  // busy machine under a sanitizer may take minutes: the waits are generous.
  service.Handle("GET", "/slow", [&service](const RecordedRequest&) {
    // Each handler holds its connection thread until all 1000 requests are recorded, then answers
    // 200 after 50 ms. A handler that gives up after 240 s answers 500 instead.
    return service.WaitForRequests(kCalls, 240s) ? Reply::Status(200, "{}").After(50ms) : Reply::Status(500);
  });
  std::vector<HttpCall> calls(kCalls, HttpCall(bench_.BaseUrl() + "/slow", 270s));

  auto results = client_.PerformConcurrently(calls);

  std::size_t ok = 0;
  for (const auto& r : results) ok += r.code == CURLE_OK && r.status == 200;
  EXPECT_EQ(ok, kCalls);
  std::set<std::uint64_t> connections;
  for (const auto& r : service.Requests()) connections.insert(r.connectionId);
  // Each call arrived on a connection of its own, as the concurrent path promises.
  EXPECT_EQ(connections.size(), kCalls);
}

}  // namespace
}  // namespace kmcp::testing
