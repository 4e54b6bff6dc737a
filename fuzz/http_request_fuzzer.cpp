// Fuzz target: what an HTTP client sends the server. The input is the bytes
// of one connection; they are read as the server reads them (Beast's request
// parser with the server's limits: headers, bodies, chunking, requests one
// after another) and each request read is answered by the real endpoint
// (/mcp of both eras, sessions, /healthz, /metrics) with the seventeen tools,
// whose calls reach a Client whose address refuses connections.
//
// Invariants: no crash, no hang; every answer has a status the server
// gives, a JSON answer is one JSON-RPC message, an SSE answer is one
// "message" event holding one; an answer without a body has none; and the
// request's bearer token ("kvt_..." as in the seeds) appears in no answer
// unless the client also wrote it where an answer may quote it back.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/json/parse.hpp>

#include "fuzz/support/check.h"
#include "fuzz/support/identity.h"
#include "fuzz/support/refused_tools.h"
#include "mcp/base/run_task.h"
#include "mcp/http/endpoint.h"
#include "mcp/http/header_values.h"
#include "mcp/http/http_server.h"
#include "mcp/http/metrics.h"
#include "mcp/server/server.h"

namespace {

using namespace kmcp;
namespace bhttp = boost::beast::http;

// The server as `--http` makes it, without the sockets. Never destroyed.
struct Fixture {
  boost::asio::io_context io{1};
  fuzz::RefusedTools tools{io};
  mcp::Server server{fuzz::ServerIdentity()};
  mcp::http::Metrics metrics;
  std::optional<mcp::http::Endpoint> endpoint;

  Fixture() {
    tools.Register(server);
    auto state = server.Shared();
    fuzz::Check(state.has_value(), "the tools were refused");
    endpoint.emplace(*state, mcp::http::EndpointOptions{.allowedOrigins = {"https://team.example"}, .maxSessions = 64},
                     metrics);
  }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void CheckJsonRpc(std::string_view text) {
  boost::system::error_code ec;
  const auto value = boost::json::parse(text, ec);
  fuzz::Check(!ec, "a JSON answer is not JSON");
  const auto check = [](const boost::json::value& message) {
    const auto* object = message.if_object();
    fuzz::Check(object != nullptr, "a JSON answer is not an object");
    const auto* version = object->if_contains("jsonrpc");
    fuzz::Check(version != nullptr && *version == "2.0", "a JSON answer is not JSON-RPC 2.0");
    fuzz::Check(object->contains("result") != object->contains("error"), "an answer needs a result or an error");
  };
  if (const auto* batch = value.if_array()) {
    fuzz::Check(!batch->empty(), "an empty batch answer");
    for (const auto& message : *batch) check(message);
  } else {
    check(value);
  }
}

void CheckReply(const mcp::http::Request& request, const mcp::http::Reply& reply) {
  static const std::set<unsigned> kStatuses = {200, 202, 204, 400, 401, 403, 404, 405, 413, 415, 503};
  fuzz::Check(kStatuses.contains(reply.status), "an unexpected status");
  if (reply.status == 202 || reply.status == 204) {
    fuzz::Check(reply.body.empty() && reply.contentType.empty(), "an answer without content has a body");
  }
  if (reply.contentType == "application/json") CheckJsonRpc(reply.body);
  if (reply.contentType == "text/event-stream") {
    constexpr std::string_view kStart = "event: message\ndata: ";
    std::string_view body = reply.body;
    fuzz::Check(body.starts_with(kStart) && body.ends_with("\n\n"), "an SSE answer is not one message event");
    body = body.substr(kStart.size(), body.size() - kStart.size() - 2);
    fuzz::Check(body.find('\n') == std::string_view::npos, "an SSE event's data spans lines");
    CheckJsonRpc(body);
  }
  const auto authorization = request.find(bhttp::field::authorization);
  if (authorization == request.end()) return;
  // Tokens shaped as the seeds' ("kvt_" and letters, digits, '_'): a token
  // in general may happen to equal text the server writes of its own (its
  // name, a key, the backslash of an escape after a quoted value).
  const auto token = mcp::http::BearerToken(authorization->value());
  if (!token || token->size() < 8 || !token->starts_with("kvt_")) return;
  for (const char c : *token) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_') return;
  }
  // Headers the answer may quote (Mcp-Name, MCP-Protocol-Version, ...), the
  // target and the body may hold it too.
  bool quotable = request.body().find(*token) != std::string::npos ||
                  std::string_view(request.target()).find(*token) != std::string_view::npos;
  for (const auto& field : request) {
    if (field.name() != bhttp::field::authorization && field.value().find(*token) != std::string_view::npos) {
      quotable = true;
    }
  }
  if (quotable) return;
  fuzz::Check(reply.body.find(*token) == std::string::npos, "an answer holds the token");
  for (const auto& [name, value] : reply.headers) {
    fuzz::Check(value.find(*token) == std::string::npos, "an answer header holds the token");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  const mcp::http::HttpServerOptions limits;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limits.maxHeaderBytes));
    parser.body_limit(limits.maxBodyBytes);
    parser.eager(true);
    boost::system::error_code ec;
    while (!parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), ec);
      rest.remove_prefix(used);
      if (ec == bhttp::error::need_more && used > 0 && !rest.empty()) continue;
      if (ec == bhttp::error::need_more) parser.put_eof(ec);  // the connection ends here
      break;
    }
    if (ec || !parser.is_done()) return 0;  // the server answers 400, 413 or 431, or nothing
    const mcp::http::Request request = parser.release();
    const mcp::http::Reply reply = RunTask(fixture.io, fixture.endpoint->Handle(request, std::stop_source()));
    CheckReply(request, reply);
  }
  return 0;
}
