// The bench as a child sees it: its environment, and a stock HTTPS client
// reaching the fake API with nothing but that environment.
#include "tests/support/bench.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::Optional;

// Turns env's NAME=value lines into a map. Each line is split at its first '=', so a value may
// itself contain '='. Lines with no '=' are skipped, and a later duplicate name overwrites an
// earlier one.
std::map<std::string, std::string> ParseEnv(const std::string& text) {
  std::map<std::string, std::string> env;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

TEST(BenchTest, ChildEnvironmentPointsAtTheBench) {
  // Stale proxy settings in this process's own environment show that the child gets them removed
  // or replaced instead of inheriting them.
  for (const char* name : {"NO_PROXY", "no_proxy", "http_proxy", "ALL_PROXY"}) {
    ::setenv(name, "leftover", 1);
  }
  ::setenv("HTTPS_PROXY", "http://leftover:1", 1);
  Bench bench;
  // /usr/bin/env prints the child's whole environment. The extra changes add one variable and
  // delete SSL_CERT_FILE, which the bench would otherwise set.
  ServerProcess env = bench.StartProcess("/usr/bin/env", {{"KMCP_EXTRA", "1"}, {"SSL_CERT_FILE", std::nullopt}});
  auto vars = ParseEnv(env.ReadAllStdout(2s));

  EXPECT_EQ(vars["HTTPS_PROXY"], bench.proxy().Url());
  EXPECT_EQ(vars["https_proxy"], bench.proxy().Url());
  EXPECT_EQ(vars["CURL_CA_BUNDLE"], bench.pki().CaCertPath().string());
  EXPECT_EQ(vars["KORVANTA_API_TOKEN"], kTestApiToken);
  EXPECT_EQ(vars["KMCP_EXTRA"], "1");
  for (const char* name : {"NO_PROXY", "no_proxy", "http_proxy", "ALL_PROXY", "SSL_CERT_FILE"}) {
    EXPECT_FALSE(vars.contains(name)) << name;
  }
  // Clears what this test set so later tests in the same process don't inherit it.
  for (const char* name : {"NO_PROXY", "no_proxy", "http_proxy", "ALL_PROXY", "HTTPS_PROXY"}) ::unsetenv(name);
}

TEST(BenchTest, StockCurlReachesTheFakeApiFromTheEnvironmentAlone) {
  const std::filesystem::path curl = "/usr/bin/curl";
  if (!std::filesystem::exists(curl)) GTEST_SKIP() << "no curl program";
  Bench bench;
  bench.service().Answer("GET", "/v1/ping", 200, "pong");
  // curl gets no proxy or CA flags, so it can reach the fake API only through HTTPS_PROXY and the
  // CA bundle in its environment.
  ServerProcess client = bench.StartProcess(curl, {}, {"-sS", bench.BaseUrl() + "/v1/ping?from=child"});

  EXPECT_THAT(client.WaitForExit(10s), Optional(ExitStatus::Exited(0))) << client.Stderr();
  EXPECT_EQ(client.ReadAllStdout(2s), "pong");
  auto requests = bench.service().Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].rawQuery, "from=child");
  // Exactly one CONNECT is expected, and its target is in the same normalized "host:port" form the
  // bench routes on.
  EXPECT_EQ(bench.proxy().ConnectTargets(), std::vector<std::string>{bench.ConnectTarget()});
}

}  // namespace
}  // namespace kmcp::testing
