/*
 * Checks that a server's standard output consists of whole newline-terminated lines, each parsed
 * as strict JSON and accepted only as one JSON-RPC message or a non-empty batch array of them.
 * CheckProtocolOutput splits the output into lines and parses each one. IsMessage sorts a line
 * into an answer (result or error) or a server request, and IsBatchAnswer applies it to every
 * array element. Any mismatch goes to Fail, which aborts with the offending line.
 */
#include "fuzz/support/protocol_output.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <string>

#include "fuzz/support/check.h"
#include "mcp/json/parse.h"

namespace kmcp::fuzz {
namespace {

bool IsId(const boost::json::value& id) {
  return id.is_string() || id.is_int64() || id.is_uint64() || id.is_double();
}

bool IsErrorObject(const boost::json::value& error) {
  const auto* object = error.if_object();
  // Exactly two members, so an error object that also carries "data" is refused.
  if (object == nullptr || object->size() != 2) return false;
  const auto* code = object->if_contains("code");
  const auto* message = object->if_contains("message");
  return code != nullptr && code->is_int64() && message != nullptr && message->is_string();
}

bool IsMessage(const boost::json::value& value) {
  const auto* object = value.if_object();
  // Exactly three members: "jsonrpc", "id" and one of result, error or method, so a request that
  // also holds "params" fails.
  if (object == nullptr || object->size() != 3) return false;
  const auto* version = object->if_contains("jsonrpc");
  const auto* id = object->if_contains("id");
  if (version == nullptr || *version != "2.0" || id == nullptr) return false;
  if (const auto* result = object->if_contains("result")) return IsId(*id) && result->is_object();
  if (const auto* error = object->if_contains("error")) return IsId(*id) && IsErrorObject(*error);
  const auto* method = object->if_contains("method");
  // A server request needs an integer id, so {"jsonrpc":"2.0","id":"x","method":"ping"} is
  // refused.
  return method != nullptr && method->is_string() && id->is_int64();
}

bool IsBatchAnswer(const boost::json::value& value) {
  const auto* array = value.if_array();
  if (array == nullptr || array->empty()) return false;
  for (const auto& element : *array) {
    if (!IsMessage(element)) return false;
  }
  return true;
}

}  // namespace

void CheckProtocolOutput(std::string_view output) {
  if (output.empty()) return;
  Check(output.back() == '\n', "standard output ends inside a line");
  boost::json::parse_options strict;  // invalid UTF-8 refused
  strict.max_depth = json::kMaxDepth;
  std::size_t start = 0;
  // Since the last byte is known to be a newline, find never returns npos here, and start lands
  // exactly on size after the last line.
  while (start < output.size()) {
    const std::size_t end = output.find('\n', start);
    const std::string_view line = output.substr(start, end - start);
    start = end + 1;
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(line, ec, {}, strict);
    // An empty line, as between two adjacent newlines, fails to parse and so is reported too.
    if (ec || !(IsMessage(value) || IsBatchAnswer(value))) {
      Fail("standard output holds a line that is not one JSON-RPC message: " + std::string(line));
    }
  }
}

}  // namespace kmcp::fuzz
