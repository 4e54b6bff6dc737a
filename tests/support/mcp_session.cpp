/*
 * Drives an MCP server over its stdin and stdout. Each request gets the next integer id, and
 * AwaitResponse reads lines until the response with that id shows up. Every line read goes through
 * Dispatch, which parks responses by serialized id and records notifications and server requests,
 * answering the latter when autoAnswer_ is set. Responses that arrive early therefore wait for a
 * later AwaitResponse. Every failure ends in Fail, which throws with the server's exit state and
 * the tail of its stderr.
 */
#include "tests/support/mcp_session.h"

#include <stdexcept>
#include <utility>

namespace kmcp::testing {

namespace json = boost::json;

McpSession::McpSession(ServerProcess process) : process_(std::move(process)) {}

json::value McpSession::Initialize(std::string_view protocolVersion, bool sendInitialized) {
  json::object params{
      {"protocolVersion", protocolVersion},
      {"capabilities", json::object{}},
      {"clientInfo", {{"name", "kmcp-test-bench"}, {"version", "1.0.0"}}},
  };
  json::value response = Request("initialize", std::move(params));
  if (sendInitialized) Notify("notifications/initialized");
  return response;
}

json::value McpSession::Request(std::string_view method, json::value params, std::chrono::milliseconds timeout) {
  return AwaitResponse(SendRequest(method, std::move(params)), timeout);
}

json::value McpSession::CallTool(std::string_view name, std::string_view argumentsJson,
                                 std::chrono::milliseconds timeout) {
  // json::parse throws on malformed `argumentsJson` before anything is written to the server.
  json::object params{{"name", name}, {"arguments", json::parse(argumentsJson)}};
  return Request("tools/call", std::move(params), timeout);
}

std::int64_t McpSession::SendRequest(std::string_view method, json::value params) {
  // Ids start at 1 and are never reused in a session.
  const std::int64_t id = nextId_++;
  json::object message{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (!SendLine(json::serialize(message))) Fail("cannot write request " + std::string(method));
  return id;
}

json::value McpSession::AwaitResponse(std::int64_t id, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  // Dispatch keys responses by json::serialize of their id, which for an integer is its decimal
  // text, so id 3 is found under "3".
  const std::string key = std::to_string(id);
  for (;;) {
    // Checked before reading, so a response already parked by an earlier Dispatch is returned
    // without touching stdout.
    if (auto it = responses_.find(key); it != responses_.end()) {
      json::value response = std::move(it->second);
      responses_.erase(it);
      return response;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // A deadline already past becomes a zero wait, not a negative one.
    auto message = ReadMessage(std::max(left, std::chrono::milliseconds(0)));
    if (!message) {
      // A nullopt before the deadline cannot be a timeout, so it means the output ended.
      const bool ended = Clock::now() < deadline;
      Fail("no response to request " + key + (ended ? ": server closed its stdout" : " in time"));
    }
    Dispatch(std::move(*message));
  }
}

void McpSession::Notify(std::string_view method, json::value params) {
  json::object message{{"jsonrpc", "2.0"}, {"method", method}};
  if (!params.is_null()) message["params"] = std::move(params);
  if (!SendLine(json::serialize(message))) Fail("cannot write notification " + std::string(method));
}

bool McpSession::SendLine(std::string_view text) { return process_.Write(std::string(text) + "\n"); }

std::optional<json::value> McpSession::ReadMessage(std::chrono::milliseconds timeout) {
  auto line = process_.ReadLine(timeout);
  if (!line) return std::nullopt;
  boost::system::error_code error;
  json::value message = json::parse(*line, error);
  if (error || !message.is_object()) Fail("server wrote a line that is not a JSON object: " + *line);
  return message;
}

void McpSession::Dispatch(json::value message) {
  const json::object& object = message.as_object();
  const json::value* id = object.if_contains("id");
  if (object.contains("method")) {
    if (id == nullptr) {
      notifications_.push_back(std::move(message));
      return;
    }
    // The answer echoes the server's id as is, string or number; the request is recorded whether
    // or not it is answered.
    if (autoAnswer_) {
      json::object answer{{"jsonrpc", "2.0"}, {"id", *id}, {"result", json::object{}}};
      SendLine(json::serialize(answer));
    }
    serverRequests_.push_back(std::move(message));
    return;
  }
  if (id == nullptr) Fail("server sent a message with neither id nor method: " + json::serialize(message));
  std::string key = json::serialize(*id);
  responses_[std::move(key)] = std::move(message);
}

void McpSession::Fail(const std::string& what) {
  // A server that closed stdout is most likely exiting; give it a moment so
  // the message can tell how it ended. The wait also lets the stderr reader
  // catch up with what the server wrote before the line that failed.
  auto exit = process_.WaitForExit(std::chrono::milliseconds(500));
  std::string state = "running";
  if (exit) state = (exit->signaled ? "killed by signal " : "exited with code ") + std::to_string(exit->code);
  std::string err = process_.Stderr();
  constexpr std::size_t kTail = 4000;
  // Keeps only the last 4000 characters, marked by a leading "...".
  if (err.size() > kTail) err = "..." + err.substr(err.size() - kTail);
  throw std::runtime_error(what + " (server " + state + "); server stderr:\n" + err);
}

}  // namespace kmcp::testing
