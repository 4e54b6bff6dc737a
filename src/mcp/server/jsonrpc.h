// JSON-RPC 2.0 messages: telling requests, notifications and responses
// apart, and writing the lines the server sends.
//
//   auto message = jsonrpc::ParseMessage(std::move(value));
//   if (!message) return Unexpected(message.error());   // ends the connection
//   if (auto* request = std::get_if<jsonrpc::Request>(&*message)) ...
//
//   transport.WriteLine(jsonrpc::ResultLine(request.id, "{}"));
//   transport.WriteLine(jsonrpc::ErrorLine(request.id, jsonrpc::kInvalidParams, "invalid params"));
//
// Ids are kept as the client sent them (a number or a text), so `1` and `"1"`
// stay different ids and are echoed unchanged. Every line is compact JSON from
// the wire writer, members in the order jsonrpc, id, result / error / method.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/value.hpp>

#include "mcp/base/error.h"

namespace kmcp::mcp::jsonrpc {

inline constexpr std::int64_t kMethodNotFound = -32601;
inline constexpr std::int64_t kInvalidParams = -32602;
inline constexpr std::int64_t kInternalError = -32603;

// A request (with an id) or a notification (without one, or with a null id).
struct Request {
  boost::json::value id;  // null for a notification
  std::string method;
  boost::json::value params;  // null when absent

  bool IsNotification() const noexcept { return id.is_null(); }
};

// An answer of the client to one of the server's requests.
struct Response {
  boost::json::value id;
  bool failed = false;  // carries a non-null "error"
};

using Message = std::variant<Request, Response>;

// Classifies one JSON-RPC message (not a batch). Fails for anything that is
// not a JSON-RPC 2.0 request, notification or response.
Expected<Message> ParseMessage(boost::json::value value);

// The id as a map key: its compact JSON text, so 1 and "1" differ.
std::string IdKey(const boost::json::value& id);

// {"jsonrpc":"2.0","id":<id>,"result":<resultJson>}; resultJson is written as is.
std::string ResultLine(const boost::json::value& id, std::string_view resultJson);

// The same line with the result appended by `writeResult` straight into it,
// for results of megabytes; `resultSize` is the room to reserve for it.
std::string ResultLine(const boost::json::value& id, std::size_t resultSize,
                       const std::function<void(std::string&)>& writeResult);

// {"jsonrpc":"2.0","id":<id>,"error":{"code":<code>,"message":<message>}}
std::string ErrorLine(const boost::json::value& id, std::int64_t code, std::string_view message);
// The same with "data":<dataJson> after the message; dataJson is written as is.
std::string ErrorLine(const boost::json::value& id, std::int64_t code, std::string_view message,
                      std::string_view dataJson);

// {"jsonrpc":"2.0","id":<id>,"method":<method>}, a request without params.
std::string RequestLine(std::int64_t id, std::string_view method);

}  // namespace kmcp::mcp::jsonrpc
