/*
 * Wraps POSIX descriptors for test support. UniqueFd owns one fd. StopSignal is an eventfd that
 * stays readable once written, and WaitFd polls a descriptor together with it so that blocked
 * waits end on Raise. The socket helpers create loopback sockets with close-on-exec, and
 * ThreadGroup runs one thread per body, joining finished ones lazily.
 */
#include "tests/support/net_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <system_error>
#include <utility>

namespace kmcp::testing::detail {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Self-move is a no-op; otherwise the held fd is closed and other's is taken, leaving other at
  // -1.
  if (this != &other) Reset(other.Release());
  return *this;
}

int UniqueFd::Release() { return std::exchange(fd_, -1); }

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!fd_.valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void StopSignal::Raise() {
  // Nobody reads the counter, so the fd stays readable for every later poll.
  std::uint64_t one = 1;
  // The result is ignored; each Raise adds one to the counter, which only has to be nonzero.
  [[maybe_unused]] auto n = ::write(fd_.get(), &one, sizeof one);
}

bool StopSignal::Raised() const {
  pollfd p{fd_.get(), POLLIN, 0};
  // A zero timeout makes this a check, not a wait.
  return ::poll(&p, 1, 0) > 0;
}

WaitResult WaitFd(int fd, short events, const StopSignal& stop, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout, the default, polls with -1 and has no deadline.
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    pollfd fds[2] = {{stop.fd(), POLLIN, 0}, {fd, events, 0}};
    int wait = -1;
    if (!forever) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      // Rounded up, e.g. 0.4 ms left becomes 1, so the wait does not end just before the deadline
      // and spin.
      wait = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    // With fd < 0 only the stop fd is polled, so the call just sleeps until stop or deadline.
    int n = ::poll(fds, fd >= 0 ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any poll error other than EINTR is reported as stopped.
      return WaitResult::kStopped;
    }
    // Checked before readiness, so a raised signal wins even when fd is ready too.
    if (fds[0].revents != 0) return WaitResult::kStopped;
    if (n > 0) return WaitResult::kReady;
    if (!forever && Clock::now() >= deadline) return WaitResult::kTimeout;
  }
}

namespace {

sockaddr_in LoopbackAddress(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

void SetNoDelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

UniqueFd ListenLoopback(std::uint16_t& port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) throw std::system_error(errno, std::generic_category(), "socket");
  // Port 0 lets the kernel choose; getsockname reads the chosen port back into `port`.
  sockaddr_in addr = LoopbackAddress(0);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::system_error(errno, std::generic_category(), "listen on 127.0.0.1");
  }
  port = ntohs(addr.sin_port);
  return fd;
}

UniqueFd ConnectLoopback(std::uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return fd;
  sockaddr_in addr = LoopbackAddress(port);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return UniqueFd();
  SetNoDelay(fd.get());
  return fd;
}

UniqueFd AcceptConnection(int listenFd) {
  UniqueFd fd(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.valid()) SetNoDelay(fd.get());
  return fd;
}

void PrepareProcess() {
  static std::once_flag once;
  std::call_once(once, [] {
    std::signal(SIGPIPE, SIG_IGN);
    rlimit limit{};
    // The soft limit is raised only up to the hard limit; failures are ignored.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
      limit.rlim_cur = limit.rlim_max;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  });
}

void ThreadGroup::Spawn(std::function<void()> body) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::list<Entry> finished;
  std::lock_guard lock(mutex_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    auto next = std::next(it);
    // Finished entries are spliced out so the walk stays valid, then joined while the lock is
    // still held.
    if (it->done->load()) finished.splice(finished.end(), threads_, it);
    it = next;
  }
  for (auto& entry : finished) entry.thread.join();
  threads_.push_back(Entry{std::thread([body = std::move(body), done] {
                             body();
                             done->store(true);
                           }),
                           done});
}

// Repeats because a body may call Spawn while others are joined; it returns only when a swap finds
// the list empty.
void ThreadGroup::JoinAll() {
  for (;;) {
    std::list<Entry> all;
    {
      std::lock_guard lock(mutex_);
      all.swap(threads_);
    }
    if (all.empty()) return;
    for (auto& entry : all) entry.thread.join();
  }
}

}  // namespace kmcp::testing::detail
