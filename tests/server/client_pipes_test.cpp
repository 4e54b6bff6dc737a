// The shipped binary on pipes that its client set up its own way: standard
// output closed by the client, and standard input or output non-blocking
// (the flag belongs to the pipe, which the client shares).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "tests/support/net_util.h"
#include "tests/support/server_binary.h"
#include "tests/support/server_process.h"

extern char** environ;

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using detail::UniqueFd;
using ::testing::IsEmpty;

constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"pipes","version":"1"}}})";
constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

struct PipeSetup {
  bool nonBlockingStdin = false;
  bool nonBlockingStdout = false;
  int stdoutPipeSize = 0;  // 0: the system's default
};

// The server, with the test holding the client's end of each of its pipes.
class PipedServer {
 public:
  explicit PipedServer(PipeSetup setup = {}) {
    detail::PrepareProcess();
    UniqueFd childIn, childOut, childErr;
    MakePipe(childIn, stdin_);
    MakePipe(stdout_, childOut);
    MakePipe(stderr_, childErr);
    if (setup.stdoutPipeSize > 0 && ::fcntl(childOut.get(), F_SETPIPE_SZ, setup.stdoutPipeSize) < 0) {
      throw std::system_error(errno, std::generic_category(), "F_SETPIPE_SZ");
    }
    if (setup.nonBlockingStdin) SetNonBlocking(childIn.get());
    if (setup.nonBlockingStdout) SetNonBlocking(childOut.get());
    stdoutPipeSize_ = ::fcntl(childOut.get(), F_GETPIPE_SZ);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childErr.get(), STDERR_FILENO);
    // This test process ignores SIGPIPE; a client's child gets the default.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::string path = ServerBinary().string();
    char* argv[] = {path.data(), nullptr};
    const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + path);
  }

  ~PipedServer() {
    if (status_) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  PipedServer(const PipedServer&) = delete;
  PipedServer& operator=(const PipedServer&) = delete;

  int StdoutPipeSize() const { return stdoutPipeSize_; }

  bool Write(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::write(stdin_.get(), bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  void CloseStdin() { stdin_.Reset(); }
  void CloseStdout() { stdout_.Reset(); }

  // The next stdout line without its '\n', read `chunk` bytes at a time with
  // `pause` before each read; nullopt at the end of output or after 10 s.
  std::optional<std::string> ReadLine(std::size_t chunk = 65536, std::chrono::milliseconds pause = 0ms) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(pause);
      pollfd ready{stdout_.get(), POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      std::string part(chunk, '\0');
      const ssize_t n = ::read(stdout_.get(), part.data(), part.size());
      if (n == 0) return std::nullopt;
      if (n > 0) buffer_.append(part, 0, static_cast<std::size_t>(n));
    }
  }

  // nullopt if the server still runs after `timeout`.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        status_ = WIFSIGNALED(status) ? ExitStatus::Signaled(WTERMSIG(status))
                                      : ExitStatus::Exited(WEXITSTATUS(status));
      } else if (std::chrono::steady_clock::now() > deadline) {
        break;
      } else {
        std::this_thread::sleep_for(10ms);
      }
    }
    return status_;
  }

  // What the server has written to stderr so far; all of it once it exited.
  std::string Stderr() {
    SetNonBlocking(stderr_.get());
    std::string text;
    char part[4096];
    for (ssize_t n; (n = ::read(stderr_.get(), part, sizeof part)) != 0;) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) break;
      text.append(part, static_cast<std::size_t>(n));
    }
    return text;
  }

 private:
  static void MakePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    readEnd.Reset(fds[0]);
    writeEnd.Reset(fds[1]);
  }
  static void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

  pid_t pid_ = -1;
  UniqueFd stdin_, stdout_, stderr_;  // the client's ends
  int stdoutPipeSize_ = 0;
  std::string buffer_;
  std::optional<ExitStatus> status_;
};

std::string Line(std::string_view json) { return std::string(json) + "\n"; }

// A client that closes its end of stdout: the answer cannot be written, and
// the server says so and fails instead of dying of SIGPIPE.
TEST(ClientPipesTest, StdoutClosedByTheClientEndsWithTheErrorLine) {
  PipedServer server;
  server.CloseStdout();
  ASSERT_TRUE(server.Write(Line(kInitialize)));
  ASSERT_EQ(server.WaitForExit(10s), ExitStatus::Exited(1));
  const std::string log = server.Stderr();
  ASSERT_EQ(log.find('\n'), log.size() - 1) << log;
  const auto line = boost::json::parse(log).as_object();
  EXPECT_EQ(line.at("level"), "ERROR");
  EXPECT_EQ(line.at("msg"), "MCP server error");
  EXPECT_EQ(line.at("error"), "writing the output: Broken pipe");
}

// Input arrives in pieces with pauses, so the server's reads find the pipe
// empty again and again.
TEST(ClientPipesTest, NonBlockingStdinWithInputArrivingSlowly) {
  PipedServer server({.nonBlockingStdin = true});
  std::this_thread::sleep_for(300ms);
  const std::string input = Line(kInitialize) + Line(kInitialized) + Line(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  for (std::size_t at = 0; at < input.size(); at += 40) {
    ASSERT_TRUE(server.Write(std::string_view(input).substr(at, 40)));
    std::this_thread::sleep_for(20ms);
  }
  const auto initialized = server.ReadLine();
  ASSERT_TRUE(initialized);
  EXPECT_THAT(*initialized, ::testing::HasSubstr(R"("id":1,"result":{"protocolVersion":"2025-06-18")"));
  EXPECT_EQ(server.ReadLine(), R"({"jsonrpc":"2.0","id":2,"result":{}})");
  server.CloseStdin();
  EXPECT_EQ(server.WaitForExit(10s), ExitStatus::Exited(0));
  EXPECT_THAT(server.Stderr(), IsEmpty());
}

// An answer larger than the pipe, read slowly: it comes whole, as one line.
TEST(ClientPipesTest, NonBlockingStdoutReadSlowlyGetsWholeLines) {
  PipedServer server({.nonBlockingStdout = true, .stdoutPipeSize = 4096});
  ASSERT_TRUE(server.Write(Line(kInitialize) + Line(kInitialized) +
                           Line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})")));
  std::this_thread::sleep_for(500ms);  // the pipe fills while nobody reads

  const auto initialized = server.ReadLine(1024, 5ms);
  ASSERT_TRUE(initialized);
  EXPECT_THAT(*initialized, ::testing::HasSubstr(R"("id":1,"result":{)"));
  const auto tools = server.ReadLine(1024, 5ms);
  ASSERT_TRUE(tools) << "stderr: " << server.Stderr();
  EXPECT_GT(tools->size(), static_cast<std::size_t>(server.StdoutPipeSize()));
  const auto answer = boost::json::parse(*tools);
  EXPECT_EQ(answer.at("id"), 2);
  EXPECT_EQ(answer.at("result").at("tools").as_array().size(), 17u);

  server.CloseStdin();
  EXPECT_EQ(server.WaitForExit(10s), ExitStatus::Exited(0));
  EXPECT_THAT(server.Stderr(), IsEmpty());
}

}  // namespace
}  // namespace kmcp::testing
