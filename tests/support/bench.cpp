/*
 * Builds the test bench. It gets the shared test PKI, starts a fake service with a certificate for
 * the API host, and starts a CONNECT proxy whose default port is that service, so any CONNECT with
 * no route lands on the fake API. AddService starts further fake services and routes their
 * normalized "host:port" to them. ServerEnvironment and StartProcess give a child the proxy, the
 * CA and the token through environment variables alone.
 */
#include "tests/support/bench.h"

namespace kmcp::testing {
namespace {

// Splits "host", "host:port" or "[v6]:port" into host and port ("443" if none).
std::pair<std::string, std::string> SplitHostPort(std::string_view hostPort) {
  // The last colon separates the port, unless the host is bracketed and that colon lies inside the
  // brackets: "[::1]" has its last colon at 3, before ']' at 4, giving ("[::1]", "443"), while
  // "[::1]:8443" has it at 5, giving ("[::1]", "8443").
  auto colon = hostPort.rfind(':');
  const bool bracketed = hostPort.starts_with('[');
  if (colon == std::string_view::npos || (bracketed && colon < hostPort.find(']'))) {
    return {std::string(hostPort), "443"};
  }
  return {std::string(hostPort.substr(0, colon)), std::string(hostPort.substr(colon + 1))};
}

// Gives every target a port: "host" becomes "host:443" and "host:8443" stays unchanged. This is
// the form used both as a proxy route key and by ConnectTarget.
std::string WithPort(std::string_view hostPort) {
  auto [host, port] = SplitHostPort(hostPort);
  return host + ":" + port;
}

}  // namespace

std::string HostOf(std::string_view hostPort) { return SplitHostPort(hostPort).first; }

// pki_ is set before service_ because the service's certificate comes from it; proxy_ comes last
// because its default port is the API service's port.
Bench::Bench(std::string apiDomain)
    : apiDomain_(std::move(apiDomain)),
      pki_(TestPki::Get()),
      service_(std::make_unique<FakeService>(pki_.ServerCert(HostOf(apiDomain_)))),
      proxy_(std::make_unique<ConnectProxy>(service_->port())) {}

Bench::~Bench() = default;

std::string Bench::ConnectTarget() const { return WithPort(apiDomain_); }

FakeService& Bench::AddService(std::string_view hostPort) {
  return AddService(hostPort, pki_.ServerCert(HostOf(hostPort)));
}

FakeService& Bench::AddService(std::string_view hostPort, const CertFiles& cert) {
  auto service = std::make_unique<FakeService>(cert);
  // The route key has to match, character for character, the target a client sends in CONNECT, so
  // it is normalized with WithPort first.
  proxy_->Route(WithPort(hostPort), service->port());
  otherServices_.push_back(std::move(service));
  // The returned reference stays valid when the vector grows, because only the unique_ptrs move
  // and the services stay put.
  return *otherServices_.back();
}

EnvChanges Bench::ServerEnvironment() const {
  const std::string ca = pki_.CaCertPath().string();
  EnvChanges env{
      {"HTTPS_PROXY", proxy_->Url()}, {"https_proxy", proxy_->Url()},
      {"HTTP_PROXY", std::nullopt},   {"http_proxy", std::nullopt},
      {"ALL_PROXY", std::nullopt},    {"all_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},     {"no_proxy", std::nullopt},
      {"SSL_CERT_FILE", ca},          {"CURL_CA_BUNDLE", ca},
      {"KORVANTA_API_TOKEN", std::string(kTestApiToken)},
  };
  return env;
}

ServerProcess Bench::StartProcess(const std::filesystem::path& binary, const EnvChanges& extraEnv,
                                  const std::vector<std::string>& args) const {
  EnvChanges env = ServerEnvironment();
  // Entries in extraEnv replace the bench's values of the same name; a nullopt value makes the
  // variable absent in the child, as bench_test shows for SSL_CERT_FILE.
  for (const auto& [name, value] : extraEnv) env[name] = value;
  return ServerProcess(binary, args, env);
}

McpSession Bench::StartServer(const std::filesystem::path& binary, const EnvChanges& extraEnv,
                              const std::vector<std::string>& args) const {
  return McpSession(StartProcess(binary, extraEnv, args));
}

}  // namespace kmcp::testing
