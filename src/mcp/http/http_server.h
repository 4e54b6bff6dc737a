// The HTTP/1.1 server on the event loop (Boost.Beast): accepts connections,
// reads requests within limits, hands each to the Endpoint and writes its
// answer, with keep-alive. Optionally TLS.
//
//   auto server = HttpServer::Listen(io, endpoint, metrics, {.port = 0});
//   (*server)->Start();
//   ... (*server)->Url() ...                  // "http://127.0.0.1:43117/mcp"
//   (*server)->Drain(std::chrono::seconds(25), [] { /* all answered */ });
//
// Limits: the time a connection may wait for its next request and for its
// header (size: 431), the body (size: 413, time), the time to take an answer,
// and the number of connections (beyond it a new one is closed at once). A client that closes its connection while its request is served
// cancels the call.
//
// Used on the event loop's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/http/endpoint.h"
#include "mcp/http/metrics.h"

namespace kmcp::mcp::http {

struct HttpServerOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 0;  // 0: a free port
  std::size_t maxHeaderBytes = std::size_t{16} << 10;
  std::size_t maxBodyBytes = std::size_t{4} << 20;
  // Waiting for a request to begin (an idle keep-alive connection is closed
  // after this), and again for the rest of its header; reading its body (a
  // slow sender is cut off either way); writing the answer.
  std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
  std::chrono::milliseconds readTimeout = std::chrono::seconds(30);
  std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
  std::size_t maxConnections = 16384;
  // PEM files; both empty: plain HTTP.
  std::string tlsCertificate;
  std::string tlsKey;
  // Called once each request read is answered (or dropped because its
  // client left), and for one refused while it was read (413, 431, 400:
  // what was read of it), for the access log.
  std::function<void(const Request&, const Reply&, std::chrono::nanoseconds took)> onRequest = nullptr;
};

class HttpServer {
 public:
  // Binds and listens; fails with a message that names the address.
  static Expected<std::unique_ptr<HttpServer>> Listen(asio::io_context& io, Endpoint& endpoint, Metrics& metrics,
                                                      HttpServerOptions options);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Whether this build serves TLS. TLS (OpenSSL) lives in a program of its
  // own, korvanta-mcp-tls, so that the stdio server loads no libssl and
  // libcrypto at every start; korvanta-mcp hands a --tls-cert over to it.
  static bool ServesTls();

  // The MCP endpoint's URL, with the port actually bound.
  std::string Url() const;

  void Start();

  // Stops accepting and closes the connections that wait for a request;
  // requests in progress are served and answered, each on a connection then
  // closed. `done` runs once no connection is left, or at the deadline,
  // when the rest are cut and their calls cancelled.
  void Drain(std::chrono::milliseconds deadline, std::function<void()> done);

 private:
  struct Connection;
  HttpServer(asio::io_context& io, Endpoint& endpoint, Metrics& metrics, HttpServerOptions options);

  asio::awaitable<void> Accept();
  asio::awaitable<void> Run(asio::ip::tcp::socket socket);
  template <class Stream>
  asio::awaitable<void> Serve(Stream& stream, Connection& connection);
  // One request read, served and answered; false when the connection is to
  // end.
  template <class Stream>
  asio::awaitable<bool> ServeRequest(Stream& stream, boost::beast::flat_buffer& buffer, Connection& connection);
  void Closed(std::list<Connection>::iterator connection);
  void Drained();

  asio::io_context& io_;
  Endpoint& endpoint_;
  Metrics& metrics_;
  const HttpServerOptions options_;
  asio::ip::tcp::acceptor acceptor_;
  struct Tls;  // the TLS context, in the build with TLS only
  std::unique_ptr<Tls> tls_;
  std::list<Connection> connections_;
  bool draining_ = false;
  std::optional<asio::steady_timer> drainTimer_;
  std::function<void()> drained_;
};

}  // namespace kmcp::mcp::http
