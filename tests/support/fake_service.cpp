/*
 * Runs the fake HTTPS service. One acceptor thread takes loopback connections and gives each its
 * own thread. That thread does the TLS handshake, then reads, records and answers requests in a
 * loop until the connection ends. For each request, Choose picks the route's next queued reply,
 * else its standing handler, else the default; Serve then carries out the reply's action. Routes,
 * recorded requests, the close count and the open-descriptor table share one mutex, and changed_
 * wakes waiters whenever a request is recorded or a client closes. The destructor raises the stop
 * signal, joins the acceptor, shuts down every open socket, then joins the connection threads.
 */
#include "tests/support/fake_service.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "tests/support/tls_stream.h"

namespace kmcp::testing {
namespace {

using detail::TlsStream;

// The limit passed to ReadUntil for a request head and for each trailer line of a chunked body.
constexpr std::size_t kMaxHead = 64 * 1024;

Reply NoRoute() { return Reply::Status(404, R"({"error":"no route in the fake service"})"); }

std::shared_ptr<void> MakeContext(const CertFiles& cert) {
  SSL_CTX* raw = SSL_CTX_new(TLS_server_method());
  // ctx owns the context from here on, so the throw below still frees it.
  std::shared_ptr<void> ctx(raw, [](void* p) { SSL_CTX_free(static_cast<SSL_CTX*>(p)); });
  if (raw == nullptr || SSL_CTX_use_certificate_chain_file(raw, cert.cert.c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(raw, cert.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(raw) != 1) {
    char detail[256] = "";
    ERR_error_string_n(ERR_get_error(), detail, sizeof detail);
    throw std::runtime_error(std::string("fake service: cannot load certificate: ") + detail);
  }
  // Clients offering only TLS versions older than 1.2 fail the handshake and are counted as
  // handshake failures.
  SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
  return ctx;
}

// Fails only when no digit is read. Trailing text is ignored, so "12abc" in base 10 gives 12, and
// "1e" in base 16 gives 30.
std::optional<std::size_t> ParseSize(std::string_view text, int base) {
  std::size_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// A chunked payload with the framing removed; trailers are read and dropped.
std::optional<std::string> ReadChunked(TlsStream& tls) {
  std::string body;
  for (;;) {
    auto line = tls.ReadUntil("\r\n", 1024);
    if (!line) return std::nullopt;
    // Any chunk extension after ';' is dropped. For example, "1e;x=1" reads 0x1e = 30 bytes of
    // data, followed by a line that must be empty.
    auto size = ParseSize(std::string_view(*line).substr(0, line->find(';')), 16);
    if (!size) return std::nullopt;
    // A zero-size chunk ends the data; only the trailer section follows.
    if (*size == 0) break;
    auto data = tls.ReadExact(*size);
    auto end = tls.ReadUntil("\r\n", 2);
    if (!data || !end || !end->empty()) return std::nullopt;
    body += *data;
  }
  for (;;) {
    auto trailer = tls.ReadUntil("\r\n", kMaxHead);
    if (!trailer) return std::nullopt;
    // An empty line ends the trailers, and every trailer read before it is discarded.
    if (trailer->empty()) return body;
  }
}

bool ClientWantsClose(const RecordedRequest& request) {
  auto connection = request.Header("Connection");
  if (connection && EqualsIgnoreCase(*connection, "close")) return true;
  // "Connection: close" always wins. HTTP/1.0 closes unless the client sent keep-alive, while
  // HTTP/1.1 with no header stays open.
  return request.version == "HTTP/1.0" && !(connection && EqualsIgnoreCase(*connection, "keep-alive"));
}

std::string FormatResponse(const RecordedRequest& request, const Reply& reply, bool close) {
  HeaderList headers;
  if (!reply.body.empty() && !reply.contentType.empty() && !FindHeader(reply.headers, "Content-Type")) {
    headers.emplace_back("Content-Type", reply.contentType);
  }
  headers.insert(headers.end(), reply.headers.begin(), reply.headers.end());
  // 1xx, 204 and 304 replies get neither a Content-Length nor a body. A HEAD request gets the full
  // head, including the computed length, but no body.
  const bool bodyless = reply.status / 100 == 1 || reply.status == 204 || reply.status == 304;
  if (!bodyless && !FindHeader(headers, "Content-Length") && !FindHeader(headers, "Transfer-Encoding")) {
    // The length is added only if the reply set neither its own length nor a transfer coding. For
    // example, a "late" body gives Content-Length: 4.
    headers.emplace_back("Content-Length", std::to_string(reply.body.size()));
  }
  if (close) headers.emplace_back("Connection", "close");
  std::string out = detail::FormatResponseHead(reply.status, headers);
  if (bodyless || request.method == "HEAD") return out;
  if (reply.action == Reply::Action::kPartialThenDrop) {
    // The head still announces the full body length. With a 16-byte body and partialBytes 5, the
    // client gets 5 bytes, then the connection closes, leaving its body short.
    return out + reply.body.substr(0, reply.partialBytes);
  }
  return out + reply.body;
}

// Reads one request; nullopt when the connection ends or is unusable.
std::optional<RecordedRequest> ReadRequest(TlsStream& tls, std::uint64_t connectionId) {
  auto head = tls.ReadUntil("\r\n\r\n", kMaxHead);
  if (!head) return std::nullopt;
  auto parsed = detail::ParseRequestHead(*head);
  if (!parsed) {
    // A head that cannot be parsed gets a 400 with Connection: close, and the connection ends.
    tls.Write("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return std::nullopt;
  }
  RecordedRequest request;
  request.connectionId = connectionId;
  request.receivedAt = std::chrono::steady_clock::now();
  request.method = std::move(parsed->method);
  request.target = std::move(parsed->target);
  request.version = std::move(parsed->version);
  request.headers = std::move(parsed->headers);
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  // A target like "/x?" sets hasQuery while rawQuery stays empty, so a bare '?' can be told apart
  // from no query.
  request.hasQuery = question != std::string::npos;
  if (request.hasQuery) request.rawQuery = request.target.substr(question + 1);

  auto encoding = request.Header("Transfer-Encoding");
  auto length = request.Header("Content-Length");
  // A chunked coding takes precedence over Content-Length. With neither header the body is empty,
  // and an unparsable length ends the connection without a reply.
  const bool chunked = encoding && encoding->find("chunked") != std::string::npos;
  std::optional<std::size_t> size = length ? ParseSize(*length, 10) : std::optional<std::size_t>(0);
  if (!chunked && !size) return std::nullopt;
  auto expect = request.Header("Expect");
  // 100 Continue is sent only when the client asked for it and a body is expected. Without it,
  // curl waits before sending the body.
  if (expect && EqualsIgnoreCase(*expect, "100-continue") && (chunked || *size > 0)) {
    if (!tls.Write("HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
  }
  auto body = chunked ? ReadChunked(tls) : tls.ReadExact(*size);
  if (!body) return std::nullopt;
  request.body = std::move(*body);
  return request;
}

}  // namespace

Reply Reply::Status(int status, std::string body, HeaderList headers) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  reply.headers = std::move(headers);
  return reply;
}

Reply Reply::Hang() {
  Reply reply;
  reply.action = Action::kHang;
  return reply;
}

Reply Reply::PartialThenDrop(int status, std::string body, std::size_t bytesSent) {
  Reply reply = Status(status, std::move(body));
  reply.action = Action::kPartialThenDrop;
  reply.partialBytes = bytesSent;
  return reply;
}

Reply Reply::Endless(int status, std::string chunk) {
  // The chunk is stored as the body, next to a chunked coding header. Serve writes the head itself
  // and repeats the chunk framing, so FormatResponse is never used for this action.
  Reply reply = Status(status, std::move(chunk), {{"Transfer-Encoding", "chunked"}});
  reply.action = Action::kEndless;
  return reply;
}

Reply Reply::Drop() {
  Reply reply;
  reply.action = Action::kDrop;
  return reply;
}

FakeService::FakeService(const CertFiles& cert) : ctx_(MakeContext(cert)), default_(NoRoute()) {
  detail::PrepareProcess();
  // The acceptor starts last, once the TLS context and the listener exist, because AcceptLoop and
  // Serve use both.
  listener_ = detail::ListenLoopback(port_);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeService::~FakeService() {
  // The stop signal goes first, so the acceptor leaves its loop and no new descriptor can join
  // openFds_ while they are being shut down.
  stop_.Raise();
  acceptor_.join();
  {
    // Wakes threads blocked inside OpenSSL, which do not see the stop signal.
    std::lock_guard lock(mutex_);
    for (auto& [id, fd] : openFds_) ::shutdown(fd, SHUT_RDWR);
  }
  connections_.JoinAll();
}

void FakeService::AcceptLoop() {
  // The loop ends as soon as WaitFd reports anything other than ready, including the stop signal.
  while (detail::WaitFd(listener_.get(), POLLIN, stop_) == detail::WaitResult::kReady) {
    detail::UniqueFd fd = detail::AcceptConnection(listener_.get());
    if (!fd.valid()) {
      // Out of descriptors or an aborted connection: back off a little.
      detail::WaitFd(-1, 0, stop_, std::chrono::milliseconds(5));
      continue;
    }
    // Counts every accepted TCP connection, including ones whose TLS handshake later fails.
    ++tcpConnections_;
    const std::uint64_t id = nextConnectionId_++;
    {
      std::lock_guard lock(mutex_);
      openFds_[id] = fd.get();
    }
    // The move-only descriptor is held in a shared_ptr, giving the lambda a copyable capture.
    // Serve takes ownership by moving it out.
    connections_.Spawn([this, id, fd = std::make_shared<detail::UniqueFd>(std::move(fd))]() mutable {
      Serve(std::move(*fd), id);
    });
  }
}

void FakeService::Serve(detail::UniqueFd fd, std::uint64_t connectionId) {
  {
    // The inner braces end the TLS session before the connection is removed from openFds_.
    TlsStream tls(static_cast<SSL_CTX*>(ctx_.get()), fd.get(), stop_);
    if (!tls.Handshake()) {
      ++handshakeFailures_;
    } else {
      ++tlsConnections_;
      for (;;) {
        auto request = ReadRequest(tls, connectionId);
        if (!request) break;
        Record(*request);
        Reply reply = Choose(*request);
        // A delay watches the connection too: a client that gives up during
        // it counts as closed, as with a hang.
        using PeerWait = TlsStream::PeerWait;
        const bool hang = reply.action == Reply::Action::kHang;
        if (hang || reply.delay.count() > 0) {
          // A hang waits with no limit, while a delay waits its length. kTimeout means the delay
          // passed with the client still connected, so the reply is sent. kClosed records the
          // close, and every other result ends the connection.
          PeerWait wait = tls.WaitForPeerClose(hang ? std::chrono::milliseconds(-1) : reply.delay);
          if (wait == PeerWait::kClosed) MarkClientClosed(connectionId);
          if (wait != PeerWait::kTimeout) break;
        }
        if (reply.action == Reply::Action::kDrop) break;
        if (reply.action == Reply::Action::kEndless) {
          // Chunk after chunk until the client gives up or the service stops.
          char size[32];
          // Framed as a hex size line, the data and CRLF. A 10-byte chunk is sent as "a\r\n", the
          // 10 bytes, then "\r\n". Writing stops when a write fails or the service stops.
          std::snprintf(size, sizeof size, "%zx\r\n", reply.body.size());
          const std::string chunk = size + reply.body + "\r\n";
          if (tls.Write(detail::FormatResponseHead(reply.status, reply.headers))) {
            while (!stop_.Raised() && tls.Write(chunk)) {
            }
          }
          break;
        }
        const bool close = reply.closeConnection || ClientWantsClose(*request);
        const bool sent = tls.Write(FormatResponse(*request, reply, close));
        // After a partial body or a failed write, the connection is simply dropped, with no TLS
        // shutdown.
        if (reply.action == Reply::Action::kPartialThenDrop || !sent) break;
        if (close) {
          // Only a reply that announced Connection: close gets a TLS shutdown before the
          // connection ends.
          tls.Shutdown();
          break;
        }
      }
    }
  }
  std::lock_guard lock(mutex_);
  openFds_.erase(connectionId);
  // fd closes after it is no longer listed, so shutdown never hits a reused fd.
}

// Queued replies are consumed first-in first-out, before the standing handler. For example, two
// queued replies followed by an Answer give 503, 429, 200, 200. A route with only queued replies
// falls back to the default once they run out.
Reply FakeService::Choose(const RecordedRequest& request) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = routes_.find(RouteKey(request.method, request.path));
    if (it == routes_.end()) return default_;
    if (!it->second.queued.empty()) {
      Reply reply = std::move(it->second.queued.front());
      it->second.queued.erase(it->second.queued.begin());
      return reply;
    }
    if (!it->second.standing) return default_;
    handler = it->second.standing;
  }
  // Outside the lock: a handler may call back into the service.
  return handler(request);
}

void FakeService::Record(RecordedRequest request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(request));
  changed_.notify_all();
}

void FakeService::MarkClientClosed(std::uint64_t connectionId) {
  std::lock_guard lock(mutex_);
  ++clientClosed_;
  // Searches from the newest end, so the mark lands on the latest request of that connection,
  // which is the one that was waiting.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) {
    if (it->connectionId == connectionId) {
      it->clientClosedAt = std::chrono::steady_clock::now();
      break;
    }
  }
  changed_.notify_all();
}

void FakeService::Answer(std::string_view method, std::string_view path, int status, std::string body,
                         HeaderList headers) {
  Route(method, path, Reply::Status(status, std::move(body), std::move(headers)));
}

void FakeService::Route(std::string_view method, std::string_view path, Reply reply) {
  // The handler returns a copy of the reply on every call, so a delay or action repeats for each
  // matching request.
  Handle(method, path, [reply = std::move(reply)](const RecordedRequest&) { return reply; });
}

void FakeService::Handle(std::string_view method, std::string_view path, Handler handler) {
  std::lock_guard lock(mutex_);
  // Replaces only the standing handler; replies already queued for the route stay in place.
  routes_[RouteKey(method, path)].standing = std::move(handler);
}

void FakeService::Enqueue(std::string_view method, std::string_view path, Reply reply) {
  std::lock_guard lock(mutex_);
  routes_[RouteKey(method, path)].queued.push_back(std::move(reply));
}

void FakeService::SetDefault(Reply reply) {
  std::lock_guard lock(mutex_);
  default_ = std::move(reply);
}

std::vector<RecordedRequest> FakeService::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool FakeService::WaitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked before waiting, so this returns true at once if enough requests are
  // already recorded.
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::size_t FakeService::ClientClosedCount() const {
  std::lock_guard lock(mutex_);
  return clientClosed_;
}

bool FakeService::WaitForClientClosed(std::chrono::milliseconds timeout, std::size_t count) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return clientClosed_ >= count; });
}

// Open connections keep being served, and nextConConnectionId_ is not reset, so connection ids
// keep increasing across resets.
void FakeService::Reset() {
  std::lock_guard lock(mutex_);
  requests_.clear();
  routes_.clear();
  default_ = NoRoute();
  clientClosed_ = 0;
  tcpConnections_ = 0;
  tlsConnections_ = 0;
  handshakeFailures_ = 0;
}

}  // namespace kmcp::testing
