#include "mcp/server/session.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"
#include "mcp/schema/schema.h"
#include "mcp/server/modern.h"
#include "mcp/server/request_size.h"
#include "mcp/server/versions.h"

namespace kmcp::mcp::detail {
namespace {

// From this version on, JSON-RPC batches are refused.
constexpr std::string_view kNoBatchVersion = "2025-06-18";

// A number too large for a double (1e400) is read as infinity, which no JSON
// value can be: the arguments are then unreadable, not merely invalid.
// Walked with a stack of its own: arguments may nest thousands deep.
bool HoldsNonFiniteNumber(const boost::json::value& root) {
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
  static const boost::json::object kEmpty;
  if (request.params.is_null()) return &kEmpty;
  return request.params.if_object();
}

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
  out += R"({"content":[{"type":"text","text":)";
  writeString(out, text);
  out += "}]";
}

std::optional<std::int64_t> IntegerId(const boost::json::value& id) {
  if (id.is_int64()) return id.get_int64();
  if (id.is_double()) {
    const double number = id.get_double();
    if (std::trunc(number) == number && std::fabs(number) <= 9007199254740992.0) {
      return static_cast<std::int64_t>(number);
    }
  }
  return std::nullopt;
}

constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string EncodeCursor(std::string_view lastName) {
  std::string out;
  std::size_t i = 0;
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(lastName[k]); };
  for (; i + 3 <= lastName.size(); i += 3) {
    const unsigned n = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    for (int shift = 18; shift >= 0; shift -= 6) out += kBase64[(n >> shift) & 63];
  }
  const std::size_t rest = lastName.size() - i;
  if (rest > 0) {
    const unsigned n = (byte(i) << 16) | (rest == 2 ? byte(i + 1) << 8 : 0);
    out += kBase64[(n >> 18) & 63];
    out += kBase64[(n >> 12) & 63];
    out += rest == 2 ? kBase64[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::string> DecodeCursor(std::string_view cursor) {
  if (cursor.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  while (padding < 2 && padding < cursor.size() && cursor[cursor.size() - 1 - padding] == '=') ++padding;
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (std::size_t i = 0; i < cursor.size() - padding; ++i) {
    const auto digit = kBase64.find(cursor[i]);
    if (digit == std::string_view::npos) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(digit);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
      bits &= (1U << count) - 1;
    }
  }
  return out;
}

std::shared_ptr<const ToolEntry> ServerState::Find(std::string_view name) const {
  std::lock_guard lock(mutex);
  const auto it = tools.find(name);
  return it == tools.end() ? nullptr : it->second;
}

struct Session::Batch {
  std::vector<std::optional<std::string>> answers;
  std::size_t pending;

  explicit Batch(std::size_t requests) : answers(requests), pending(requests) {}
};

Session::Session(std::shared_ptr<const ServerState> server, asio::io_context& io,
                 std::shared_ptr<StdioTransport> transport)
    : server_(std::move(server)), io_(io), transport_(std::move(transport)) {}

void Session::Start(std::function<void(Expected<void>)> done) {
  done_ = std::move(done);
  asio::co_spawn(io_, [self = shared_from_this()] { return self->ReadLoop(); }, asio::detached);
}

void Session::Stop() { Finish(End::kStopped); }

void Session::Finish(End end, std::optional<Error> error) {
  if (end_ != End::kNone) return;
  end_ = end;
  error_ = std::move(error);
  if (end == End::kInputEnded && running_ + waiting_.size() > 0) return;  // FinishCall concludes
  Conclude();
}

void Session::Conclude() {
  if (concluded_) return;
  concluded_ = true;
  const std::size_t inFlight = running_ + waiting_.size();
  std::vector<std::shared_ptr<Call>> abandoned;
  for (const auto& [key, call] : calls_) abandoned.push_back(call);
  waiting_.clear();
  for (const auto& call : abandoned) call->stop.request_stop();
  if (keepAliveTimer_) keepAliveTimer_->cancel();
  transport_->CloseOutput();

  Expected<void> result;
  if (end_ == End::kFailed) {
    result = Unexpected(*error_);
  } else if (end_ == End::kPingFailed && inFlight > 0) {
    // Requests dropped unanswered must not pass for a clean end.
    result = Unexpected(Errorf("{}; requests in progress abandoned: {}", error_->message(), inFlight));
  }
  if (done_) std::exchange(done_, nullptr)(std::move(result));
}

// ---- Reading ----

asio::awaitable<void> Session::ReadLoop() {
  const auto self = shared_from_this();
  for (;;) {
    // Answers the client has not taken yet hold up reading, as a full pipe
    // would hold up a blocking writer.
    co_await transport_->WaitForRoom();
    if (end_ != End::kNone) co_return;
    auto value = co_await transport_->Read();
    if (end_ != End::kNone) co_return;
    if (!value) co_return Finish(End::kFailed, std::move(value.error()));
    if (!*value) co_return Finish(End::kInputEnded);
    if (auto handled = HandleValue(std::move(**value)); !handled) {
      co_return Finish(End::kFailed, std::move(handled.error()));
    }
  }
}

Expected<void> Session::HandleValue(boost::json::value value) {
  if (!value.is_array()) {
    auto message = jsonrpc::ParseMessage(std::move(value));
    if (!message) return Unexpected(std::move(message.error()));
    HandleMessage(std::move(*message), Reply{});
    return {};
  }

  if (version_ >= kNoBatchVersion) {
    return Unexpected(Errorf("JSON-RPC batching is not supported in {} and later (request version: {})",
                             kNoBatchVersion, version_));
  }
  auto& elements = value.get_array();
  if (elements.empty()) return Unexpected(Error("invalid JSON-RPC message: empty batch"));
  std::vector<jsonrpc::Message> messages;
  messages.reserve(elements.size());
  std::size_t requests = 0;
  for (auto& element : elements) {
    auto message = jsonrpc::ParseMessage(std::move(element));
    if (!message) return Unexpected(std::move(message.error()));
    const auto* request = std::get_if<jsonrpc::Request>(&*message);
    if (request != nullptr && !request->IsNotification()) ++requests;
    messages.push_back(std::move(*message));
  }
  auto batch = requests == 0 ? nullptr : std::make_shared<Batch>(requests);
  std::size_t slot = 0;
  for (auto& message : messages) {
    const auto* request = std::get_if<jsonrpc::Request>(&message);
    Reply reply;
    if (request != nullptr && !request->IsNotification()) reply = Reply{batch, slot++};
    HandleMessage(std::move(message), std::move(reply));
  }
  return {};
}

void Session::HandleMessage(jsonrpc::Message message, Reply reply) {
  if (auto* response = std::get_if<jsonrpc::Response>(&message)) return HandleResponse(*response);
  auto& request = std::get<jsonrpc::Request>(message);
  if (request.IsNotification()) return HandleNotification(request);
  // Served whatever the handshake's state, and leaving it as it is.
  if (modern::IsModern(request)) return StartRequest(std::move(request), std::move(reply));
  if (request.method == "initialize") return Send(reply, Initialize(request));
  if (!initialized_ && request.method != "ping") {
    return Send(reply, jsonrpc::ErrorLine(request.id, 0,
                                          fmt::format("method {} is invalid during session initialization",
                                                      json::Quote(request.method))));
  }
  StartRequest(std::move(request), std::move(reply));
}

void Session::HandleNotification(const jsonrpc::Request& notification) {
  if (notification.method == "notifications/initialized") return StartKeepAlive();
  if (notification.method != "notifications/cancelled") return;
  const auto* params = notification.params.if_object();
  const auto* requestId = params == nullptr ? nullptr : params->if_contains("requestId");
  if (requestId == nullptr) return;
  const auto it = calls_.find(jsonrpc::IdKey(*requestId));
  if (it == calls_.end()) return;
  const std::shared_ptr<Call> call = it->second;
  // Before `initialize` only a modern call is taken to be cancelled.
  if (!initialized_ && !call->modern) return;
  call->stop.request_stop();
}

void Session::HandleResponse(const jsonrpc::Response& response) {
  const auto id = IntegerId(response.id);
  if (!id) return;
  const auto it = pings_.find(*id);
  if (it == pings_.end() || it->second != Ping::kWaiting) return;
  it->second = response.failed ? Ping::kFailed : Ping::kAnswered;
  if (keepAliveTimer_) keepAliveTimer_->cancel();  // the keep-alive waits for it
}

std::string Session::Initialize(const jsonrpc::Request& request) {
  const auto* params = ParamsObject(request);
  if (params == nullptr) return InvalidParamsLine(request);
  std::string_view version = kDefaultHandshakeVersion;
  if (const auto* asked = params->if_contains("protocolVersion"); asked != nullptr && asked->is_string()) {
    for (const auto known : kHandshakeVersions) {
      if (asked->get_string() == known) version = known;
    }
  }
  version_ = std::string(version);
  initialized_ = true;

  std::string result = R"({"protocolVersion":)";
  json::WriteString(result, version);
  result += R"(,"capabilities":{"logging":{},"tools":{"listChanged":true}},"serverInfo":{"name":)";
  json::WriteString(result, server_->implementation.name);
  result += R"(,"version":)";
  json::WriteString(result, server_->implementation.version);
  result += "}}";
  return jsonrpc::ResultLine(request.id, result);
}

void Session::StartRequest(jsonrpc::Request request, Reply reply) {
  const auto& options = server_->options;
  auto call = std::make_shared<Call>();
  call->modern = modern::IsModern(request);
  std::string key = jsonrpc::IdKey(request.id);
  if (running_ < options.maxConcurrentRequests) {
    calls_[key] = call;
    ++running_;
    asio::co_spawn(io_, RunCall(std::move(request), std::move(reply), std::move(call), std::move(key)),
                   asio::detached);
    return;
  }
  // Waiting for room here would stop the reading of cancellations and of the
  // answers to the keep-alive pings: beyond the queue, refuse at once.
  const std::size_t size = ApproximateSize(request);
  const bool fits = waiting_.empty() || (waiting_.size() < options.maxQueuedRequests &&
                                         size <= options.maxQueuedBytes - std::min(waitingBytes_, options.maxQueuedBytes));
  if (!fits) {
    const bool isPing = request.method == "ping";
    return Send(reply, isPing ? jsonrpc::ResultLine(request.id, "{}")
                              : jsonrpc::ErrorLine(request.id, kServerBusy, kServerBusyMessage));
  }
  calls_[key] = call;
  waitingBytes_ += size;
  waiting_.push_back({std::move(request), std::move(reply), std::move(call), std::move(key), size});
}

void Session::StartKeepAlive() {
  if (server_->options.keepAlive <= std::chrono::milliseconds::zero()) return;
  if (keepAliveStarted_ || end_ != End::kNone) return;
  keepAliveStarted_ = true;
  keepAliveTimer_.emplace(io_);
  asio::co_spawn(io_, [self = shared_from_this()] { return self->KeepAlive(); }, asio::detached);
}

// ---- Requests ----

asio::awaitable<void> Session::RunCall(jsonrpc::Request request, Reply reply, std::shared_ptr<Call> call,
                                       std::string key) {
  const auto self = shared_from_this();
  std::optional<std::string> line;
  if (!call->stop.stop_requested()) {
    try {
      const Context ctx{call->stop.get_token()};
      line = co_await Serve(request, ctx);
    } catch (const std::exception& e) {
      line = jsonrpc::ErrorLine(request.id, jsonrpc::kInternalError, fmt::format("internal error: {}", e.what()));
    }
  }
  // A cancelled call is not answered, nor one of a connection that ended.
  if (call->stop.stop_requested() || concluded_) line.reset();
  // The place is held until the answer is written.
  if (auto whole = Collect(reply, std::move(line))) {
    if (auto written = co_await transport_->WriteLine(std::move(*whole)); !written) {
      Finish(End::kFailed, std::move(written.error()));
    }
  }
  FinishCall(key, call);
}

asio::awaitable<std::string> Session::Serve(const jsonrpc::Request& request, const Context& ctx) const {
  if (modern::IsModern(request)) co_return co_await ServeModern(request, ctx);
  if (request.method == "ping" || request.method == "logging/setLevel") {
    co_return jsonrpc::ResultLine(request.id, "{}");
  }
  if (request.method == "tools/list") co_return ListTools(request);
  if (request.method == "tools/call") co_return co_await CallTool(request, ctx);
  co_return jsonrpc::ErrorLine(request.id, jsonrpc::kMethodNotFound,
                               fmt::format("method not found: {}", json::Quote(request.method)));
}

std::string Session::ListTools(const jsonrpc::Request& request, std::string_view added) const {
  const auto invalid = [&] { return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, "invalid params"); };
  const auto* params = ParamsObject(request);
  if (params == nullptr) return invalid();
  std::optional<std::string> after;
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
    auto it = after ? server_->tools.upper_bound(*after) : server_->tools.begin();
    std::size_t listed = 0;
    for (; it != server_->tools.end() && listed < server_->options.pageSize; ++it, ++listed) {
      if (listed > 0) result += ',';
      result += it->second->ListJson();
    }
    if (it != server_->tools.end() && listed > 0) next = EncodeCursor(std::prev(it)->first);
  }
  result += ']';
  if (next) {
    result += R"(,"nextCursor":)";
    json::WriteString(result, *next);
  }
  result += added;
  result += '}';
  return jsonrpc::ResultLine(request.id, result);
}

asio::awaitable<std::string> Session::CallTool(const jsonrpc::Request& request, const Context& ctx,
                                               std::string_view added) const {
  CallTrace trace;
  const auto& onCall = server_->options.onCall;
  if (!onCall) co_return co_await AnswerCall(request, ctx, added, trace);
  const auto start = std::chrono::steady_clock::now();
  std::vector<CallNote> notes;
  const Context noted{ctx.stop, &notes};
  std::string line = co_await AnswerCall(request, noted, added, trace);
  onCall(CallReport{.tool = trace.tool,
                    .outcome = ctx.cancelled() ? "cancelled" : trace.outcome,
                    .duration = std::chrono::steady_clock::now() - start,
                    .notes = notes});
  co_return line;
}

asio::awaitable<std::string> Session::AnswerCall(const jsonrpc::Request& request, const Context& ctx,
                                                 std::string_view added, CallTrace& trace) const {
  const auto invalidParams = [&](std::string_view message) {
    return jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, message);
  };
  const auto* params = ParamsObject(request);
  if (params == nullptr) co_return InvalidParamsLine(request);

  // 1. The tool.
  CallToolRequest call;
  if (const auto* name = params->if_contains("name"); name != nullptr && !name->is_null()) {
    if (!name->is_string()) {
      co_return invalidParams(fmt::format("invalid params: json: cannot unmarshal {} into field name of type string",
                                       json::KindName(*name)));
    }
    call.name = std::string(name->get_string());
  }
  trace.tool = call.name;
  const auto tool = server_->Find(call.name);
  if (!tool) co_return invalidParams(fmt::format("unknown tool {}", json::Quote(call.name)));

  // 2. The arguments: absent or null is {}.
  call.arguments = boost::json::object();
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
      case ToolOutcome::Kind::kInvalidParams:
        co_return invalidParams("invalid params: " + outcome.text);
      case ToolOutcome::Kind::kToolError:
        trace.outcome = "tool error";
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
        co_return jsonrpc::ErrorLine(request.id, 0, detail::OutputTooLarge());
      case ToolOutcome::Kind::kOutput:
        trace.outcome = "output error";
        if (auto failure = schema::Validate(tool->OutputSchema(), outcome.output)) {
          co_return jsonrpc::ErrorLine(request.id, 0, "validating tool output: " + *failure);
        }
        text = json::Serialize(outcome.output, {.sortKeys = true, .limit = detail::kMaxToolOutputBytes});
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
    AppendTextContent(line, text, json::WriteWrittenTextAsString);
    line += R"(,"structuredContent":)";
    line += text;
    line += added;
    line += '}';
  });
}

void Session::FinishCall(const std::string& key, const std::shared_ptr<Call>& call) {
  const auto it = calls_.find(key);
  if (it != calls_.end() && it->second == call) calls_.erase(it);
  --running_;
  if (concluded_) return;
  if (!waiting_.empty()) {
    Waiting next = std::move(waiting_.front());
    waiting_.pop_front();
    waitingBytes_ -= next.size;
    ++running_;
    asio::co_spawn(io_, RunCall(std::move(next.request), std::move(next.reply), std::move(next.call), std::move(next.key)),
                   asio::detached);
    return;
  }
  if (end_ == End::kInputEnded && running_ == 0) Conclude();
}

// ---- Answers ----

std::optional<std::string> Session::Collect(const Reply& reply, std::optional<std::string> line) {
  if (!reply.batch) return line;
  reply.batch->answers[reply.slot] = std::move(line);
  if (--reply.batch->pending > 0) return std::nullopt;
  std::string joined;
  for (auto& answer : reply.batch->answers) {
    if (!answer) continue;
    joined += joined.empty() ? '[' : ',';
    joined += *answer;
  }
  if (joined.empty()) return std::nullopt;
  joined += ']';
  return joined;
}

void Session::Send(const Reply& reply, std::optional<std::string> line) {
  auto whole = Collect(reply, std::move(line));
  if (!whole) return;
  transport_->PostLine(std::move(*whole), [self = shared_from_this()](const Expected<void>& written) {
    if (!written) self->Finish(End::kFailed, written.error());
  });
}

// ---- Keep-alive ----

namespace {

// "15s", or "50ms" for a time that is no whole number of seconds.
std::string DurationText(std::chrono::milliseconds time) {
  if (time.count() % 1000 == 0) return fmt::format("{}s", time.count() / 1000);
  return fmt::format("{}ms", time.count());
}

}  // namespace

asio::awaitable<void> Session::KeepAlive() {
  const auto self = shared_from_this();
  const auto interval = server_->options.keepAlive;
  auto next = std::chrono::steady_clock::now() + interval;
  auto& timer = *keepAliveTimer_;
  for (;;) {
    timer.expires_at(next);
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    if (end_ != End::kNone) co_return;
    const std::int64_t id = ++nextPingId_;
    pings_[id] = Ping::kWaiting;
    const auto sent = co_await transport_->WriteLine(jsonrpc::RequestLine(id, "ping"));
    if (end_ != End::kNone) co_return;
    if (!sent) {
      pings_.erase(id);
      co_return Finish(End::kPingFailed, Errorf("sending a keep-alive ping: {}", sent.error().message()));
    }
    // Woken early by the answer (HandleResponse cancels the wait).
    timer.expires_after(interval / 2);
    while (pings_[id] == Ping::kWaiting && end_ == End::kNone) {
      boost::system::error_code cancelled;
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
      if (!cancelled) break;  // the time is up
    }
    const Ping state = pings_[id];
    pings_.erase(id);
    if (end_ != End::kNone) co_return;
    if (state == Ping::kFailed) {
      co_return Finish(End::kPingFailed, Error("the client answered a keep-alive ping with an error"));
    }
    if (state == Ping::kWaiting) {
      co_return Finish(End::kPingFailed,
                       Errorf("the client did not answer a keep-alive ping within {}", DurationText(interval / 2)));
    }
    next += interval;
  }
}

}  // namespace kmcp::mcp::detail
