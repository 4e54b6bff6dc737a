// Runs a program as a child with pipes on stdin, stdout and stderr, the way an
// MCP client runs a stdio server. Output is drained on background threads, so
// a chatty child never blocks on a full pipe.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kmcp::testing {

// Changes to the inherited environment: a value sets the variable, nullopt
// removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>, std::less<>>;

struct ExitStatus {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal number when signaled

  static ExitStatus Exited(int code) { return {false, code}; }
  static ExitStatus Signaled(int signal) { return {true, signal}; }
  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

std::ostream& operator<<(std::ostream& out, const ExitStatus& status);

class ServerProcess {
 public:
  // Starts `executable` (a path, not searched in PATH) with `args` after
  // argv[0] and the current environment changed by `env`. Throws
  // std::system_error when it cannot be started.
  ServerProcess(const std::filesystem::path& executable, const std::vector<std::string>& args = {},
                const EnvChanges& env = {});
  // Kills the child (SIGKILL) if it still runs and joins the reader threads.
  ~ServerProcess();
  ServerProcess(ServerProcess&&) noexcept;
  ServerProcess& operator=(ServerProcess&&) noexcept;

  pid_t pid() const;

  // Writes exactly `bytes` to the child's stdin; false once stdin is closed or
  // the child stopped reading it.
  bool Write(std::string_view bytes);
  void CloseStdin();

  // The next stdout line without its '\n'; nullopt on timeout, or at end of
  // output (a last line without '\n' stays for ReadAllStdout).
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // Everything not yet read from stdout, once stdout ends or the timeout passes.
  std::string ReadAllStdout(std::chrono::milliseconds timeout);

  // Everything written to stderr so far.
  std::string Stderr() const;
  bool WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const;

  // nullopt if the child is still running after the timeout. Once it
  // returns a status, Stderr() holds all the child wrote (unless a grandchild
  // holds the pipe open past the timeout).
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);
  // Sends `signal` unless the child has already been reaped.
  bool Kill(int signal = SIGKILL);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kmcp::testing
