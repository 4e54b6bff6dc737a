/*
 * Spawns a child with posix_spawn, wiring three O_CLOEXEC pipes to its stdin, stdout and stderr.
 * The Impl, which sits at a fixed heap address, is shared with three threads. Two of them drain
 * stdout and stderr into buffers, and the waiter reaps the child into exit. All three publish
 * under Impl::mutex and notify changed. The public read and wait methods block on that condition
 * variable with a predicate and a timeout. Stdin has its own mutex, so a Write blocked on a full
 * pipe never holds up readers, waits or Kill.
 */
#include "tests/support/server_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "tests/support/net_util.h"

// The process's current environment, copied entry by entry in BuildEnvironment.
extern char** environ;

namespace kmcp::testing {

using detail::UniqueFd;

// Prints, for example, "exit code 3" or "killed by signal 15".
std::ostream& operator<<(std::ostream& out, const ExitStatus& status) {
  return out << (status.signaled ? "killed by signal " : "exit code ") << status.code;
}

namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe MakePipe() {
  int fds[2];
  // O_CLOEXEC keeps the parent's pipe ends out of the child. Only the three descriptors dup2'd
  // onto 0, 1 and 2 survive the exec, because dup2 leaves close-on-exec clear on the new
  // descriptor.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Drops every inherited entry whose name is a key in changes, then appends the keys that have a
// value. For example, environ A=1, B=2, C=3 with changes {A: nullopt, B: "x"} gives C=3, B=x. An
// entry with no '=' is matched by its whole text.
std::vector<std::string> BuildEnvironment(const EnvChanges& changes) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    if (!changes.contains(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(name + "=" + *value);
  }
  return entries;
}

// The pointers point into strings, so strings must stay alive and unmodified until posix_spawn
// returns. The trailing nullptr ends the argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

struct ServerProcess::Impl {
  pid_t pid = -1;
  std::mutex stdinMutex;
  UniqueFd stdinFd;
  detail::StopSignal stop;

  // Guards out, err, both ended flags and exit. It is mutable so the const Stderr and
  // WaitForStderr can lock it.
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::string out;
  bool outEnded = false;
  std::string err;
  bool errEnded = false;
  std::optional<ExitStatus> exit;

  std::thread outReader;
  std::thread errReader;
  std::thread waiter;

  // Appends until end of file, a read error, or WaitFd reporting anything but ready. ended is set
  // on every way out, so a predicate waiting for it cannot hang past a stop.
  void Drain(UniqueFd fd, std::string& buffer, bool& ended) {
    char chunk[65536];
    while (detail::WaitFd(fd.get(), POLLIN, stop) == detail::WaitResult::kReady) {
      ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lock(mutex);
      buffer.append(chunk, static_cast<std::size_t>(n));
      changed.notify_all();
    }
    std::lock_guard lock(mutex);
    ended = true;
    changed.notify_all();
  }

  void Wait() {
    // Wait without reaping first: while the zombie exists its pid cannot be
    // reused, so Kill under the mutex never signals a stranger.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    std::lock_guard lock(mutex);
    int status = 0;
    // Reaping and setting exit happen under the same mutex Kill takes, so once exit is set Kill
    // never signals the pid again. A failed waitpid is reported as exit code -1.
    if (::waitpid(pid, &status, 0) == pid) {
      exit = WIFSIGNALED(status) ? ExitStatus::Signaled(WTERMSIG(status))
                                 : ExitStatus::Exited(WEXITSTATUS(status));
    } else {
      exit = ExitStatus::Exited(-1);
    }
    changed.notify_all();
  }

  // Stdin is closed first so a child reading it sees end of input. SIGKILL is sent only if the
  // child has not been reaped. The readers are joined only after stop is raised.
  ~Impl() {
    {
      std::lock_guard lock(stdinMutex);
      stdinFd.Reset();
    }
    // The waiter is not joinable when posix_spawn threw in the constructor.
    if (!waiter.joinable()) return;  // the child never started
    {
      std::lock_guard lock(mutex);
      if (!exit) ::kill(pid, SIGKILL);
    }
    waiter.join();
    // A grandchild may still hold the pipes open; do not wait for it.
    stop.Raise();
    outReader.join();
    errReader.join();
  }
};

ServerProcess::ServerProcess(const std::filesystem::path& executable, const std::vector<std::string>& args,
                             const EnvChanges& env)
    : impl_(std::make_unique<Impl>()) {
  detail::PrepareProcess();
  Pipe in = MakePipe(), out = MakePipe(), err = MakePipe();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.read.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.write.get(), STDERR_FILENO);

  // The test process ignores SIGPIPE; the child must get the default back, as
  // it would when started by a real client.
  posix_spawnattr_t attr;
  // setsigdefault puts SIGPIPE back to its default action in the child, and the empty mask leaves
  // the child with no blocked signals.
  posix_spawnattr_init(&attr);
  sigset_t defaults, mask;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&mask);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &mask);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // argv[0] is the executable path as given.
  std::vector<std::string> argvStrings{executable.string()};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<std::string> envStrings = BuildEnvironment(env);
  std::vector<char*> argv = Pointers(argvStrings), envp = Pointers(envStrings);

  // posix_spawn returns an error number rather than setting errno, so rc is passed to system_error
  // directly.
  int rc = posix_spawn(&impl_->pid, executable.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // When this throws, impl_ is destroyed with no threads started, and the pipes in in, out and err
  // go out of scope.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "cannot start " + executable.string());

  Impl* impl = impl_.get();
  impl->stdinFd = std::move(in.write);
  // The lambdas capture the raw Impl pointer. It stays valid across moves of ServerProcess because
  // only the unique_ptr moves, not the Impl.
  impl->waiter = std::thread([impl] { impl->Wait(); });
  impl->outReader = std::thread([impl, fd = out.read.Release()] {
    impl->Drain(UniqueFd(fd), impl->out, impl->outEnded);
  });
  impl->errReader = std::thread([impl, fd = err.read.Release()] {
    impl->Drain(UniqueFd(fd), impl->err, impl->errEnded);
  });
}

ServerProcess::~ServerProcess() = default;
ServerProcess::ServerProcess(ServerProcess&&) noexcept = default;
ServerProcess& ServerProcess::operator=(ServerProcess&&) noexcept = default;

pid_t ServerProcess::pid() const { return impl_->pid; }

// Holding stdinMutex across the whole loop keeps concurrent Writes from interleaving. Partial
// writes are resumed, and a failed write, such as one made after the child closed its end, returns
// false.
bool ServerProcess::Write(std::string_view bytes) {
  std::lock_guard lock(impl_->stdinMutex);
  while (!bytes.empty()) {
    if (!impl_->stdinFd.valid()) return false;
    ssize_t n = ::write(impl_->stdinFd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void ServerProcess::CloseStdin() {
  std::lock_guard lock(impl_->stdinMutex);
  impl_->stdinFd.Reset();
}

std::optional<std::string> ServerProcess::ReadLine(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Only appends happen while waiting: search each part once, so that a line
  // of megabytes arriving in pipe-sized pieces costs no more than one scan.
  std::size_t end = std::string::npos, scanned = 0;
  impl_->changed.wait_for(lock, timeout, [&] {
    end = impl_->out.find('\n', scanned);
    scanned = impl_->out.size();
    return end != std::string::npos || impl_->outEnded;
  });
  // A timeout and end of output without a '\n' both land here. The unterminated tail stays in out,
  // so for "ab\ncd" this returns "ab" and leaves "cd".
  if (end == std::string::npos) return std::nullopt;
  std::string line = impl_->out.substr(0, end);
  impl_->out.erase(0, end + 1);
  return line;
}

std::string ServerProcess::ReadAllStdout(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait_for(lock, timeout, [&] { return impl_->outEnded; });
  // Returns and clears the buffer whether stdout ended or the timeout passed.
  return std::exchange(impl_->out, {});
}

std::string ServerProcess::Stderr() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->err;
}

bool ServerProcess::WaitForStderr(std::string_view text, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  // Searches the whole of err on every wake-up and consumes nothing, so Stderr() still returns the
  // matched text afterwards.
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->err.find(text) != std::string::npos; });
}

std::optional<ExitStatus> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Also wait for the output pipes to drain, so that Stderr() is complete
  // afterwards (unless a grandchild keeps them open past the timeout).
  impl_->changed.wait_for(lock, timeout,
                          [&] { return impl_->exit.has_value() && impl_->outEnded && impl_->errEnded; });
  return impl_->exit;
}

// Returns false once the child is reaped, and also when kill itself fails.
bool ServerProcess::Kill(int signal) {
  std::lock_guard lock(impl_->mutex);
  return !impl_->exit && ::kill(impl_->pid, signal) == 0;
}

}  // namespace kmcp::testing
