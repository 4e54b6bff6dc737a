// The process driver against small standard programs.
#include "tests/support/server_process.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

// cat echoes stdin, which makes line framing and stdin closing easy to observe.
TEST(ServerProcessTest, ExchangesLinesWithTheChild) {
  ServerProcess cat("/bin/cat");
  ASSERT_TRUE(cat.Write("one\ntwo\n"));
  EXPECT_THAT(cat.ReadLine(2s), Optional(std::string("one")));
  EXPECT_THAT(cat.ReadLine(2s), Optional(std::string("two")));
  // Half a line is not a line.
  ASSERT_TRUE(cat.Write("par"));
  // "par" has no '\n', so the 100 ms wait ends with nullopt and the bytes stay buffered for the
  // next line.
  EXPECT_EQ(cat.ReadLine(100ms), std::nullopt);
  ASSERT_TRUE(cat.Write("tial\n"));
  EXPECT_THAT(cat.ReadLine(2s), Optional(std::string("partial")));

  cat.CloseStdin();
  EXPECT_FALSE(cat.Write("late\n"));
  // Closing stdin makes cat exit, so stdout ends with no further line.
  EXPECT_EQ(cat.ReadLine(2s), std::nullopt);
  EXPECT_THAT(cat.WaitForExit(2s), Optional(ExitStatus::Exited(0)));
}

TEST(ServerProcessTest, ReportsStderrAndExitCode) {
  // The stdout text has no trailing newline, so only ReadAllStdout can return it.
  ServerProcess sh("/bin/sh", {"-c", "echo err >&2; printf 'no newline'; exit 3"});
  EXPECT_THAT(sh.WaitForExit(2s), Optional(ExitStatus::Exited(3)));
  EXPECT_EQ(sh.ReadAllStdout(2s), "no newline");
  EXPECT_TRUE(sh.WaitForStderr("err\n", 2s));
  EXPECT_EQ(sh.Stderr(), "err\n");
}

TEST(ServerProcessTest, ChattyStderrDoesNotBlockStdout) {
  // 300000 bytes is more than a default Linux pipe holds. Unless stderr is drained concurrently,
  // head blocks and "done" is never printed.
  ServerProcess sh("/bin/sh", {"-c", "head -c 300000 /dev/zero >&2; echo done"});
  EXPECT_THAT(sh.ReadLine(5s), Optional(std::string("done")));
  EXPECT_THAT(sh.WaitForExit(5s), Optional(ExitStatus::Exited(0)));
  EXPECT_EQ(sh.Stderr().size(), 300000u);
}

TEST(ServerProcessTest, KillReportsTheSignal) {
  ServerProcess sleeper("/bin/sleep", {"30"});
  // sleep 30 is still running after 100 ms, so no status is available yet.
  EXPECT_EQ(sleeper.WaitForExit(100ms), std::nullopt);
  EXPECT_TRUE(sleeper.Kill(SIGTERM));
  EXPECT_THAT(sleeper.WaitForExit(2s), Optional(ExitStatus::Signaled(SIGTERM)));
  // After the waiter has reaped the child, Kill refuses rather than signalling a pid that may be
  // reused.
  EXPECT_FALSE(sleeper.Kill(SIGTERM));
}

TEST(ServerProcessTest, DestructorEndsARunningChild) {
  pid_t pid;
  {
    ServerProcess sleeper("/bin/sleep", {"30"});
    pid = sleeper.pid();
  }
  // Killed and reaped: the pid is gone, not a zombie.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(ServerProcessTest, AppliesEnvironmentChanges) {
  ::setenv("KMCP_BENCH_KEEP", "kept", 1);
  ::setenv("KMCP_BENCH_DROP", "dropped", 1);
  ::setenv("KMCP_BENCH_SET", "old", 1);
  // Covers all four cases: an entry kept as inherited, one removed, one overwritten with a value
  // containing '=', and a new variable set to the empty string.
  ServerProcess env("/usr/bin/env", {},
                    {{"KMCP_BENCH_DROP", std::nullopt}, {"KMCP_BENCH_SET", "a=b"}, {"KMCP_BENCH_NEW", ""}});
  // The leading "\n" lets even the first line be matched as "\nNAME=value\n".
  std::string out = "\n" + env.ReadAllStdout(2s);
  EXPECT_THAT(out, HasSubstr("\nKMCP_BENCH_KEEP=kept\n"));
  EXPECT_THAT(out, HasSubstr("\nKMCP_BENCH_SET=a=b\n"));
  EXPECT_THAT(out, HasSubstr("\nKMCP_BENCH_NEW=\n"));
  EXPECT_THAT(out, Not(HasSubstr("KMCP_BENCH_DROP")));
  EXPECT_THAT(out, Not(HasSubstr("KMCP_BENCH_SET=old")));
}

TEST(ServerProcessTest, ChildGetsDefaultSigpipe) {
  // The test process ignores SIGPIPE; a server must not inherit that.
  ServerProcess grep("/bin/grep", {"^SigIgn:", "/proc/self/status"});
  auto line = grep.ReadLine(2s);
  ASSERT_TRUE(line.has_value());
  // Skips the label and whitespace, then parses the hex mask. Signal n is bit n-1.
  unsigned long long ignored = std::stoull(line->substr(line->find_first_not_of("SigIgn:\t ")), nullptr, 16);
  EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << *line;
}

TEST(ServerProcessTest, MissingExecutableThrows) {
  // posix_spawn fails for a missing path, and the constructor turns that into std::system_error.
  EXPECT_THROW(ServerProcess("/nonexistent/korvanta-mcp"), std::system_error);
}

}  // namespace
}  // namespace kmcp::testing
