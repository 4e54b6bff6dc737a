// The client side of MCP over stdio, on top of ServerProcess: one JSON-RPC
// message per line, responses matched by id. Not thread-safe; one test thread
// drives a session.
#pragma once

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/server_process.h"

namespace kmcp::testing {

class McpSession {
 public:
  static constexpr std::chrono::milliseconds kDefaultTimeout{10000};

  explicit McpSession(ServerProcess process);

  ServerProcess& process() { return process_; }

  // Sends "initialize" and returns its response; then sends
  // "notifications/initialized" unless told not to.
  boost::json::value Initialize(std::string_view protocolVersion = "2025-06-18", bool sendInitialized = true);

  // Sends a request and returns the whole response object with the same id
  // ("result" or "error"). A null `params` is left out of the request. Throws
  // std::runtime_error, quoting the server's stderr, on timeout, end of
  // output, or a stdout line that is not a JSON object.
  boost::json::value Request(std::string_view method, boost::json::value params = nullptr,
                             std::chrono::milliseconds timeout = kDefaultTimeout);
  // "tools/call" with `argumentsJson` parsed as the arguments.
  boost::json::value CallTool(std::string_view name, std::string_view argumentsJson = "{}",
                              std::chrono::milliseconds timeout = kDefaultTimeout);

  // The two halves of Request, for requests in flight together or cancelled.
  std::int64_t SendRequest(std::string_view method, boost::json::value params = nullptr);
  boost::json::value AwaitResponse(std::int64_t id, std::chrono::milliseconds timeout = kDefaultTimeout);

  void Notify(std::string_view method, boost::json::value params = nullptr);
  // Writes `text` and a '\n', nothing else: for malformed input.
  bool SendLine(std::string_view text);

  // The next stdout message as is: no matching, no answering. nullopt on
  // timeout or end of output.
  std::optional<boost::json::value> ReadMessage(std::chrono::milliseconds timeout = kDefaultTimeout);

  // What the server sent on its own while a response was awaited.
  const std::vector<boost::json::value>& Notifications() const { return notifications_; }
  const std::vector<boost::json::value>& ServerRequests() const { return serverRequests_; }
  // Server-to-client requests (e.g. "ping") get an empty result unless this is
  // turned off.
  void SetAutoAnswer(bool on) { autoAnswer_ = on; }

 private:
  void Dispatch(boost::json::value message);
  [[noreturn]] void Fail(const std::string& what);

  ServerProcess process_;
  std::int64_t nextId_ = 1;
  bool autoAnswer_ = true;
  std::map<std::string, boost::json::value> responses_;  // by serialized id
  std::vector<boost::json::value> notifications_;
  std::vector<boost::json::value> serverRequests_;
};

}  // namespace kmcp::testing
