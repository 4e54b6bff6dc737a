// Tunnels, routing by CONNECT target, and certificate checks made through them.
#include "tests/support/connect_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "tests/support/bench.h"
#include "tests/support/curl_client.h"

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;

// Server-side effects of a client's failure land a moment after it returns.
bool Eventually(const std::function<bool()>& condition) {
  // Polls every 5 ms for up to two seconds and returns false once the deadline has passed with the
  // condition still false. An effect on the server that never happens therefore fails the test
  // instead of hanging it.
  auto deadline = std::chrono::steady_clock::now() + 2s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(ConnectProxyTest, ClientVerifiesTheCertificateForTheApiHost) {
  struct Case {
    std::string name;
    CertFiles cert;
    CURLcode expected;
  };
  TestPki& pki = TestPki::Get();
  // Only the first case should succeed. The other two fail certificate verification during the TLS
  // handshake, before any HTTP request reaches the service, so their expected request count is
  // zero.
  const Case cases[] = {
      {"signed by the test CA", pki.ServerCert(HostOf(kApiDomain)), CURLE_OK},
      {"for another host", pki.ServerCert("other.invalid"), CURLE_PEER_FAILED_VERIFICATION},
      {"self-signed", pki.SelfSignedCert(HostOf(kApiDomain)), CURLE_PEER_FAILED_VERIFICATION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService service(c.cert);
    // Unrouted CONNECTs default to the service's port, so the request for the real API host name
    // lands on this one service.
    ConnectProxy proxy(service.port());
    CurlClient client(proxy.Url(), pki.CaCertPath());
    HttpResult result = client.Perform("https://" + std::string(kApiDomain) + "/v1/me");
    EXPECT_EQ(result.code, c.expected) << result.error;
    EXPECT_EQ(service.Requests().size(), c.expected == CURLE_OK ? 1u : 0u);
  }
}

TEST(ConnectProxyTest, RoutesEachTargetToItsService) {
  Bench bench;
  FakeService& other = bench.AddService("files.test:8443");
  other.Answer("GET", "/f", 200, "other");
  bench.service().Answer("GET", "/f", 200, "main");
  CurlClient client(bench.proxy().Url(), bench.pki().CaCertPath());

  EXPECT_EQ(client.Perform(HttpCall("https://files.test:8443/f")).body, "other");
  EXPECT_EQ(client.Perform(bench.BaseUrl() + "/f").body, "main");
  EXPECT_EQ(other.Requests().size(), 1u);
  EXPECT_EQ(bench.service().Requests().size(), 1u);
  // Targets are listed in the order the CONNECTs arrived: the files.test call first, then the API
  // host.
  EXPECT_EQ(bench.proxy().ConnectTargets(),
            (std::vector<std::string>{"files.test:8443", bench.ConnectTarget()}));
}

TEST(ConnectProxyTest, RefusesUnroutedTargetsWithoutDefault) {
  ConnectProxy proxy;
  CurlClient client(proxy.Url(), TestPki::Get().CaCertPath());
  // With no route and no default port, the proxy answers 502. It still records the target, and
  // curl adds the default port 443 to a host given without one.
  HttpResult result = client.Perform(HttpCall("https://nowhere.test/x"));
  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_EQ(proxy.ConnectTargets(), std::vector<std::string>{"nowhere.test:443"});
}

TEST(ConnectProxyTest, ClosesTunnelsWhenEitherSideCloses) {
  Bench bench;
  bench.service().Route("GET", "/hang", Reply::Hang());
  bench.service().Route("GET", "/bye", Reply::Drop());
  // "/hang" leaves the service waiting until the client's 200 ms timeout closes the client side.
  // "/bye" has the service close its own side.
  for (const char* path : {"/hang", "/bye"}) {
    SCOPED_TRACE(path);
    {
      CurlClient client(bench.proxy().Url(), bench.pki().CaCertPath());
      // The client lives only in this block, so its connection is closed before the tunnel count
      // is polled.
      client.Perform({bench.BaseUrl() + path, 200ms});
    }
    EXPECT_TRUE(Eventually([&] { return bench.proxy().OpenTunnels() == 0; }));
  }
}

}  // namespace
}  // namespace kmcp::testing
