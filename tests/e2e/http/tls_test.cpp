// korvanta-mcp --http with --tls-cert and --tls-key: HTTPS with the given
// certificate, the same endpoint behind it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/e2e/http/http_fixture.h"

namespace kmcp::testing::http {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Adds nothing to HttpTest; it only gives these tests their own suite name.
class HttpTlsTest : public HttpTest {};

TEST_F(HttpTlsTest, ServesHttpsWithTheGivenCertificate) {
  service().Answer("GET", "/users", 200, std::string(kUsers));
  const CertFiles cert = TestPki::Get().ServerCert("127.0.0.1");
  // KORVANTA_API_TOKEN is mapped to std::nullopt, so the process has no token of its own and the
  // service must see the client's token.
  ServerProcess server = bench().StartProcess(
      ServerBinary(), {{"KORVANTA_API_TOKEN", std::nullopt}},
      {"--http", "127.0.0.1:0", "--tls-cert", cert.cert.string(), "--tls-key", cert.key.string()});
  ASSERT_TRUE(server.WaitForStderr("\"listening\"", 30s)) << server.Stderr();
  const std::string log = server.Stderr();
  // The offset 7 skips the 7 characters of "url":" in the JSON log line. The URL then runs to the
  // next double quote.
  const auto at = log.find("\"url\":\"") + 7;
  const std::string url = log.substr(at, log.find('"', at) - at);
  ASSERT_THAT(url, StartsWith("https://127.0.0.1:"));

  CurlClient client = DirectClient();  // trusts the test CA only
  // Drops the last four characters, "/mcp", to get the base URL for /healthz.
  const std::string base = url.substr(0, url.size() - 4);
  EXPECT_EQ(client.Perform(Get(base + "/healthz")).status, 200);
  const HttpResult call = client.Perform(ModernCall(url, 1, "tools/call", ListUsers()));
  EXPECT_EQ(call.status, 200) << call.error;
  EXPECT_THAT(call.body, HasSubstr("ichiro@example.com"));
  ASSERT_EQ(service().Requests().size(), 1u);
  EXPECT_EQ(FindHeader(service().Requests()[0].headers, "Authorization"), "Bearer " + std::string(kToken));

  // Plain HTTP on the TLS port is not served.
  EXPECT_NE(client.Perform(Get("http://127.0.0.1:" + url.substr(18, url.find('/', 18) - 18) + "/healthz")).status,
            200);
}

TEST_F(HttpTlsTest, AMissingCertificateFailsAtStart) {
  ServerProcess server = bench().StartProcess(
      ServerBinary(), {}, {"--http", "127.0.0.1:0", "--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.key"});
  // A certificate that cannot be read ends the process with exit status 1 before it ever listens.
  EXPECT_EQ(server.WaitForExit(30s), ExitStatus::Exited(1));
  EXPECT_THAT(server.Stderr(), HasSubstr("reading the TLS certificate /nonexistent.pem"));
}

}  // namespace
}  // namespace kmcp::testing::http
