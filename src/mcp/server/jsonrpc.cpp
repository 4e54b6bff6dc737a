/*
 * Parses incoming JSON-RPC 2.0 messages into requests or responses and builds outgoing messages as
 * single lines of text. ParseMessage checks the object form, the version tag and the id before
 * looking at method: a method member makes a request, and otherwise an id member makes a response.
 * The line builders write the shared {"jsonrpc":"2.0","id":...} head through AppendHead and append
 * the rest as raw text, with no trailing newline.
 */
#include "mcp/server/jsonrpc.h"

#include <cmath>

#include "mcp/json/go_format.h"
#include "mcp/json/writer.h"

namespace kmcp::mcp::jsonrpc {
namespace {

// Ids are texts or integers; an integral number written as 1.0 counts as 1.
bool ValidId(const boost::json::value& id) {
  if (id.is_string() || id.is_int64() || id.is_uint64()) return true;
  if (id.is_double()) {
    const double number = id.get_double();
    // 1.0 passes as an id, while 1.5 and infinities are refused.
    return std::isfinite(number) && std::trunc(number) == number;
  }
  return false;
}

void AppendHead(std::string& out, const boost::json::value& id) {
  out += R"({"jsonrpc":"2.0","id":)";
  json::Write(out, id);
}

}  // namespace

Expected<Message> ParseMessage(boost::json::value value) {
  if (!value.is_object()) {
    return Unexpected(Errorf("invalid JSON-RPC message: got {}, want an object",
                             json::KindName(value, json::BoolName::kBoolean)));
  }
  auto& object = value.get_object();

  const auto* version = object.if_contains("jsonrpc");
  if (version == nullptr || !version->is_string() || version->get_string() != "2.0") {
    // A missing tag is reported as "", a string one quoted, and any other kind in its value form.
    const std::string got = version == nullptr         ? std::string("\"\"")
                            : version->is_string()     ? json::Quote(version->get_string())
                                                       : json::FormatValue(*version);
    return Unexpected(Errorf("invalid message version tag {}; expected \"2.0\"", got));
  }

  // The id stays JSON null when absent, and an explicit null id is accepted.
  boost::json::value id;
  if (auto* member = object.if_contains("id")) {
    if (!member->is_null() && !ValidId(*member)) {
      return Unexpected(Errorf("invalid JSON-RPC message: invalid id {}", json::FormatValue(*member)));
    }
    id = std::move(*member);
  }

  // A method member makes the message a request whether or not an id was given.
  if (const auto* method = object.if_contains("method")) {
    if (!method->is_string()) {
      return Unexpected(Errorf("invalid JSON-RPC message: method is a {}, want a string",
                               json::KindName(*method, json::BoolName::kBoolean)));
    }
    Request request;
    request.id = std::move(id);
    request.method = std::string(method->get_string());
    // params is moved over only when present, so an absent params leaves the request's default
    // value.
    if (auto* params = object.if_contains("params")) request.params = std::move(*params);
    return request;
  }

  // Checks that the key is present, not its value; the member was moved from above but its key
  // remains, so "id":null still gives a response.
  if (!object.contains("id")) {
    return Unexpected(Error("invalid JSON-RPC message: neither a request nor a response"));
  }
  Response response;
  response.id = std::move(id);
  const auto* error = object.if_contains("error");
  // An error member that is null does not mark the response as failed.
  response.failed = error != nullptr && !error->is_null();
  return response;
}

// Ids are keyed by their serialized text, so the string "1" and the number 1 give different keys.
std::string IdKey(const boost::json::value& id) { return json::Serialize(id); }

std::string ResultLine(const boost::json::value& id, std::string_view resultJson) {
  return ResultLine(id, resultJson.size(), [&](std::string& line) { line += resultJson; });
}

std::string ResultLine(const boost::json::value& id, std::size_t resultSize,
                       const std::function<void(std::string&)>& writeResult) {
  std::string line;
  // The 48 extra bytes leave room for the head, the "result" key and the closing brace.
  line.reserve(resultSize + 48);
  AppendHead(line, id);
  line += R"(,"result":)";
  writeResult(line);
  line += '}';
  return line;
}

std::string ErrorLine(const boost::json::value& id, std::int64_t code, std::string_view message) {
  std::string line;
  line.reserve(message.size() + 64);
  AppendHead(line, id);
  line += R"(,"error":{"code":)";
  line += std::to_string(code);
  line += R"(,"message":)";
  json::WriteString(line, message);
  line += "}}";
  return line;
}

std::string ErrorLine(const boost::json::value& id, std::int64_t code, std::string_view message,
                      std::string_view dataJson) {
  std::string line = ErrorLine(id, code, message);
  // Inserting before the final "}}" puts data inside the error object, after message.
  line.insert(line.size() - 2, std::string(R"(,"data":)").append(dataJson));
  return line;
}

// The request line has no params member.
std::string RequestLine(std::int64_t id, std::string_view method) {
  std::string line;
  AppendHead(line, boost::json::value(id));
  line += R"(,"method":)";
  json::WriteString(line, method);
  line += '}';
  return line;
}

}  // namespace kmcp::mcp::jsonrpc
