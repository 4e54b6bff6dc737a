/*
 * Turns each parsed request into the single JSON-RPC line that answers it. Serve handles
 * handshake-era methods and hands requests carrying the per-request version key to ServeModern.
 * ServeModern checks their _meta through modern::Refusal, then reuses ListTools and CallTool,
 * passing the extra result members as `added`. Tool lookup and listing read the shared ServerState
 * under its mutex, and CallTool wraps AnswerCall to time a call and report it when an onCall hook
 * is set. Result JSON is built by appending text, so member order and closing braces are kept by
 * hand.
 */
#include "mcp/server/methods.h"

#include <cmath>
#include <vector>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include "mcp/base/base64.h"
#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "mcp/schema/schema.h"
#include "mcp/server/modern.h"
#include "mcp/server/versions.h"

namespace kmcp::mcp::detail {
namespace {

// A number too large for a double (1e400) is read as infinity, which no JSON
// value can be: the arguments are then unreadable, not merely invalid.
// Walked with a stack of its own: arguments may nest thousands deep.
bool HoldsNonFiniteNumber(const boost::json::value& root) {
  // Only pointers into root are stored, and the tree is never changed, so they stay valid; the
  // walk order does not matter because the first non-finite number ends it.
  std::vector<const boost::json::value*> pending{&root};
  while (!pending.empty()) {
    const boost::json::value& value = *pending.back();
    pending.pop_back();
    if (value.is_double() && !std::isfinite(value.get_double())) return true;
    if (const auto* array = value.if_array()) {
      for (const auto& element : *array) pending.push_back(&element);
    } else if (const auto* object = value.if_object()) {
      for (const auto& member : *object) pending.push_back(&member.value());
    }
  }
  return false;
}

// The params object of a request; null counts as {}; nullptr for any other kind.
const boost::json::object* ParamsObject(const jsonrpc::Request& request) {
  // A static empty object lets callers treat absent params as {} without allocating; nothing
  // writes to it.
  static const boost::json::object kEmpty;
  if (request.params.is_null()) return &kEmpty;
  // if_object gives nullptr for arrays, strings, numbers and booleans, which every caller answers
  // with invalid params.
  return request.params.if_object();
}

// Only reached after ParamsObject returned nullptr, so params is a non-null, non-object value, and
// KindName's text for its kind goes into the message.
std::string InvalidParamsLine(const jsonrpc::Request& request) {
  return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams,
                            fmt::format("invalid params: json: cannot unmarshal {} into params of type object",
                                        json::KindName(request.params)));
}

// {"content":[{"type":"text","text":<text>}] without the closing brace.
// `writeString`: json::WriteWrittenTextAsString for a text our writer made
// (the tool's output), which needs less escaping.
void AppendTextContent(std::string& out, std::string_view text,
                       void (*writeString)(std::string&, std::string_view) = json::WriteString) {
  // The result object is left open after the content array so the caller can append isError or
  // structuredContent, then `added`, then the closing brace.
  out += R"({"content":[{"type":"text","text":)";
  writeString(out, text);
  out += "}]";
}

}  // namespace

// The cursor is the base64 of the last listed name; a cursor that does not decode gives nullopt,
// which ListTools answers with invalid params.
std::string EncodeCursor(std::string_view lastName) { return Base64Encode(lastName); }

std::optional<std::string> DecodeCursor(std::string_view cursor) { return Base64Decode(cursor); }

// A copy of the shared pointer is taken under the lock, so the caller keeps the entry alive after
// the lock is released.
std::shared_ptr<const ToolEntry> ServerState::Find(std::string_view name) const {
  std::lock_guard lock(mutex);
  const auto it = tools.find(name);
  return it == tools.end() ? nullptr : it->second;
}

std::string Methods::Initialize(const jsonrpc::Request& request, std::string& negotiated) const {
  const auto* params = ParamsObject(request);
  if (params == nullptr) return InvalidParamsLine(request);
  // A requested version the server knows is echoed back; a missing, unknown or non-string one
  // falls back to kDefaultHandshakeVersion instead of failing the handshake.
  std::string_view version = kDefaultHandshakeVersion;
  if (const auto* asked = params->if_contains("protocolVersion"); asked != nullptr && asked->is_string()) {
    for (const auto known : kHandshakeVersions) {
      if (asked->get_string() == known) version = known;
    }
  }
  // negotiated is set on every path past the params check, to the default when nothing matched; it
  // is left untouched when params is not an object.
  negotiated = std::string(version);

  std::string result = R"({"protocolVersion":)";
  json::WriteString(result, version);
  result += R"(,"capabilities":{"logging":{},"tools":{"listChanged":true}},"serverInfo":{"name":)";
  json::WriteString(result, server_->implementation.name);
  result += R"(,"version":)";
  json::WriteString(result, server_->implementation.version);
  result += "}}";
  return jsonrpc::ResultLine(request.id, result);
}

asio::awaitable<std::string> Methods::Serve(const jsonrpc::Request& request, const Context& ctx) const {
  // The modern check comes first, so a request carrying the version key never reaches the
  // handshake-era branches, not even for ping.
  if (modern::IsModern(request)) co_return co_await ServeModern(request, ctx);
  // Both get an empty result; no log level is stored here.
  if (request.method == "ping" || request.method == "logging/setLevel") {
    co_return jsonrpc::ResultLine(request.id, "{}");
  }
  if (request.method == "tools/list") co_return ListTools(request);
  if (request.method == "tools/call") co_return co_await CallTool(request, ctx);
  co_return jsonrpc::ErrorLine(request.id, jsonrpc::kMethodNotFound,
                               fmt::format("method not found: {}", json::Quote(request.method)));
}

std::string Methods::ListTools(const jsonrpc::Request& request, std::string_view added) const {
  // Every ListTools failure gives the same fixed message, unlike Initialize and AnswerCall, which
  // name the offending kind.
  const auto invalid = [&] { return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, "invalid params"); };
  const auto* params = ParamsObject(request);
  if (params == nullptr) return invalid();
  std::optional<std::string> after;
  // A missing, null or empty-string cursor starts from the first tool; a cursor that is not a
  // string, or does not decode, is refused.
  if (const auto* cursor = params->if_contains("cursor"); cursor != nullptr && !cursor->is_null()) {
    if (!cursor->is_string()) return invalid();
    if (!cursor->get_string().empty()) {
      after = DecodeCursor(cursor->get_string());
      if (!after) return invalid();
    }
  }

  std::string result = R"({"tools":[)";
  std::optional<std::string> next;
  {
    std::lock_guard lock(server_->mutex);
    // upper_bound resumes strictly after the last listed name, so paging still works if that tool
    // has since gone from the map. Example: tools a, b and c with pageSize 2 give a and b plus a
    // cursor for b; the next page starts at c.
    auto it = after ? server_->tools.upper_bound(*after) : server_->tools.begin();
    std::size_t listed = 0;
    // With pageSize 0 nothing is listed and, since listed stays 0, no nextCursor is given.
    for (; it != server_->tools.end() && listed < server_->options.pageSize; ++it, ++listed) {
      if (listed > 0) result += ',';
      result += it->second->ListJson();
    }
    // nextCursor appears only while tools remain beyond this page, so a page that ends exactly at
    // the last tool has none.
    if (it != server_->tools.end() && listed > 0) next = EncodeCursor(std::prev(it)->first);
  }
  result += ']';
  if (next) {
    result += R"(,"nextCursor":)";
    json::WriteString(result, *next);
  }
  // added begins with a comma, so it follows tools or nextCursor directly.
  result += added;
  result += '}';
  return jsonrpc::ResultLine(request.id, result);
}

asio::awaitable<std::string> Methods::CallTool(const jsonrpc::Request& request, const Context& ctx,
                                               std::string_view added) const {
  CallTrace trace;
  const auto& onCall = server_->options.onCall;
  // Without a hook nothing is timed and no notes are collected.
  if (!onCall) co_return co_await AnswerCall(request, ctx, added, trace);
  const auto start = std::chrono::steady_clock::now();
  std::vector<CallNote> notes;
  // The same stop and token, but with notes pointed at the local vector, so whatever the call
  // notes ends up in the report.
  const Context noted{ctx.stop, &notes, ctx.token};
  std::string line = co_await AnswerCall(request, noted, added, trace);
  // The report is made after the line is built and before it is returned; a cancelled context
  // replaces whatever outcome the trace holds.
  onCall(CallReport{.tool = trace.tool,
                    .outcome = ctx.cancelled() ? "cancelled" : trace.outcome,
                    .duration = std::chrono::steady_clock::now() - start,
                    .notes = notes});
  co_return line;
}

asio::awaitable<std::string> Methods::AnswerCall(const jsonrpc::Request& request, const Context& ctx,
                                                 std::string_view added, CallTrace& trace) const {
  const auto invalidParams = [&](std::string_view message) {
    return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, message);
  };
  const auto* params = ParamsObject(request);
  if (params == nullptr) co_return InvalidParamsLine(request);

  // 1. The tool.
  CallToolRequest call;
  // A missing or null name leaves call.name empty. Register never accepts an empty name, so this
  // fails as an unknown tool rather than as a type error.
  if (const auto* name = params->if_contains("name"); name != nullptr && !name->is_null()) {
    if (!name->is_string()) {
      co_return invalidParams(fmt::format("invalid params: json: cannot unmarshal {} into field name of type string",
                                       json::KindName(*name)));
    }
    call.name = std::string(name->get_string());
  }
  // Set before the lookup so that a report for an unknown tool still names it.
  trace.tool = call.name;
  const auto tool = server_->Find(call.name);
  if (!tool) co_return invalidParams(fmt::format("unknown tool {}", json::Quote(call.name)));

  // 2. The arguments: absent or null is {}.
  call.arguments = boost::json::object();
  // The arguments pass three checks in order (an object, no infinite number, then the input
  // schema), and every failure leaves the trace outcome at its default "invalid params".
  if (const auto* arguments = params->if_contains("arguments"); arguments != nullptr && !arguments->is_null()) {
    if (!arguments->is_object()) {
      co_return invalidParams(fmt::format(
          "invalid params: validating \"arguments\": unmarshaling arguments: json: cannot unmarshal {} "
          "into arguments of type object",
          json::KindName(*arguments)));
    }
    if (HoldsNonFiniteNumber(*arguments)) {
      co_return invalidParams(
          "invalid params: validating \"arguments\": unmarshaling arguments: json: cannot unmarshal number "
          "outside the range of float64");
    }
    call.arguments = *arguments;
  }
  // _meta is copied as given, of any kind, without checks.
  if (const auto* meta = params->if_contains("_meta")) call.meta = *meta;

  // 3. The input schema.
  if (auto failure = schema::Validate(tool->InputSchema(), call.arguments)) {
    co_return invalidParams("invalid params: validating \"arguments\": " + *failure);
  }

  // 4.-8. Decoding, the handler, encoding, the output schema, the text; the
  // tree is freed before the line is built.
  std::string text;
  {
    auto outcome = co_await tool->call(ctx, call);
    switch (outcome.kind) {
      // This case also leaves the trace outcome at its default.
      case ToolOutcome::Kind::kInvalidParams:
        co_return invalidParams("invalid params: " + outcome.text);
      case ToolOutcome::Kind::kToolError:
        trace.outcome = "tool error";
        // The reserve covers the text, added, and 64 bytes for the fixed members and the id; if
        // escaping makes the text longer, the string grows past it.
        co_return jsonrpc::ResultLine(request.id, outcome.text.size() + added.size() + 64, [&](std::string& line) {
          AppendTextContent(line, outcome.text);
          line += R"(,"isError":true)";
          line += added;
          line += '}';
        });
      case ToolOutcome::Kind::kText:
        text = std::move(outcome.text);
        break;
      case ToolOutcome::Kind::kTooLarge:
        trace.outcome = "output error";
        // Output that is too large becomes a JSON-RPC error with code 0, not a tool result with
        // isError.
        co_return jsonrpc::ErrorLine(request.id, 0, detail::OutputTooLarge());
      case ToolOutcome::Kind::kOutput:
        // Set before validating, so both failure returns below report an output error; success
        // overwrites it with "ok".
        trace.outcome = "output error";
        if (auto failure = schema::Validate(tool->OutputSchema(), outcome.output)) {
          co_return jsonrpc::ErrorLine(request.id, 0, "validating tool output: " + *failure);
        }
        text = json::Serialize(outcome.output, {.sortKeys = true, .limit = detail::kMaxToolOutputBytes});
        // The serialised text is refused when it is longer than kMaxToolOutputBytes, with the same
        // error as kTooLarge.
        if (text.size() > detail::kMaxToolOutputBytes) {
          co_return jsonrpc::ErrorLine(request.id, 0, detail::OutputTooLarge());
        }
        break;
    }
  }
  trace.outcome = "ok";
  // One text, twice.
  // Room for the text once escaped (quotes gain a backslash) and once as is.
  const std::size_t size = 2 * text.size() + text.size() / 4 + added.size() + 96;
  co_return jsonrpc::ResultLine(request.id, size, [&](std::string& line) {
    // The same text is written once as a JSON string inside content, using the lighter escaping
    // suited to our writer's output, and once raw as structuredContent.
    AppendTextContent(line, text, json::WriteWrittenTextAsString);
    line += R"(,"structuredContent":)";
    line += text;
    line += added;
    line += '}';
  });
}

// The checks of _meta run first; then the method, served statelessly.
asio::awaitable<std::string> Methods::ServeModern(const jsonrpc::Request& request, const Context& ctx) const {
  // Refusal assumes the request's _meta holds the version key, so ServeModern must only be called
  // for requests where IsModern is true, as Serve does.
  if (auto refusal = modern::Refusal(request)) co_return std::move(*refusal);
  const Implementation& server = server_->implementation;
  // server/discover is answered only on this path; Serve's handshake branches have no case for it.
  if (request.method == "server/discover") co_return jsonrpc::ResultLine(request.id, modern::DiscoverResult(server));
  // Only tools/list and discover pass cacheable true, so tools/call results carry no ttlMs or
  // cacheScope.
  if (request.method == "tools/list") co_return ListTools(request, modern::ResultFields(server, true));
  if (request.method == "tools/call") {
    const std::string added = modern::ResultFields(server, false);
    co_return co_await CallTool(request, ctx, added);
  }
  co_return jsonrpc::ErrorLine(request.id, jsonrpc::kMethodNotFound,
                            fmt::format("method not found: {}", json::Quote(request.method)));
}

}  // namespace kmcp::mcp::detail
