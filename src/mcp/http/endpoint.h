// What the HTTP server answers, apart from sockets: the MCP endpoint at /mcp
// for both eras, GET /healthz and GET /metrics.
//
// POST /mcp, in this order: an Origin that is present must be allowed (else
// 403); a bearer token is required (401 with WWW-Authenticate) unless the
// deployment shares the process's token; the body must be JSON (415, 400).
// Then by era:
//   - MCP 2026-07-28 (the request's _meta names its version): self-contained.
//     MCP-Protocol-Version, Mcp-Method and Mcp-Name must mirror the body
//     (400, -32020); a version not served gets 400 (-32022), a method not
//     served 404 (-32601), a notification 202.
//   - The handshake era: `initialize` makes a session (Mcp-Session-Id); any
//     other message needs the header of a live session (400 without it, 404
//     for one unknown or ended). Notifications and responses get 202.
// A request is answered with application/json, or as an SSE stream when its
// Accept names text/event-stream and not application/json.
//
// Every tool call reaches the service with the request's own token (or the
// shared one); the token is kept only while the request is served.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/json/array.hpp>

#include "mcp/http/metrics.h"
#include "mcp/http/sessions.h"
#include "mcp/server/methods.h"

namespace kmcp::mcp::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;

struct EndpointOptions {
  // Origins allowed beyond those on a loopback host.
  std::vector<std::string> allowedOrigins;
  // Requests without a bearer token are served with the process's token.
  bool sharedToken = false;
  std::size_t maxSessions = 1024;
  std::chrono::seconds sessionIdleTimeout{1800};
};

struct Reply {
  unsigned status = 200;
  std::string contentType;  // empty: no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // For the access log and the metrics: the JSON-RPC method and tool, when
  // the request named them.
  std::string method;
  std::string tool;
};

class Endpoint {
 public:
  Endpoint(std::shared_ptr<const detail::ServerState> server, EndpointOptions options, Metrics& metrics);

  // The answer to `request`. `stop` is requested when the client gives up
  // (closes the connection); a call in progress is then cancelled.
  asio::awaitable<Reply> Handle(const Request& request, std::stop_source stop);

  // From now on /healthz answers 503, so that balancers send no more.
  void Drain() { draining_ = true; }

 private:
  asio::awaitable<Reply> Post(const Request& request, std::stop_source stop);
  asio::awaitable<Reply> ServeModern(const Request& request, const jsonrpc::Request& message,
                                     std::string_view token, std::stop_source stop);
  asio::awaitable<Reply> ServeHandshake(const Request& request, jsonrpc::Request message, std::string_view token,
                                        std::stop_source stop);
  asio::awaitable<Reply> ServeBatch(const Request& request, boost::json::array batch, std::string_view token,
                                    std::stop_source stop);
  // A request of a live session, cancellable by notifications/cancelled and
  // by DELETE; nullopt when it was cancelled.
  asio::awaitable<std::optional<std::string>> ServeInSession(const std::string& sessionId, const jsonrpc::Request& rpc,
                                                             std::string_view token, std::stop_source stop);
  static void Cancel(SessionStore::Session& session, const jsonrpc::Request& notification);
  Reply Delete(const Request& request);
  Reply MetricsPage() const;
  // The token to call the service with: the request's own, or empty for the
  // shared one; nullopt when the request is to be refused.
  std::optional<std::string_view> Token(const Request& request) const;
  static Reply Unauthorized();

  const detail::Methods methods_;
  const EndpointOptions options_;
  Metrics& metrics_;
  SessionStore sessions_;
  bool draining_ = false;
};

}  // namespace kmcp::mcp::http
