// The sandbox as a process: the line it prints, the CA it keeps and reuses,
// how it stops, and that its proxy reaches nothing but the sandbox.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "tests/e2e/sandbox/sandbox_fixture.h"

namespace kmcp::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SandboxProcessTest, KeepsItsCaInTheStateDirectoryAndReusesIt) {
  TempDir dir;
  std::string ca;
  std::string server;
  {
    Sandbox first(dir.path() / "state");
    EXPECT_EQ(first.caFile(), dir.path() / "state" / "ca.pem");
    ca = ReadFile(first.caFile());
    server = ReadFile(dir.path() / "state" / "server.pem");
    EXPECT_THAT(ca, HasSubstr("BEGIN CERTIFICATE"));
    EXPECT_EQ(first.Call("GET", "/users").status, 200);
  }
  struct stat info{};
  ASSERT_EQ(::stat((dir.path() / "state" / "ca.key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir.path() / "state").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A second run trusts the same CA, so a client configured once keeps working.
  Sandbox second(dir.path() / "state");
  EXPECT_EQ(ReadFile(second.caFile()), ca);
  EXPECT_EQ(ReadFile(dir.path() / "state" / "server.pem"), server);
  EXPECT_EQ(second.Call("GET", "/users").status, 200);

  // A damaged server certificate is replaced, under the same CA.
  std::ofstream(dir.path() / "state" / "server.pem") << "garbage";
  Sandbox third(dir.path() / "state");
  EXPECT_EQ(ReadFile(third.caFile()), ca);
  EXPECT_EQ(third.Call("GET", "/users").status, 200);

  // Another directory, another CA.
  TempDir other;
  Sandbox fourth(other.path());
  EXPECT_NE(ReadFile(fourth.caFile()), ca);
}

TEST(SandboxProcessTest, PrintsOneLineNamingTheProxyAndTheDefaultStateDirectory) {
  TempDir cache;
  const fs::path home = cache.path() / "with space";
  Sandbox sandbox({}, {{"XDG_CACHE_HOME", home.string()}});
  EXPECT_THAT(sandbox.line(), MatchesRegex(R"(HTTPS_PROXY=http://127\.0\.0\.1:[0-9]+ SSL_CERT_FILE=.+)"));
  EXPECT_EQ(sandbox.caFile(), home / "korvanta-mcp" / "sandbox" / "ca.pem");
  EXPECT_EQ(sandbox.Call("GET", "/departments").status, 200);
  // Nothing else on stdout.
  EXPECT_EQ(sandbox.process().ReadLine(200ms), std::nullopt);
}

TEST(SandboxProcessTest, StopsWhenStdinClosesOrOnSignal) {
  TempDir dir;
  {
    Sandbox sandbox(dir.path());
    sandbox.process().CloseStdin();
    EXPECT_EQ(sandbox.process().WaitForExit(10s), ExitStatus::Exited(0));
  }
  for (int signal : {SIGTERM, SIGINT}) {
    Sandbox sandbox(dir.path());
    sandbox.process().Kill(signal);
    EXPECT_EQ(sandbox.process().WaitForExit(10s), ExitStatus::Exited(0)) << "signal " << signal;
  }
}

TEST(SandboxProcessTest, RefusesToTunnelAnywhereButTheApiHost) {
  TempDir dir;
  Sandbox sandbox(dir.path());
  HttpResult result = sandbox.Raw(HttpCall("https://example.com/", 5s));
  EXPECT_NE(result.code, CURLE_OK);
  EXPECT_THAT(result.error, HasSubstr("502"));
}

}  // namespace
}  // namespace kmcp::testing
