/*
 * Starts the sandbox binary, reads the one line it prints and splits it into a proxy URL and a CA
 * file path, then builds the curl client from both, so Call and Raw reach hosts through that
 * proxy. Call wraps one JSON request to the API host and decodes the reply without throwing on bad
 * JSON. ServerEnvironment hands the same proxy, CA and test token to a server under test. TempDir
 * supplies a state directory, and LocalToday with FormatDate give the local date as YYYY-MM-DD.
 */
#include "tests/e2e/sandbox/sandbox_fixture.h"

#include <stdlib.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>

namespace kmcp::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "kmcp-sandbox-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the created path.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // The error_code overload keeps the destructor from throwing, and a failed removal is ignored.
  fs::remove_all(path_, ignored);
}

namespace {

std::vector<std::string> Args(const fs::path& stateDir) {
  // With an empty path no flag is passed at all.
  if (stateDir.empty()) return {};
  return {"--state-dir", stateDir.string()};
}

}  // namespace

Sandbox::Sandbox(const fs::path& stateDir, const EnvChanges& env)
    : process_(KMCP_SANDBOX_BINARY, Args(stateDir), env) {
  auto line = process_.ReadLine(std::chrono::seconds(30));
  if (!line) throw std::runtime_error("the sandbox printed no line; stderr: " + process_.Stderr());
  line_ = *line;
  // "HTTPS_PROXY=<url> SSL_CERT_FILE=<path to the end of the line>"
  constexpr std::string_view kProxy = "HTTPS_PROXY=", kCa = " SSL_CERT_FILE=";
  const auto ca = line_.find(kCa);
  if (!line_.starts_with(kProxy) || ca == std::string::npos) {
    throw std::runtime_error("unexpected sandbox line: " + line_);
  }
  proxy_ = line_.substr(kProxy.size(), ca - kProxy.size());
  caFile_ = line_.substr(ca + kCa.size());
  curl_ = std::make_unique<CurlClient>(proxy_, caFile_);
}

ApiAnswer Sandbox::Call(std::string_view method, std::string_view target, std::optional<std::string> body,
                        bool authorize) {
  HttpCall call("https://" + std::string(kApiDomain) + std::string(target), std::chrono::seconds(10));
  call.method = std::string(method);
  call.body = std::move(body);
  call.headers.push_back("Content-Type: application/json");
  if (authorize) call.headers.push_back("Authorization: Bearer " + std::string(kTestApiToken));
  HttpResult result = curl_->Perform(call);
  // Only transport failures throw; any HTTP status, 4xx and 5xx included, comes back in the
  // answer.
  if (result.code != CURLE_OK) throw std::runtime_error(fmt::format("{} {}: {}", method, target, result.error));
  ApiAnswer answer{result.status, result.body, nullptr};
  boost::system::error_code ec;
  if (!result.body.empty()) {
    answer.json = boost::json::parse(result.body, ec);
    // A body that is not JSON leaves json null instead of throwing.
    if (ec) answer.json = nullptr;
  }
  return answer;
}

HttpResult Sandbox::Raw(const HttpCall& call) { return curl_->Perform(call); }

// Both spellings of HTTPS_PROXY point at the sandbox. Every other proxy variable and SSL_CERT_DIR
// is unset (nullopt), so nothing in the inherited environment can route around the proxy or add
// other certificates.
EnvChanges Sandbox::ServerEnvironment() const {
  return {
      {"HTTPS_PROXY", proxy_},         {"https_proxy", proxy_},      {"HTTP_PROXY", std::nullopt},
      {"http_proxy", std::nullopt},    {"ALL_PROXY", std::nullopt},  {"all_proxy", std::nullopt},
      {"NO_PROXY", std::nullopt},      {"no_proxy", std::nullopt},   {"SSL_CERT_FILE", caFile_.string()},
      {"SSL_CERT_DIR", std::nullopt}, {"KORVANTA_API_TOKEN", std::string(kTestApiToken)},
  };
}

std::chrono::sys_days LocalToday() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  using namespace std::chrono;
  // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
  return sys_days(year_month_day{year(local.tm_year + 1900), month(static_cast<unsigned>(local.tm_mon + 1)),
                                 day(static_cast<unsigned>(local.tm_mday))});
}

std::string FormatDate(std::chrono::sys_days day) {
  const std::chrono::year_month_day ymd(day);
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

}  // namespace kmcp::testing
