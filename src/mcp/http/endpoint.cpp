/*
 * Routes each HTTP request by path and verb to the /mcp, /healthz and /metrics answers. On POST
 * /mcp it checks the token, the media type and the JSON before choosing an era. The self-contained
 * era goes through ServeModern. The session era goes through ServeHandshake, or ServeBatch for
 * arrays. Both end in the Methods object, whose JSON-RPC answer line Answer wraps as JSON or as
 * one SSE event. The session store is the shared state: `initialize` creates sessions, and each
 * session request stores its stop_source under its id key so a later notifications/cancelled can
 * stop it. Replies carry the JSON-RPC method when known, so Handle can count requests by method
 * and status.
 */
#include "mcp/http/endpoint.h"

#include <optional>
#include <variant>

#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "mcp/http/header_values.h"
#include "mcp/json/go_format.h"
#include "mcp/json/parse.h"
#include "mcp/server/modern.h"
#include "mcp/server/versions.h"

namespace kmcp::mcp::http {
namespace {

namespace field = boost::beast::http;
using Verb = boost::beast::http::verb;
using Clock = SessionStore::Clock;

// JSON-RPC error codes for error bodies: the first two are the standard parse-error and
// invalid-request codes, the others mark a header that disagrees with the body and an unknown
// session.
constexpr std::int64_t kParseError = -32700;
constexpr std::int64_t kInvalidRequest = -32600;
constexpr std::int64_t kHeaderMismatch = -32020;
constexpr std::int64_t kSessionNotFound = -32001;

// Beast looks header names up without regard to case, so clients may spell these in any case.
constexpr std::string_view kVersionHeader = "MCP-Protocol-Version";
constexpr std::string_view kMethodHeader = "Mcp-Method";
constexpr std::string_view kNameHeader = "Mcp-Name";
constexpr std::string_view kSessionHeader = "Mcp-Session-Id";
// The key inside params._meta whose value must equal the MCP-Protocol-Version header in the
// self-contained era.
constexpr std::string_view kVersionKey = "io.modelcontextprotocol/protocolVersion";

// The id for errors raised before a request id is known: auth, media type, parse failures and
// batch-level refusals.
const boost::json::value kNoId = nullptr;

Reply WithBody(unsigned status, std::string_view contentType, std::string body) {
  Reply reply;
  reply.status = status;
  reply.contentType = contentType;
  reply.body = std::move(body);
  return reply;
}

// An HTTP refusal that still reads as a JSON-RPC error, carrying the request's id when there is
// one.
Reply JsonError(unsigned status, const boost::json::value& id, std::int64_t code, std::string_view message) {
  return WithBody(status, "application/json", jsonrpc::ErrorLine(id, code, message));
}

Reply Text(unsigned status, std::string_view text) { return WithBody(status, "text/plain; charset=utf-8", std::string(text)); }

// Leaves contentType empty, which by Reply's convention means no body is sent.
Reply Accepted() {
  Reply reply;
  reply.status = 202;
  return reply;
}

// The one value of a header; nullopt when absent or given more than once.
std::optional<std::string_view> OneHeader(const Request& request, std::string_view name) {
  // count() != 1 turns away both a missing header and a repeated one, so two copies can never
  // disagree.
  if (request.count(name) != 1) return std::nullopt;
  return std::string_view(request.find(name)->value());
}

// The answer line in the form the client asked for.
Reply Answer(const Request& request, std::string line) {
  // SSE framing is one "message" event whose data is the line, ended by a blank line; the extra
  // headers ask intermediaries not to cache or buffer the stream.
  const auto accept = request.find(field::field::accept);
  if (accept != request.end() && WantsEventStream(accept->value())) {
    Reply reply = WithBody(200, "text/event-stream", "event: message\ndata: " + line + "\n\n");
    reply.headers = {{"Cache-Control", "no-cache"}, {"X-Accel-Buffering", "no"}};
    return reply;
  }
  return WithBody(200, "application/json", std::move(line));
}

// Null when params is not an object or lacks the key; callers still check the value's type.
const boost::json::value* Param(const jsonrpc::Request& message, std::string_view key) {
  const auto* params = message.params.if_object();
  return params == nullptr ? nullptr : params->if_contains(key);
}

// Empty for any method other than tools/call, or when params.name is not a string; the result
// feeds only the log and the metrics.
std::string ToolName(const jsonrpc::Request& message) {
  const auto* name = message.method == "tools/call" ? Param(message, "name") : nullptr;
  return name != nullptr && name->is_string() ? std::string(name->get_string()) : std::string();
}

// Counts a tools/call as in flight while it is served.
class CallInFlight {
 public:
  // RAII: the destructor runs on every scope exit, including an exception from the awaited call,
  // so each CallStarted is paired with one CallEnded. Copies are deleted so that no pair is
  // doubled.
  CallInFlight(Metrics& metrics, const jsonrpc::Request& message)
      : metrics_(message.method == "tools/call" ? &metrics : nullptr) {
    if (metrics_ != nullptr) metrics_->CallStarted();
  }
  ~CallInFlight() {
    if (metrics_ != nullptr) metrics_->CallEnded();
  }
  CallInFlight(const CallInFlight&) = delete;
  CallInFlight& operator=(const CallInFlight&) = delete;

 private:
  Metrics* metrics_;
};

}  // namespace

// sessions_ reads options_, not the moved-from parameter; this works because options_ is declared,
// and so initialised, before sessions_.
Endpoint::Endpoint(std::shared_ptr<const detail::ServerState> server, EndpointOptions options, Metrics& metrics)
    : methods_(std::move(server)),
      options_(std::move(options)),
      metrics_(metrics),
      sessions_(options_.maxSessions, options_.sessionIdleTimeout) {}

asio::awaitable<Reply> Endpoint::Handle(const Request& request, std::stop_source stop) {
  const std::string_view target = request.target();
  // The query string is ignored for routing: "/mcp?x=1" routes as "/mcp".
  const std::string_view path = target.substr(0, target.find('?'));
  const Verb verb = request.method();
  Reply reply;
  if (path == "/mcp") {
    const auto origin = request.find(field::field::origin);
    // Only a present Origin is checked, so clients that send no Origin reach the token check.
    if (origin != request.end() && !OriginAllowed(origin->value(), options_.allowedOrigins)) {
      reply = JsonError(403, kNoId, kInvalidRequest, "Forbidden: origin not allowed");
    } else if (verb == Verb::post) {
      reply = co_await Post(request, std::move(stop));
    } else if (verb == Verb::delete_) {
      reply = Delete(request);
    } else {
      // No stream for server-initiated messages: the server sends none.
      reply = Text(405, "method not allowed\n");
      reply.headers.emplace_back("Allow", "POST, DELETE");
    }
  } else if (path == "/healthz") {
    if (verb == Verb::get || verb == Verb::head) {
      reply = draining_ ? Text(503, "draining\n") : Text(200, "ok\n");
    } else {
      reply = Text(405, "method not allowed\n");
      reply.headers.emplace_back("Allow", "GET");
    }
  } else if (path == "/metrics") {
    if (verb == Verb::get) {
      reply = MetricsPage();
    } else {
      reply = Text(405, "method not allowed\n");
      reply.headers.emplace_back("Allow", "GET");
    }
  } else {
    reply = Text(404, "not found\n");
  }
  // Counts by JSON-RPC method when the reply named one ("tools/call"), else by HTTP verb ("GET").
  metrics_.CountRequest(reply.method.empty() ? std::string_view(request.method_string()) : reply.method, reply.status);
  co_return reply;
}

// A missing Authorization header gives an empty view only under sharedToken, meaning the process's
// token. A header that is present but malformed gives nullopt from BearerToken, and so a 401, even
// under sharedToken.
std::optional<std::string_view> Endpoint::Token(const Request& request) const {
  const auto authorization = request.find(field::field::authorization);
  if (authorization == request.end()) {
    if (options_.sharedToken) return std::string_view();
    return std::nullopt;
  }
  return BearerToken(authorization->value());
}

Reply Endpoint::Unauthorized() {
  Reply reply = JsonError(401, kNoId, kInvalidRequest,
                          "Unauthorized: send your Korvanta API token as \"Authorization: Bearer <token>\"");
  reply.headers.emplace_back("WWW-Authenticate", R"(Bearer realm="korvanta-mcp")");
  return reply;
}

asio::awaitable<Reply> Endpoint::Post(const Request& request, std::stop_source stop) {
  const auto token = Token(request);
  // The token check runs before the body is parsed, so an unauthenticated request never has its
  // JSON read.
  if (!token) co_return Unauthorized();
  const auto contentType = request.find(field::field::content_type);
  // A missing Content-Type is accepted; a present one must name exactly application/json,
  // parameters allowed.
  if (contentType != request.end() && !IsJsonMediaType(contentType->value())) {
    co_return JsonError(415, kNoId, kInvalidRequest, "Unsupported Media Type: the body must be application/json");
  }
  auto parsed = json::Parse(request.body());
  if (!parsed) co_return JsonError(400, kNoId, kParseError, "Parse error: " + parsed.error().message());
  // A JSON array is a batch, which ServeBatch serves only within a session.
  if (parsed->is_array()) co_return co_await ServeBatch(request, std::move(parsed->get_array()), *token, stop);

  auto message = jsonrpc::ParseMessage(std::move(*parsed));
  if (!message) co_return JsonError(400, kNoId, kInvalidRequest, message.error().message());
  // Responses are only acknowledged, since the server sends no requests of its own.
  if (std::holds_alternative<jsonrpc::Response>(*message)) co_return Accepted();  // the server asks nothing
  auto& rpc = std::get<jsonrpc::Request>(*message);

  const auto versionHeader = request.find(kVersionHeader);
  // The self-contained era is chosen either by the body (IsModern) or by a header naming the
  // stateless version.
  const bool modern = detail::modern::IsModern(rpc) ||
                      (versionHeader != request.end() && versionHeader->value() == detail::kStatelessVersion);
  // (No co_await inside a conditional expression: g++ 12 destroys its
  // result twice.)
  if (modern) co_return co_await ServeModern(request, rpc, *token, std::move(stop));
  co_return co_await ServeHandshake(request, std::move(rpc), *token, std::move(stop));
}

asio::awaitable<Reply> Endpoint::ServeModern(const Request& request, const jsonrpc::Request& rpc,
                                             std::string_view token, std::stop_source stop) {
  // Every header mismatch is a 400 carrying the request's id, and the method for the log.
  const auto mismatch = [&](std::string_view what) {
    Reply reply = JsonError(400, rpc.id, kHeaderMismatch, fmt::format("Header mismatch: {}", what));
    reply.method = rpc.method;
    return reply;
  };
  // The headers a proxy may route on must say what the body says.
  const auto version = OneHeader(request, kVersionHeader);
  if (!version) co_return mismatch("exactly one MCP-Protocol-Version header is required");
  // _meta must be an object holding kVersionKey. For example, a version header with params lacking
  // _meta gets the "carries no" mismatch.
  const auto* meta = Param(rpc, "_meta");
  const auto* bodyVersion = meta != nullptr && meta->is_object() ? meta->get_object().if_contains(kVersionKey) : nullptr;
  if (bodyVersion == nullptr) {
    co_return mismatch(fmt::format("MCP-Protocol-Version header value {} but _meta carries no {}", json::Quote(*version),
                                   json::Quote(kVersionKey)));
  }
  if (bodyVersion->is_string() && bodyVersion->get_string() != *version) {
    co_return mismatch(fmt::format("MCP-Protocol-Version header value {} does not match body value {}",
                                   json::Quote(*version), json::Quote(bodyVersion->get_string())));
  }
  // Refusal gives a complete JSON-RPC error body when the era's own rules decline the request; it
  // is sent as it stands.
  if (auto refusal = detail::modern::Refusal(rpc)) {
    Reply reply = WithBody(400, "application/json", std::move(*refusal));
    reply.method = rpc.method;
    co_return reply;
  }
  const auto method = OneHeader(request, kMethodHeader);
  if (!method) co_return mismatch("exactly one Mcp-Method header is required");
  if (*method != rpc.method) {
    co_return mismatch(fmt::format("Mcp-Method header value {} does not match body value {}", json::Quote(*method),
                                   json::Quote(rpc.method)));
  }
  if (rpc.method == "tools/call") {
    const auto name = OneHeader(request, kNameHeader);
    if (!name) co_return mismatch("exactly one Mcp-Name header is required");
    // Mcp-Name may be base64-wrapped, so the decoded text is what must equal params.name.
    const auto decoded = DecodeMirroredValue(*name);
    if (!decoded) co_return mismatch("Mcp-Name header value is not a valid header value");
    const auto* bodyName = Param(rpc, "name");
    if (bodyName == nullptr || !bodyName->is_string() || bodyName->get_string() != *decoded) {
      co_return mismatch(fmt::format("Mcp-Name header value {} does not match the body's params.name",
                                     json::Quote(*decoded)));
    }
  }
  // A notification is checked for header consistency like a request, then only acknowledged;
  // nothing in this era records calls to cancel.
  if (rpc.IsNotification()) {
    Reply reply = Accepted();
    reply.method = rpc.method;
    co_return reply;
  }
  if (!detail::modern::Serves(rpc.method)) {
    Reply reply = JsonError(404, rpc.id, jsonrpc::kMethodNotFound,
                            fmt::format("method not found: {}", json::Quote(rpc.method)));
    reply.method = rpc.method;
    co_return reply;
  }

  // There is no note sink here; the stop token comes from the connection and the token from the
  // request.
  const Context ctx{stop.get_token(), nullptr, token};
  std::string line;
  {
    // The inner scope ends the in-flight count as soon as the method returns, before the reply is
    // built.
    const CallInFlight inFlight(metrics_, rpc);
    line = co_await methods_.ServeModern(rpc, ctx);
  }
  Reply reply = Answer(request, std::move(line));
  reply.method = rpc.method;
  reply.tool = ToolName(rpc);
  co_return reply;
}

asio::awaitable<Reply> Endpoint::ServeHandshake(const Request& request, jsonrpc::Request rpc, std::string_view token,
                                                std::stop_source stop) {
  const auto fail = [&](unsigned status, std::int64_t code, std::string_view message) {
    Reply reply = JsonError(status, rpc.id, code, message);
    reply.method = rpc.method;
    return reply;
  };
  // `initialize` needs no session. Only a non-empty version filled in by Initialize creates a
  // session and sends its id header.
  if (rpc.method == "initialize" && !rpc.IsNotification()) {
    std::string version;
    Reply reply = Answer(request, methods_.Initialize(rpc, version));
    reply.method = rpc.method;
    if (!version.empty()) {
      reply.headers.emplace_back(kSessionHeader, sessions_.Create(version, Clock::now()));
      metrics_.SetSessions(sessions_.size());
    }
    co_return reply;
  }
  const auto sessionId = OneHeader(request, kSessionHeader);
  if (!sessionId) co_return fail(400, kInvalidRequest, "Bad Request: Mcp-Session-Id header is required");
  // The session count is republished after the lookup as well as after create and delete.
  auto* session = sessions_.Find(*sessionId, Clock::now());
  metrics_.SetSessions(sessions_.size());
  if (session == nullptr) co_return fail(404, kSessionNotFound, "Session not found");
  // In this era the version header is optional, but when present it must be one of
  // kHandshakeVersions.
  if (const auto version = request.find(kVersionHeader); version != request.end()) {
    bool known = false;
    for (const auto handshake : detail::kHandshakeVersions) known = known || version->value() == handshake;
    if (!known) {
      co_return fail(400, kInvalidRequest,
                     fmt::format("Bad Request: unsupported MCP-Protocol-Version {}", json::Quote(version->value())));
    }
  }
  // Within a session only notifications/cancelled acts, through Cancel; every notification gets
  // 202.
  if (rpc.IsNotification()) {
    Cancel(*session, rpc);
    Reply reply = Accepted();
    reply.method = rpc.method;
    co_return reply;
  }
  // An owned copy of the id, because ServeInSession looks the session up again by it after the
  // call returns.
  std::optional<std::string> line = co_await ServeInSession(std::string(*sessionId), rpc, token, std::move(stop));
  // A cancelled request is not answered.
  if (!line) {
    Reply reply;
    // A cancelled request gets 204 with no body.
    reply.status = 204;
    reply.method = rpc.method;
    co_return reply;
  }
  Reply reply = Answer(request, std::move(*line));
  reply.method = rpc.method;
  reply.tool = ToolName(rpc);
  co_return reply;
}

asio::awaitable<Reply> Endpoint::ServeBatch(const Request& request, boost::json::array batch, std::string_view token,
                                            std::stop_source stop) {
  const auto sessionId = OneHeader(request, kSessionHeader);
  if (!sessionId) co_return JsonError(400, kNoId, kInvalidRequest, "Bad Request: Mcp-Session-Id header is required");
  const std::string id(*sessionId);
  const auto* session = sessions_.Find(id, Clock::now());
  if (session == nullptr) co_return JsonError(404, kNoId, kSessionNotFound, "Session not found");
  // A session whose version is kNoBatchVersion or later refuses batches outright.
  if (session->version >= detail::kNoBatchVersion) {
    co_return JsonError(400, kNoId, kInvalidRequest,
                        fmt::format("JSON-RPC batching is not supported in {} and later (request version: {})",
                                    detail::kNoBatchVersion, session->version));
  }
  if (batch.empty()) co_return JsonError(400, kNoId, kInvalidRequest, "invalid JSON-RPC message: empty batch");
  std::vector<jsonrpc::Request> requests;
  // Any invalid element refuses the whole batch before anything runs; response elements are
  // dropped.
  for (auto& element : batch) {
    auto message = jsonrpc::ParseMessage(std::move(element));
    if (!message) co_return JsonError(400, kNoId, kInvalidRequest, message.error().message());
    if (auto* rpc = std::get_if<jsonrpc::Request>(&*message)) requests.push_back(std::move(*rpc));
  }
  // One after the other, answers in the order of the requests.
  std::string answers;
  for (const auto& rpc : requests) {
    if (rpc.IsNotification()) {
      // The session is looked up afresh each time, since it may have ended while an earlier
      // element was awaited; a notification for a gone session is ignored.
      if (auto* live = sessions_.Find(id, Clock::now())) Cancel(*live, rpc);
      continue;
    }
    std::optional<std::string> line;
    // An `initialize` inside a batch gets an error line in its place rather than creating a
    // session.
    if (rpc.method == "initialize") {
      line = jsonrpc::ErrorLine(rpc.id, kInvalidRequest, "initialize must not be part of a batch");
    } else {
      // Every element shares the one stop_source, so a disconnect stops the element running and
      // leaves the rest unanswered.
      line = co_await ServeInSession(id, rpc, token, stop);
    }
    if (!line) continue;
    // Builds "[a,b]" from the lines in request order. With no lines (only notifications, or all
    // cancelled) the reply is 202 instead.
    answers += answers.empty() ? '[' : ',';
    answers += *line;
  }
  if (answers.empty()) co_return Accepted();
  answers += ']';
  co_return Answer(request, std::move(answers));
}

asio::awaitable<std::optional<std::string>> Endpoint::ServeInSession(const std::string& sessionId,
                                                                     const jsonrpc::Request& rpc,
                                                                     std::string_view token, std::stop_source stop) {
  // IdKey makes the id usable as a map key. insert_or_assign lets a repeated id replace the
  // earlier entry, so the earlier call can no longer be cancelled by that id.
  const std::string key = jsonrpc::IdKey(rpc.id);
  if (auto* session = sessions_.Find(sessionId, Clock::now())) session->calls.insert_or_assign(key, stop);
  const Context ctx{stop.get_token(), nullptr, token};
  std::string line;
  {
    const CallInFlight inFlight(metrics_, rpc);
    line = co_await methods_.Serve(rpc, ctx);
  }
  // The session may have ended meanwhile; its pointer is not kept across the wait.
  if (auto* session = sessions_.Find(sessionId, Clock::now())) {
    const auto it = session->calls.find(key);
    // The entry is erased only if it still holds this call's stop_source, so a later call reusing
    // the id keeps its own entry.
    if (it != session->calls.end() && it->second == stop) session->calls.erase(it);
  }
  // Once stop was requested, any line produced is discarded and the request goes unanswered.
  if (stop.stop_requested()) co_return std::nullopt;
  co_return line;
}

// Ignores every other notification, a missing requestId and an id with no recorded call; otherwise
// it stops that call's stop_source.
void Endpoint::Cancel(SessionStore::Session& session, const jsonrpc::Request& notification) {
  if (notification.method != "notifications/cancelled") return;
  const auto* requestId = Param(notification, "requestId");
  if (requestId == nullptr) return;
  const auto it = session.calls.find(jsonrpc::IdKey(*requestId));
  if (it != session.calls.end()) it->second.request_stop();
}

Reply Endpoint::Delete(const Request& request) {
  Reply reply;
  // DELETE needs a token just as POST does; End returns false for an id it does not hold, which
  // gives 404.
  if (!Token(request)) {
    reply = Unauthorized();
  } else if (const auto sessionId = OneHeader(request, kSessionHeader); !sessionId) {
    reply = JsonError(400, kNoId, kInvalidRequest, "Bad Request: Mcp-Session-Id header is required");
  } else if (!sessions_.End(*sessionId)) {
    reply = JsonError(404, kNoId, kSessionNotFound, "Session not found");
  } else {
    reply.status = 204;
  }
  metrics_.SetSessions(sessions_.size());
  return reply;
}

// The content type of the text exposition format that metric scrapers expect.
Reply Endpoint::MetricsPage() const { return WithBody(200, "text/plain; version=0.0.4; charset=utf-8", metrics_.Text()); }

}  // namespace kmcp::mcp::http
