// Small POSIX helpers shared by the fake service, the proxy and the process
// driver. Internal to tests/support.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace kmcp::testing::detail {

// A file descriptor closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A one-way latch every blocking wait also polls on, so that stopping a
// component wakes all its threads at once instead of waiting for timeouts.
class StopSignal {
 public:
  StopSignal();
  void Raise();
  bool Raised() const;
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};

enum class WaitResult { kReady, kStopped, kTimeout };

// Waits until `fd` has `events` (POLLIN/POLLOUT; hang-up and errors count as
// ready), the stop signal is raised, or the timeout passes. fd < 0 just sleeps.
WaitResult WaitFd(int fd, short events, const StopSignal& stop,
                  std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

// A listening TCP socket on 127.0.0.1 with a port chosen by the kernel.
UniqueFd ListenLoopback(std::uint16_t& port);

// A connected TCP socket to 127.0.0.1:port, or an invalid fd.
UniqueFd ConnectLoopback(std::uint16_t port);

// Accepts one connection (close-on-exec, TCP_NODELAY), or an invalid fd.
UniqueFd AcceptConnection(int listenFd);

// Ignores SIGPIPE in this process (a peer that goes away must not kill the
// test) and raises the open-file limit so that load tests with a thousand
// tunnels fit. Idempotent.
void PrepareProcess();

// One thread per connection. Finished threads are joined on the next Spawn so
// a long load test does not pile them up; JoinAll waits for the rest.
class ThreadGroup {
 public:
  ThreadGroup() = default;
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() { JoinAll(); }

  void Spawn(std::function<void()> body);
  void JoinAll();

 private:
  struct Entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex mutex_;
  std::list<Entry> threads_;
};

}  // namespace kmcp::testing::detail
