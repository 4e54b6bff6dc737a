// A fake Korvanta API: an HTTPS/1.1 server on 127.0.0.1 that records every
// request byte-exactly and answers as each test tells it to, including the
// misbehaviours (slow, hanging, cut-off, dropped) a real network shows.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/http_wire.h"
#include "tests/support/net_util.h"
#include "tests/support/pki.h"

namespace kmcp::testing {

struct RecordedRequest {
  std::uint64_t connectionId = 0;  // the same for requests on one TCP/TLS connection
  std::string method;
  std::string target;      // request target exactly as sent
  std::string path;        // target before the first '?'
  std::string rawQuery;    // after the first '?', not decoded; empty without one
  bool hasQuery = false;   // a '?' was sent, even with nothing after it
  std::string version;     // "HTTP/1.1"
  HeaderList headers;      // as sent, in order
  std::string body;        // payload bytes (a chunked transfer coding is removed)
  std::chrono::steady_clock::time_point receivedAt;
  // When the client closed the connection while waiting for a hanging or
  // delayed reply.
  std::optional<std::chrono::steady_clock::time_point> clientClosedAt;

  std::optional<std::string> Header(std::string_view name) const { return FindHeader(headers, name); }
};

struct Reply {
  enum class Action {
    kRespond,          // status, headers and body
    kHang,             // never answer; wait for the client to close
    kPartialThenDrop,  // full Content-Length, first partialBytes of the body, then drop
    kDrop,             // close the connection without a response
    kEndless,          // status and chunked body repeating `body` until the client closes
  };

  Action action = Action::kRespond;
  int status = 200;
  std::string body;
  HeaderList headers;  // extra headers, e.g. Location or Retry-After
  // Sent as Content-Type when the body is not empty, unless `headers` has one.
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // before the action
  std::size_t partialBytes = 0;
  bool closeConnection = false;  // answer with "Connection: close", then close

  static Reply Status(int status, std::string body = {}, HeaderList headers = {});
  static Reply Hang();
  static Reply PartialThenDrop(int status, std::string body, std::size_t bytesSent);
  static Reply Drop();
  // A chunked body that never ends: `chunk` sent over and over.
  static Reply Endless(int status, std::string chunk);
  Reply&& After(std::chrono::milliseconds wait) && {
    delay = wait;
    return std::move(*this);
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
 public:
  // Serves `cert` (chain + key) on 127.0.0.1 at a free port.
  explicit FakeService(const CertFiles& cert);
  // Stops accepting, cuts open connections and joins every thread.
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }

  // Standing replies by exact method and path (no query). A later call for the
  // same route replaces the earlier one.
  void Answer(std::string_view method, std::string_view path, int status, std::string body,
              HeaderList headers = {});
  void Route(std::string_view method, std::string_view path, Reply reply);
  void Handle(std::string_view method, std::string_view path, Handler handler);
  // One-shot replies for a route, used in order before its standing reply.
  void Enqueue(std::string_view method, std::string_view path, Reply reply);
  // For requests no route matches; initially 404 with a JSON error body.
  void SetDefault(Reply reply);

  std::vector<RecordedRequest> Requests() const;
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const;

  // Requests whose client closed the connection while waiting for a hanging
  // or delayed reply.
  std::size_t ClientClosedCount() const;
  bool WaitForClientClosed(std::chrono::milliseconds timeout, std::size_t count = 1) const;

  std::size_t TcpConnections() const { return tcpConnections_.load(); }
  std::size_t TlsConnections() const { return tlsConnections_.load(); }
  std::size_t HandshakeFailures() const { return handshakeFailures_.load(); }

  // Forgets requests, routes and counters; the default reply goes back to 404.
  void Reset();

 private:
  struct RouteEntry {
    std::vector<Reply> queued;
    Handler standing;
  };
  using RouteKey = std::pair<std::string, std::string>;

  void AcceptLoop();
  void Serve(detail::UniqueFd fd, std::uint64_t connectionId);
  Reply Choose(const RecordedRequest& request);
  void Record(RecordedRequest request);
  void MarkClientClosed(std::uint64_t connectionId);

  std::uint16_t port_ = 0;
  std::shared_ptr<void> ctx_;  // SSL_CTX
  detail::StopSignal stop_;
  detail::UniqueFd listener_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  std::map<RouteKey, RouteEntry> routes_;
  Reply default_;
  std::size_t clientClosed_ = 0;
  std::map<std::uint64_t, int> openFds_;  // by connection id, to cut them at shutdown

  std::atomic<std::uint64_t> nextConnectionId_{1};
  std::atomic<std::size_t> tcpConnections_{0};
  std::atomic<std::size_t> tlsConnections_{0};
  std::atomic<std::size_t> handshakeFailures_{0};

  detail::ThreadGroup connections_;
  std::thread acceptor_;
};

}  // namespace kmcp::testing
