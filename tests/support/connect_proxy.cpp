/*
 * Runs an HTTP CONNECT proxy on loopback for tests. An accept thread starts one tunnel task per
 * connection. Serve reads the request head, records the target, and picks a local port from
 * routes_ or the default; it then either holds the connection silent or connects upstream, answers
 * 200, and hands the socket pair to Pump, which moves bytes both ways until each direction has
 * ended. routes_, targets_, defaultPort_, toHold_ and heldClosed_ are shared under mutex_, and
 * changed_ is notified on every recorded target and every held close so the Wait methods can block
 * on them. stop_ wakes every wait; the destructor raises it before joining.
 */
#include "tests/support/connect_proxy.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <string_view>

namespace kmcp::testing {
namespace {

// The cap on each direction's buffer. At the cap, reads stop until the other socket drains it.
constexpr std::size_t kMaxBuffered = 256 * 1024;

// Loops over partial sends. MSG_NOSIGNAL makes a closed peer return an error instead of raising
// SIGPIPE.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// EINTR is treated like a would-block: retry on the next poll round.
bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

// One direction of a tunnel: bytes read from `from` wait in `buffer` until
// `to` takes them; end of input is passed on as a half-close.
struct Direction {
  int from;
  int to;
  std::string buffer;
  bool eof = false;
  bool closedOnward = false;

  bool WantsRead() const { return !eof && buffer.size() < kMaxBuffered; }
  bool Done() const { return eof && buffer.empty(); }

  // False on a hard error, which ends the whole tunnel.
  bool Read() {
    // Reads up to 64 KiB at once, and WantsRead checks the cap only before reading, so a buffer at
    // 250 KiB can grow to 314 KiB.
    char chunk[65536];
    ssize_t n = ::recv(from, chunk, sizeof chunk, 0);
    if (n > 0) buffer.append(chunk, static_cast<std::size_t>(n));
    if (n == 0) eof = true;
    // True for data, end of input (n == 0) or a would-block; false only for other errors.
    return n >= 0 || WouldBlock();
  }
  bool Write() {
    ssize_t n = ::send(to, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    // Only the sent prefix is removed, so after a partial write the rest stays queued in order.
    if (n > 0) buffer.erase(0, static_cast<std::size_t>(n));
    return n >= 0 || WouldBlock();
  }
  // Once input has ended and all of it has been forwarded, shuts down the destination's write
  // side, once only. The far end sees end of input while the other direction keeps flowing.
  void PassOnEof() {
    if (Done() && !closedOnward) {
      ::shutdown(to, SHUT_WR);
      closedOnward = true;
    }
  }
};

}  // namespace

ConnectProxy::ConnectProxy(std::uint16_t defaultPort) : defaultPort_(defaultPort) {
  detail::PrepareProcess();
  // The listener exists before the accept thread starts using it.
  listener_ = detail::ListenLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

ConnectProxy::~ConnectProxy() {
  // Stop is raised first so the accept loop and every tunnel leave their waits; only then can the
  // joins finish.
  stop_.Raise();
  acceptor_.join();
  tunnels_.JoinAll();
}

std::string ConnectProxy::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ConnectProxy::Route(const std::string& hostPort, std::uint16_t localPort) {
  std::lock_guard lock(mutex_);
  // Replaces any earlier route for the same key; keys are compared exactly against CONNECT
  // targets.
  routes_[hostPort] = localPort;
}

void ConnectProxy::SetDefaultPort(std::uint16_t localPort) {
  std::lock_guard lock(mutex_);
  // Applies to targets with no route. A port of 0 makes Serve answer 502 without connecting.
  defaultPort_ = localPort;
}

std::vector<std::string> ConnectProxy::ConnectTargets() const {
  std::lock_guard lock(mutex_);
  return targets_;
}

bool ConnectProxy::WaitForConnects(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // Returns false if the count is still short when the timeout ends. Reset clears targets_, so
  // counts start again from zero.
  return changed_.wait_for(lock, timeout, [&] { return targets_.size() >= count; });
}

void ConnectProxy::HoldConnects(std::size_t count) {
  std::lock_guard lock(mutex_);
  // The next `count` CONNECTs are held; Serve uses one up per held connection.
  toHold_ = count;
}

std::size_t ConnectProxy::HeldClosedByClient() const {
  std::lock_guard lock(mutex_);
  // Reset does not clear this count.
  return heldClosed_;
}

bool ConnectProxy::WaitForHeldClosed(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return heldClosed_ >= count; });
}

void ConnectProxy::Reset() {
  std::lock_guard lock(mutex_);
  targets_.clear();
}

void ConnectProxy::AcceptLoop() {
  // Runs until stop is raised or the wait fails.
  while (detail::WaitFd(listener_.get(), POLLIN, stop_) == detail::WaitResult::kReady) {
    detail::UniqueFd fd = detail::AcceptConnection(listener_.get());
    if (!fd.valid()) {
      // A failed accept waits 5 ms, or less if stop is raised, so the loop does not spin.
      detail::WaitFd(-1, 0, stop_, std::chrono::milliseconds(5));
      continue;
    }
    tunnels_.Spawn([this, fd = std::make_shared<detail::UniqueFd>(std::move(fd))] { Serve(std::move(*fd)); });
  }
}

void ConnectProxy::Serve(detail::UniqueFd client) {
  std::string head;
  std::size_t end;
  // Reads until the blank line that ends the head. A head over 16384 bytes, or 10 s with no data,
  // drops the connection without a reply.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > 16384 ||
        detail::WaitFd(client.get(), POLLIN, stop_, std::chrono::seconds(10)) != detail::WaitResult::kReady) {
      return;
    }
    char chunk[4096];
    ssize_t n = ::recv(client.get(), chunk, sizeof chunk, 0);
    if (n <= 0) return;
    head.append(chunk, static_cast<std::size_t>(n));
  }
  // "CONNECT host:port HTTP/1.1"
  std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  auto sp1 = line.find(' ');
  // If there is no first space, searching from npos also gives npos, so the request falls through
  // to 405, as does any request line other than CONNECT (for example "GET / HTTP/1.1").
  auto sp2 = line.find(' ', sp1 == std::string_view::npos ? sp1 : sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos || line.substr(0, sp1) != "CONNECT") {
    SendAll(client.get(), "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The text between the two spaces: "CONNECT host:443 HTTP/1.1" gives "host:443".
  const std::string target(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::uint16_t localPort;
  bool hold = false;
  {
    std::lock_guard lock(mutex_);
    // Every CONNECT is recorded, including held ones and ones that end with 502.
    targets_.push_back(target);
    auto it = routes_.find(target);
    localPort = it != routes_.end() ? it->second : defaultPort_;
    if (toHold_ > 0) {
      --toHold_;
      hold = true;
    }
    changed_.notify_all();
  }
  // A held connection gets no reply. It counts in heldClosed_ only once the client closes or
  // errors; if stop is raised first, it returns without counting.
  if (hold) {
    // Silence until the client closes its end (or the proxy stops).
    for (;;) {
      if (detail::WaitFd(client.get(), POLLIN, stop_) != detail::WaitResult::kReady) return;
      char chunk[4096];
      if (::recv(client.get(), chunk, sizeof chunk, 0) <= 0) break;
    }
    std::lock_guard lock(mutex_);
    ++heldClosed_;
    changed_.notify_all();
    return;
  }
  detail::UniqueFd upstream = localPort != 0 ? detail::ConnectLoopback(localPort) : detail::UniqueFd();
  if (!upstream.valid()) {
    SendAll(client.get(), "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  // The success reply is sent only after upstream has connected, so the client never sees 200 for
  // a tunnel that could not open.
  if (!SendAll(client.get(), "HTTP/1.1 200 Connection established\r\n\r\n")) return;
  ++openTunnels_;
  // Bytes that arrived after the head in the same reads go upstream first.
  Pump(client.get(), upstream.get(), head.substr(end + 4));
  --openTunnels_;
}

void ConnectProxy::Pump(int client, int upstream, std::string pending) {
  SetNonBlocking(client);
  SetNonBlocking(upstream);
  Direction up{client, upstream, std::move(pending)};
  Direction down{upstream, client, {}};
  // Continues until both directions have ended and drained.
  while (!(up.Done() && down.Done())) {
    // Slot 0 watches the stop descriptor so a raised stop wakes the wait.
    pollfd fds[3] = {{stop_.fd(), POLLIN, 0}, {client, 0, 0}, {upstream, 0, 0}};
    if (up.WantsRead()) fds[1].events |= POLLIN;
    // The client is watched for writability only while downstream data waits to be sent; the same
    // holds for upstream below.
    if (!down.buffer.empty()) fds[1].events |= POLLOUT;
    if (down.WantsRead()) fds[2].events |= POLLIN;
    if (!up.buffer.empty()) fds[2].events |= POLLOUT;
    // A socket with nothing to wait for is left out, or its hang-up would spin.
    for (auto& p : fds) {
      // poll ignores a descriptor of -1.
      if (p.events == 0) p.fd = -1;
    }
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the stop descriptor, or an error or invalid-descriptor event on either socket,
    // ends the tunnel.
    if (fds[0].revents != 0 || ((fds[1].revents | fds[2].revents) & (POLLERR | POLLNVAL)) != 0) return;
    // A hang-up counts as readable, so recv returns 0 and the direction is marked as ended.
    const short readable = POLLIN | POLLHUP;
    if ((fds[1].revents & readable) && up.WantsRead() && !up.Read()) return;
    if ((fds[2].revents & readable) && down.WantsRead() && !down.Read()) return;
    // Writes come after reads, so data read in this round is forwarded in the same round.
    if ((fds[2].revents & POLLOUT) && !up.buffer.empty() && !up.Write()) return;
    if ((fds[1].revents & POLLOUT) && !down.buffer.empty() && !down.Write()) return;
    // Each direction half-closes its destination as soon as its own input has ended and its buffer
    // is empty.
    up.PassOnEof();
    down.PassOnEof();
  }
}

}  // namespace kmcp::testing
