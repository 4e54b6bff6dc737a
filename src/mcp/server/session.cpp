/*
 * Serves one MCP connection for Server::Run. ReadLoop reads JSON values from the transport,
 * HandleValue splits batches, and HandleMessage sends each message to the handshake, the
 * notification or ping-answer handling, or StartRequest. Requests run as RunCall coroutines up to
 * maxConcurrentRequests; the rest wait in a FIFO bounded by count and bytes, and FinishCall starts
 * the next one. Every answer passes through Collect, which joins a batch into one line. Finish
 * records the first way the connection ends, and Conclude, run once, stops the calls, closes
 * output and hands the result to Start's callback.
 */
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

// Integers, and doubles with no fraction up to 2^53, where a double still holds integers exactly,
// become ids. Strings and any other value give nothing, so "1" never matches ping 1.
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

}  // namespace

// One per batch that holds requests. Slots are in batch order, and pending counts the answers not
// yet collected.
struct Session::Batch {
  std::vector<std::optional<std::string>> answers;
  std::size_t pending;

  explicit Batch(std::size_t requests) : answers(requests), pending(requests) {}
};

Session::Session(std::shared_ptr<const ServerState> server, asio::io_context& io,
                 std::shared_ptr<StdioTransport> transport)
    : server_(std::move(server)), methods_(server_), io_(io), transport_(std::move(transport)) {}

// The coroutine holds a shared_ptr to the session, so the session lives as long as it reads.
void Session::Start(std::function<void(Expected<void>)> done) {
  done_ = std::move(done);
  asio::co_spawn(io_, [self = shared_from_this()] { return self->ReadLoop(); }, asio::detached);
}

void Session::Stop() { Finish(End::kStopped); }

// The first end wins and later calls are ignored. End of input with calls running or waiting
// leaves Conclude to FinishCall.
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
  // Counted before waiting_ is cleared, so waiting requests count as abandoned too.
  const std::size_t inFlight = running_ + waiting_.size();
  std::vector<std::shared_ptr<Call>> abandoned;
  // calls_ holds the running and the waiting calls, so every one of them has its stop requested.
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
  // Exchanged with null, so the callback runs at most once.
  if (done_) std::exchange(done_, nullptr)(std::move(result));
}

// ---- Reading ----

asio::awaitable<void> Session::ReadLoop() {
  const auto self = shared_from_this();
  for (;;) {
    // Answers the client has not taken yet hold up reading, as a full pipe
    // would hold up a blocking writer.
    co_await transport_->WaitForRoom();
    // End is checked after each await, because Finish may have run on another path while this one
    // was suspended.
    if (end_ != End::kNone) co_return;
    auto value = co_await transport_->Read();
    if (end_ != End::kNone) co_return;
    if (!value) co_return Finish(End::kFailed, std::move(value.error()));
    // An empty value means the input ended between messages.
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
  // Every element is parsed before any is handled, so one bad element fails the batch with nothing
  // served.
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
  // Only requests take slots; in a batch of ping, notification and tools/list, they take slots 0
  // and 1.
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
  // `initialize` is answered at once through Send, without a place among the running requests.
  if (request.method == "initialize") {
    std::string answer = methods_.Initialize(request, version_);
    initialized_ = !version_.empty();  // set by an accepted `initialize`, never cleared
    return Send(reply, std::move(answer));
  }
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
  // calls_ includes waiting calls; a waiting call cancelled here skips Serve when it starts.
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
  // Only a ping still waiting is updated, so a late or duplicate answer changes nothing.
  it->second = response.failed ? Ping::kFailed : Ping::kAnswered;
  if (keepAliveTimer_) keepAliveTimer_->cancel();  // the keep-alive waits for it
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
  // An empty queue takes one request whatever its size. After that both limits apply; min keeps
  // the subtraction from wrapping when that first request went over maxQueuedBytes.
  const bool fits = waiting_.empty() || (waiting_.size() < options.maxQueuedRequests &&
                                         size <= options.maxQueuedBytes - std::min(waitingBytes_, options.maxQueuedBytes));
  if (!fits) {
    const bool isPing = request.method == "ping";
    return Send(reply, isPing ? jsonrpc::ResultLine(request.id, "{}")
                              : jsonrpc::ErrorLine(request.id, kServerBusy, kServerBusyMessage));
  }
  // A request with a duplicate id overwrites the key; FinishCall erases only its own entry.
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
  // A call stopped while it waited is not served.
  if (!call->stop.stop_requested()) {
    try {
      const Context ctx{call->stop.get_token()};
      line = co_await methods_.Serve(request, ctx);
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

void Session::FinishCall(const std::string& key, const std::shared_ptr<Call>& call) {
  const auto it = calls_.find(key);
  // Erased only when the entry is still this call, since a later request with the same id may have
  // replaced it.
  if (it != calls_.end() && it->second == call) calls_.erase(it);
  --running_;
  if (concluded_) return;
  // The freed place goes to the oldest waiting request, so running_ stays the same.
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
  // A batch's answers come out as one line when its last slot is filled: with slot 1 dropped,
  // "[a0,a2]", and nothing at all if all are dropped.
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

// For answers made at once, such as errors, busy refusals and `initialize`; a batch slot filled
// here waits in Collect for the rest.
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
  // 50ms gives "50ms" and 15000ms gives "15s".
  if (time.count() % 1000 == 0) return fmt::format("{}s", time.count() / 1000);
  return fmt::format("{}ms", time.count());
}

}  // namespace

asio::awaitable<void> Session::KeepAlive() {
  const auto self = shared_from_this();
  const auto interval = server_->options.keepAlive;
  // Times are absolute: ping n goes out about n intervals after the start, whatever the time spent
  // waiting for answers.
  auto next = std::chrono::steady_clock::now() + interval;
  auto& timer = *keepAliveTimer_;
  for (;;) {
    timer.expires_at(next);
    boost::system::error_code ignored;
    // Errors are ignored; a cancel from Conclude shows up as end_ being set.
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
      // A cancel comes from HandleResponse or Conclude, so the loop checks the state again; a wait
      // with no error means the deadline passed.
      if (!cancelled) break;  // the time is up
    }
    const Ping state = pings_[id];
    pings_.erase(id);
    if (end_ != End::kNone) co_return;
    if (state == Ping::kFailed) {
      co_return Finish(End::kPingFailed, Error("the client answered a keep-alive ping with an error"));
    }
    // Still waiting means the deadline passed with no answer.
    if (state == Ping::kWaiting) {
      co_return Finish(End::kPingFailed,
                       Errorf("the client did not answer a keep-alive ping within {}", DurationText(interval / 2)));
    }
    next += interval;
  }
}

}  // namespace kmcp::mcp::detail
