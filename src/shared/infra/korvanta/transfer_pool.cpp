#include "shared/infra/korvanta/transfer_pool.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "shared/infra/korvanta/curl_library.h"

namespace kmcp::korvanta::detail {
namespace {

// Idle connections the pool keeps open: as many as tool calls may run at
// once (the server runs at most 64), so that a second burst against an
// HTTP/1.1 service finds a connection for every call.
constexpr long kMaxIdleConnections = 64;

// libcurl, once Acquire() has opened it.
const curl::Library& Curl() { return **curl::Open(); }

std::string EnvOrEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// The port of a socket's local or peer address; -1 when it has none.
int PortOf(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((peer ? ::getpeername(socket, raw, &length) : ::getsockname(socket, raw, &length)) != 0) return -1;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
  return -1;
}

}  // namespace

// A socket curl wants watched. The descriptor is only borrowed: it is
// released, never closed, here; curl closes its sockets itself.
struct TransferPool::Watch {
  Watch(asio::io_context& io, curl_socket_t socket) : descriptor(io), socket(socket) {}
  ~Watch() {
    if (descriptor.is_open()) descriptor.release();
  }

  asio::posix::stream_descriptor descriptor;
  curl_socket_t socket;
  int wanted = 0;        // CURL_POLL_IN, CURL_POLL_OUT or both
  bool reading = false;  // an event for reading is on its way
  bool writing = false;
  bool gone = false;  // forgotten: events still on their way are dropped
};

TransferPool::TransferPool(asio::io_context& io) : io_(io), timer_(io) {}

TransferPool::~TransferPool() {
  if (multi_ != nullptr) Curl().multi_cleanup(multi_);  // closes the connections it keeps
  for (CURL* easy : idle_) Curl().easy_cleanup(easy);
  for (auto& [socket, watch] : watches_) watch->gone = true;
}

Expected<CURL*> TransferPool::Acquire() {
  if (multi_ == nullptr) {
    multi_ = Curl().multi_init();
    if (multi_ == nullptr) return Unexpected(Error("cannot create the connection pool"));
    Curl().multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    Curl().multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxIdleConnections);
    Curl().multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &TransferPool::OnSocket);
    Curl().multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    Curl().multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &TransferPool::OnTimer);
    Curl().multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    // The OpenSSL convention, which libcurl does not follow by itself.
    caFile_ = EnvOrEmpty("SSL_CERT_FILE");
    caDir_ = EnvOrEmpty("SSL_CERT_DIR");
  }
  if (!idle_.empty()) {
    CURL* easy = idle_.back();
    idle_.pop_back();
    return easy;
  }
  CURL* easy = Curl().easy_init();
  if (easy == nullptr) return Unexpected(Error("cannot create a request handle"));
  return easy;
}

void TransferPool::Release(CURL* easy) {
  Curl().easy_reset(easy);
  idle_.push_back(easy);
}

asio::awaitable<void> TransferPool::Perform(Transfer& transfer) {
  if (transfer.done) co_return;  // cancelled before it started
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, &transfer](auto handler) {
        // Not `onDone = ...`: Boost 1.81's move assignment of an
        // any_completion_handler wraps the handler in itself without end.
        asio::any_completion_handler<void()>(std::move(handler)).swap(transfer.onDone);
        Curl().easy_setopt(transfer.easy, CURLOPT_PRIVATE, &transfer);
        if (Curl().multi_add_handle(multi_, transfer.easy) != CURLM_OK) {
          Complete(transfer, CURLE_FAILED_INIT, false);
        }
      },
      asio::use_awaitable);
}

void TransferPool::Cancel(Transfer& transfer) {
  if (transfer.done) return;
  if (!transfer.onDone) {  // not started: Perform returns at once
    transfer.done = true;
    transfer.cancelled = true;
    return;
  }
  Curl().multi_remove_handle(multi_, transfer.easy);
  Complete(transfer, CURLE_ABORTED_BY_CALLBACK, true);
}

void TransferPool::Complete(Transfer& transfer, CURLcode result, bool cancelled) {
  long status = 0;
  Curl().easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.result = result;
  transfer.cancelled = cancelled;
  transfer.status = status;
  transfer.done = true;
  // Resumed from the loop, not from inside curl or the caller's stop.
  asio::post(io_, std::move(transfer.onDone));
}

// curl's state moves on: an event on a socket, or its timeout (no socket).
void TransferPool::Act(curl_socket_t socket, int events) {
  int running = 0;
  Curl().multi_socket_action(multi_, socket, events, &running);
  int queued = 0;
  while (CURLMsg* message = Curl().multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    CURL* easy = message->easy_handle;
    const CURLcode result = message->data.result;
    Transfer* transfer = nullptr;
    Curl().easy_getinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&transfer));
    Curl().multi_remove_handle(multi_, easy);
    if (transfer == nullptr) continue;
    if (result == CURLE_OPERATION_TIMEDOUT) RetireConnection(easy);
    Complete(*transfer, result, false);
  }
}

int TransferPool::OnSocket(CURL*, curl_socket_t socket, int what, void* user, void*) {
  auto& pool = *static_cast<TransferPool*>(user);
  if (what == CURL_POLL_REMOVE) {
    const auto it = pool.watches_.find(socket);
    if (it == pool.watches_.end()) return 0;
    it->second->wanted = 0;
    // A socket that curl did not open through OnOpenSocket (a resolver's
    // pipe) is closed without a word to us: forget it now.
    if (std::find(pool.opened_.begin(), pool.opened_.end(), socket) == pool.opened_.end()) pool.Forget(socket);
    return 0;
  }
  auto& watch = pool.watches_[socket];
  if (!watch) {
    watch = std::make_shared<Watch>(pool.io_, socket);
    boost::system::error_code failed;
    watch->descriptor.assign(socket, failed);
    if (failed) {
      pool.watches_.erase(socket);
      return -1;
    }
  }
  watch->wanted = what;
  pool.Arm(watch);
  return 0;
}

// Asio waits edge-triggered: readiness that came before a wait is armed
// would never be reported, and curl may leave bytes unread. So the kernel is
// asked first, and an event already there is handed over at once.
void TransferPool::Arm(const std::shared_ptr<Watch>& watch) {
  const bool read = (watch->wanted & CURL_POLL_IN) != 0 && !watch->reading;
  const bool write = (watch->wanted & CURL_POLL_OUT) != 0 && !watch->writing;
  if (!read && !write) return;
  pollfd ready{watch->socket, static_cast<short>((read ? POLLIN : 0) | (write ? POLLOUT : 0)), 0};
  if (::poll(&ready, 1, 0) > 0 && ready.revents != 0) {
    int events = 0;
    if ((ready.revents & POLLIN) != 0) events |= CURL_CSELECT_IN;
    if ((ready.revents & POLLOUT) != 0) events |= CURL_CSELECT_OUT;
    if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) events |= CURL_CSELECT_ERR;
    watch->reading = watch->reading || read;
    watch->writing = watch->writing || write;
    asio::post(io_, [this, watch, read, write, events] {
      if (read) watch->reading = false;
      if (write) watch->writing = false;
      if (watch->gone) return;
      Act(watch->socket, events);
      if (!watch->gone) Arm(watch);
    });
    return;
  }
  const auto wait = [this, &watch](asio::posix::descriptor_base::wait_type type, bool& pending, int event) {
    pending = true;
    watch->descriptor.async_wait(type, [this, watch, &pending, event](boost::system::error_code failed) {
      pending = false;
      if (watch->gone) return;
      if (!failed) Act(watch->socket, event);
      if (!watch->gone) Arm(watch);
    });
  };
  if (read) wait(asio::posix::descriptor_base::wait_read, watch->reading, CURL_CSELECT_IN);
  if (write) wait(asio::posix::descriptor_base::wait_write, watch->writing, CURL_CSELECT_OUT);
}

int TransferPool::OnTimer(CURLM*, long timeoutMs, void* user) {
  auto& pool = *static_cast<TransferPool*>(user);
  if (timeoutMs < 0) {
    pool.timer_.cancel();
    return 0;
  }
  pool.timer_.expires_after(std::chrono::milliseconds(timeoutMs));
  pool.timer_.async_wait([&pool](boost::system::error_code failed) {
    if (!failed) pool.Act(CURL_SOCKET_TIMEOUT, 0);
  });
  return 0;
}

void TransferPool::Forget(curl_socket_t socket) {
  const auto it = watches_.find(socket);
  if (it == watches_.end()) return;
  it->second->gone = true;
  if (it->second->descriptor.is_open()) it->second->descriptor.release();
  watches_.erase(it);
}

// Every socket curl opens is listed; curl closes most through OnCloseSocket,
// but one that never became a connection's directly, so the list may hold a
// number since reused. RetireConnection therefore matches both ends.
curl_socket_t TransferPool::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  const curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  auto& opened = static_cast<TransferPool*>(user)->opened_;
  if (socket != CURL_SOCKET_BAD && std::find(opened.begin(), opened.end(), socket) == opened.end()) {
    opened.push_back(socket);
  }
  return socket;
}

int TransferPool::OnCloseSocket(void* user, curl_socket_t socket) {
  auto& pool = *static_cast<TransferPool*>(user);
  pool.Forget(socket);
  std::erase(pool.opened_, socket);
  return ::close(socket);
}

// A transfer that ran out of time leaves its connection unusable. curl closes
// an HTTP/1.1 connection then, but keeps an HTTP/2 one (it only resets the
// stream), checks a connection for life only by whether the peer closed it,
// and would hand the next call the same silent connection, for ever. Shutting
// the socket down makes curl see it closed: the next call connects afresh,
// and the streams still on it fail at once rather than at their own limit.
void TransferPool::RetireConnection(CURL* easy) {
  long localPort = 0;
  long peerPort = 0;
  if (Curl().easy_getinfo(easy, CURLINFO_LOCAL_PORT, &localPort) != CURLE_OK ||
      Curl().easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &peerPort) != CURLE_OK || localPort <= 0) {
    return;
  }
  for (const curl_socket_t socket : opened_) {
    if (PortOf(socket, false) == localPort && PortOf(socket, true) == peerPort) ::shutdown(socket, SHUT_RDWR);
  }
}

}  // namespace kmcp::korvanta::detail
