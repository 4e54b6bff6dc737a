// The Korvanta API client: the single way the server talks to the service.
//
// A Client prefixes "https://<api domain>" to a path, attaches the bearer
// token and the client's identification headers, sends one request, reads the
// whole answer and accepts it only when its status is the one the method
// expects: 200 for Get, Post and Put, 204 for Delete. Any other status,
// 2xx included, is a failure carrying the status and the body unchanged.
//
//   auto client = korvanta::NewClient(io.get_executor(), config.APIDomain(),
//                                     [&config] { return config.APIToken(); });
//   Expected<std::string> body = co_await client->Get(ctx, "/users", query);
//   if (!body) co_return Unexpected(Wrap(body.error(), "failed to list users"));
//
// Messages (the innermost layer of every service error):
//   "failed to marshal request body: <cause>"    the body holds NaN or Inf
//   "failed to create request: <cause>"          the address does not parse
//   "failed to send request: GET \"<url>\": <cause>"
//                                                no connection, TLS failure,
//                                                the 120 s limit, cancellation
//                                                ("context canceled"), a
//                                                refused redirect
//   "failed to read response body: <cause>"      the answer broke off, or
//                                                ("body exceeds the 64 MiB
//                                                limit") grew past 64 MiB
//                                                once decoded
//   "unexpected status code <n>: <body>"         the body whole up to 64 KiB;
//                                                beyond, its first 64 KiB and
//                                                " … [<n> bytes cut]" (or
//                                                "[more than <n> bytes cut]"
//                                                when it passed 64 MiB)
// The token (of 8 characters or more, surrounding blanks trimmed before it is
// sent) never appears in these, nor its JSON form with "/" written "\/":
// wherever the service's body or curl's words would carry it, "[REDACTED]"
// stands instead. So does the user information of any "scheme://user:pw@"
// in them (a proxy URL with a password, say).
//
// Transport: each Client owns one connection pool for the life of the
// process, driven by the event loop the Client was made with (no thread of
// its own); the process makes one Client, shared by every context.
// Connections are reused across requests, and up to 64
// idle ones are kept; a connection whose request ran out of time is not
// reused. HTTP/2 is used when the service offers it; compressed answers are
// decoded;
// a proxy is taken from https_proxy / HTTPS_PROXY (no_proxy / NO_PROXY
// honoured); TLS is always verified, against SSL_CERT_FILE / SSL_CERT_DIR when
// set, else the system store; redirects are followed at most 10 times and only
// to https, and the token is never sent to a host other than the API's.
// Each request is limited to 120 seconds overall, and to 15 seconds for
// reaching the service (TCP, the proxy's CONNECT, the TLS handshake); a call
// never waits for another call's connection to be set up. The stop of its
// Context aborts a request at once.
//
// A Client is used on its event loop's thread only, where any number of
// requests may be in progress at once; a Context's stop is requested there.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

namespace boost::asio {
class io_context;
}

namespace kmcp::korvanta::detail {
class TransferPool;
}

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::korvanta {

// Query parameters: each key is sent once per value, keys in ascending byte
// order. A key with no values sends nothing.
using Query = std::map<std::string, std::vector<std::string>>;

// Gives the bearer token; called once for every request, on the loop's thread.
using TokenFunc = std::function<std::string()>;

class Client {
 public:
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Expects 200.
  Task<std::string> Get(const Context& ctx, std::string_view path, const Query& query) const;
  // Expects 200 (201 is a failure). Without `body` the request body is empty.
  Task<std::string> Post(const Context& ctx, std::string_view path,
                             const boost::json::object& body) const;
  Task<std::string> Post(const Context& ctx, std::string_view path) const;
  // Expects 200.
  Task<std::string> Put(const Context& ctx, std::string_view path,
                            const boost::json::object& body) const;
  Task<std::string> Put(const Context& ctx, std::string_view path) const;
  // Expects 204 (200 is a failure); callers discard the bytes.
  Task<std::string> Delete(const Context& ctx, std::string_view path,
                               const Query& query) const;

  // "https://" followed by the API domain.
  const std::string& BaseURL() const { return baseURL_; }

 private:
  friend std::shared_ptr<Client> NewClient(asio::io_context& io, std::string_view apiDomain,
                                           TokenFunc tokenFunc);
  struct Request;

  Client(asio::io_context& io, std::string baseURL, TokenFunc tokenFunc);
  Task<std::string> Do(const Context& ctx, Request request) const;

  std::string baseURL_;
  TokenFunc tokenFunc_;
  std::unique_ptr<detail::TransferPool> pool_;
};

// A new Client for "https://<apiDomain>" with a connection pool of its own,
// driven by `io`, on whose thread its requests must be made. Nothing is
// allocated beyond the Client itself until the first request.
std::shared_ptr<Client> NewClient(asio::io_context& io, std::string_view apiDomain, TokenFunc tokenFunc);

// The query in form encoding: "k=v&k=w", keys sorted, letters, digits and
// "-_.~" kept, a blank as "+", every other byte as "%XX". Empty for no pairs.
std::string EncodeQuery(const Query& query);

// The body as compact JSON with keys in ascending order and <, >, & escaped
// as \u003c-style; fails on a NaN or infinite number.
Expected<std::string> MarshalBody(const boost::json::object& body);

}  // namespace kmcp::korvanta
