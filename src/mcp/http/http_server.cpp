/*
 * Runs the HTTP/1.1 server as coroutines on one io_context. Listen binds the acceptor and, when a
 * certificate is given, loads the TLS context; Start spawns Accept, which spawns Run for each
 * socket it keeps. Run wraps the socket in a plain or TLS stream, records a Connection in
 * connections_ and hands the stream to Serve. Serve waits cheaply for each request's first byte,
 * then calls ServeRequest to read the request, pass it to the Endpoint and write the answer. Drain
 * sets draining_, which Accept, Serve and ServeRequest check between steps, and Closed calls
 * Drained once the last connection is gone.
 */
#include "mcp/http/http_server.h"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#if KMCP_HTTP_TLS
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#endif
#include <fmt/format.h>

namespace kmcp::mcp::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
// Every awaited operation below yields its error_code in a tuple instead of throwing, so each
// failure is a value the caller checks.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

using PlainStream = beast::tcp_stream;
// What the watch of a connection reads at most while its request is served.
constexpr std::size_t kWatchBytes = 512;
#if KMCP_HTTP_TLS
using TlsStream = beast::ssl_stream<beast::tcp_stream>;
#endif

// What a request that could not be read is answered with; 0: nothing (the
// client left, or went quiet).
unsigned RefusalStatus(const boost::system::error_code& ec) {
  // Size limits get the status that names them. end_of_stream and partial_message mean the client
  // stopped sending, so nothing is written. Any other error in Beast's HTTP category, such as a
  // malformed request line, gets 400. Errors of other categories, such as a timeout or a socket
  // error, get 0.
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return 0;
  if (ec.category() == bhttp::make_error_code(bhttp::error::bad_method).category()) return 400;
  return 0;
}

// prepare_payload sets Content-Length from the body, so the body must be in place before it is
// called; an empty contentType leaves that header out.
bhttp::response<bhttp::string_body> MakeResponse(unsigned status, std::string contentType, std::string body,
                                                 unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> response{static_cast<bhttp::status>(status), version};
  response.set(bhttp::field::server, "korvanta-mcp");
  if (!contentType.empty()) response.set(bhttp::field::content_type, contentType);
  response.body() = std::move(body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

std::string UrlHost(const tcp::endpoint& bound) {
  const auto address = bound.address();
  return address.is_v6() ? fmt::format("[{}]", address.to_string()) : address.to_string();
}

}  // namespace

#if KMCP_HTTP_TLS
// Only the build with KMCP_HTTP_TLS holds an SSL context; in the other build Tls is empty, so tls_
// can be declared in both.
struct HttpServer::Tls {
  asio::ssl::context context{asio::ssl::context::tls_server};
};
bool HttpServer::ServesTls() { return true; }
#else
struct HttpServer::Tls {};
bool HttpServer::ServesTls() { return false; }
#endif

// std::list keeps the iterator that Run holds valid while other connections are added or erased.
// Drain reads idle to choose which connections to close at once, and at the deadline it uses stop
// and close on all of them.
struct HttpServer::Connection {
  std::function<void()> close;  // set once the stream exists
  bool idle = true;              // waiting for a request, nothing of it read
  std::stop_source stop;         // the request being served
};

HttpServer::HttpServer(asio::io_context& io, Endpoint& endpoint, Metrics& metrics, HttpServerOptions options)
    : io_(io), endpoint_(endpoint), metrics_(metrics), options_(std::move(options)), acceptor_(io) {}

HttpServer::~HttpServer() = default;

Expected<std::unique_ptr<HttpServer>> HttpServer::Listen(asio::io_context& io, Endpoint& endpoint, Metrics& metrics,
                                                         HttpServerOptions options) {
  // The server is built before any check so the acceptor and tls_ have a home; on any failure the
  // unique_ptr frees whatever was set up.
  std::unique_ptr<HttpServer> server(new HttpServer(io, endpoint, metrics, std::move(options)));
  const auto& opts = server->options_;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(opts.address, ec);
  if (ec) return Unexpected(Errorf("invalid address {}: {}", opts.address, ec.message()));
  // A certificate without a key, or a key without a certificate, is refused instead of silently
  // serving plain HTTP.
  if (opts.tlsCertificate.empty() != opts.tlsKey.empty()) {
    return Unexpected(Error("TLS needs both a certificate and a key"));
  }
  if (!opts.tlsCertificate.empty()) {
#if KMCP_HTTP_TLS
    auto& tls = (server->tls_ = std::make_unique<Tls>())->context;
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain_file(opts.tlsCertificate, ec);
    if (ec) return Unexpected(Errorf("reading the TLS certificate {}: {}", opts.tlsCertificate, ec.message()));
    tls.use_private_key_file(opts.tlsKey, asio::ssl::context::pem, ec);
    if (ec) return Unexpected(Errorf("reading the TLS key {}: {}", opts.tlsKey, ec.message()));
#else
    return Unexpected(Error("this build serves no TLS: korvanta-mcp-tls does"));
#endif
  }
  const tcp::endpoint where(address, opts.port);
  auto& acceptor = server->acceptor_;
  const auto failed = [&](std::string_view step) {
    return Unexpected(Errorf("{} {}:{}: {}", step, opts.address, opts.port, ec.message()));
  };
  if (acceptor.open(where.protocol(), ec); ec) return failed("opening a socket for");
  // Lets a restarted server bind a port that still has connections in TIME_WAIT.
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return failed("configuring");
  if (acceptor.bind(where, ec); ec) return failed("binding");
  if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return failed("listening on");
  return server;
}

// Reads the bound endpoint instead of options_, so with port 0 the URL shows the port the system
// chose. The error from local_endpoint is not checked.
std::string HttpServer::Url() const {
  boost::system::error_code ec;
  const auto bound = acceptor_.local_endpoint(ec);
  return fmt::format("{}://{}:{}/mcp", tls_ ? "https" : "http", UrlHost(bound), bound.port());
}

void HttpServer::Start() { asio::co_spawn(io_, Accept(), asio::detached); }

asio::awaitable<void> HttpServer::Accept() {
  asio::steady_timer pause(io_);
  while (!draining_) {
    auto [ec, socket] = co_await acceptor_.async_accept(kTuple);
    // Drain closes the acceptor, which ends the pending accept with an error; checking draining_
    // first ends the loop instead of retrying on a closed acceptor.
    if (draining_) co_return;
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
      // Out of descriptors: give the connections that end a moment.
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(kTuple);
      continue;
    }
    // Other accept errors, such as a connection reset before it was taken, are skipped.
    if (ec) continue;
    // The count is of connections_ entries, which Run adds and Closed erases.
    if (connections_.size() >= options_.maxConnections) continue;  // the socket closes here
    // A failure to set no_delay is not checked; the connection is served anyway.
    socket.set_option(tcp::no_delay(true), ec);
    asio::co_spawn(io_, Run(std::move(socket)), asio::detached);
  }
}

asio::awaitable<void> HttpServer::Run(tcp::socket socket) {
  // The entry is added before any await, so the limit and Drain see the connection from its start.
  connections_.emplace_back();
  const auto self = std::prev(connections_.end());
  metrics_.ConnectionOpened();
  if (!tls_) {
    PlainStream stream(std::move(socket));
    // close refers to a stream in this block. The stream dies at the block's end and Closed erases
    // the entry right after with no await between, so Drain never calls a close whose stream is
    // gone.
    self->close = [&stream] { stream.close(); };
    co_await Serve(stream, *self);
    boost::system::error_code ignored;
    // Shutting down the sending side first lets the peer read what was written and then see the
    // end of the stream.
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream.close();
  } else {
#if KMCP_HTTP_TLS
    TlsStream stream(std::move(socket), tls_->context);
    self->close = [&stream] { beast::get_lowest_layer(stream).close(); };
    // A client that never finishes its handshake is dropped after the idle time.
    beast::get_lowest_layer(stream).expires_after(options_.idleTimeout);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kTuple);
    // A drain that began during the handshake leaves this connection unserved.
    if (!ec && !draining_) {
      co_await Serve(stream, *self);
      // Bounds the close_notify exchange, so a silent peer holds the drain up for one second at
      // most.
      beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(1));
      co_await stream.async_shutdown(kTuple);
    }
    beast::get_lowest_layer(stream).close();
#endif
  }
  Closed(self);
}

template <class Stream>
asio::awaitable<void> HttpServer::Serve(Stream& stream, Connection& connection) {
  auto& lowest = beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  for (;;) {
    // The connection counts as idle only when no byte of a next request is buffered. Bytes that
    // the watch read during the previous request make it busy, so a drain lets that request be
    // served instead of dropping it.
    connection.idle = buffer.size() == 0;
    if (draining_ && connection.idle) co_return;
    if (connection.idle) {
      // A connection waiting for its next request holds a byte of buffer
      // and this small frame, no more: thousands may wait at once. What a
      // request needs is made once it begins (ServeRequest).
      buffer.shrink_to_fit();
      lowest.expires_after(options_.idleTimeout);
      // Reads a single byte, so an idle wait holds a one-byte buffer.
      auto [ec, read] = co_await stream.async_read_some(buffer.prepare(1), kTuple);
      if (ec) co_return;
      buffer.commit(read);
      connection.idle = false;
    }
    if (!co_await ServeRequest(stream, buffer, connection)) co_return;
  }
}

template <class Stream>
asio::awaitable<bool> HttpServer::ServeRequest(Stream& stream, beast::flat_buffer& buffer, Connection& connection) {
  auto& lowest = beast::get_lowest_layer(stream);
  // Each request gets a fresh parser, with the header and body limits, so no state carries over
  // from the previous request.
  bhttp::request_parser<bhttp::string_body> parser;
  parser.header_limit(static_cast<std::uint32_t>(options_.maxHeaderBytes));
  parser.body_limit(options_.maxBodyBytes);
  // The rest of the header within the idle time too: a header sent a byte
  // at a time must not hold the connection longer than silence would.
  lowest.expires_after(options_.idleTimeout);
  auto [ec, ignored] = co_await bhttp::async_read_header(stream, buffer, parser, kTuple);
  // A client that sends this Expect header waits for the interim answer before it sends its body.
  if (!ec && parser.get()[bhttp::field::expect] == "100-continue") {
    bhttp::response<bhttp::empty_body> goOn{bhttp::status::continue_, parser.get().version()};
    lowest.expires_after(options_.writeTimeout);
    std::tie(ec, ignored) = co_await bhttp::async_write(stream, goOn, kTuple);
  }
  if (!ec) {
    // The body read gets its own timeout, separate from the idle time the header had.
    lowest.expires_after(options_.readTimeout);
    std::tie(ec, ignored) = co_await bhttp::async_read(stream, buffer, parser, kTuple);
  }
  if (ec) {
    // A refused request is answered as HTTP/1.1 with keep-alive off, and the false return ends the
    // connection. The result of the write is ignored because the connection closes either way.
    if (const unsigned status = RefusalStatus(ec); status != 0) {
      auto refusal = MakeResponse(status, "text/plain; charset=utf-8",
                                  status == 413 ? "request body too large\n"
                                  : status == 431 ? "request header too large\n"
                                                  : "bad request\n",
                                  11, false);
      lowest.expires_after(options_.writeTimeout);
      co_await bhttp::async_write(stream, refusal, kTuple);
      // "-" stands for a request with no JSON-RPC method read; MethodLabel keeps it as its own
      // label.
      metrics_.CountRequest("-", status);
      if (options_.onRequest) {
        Reply logged;
        logged.status = status;
        // The access log gets what was parsed of the refused request, with a zero duration.
        options_.onRequest(parser.get(), logged, std::chrono::nanoseconds(0));
      }
    }
    co_return false;
  }

  Request request = parser.release();
  const auto start = std::chrono::steady_clock::now();
  // A fresh stop source for each request, so a stop requested for an earlier request does not
  // carry over to this one.
  connection.stop = std::stop_source();
  // No stream deadline while the Endpoint works: handling time is unbounded here, and the watch
  // read must not time out.
  lowest.expires_never();

  // While the request is served, a read watches the connection: the
  // client closing it cancels the call. Bytes that come instead are the
  // next request's, and stay in the buffer. The watch's state is its own,
  // so that it may finish after this frame whatever happens here.
  struct Watch {
    bool watching = true;
    bool clientLeft = false;
    asio::steady_timer done;
  };
  // The timer's expiry is at the maximum time point, so it only ends when the watch cancels it,
  // which wakes the wait below.
  const auto watch = std::make_shared<Watch>(Watch{.done = asio::steady_timer(io_, asio::steady_timer::time_point::max())});
  asio::co_spawn(
      io_,
      [&stream, &buffer, stop = connection.stop, watch]() mutable -> asio::awaitable<void> {
        // stream and buffer are captured by reference. They stay valid because this frame waits
        // below until watching turns false before it returns.
        auto [readError, read] = co_await stream.async_read_some(buffer.prepare(kWatchBytes), kTuple);
        if (!readError) {
          buffer.commit(read);
        } else if (readError != asio::error::operation_aborted) {
          watch->clientLeft = true;
          stop.request_stop();
        }
        watch->watching = false;
        watch->done.cancel();
      },
      asio::detached);
  Reply reply;
  try {
    reply = co_await endpoint_.Handle(request, connection.stop);
  } catch (const std::exception& e) {
    // Never out of the loop: that would end every connection.
    reply.status = 500;
    reply.contentType = "application/json";
    reply.body = jsonrpc::ErrorLine(nullptr, jsonrpc::kInternalError, fmt::format("internal error: {}", e.what()));
  }
  // Cancels the watch's pending read. If the read has already completed, there is nothing left to
  // cancel.
  if (watch->watching) {
    boost::system::error_code ignored;  // the drain may have closed the socket
    lowest.socket().cancel(ignored);
  }
  while (watch->watching) co_await watch->done.async_wait(kTuple);

  if (options_.onRequest) options_.onRequest(request, reply, std::chrono::steady_clock::now() - start);
  // Only a client that left goes unanswered: a call stopped by its session
  // (DELETE, notifications/cancelled) shares this stop source, and its
  // client still waits for the endpoint's reply.
  if (watch->clientLeft || !lowest.socket().is_open()) co_return false;
  // While draining, the answer says Connection: close, and the false return ends the connection
  // after it is written.
  const bool keepAlive = request.keep_alive() && !draining_;
  auto response = MakeResponse(reply.status, std::move(reply.contentType), std::move(reply.body), request.version(),
                               keepAlive);
  // Reply headers are set last, so they replace the Server or Content-Type headers that
  // MakeResponse set.
  for (auto& [name, value] : reply.headers) response.set(name, value);
  if (request.method() == bhttp::verb::head) response.body().clear();  // its length stays announced
  lowest.expires_after(options_.writeTimeout);
  auto [writeError, written] = co_await bhttp::async_write(stream, response, kTuple);
  // The connection continues only if the write succeeded and keep-alive holds.
  co_return !writeError && keepAlive;
}

void HttpServer::Closed(std::list<Connection>::iterator connection) {
  connections_.erase(connection);
  metrics_.ConnectionClosed();
  // The last connection ending during a drain is what completes it.
  if (draining_ && connections_.empty()) Drained();
}

void HttpServer::Drain(std::chrono::milliseconds deadline, std::function<void()> done) {
  // A second Drain is ignored, and its done callback never runs.
  if (draining_) return;
  draining_ = true;
  drained_ = std::move(done);
  endpoint_.Drain();
  boost::system::error_code ignored;
  // Closing the acceptor ends Accept's pending accept, and Accept returns.
  acceptor_.close(ignored);
  for (auto& connection : connections_) {
    // Only idle connections are closed now. Busy ones finish their request and then end, because
    // keepAlive is false while draining.
    if (connection.idle && connection.close) connection.close();
  }
  // With no connections left, done runs at once, inside this call.
  if (connections_.empty()) return Drained();
  drainTimer_.emplace(io_, deadline);
  drainTimer_->async_wait([this](const boost::system::error_code& ec) {
    // ec is set when Drained cancels the timer because every connection ended first.
    if (ec) return;
    for (auto& connection : connections_) {
      // Closing the socket aborts the watch's read with operation_aborted, which the watch does
      // not treat as the client leaving, so the stop is requested explicitly first.
      connection.stop.request_stop();
      if (connection.close) connection.close();
    }
  });
}

void HttpServer::Drained() {
  // Cancelling the timer keeps its handler from cutting connections after done has run.
  if (drainTimer_) drainTimer_->cancel();
  // drained_ is cleared before it is called, so done runs only once even if Drained is reached
  // again.
  if (drained_) std::exchange(drained_, nullptr)();
}

}  // namespace kmcp::mcp::http
