// Everything an end-to-end test needs to run korvanta-mcp against fakes: a
// trusted test CA, a fake API under the real host name, and a CONNECT proxy
// that the server reaches it through.
//
//   Bench bench;
//   auto s = bench.StartServer(ServerBinary());
//   s.Initialize();
//   bench.service().Answer("GET", "/users", 200, R"({"users":[]})");
//   auto r = s.CallTool("list_users", "{}");
//   EXPECT_EQ(bench.service().Requests()[0].rawQuery, "");
//
// Declare the Bench before the sessions it starts, so they end first.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/connect_proxy.h"
#include "tests/support/fake_service.h"
#include "tests/support/mcp_session.h"
#include "tests/support/pki.h"
#include "tests/support/server_binary.h"
#include "tests/support/server_process.h"

#ifndef KMCP_TEST_API_DOMAIN
#error "KMCP_TEST_API_DOMAIN must be defined; linking kmcp::test_support does it"
#endif

namespace kmcp::testing {

// The API host the server is built for: host name, maybe with ":port".
inline constexpr std::string_view kApiDomain = KMCP_TEST_API_DOMAIN;
// The token StartServer passes in KORVANTA_API_TOKEN.
inline constexpr std::string_view kTestApiToken = "kvt_test_0123456789abcdef";

// The host of "host", "host:port" or "[v6]:port" (brackets kept).
std::string HostOf(std::string_view hostPort);

class Bench {
 public:
  explicit Bench(std::string apiDomain = std::string(kApiDomain));
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  FakeService& service() { return *service_; }
  ConnectProxy& proxy() { return *proxy_; }
  TestPki& pki() { return pki_; }

  const std::string& apiDomain() const { return apiDomain_; }
  // "https://<api domain>"
  std::string BaseUrl() const { return "https://" + apiDomain_; }
  // "host:port" as a client names it in CONNECT (port 443 unless given).
  std::string ConnectTarget() const;

  // Another fake service, reached through the proxy as `hostPort` (port 443
  // unless given), with a certificate for that host from the test CA.
  FakeService& AddService(std::string_view hostPort);
  // The same, presenting `cert` instead: an untrusted or misnamed certificate
  // fails the client's TLS check. With ConnectTarget() as `hostPort` it takes
  // the API's place for new connections until the proxy is routed back.
  FakeService& AddService(std::string_view hostPort, const CertFiles& cert);

  // The server's environment: HTTPS_PROXY/https_proxy set to the proxy;
  // HTTP_PROXY, ALL_PROXY and NO_PROXY (either case) removed; SSL_CERT_FILE
  // and CURL_CA_BUNDLE set to the test CA; KORVANTA_API_TOKEN set.
  EnvChanges ServerEnvironment() const;

  // Starts `binary` with ServerEnvironment() changed by `extraEnv`.
  ServerProcess StartProcess(const std::filesystem::path& binary, const EnvChanges& extraEnv = {},
                             const std::vector<std::string>& args = {}) const;
  McpSession StartServer(const std::filesystem::path& binary, const EnvChanges& extraEnv = {},
                         const std::vector<std::string>& args = {}) const;

 private:
  std::string apiDomain_;
  TestPki& pki_;
  // Declared before the proxy so the proxy, which tunnels to them, ends first.
  std::unique_ptr<FakeService> service_;
  std::vector<std::unique_ptr<FakeService>> otherServices_;
  std::unique_ptr<ConnectProxy> proxy_;
};

}  // namespace kmcp::testing
