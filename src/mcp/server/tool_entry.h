// The registry's view of a tool, independent of its record types. Tools are
// added with AddTool (tool.h); this header is what the server needs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "mcp/base/context.h"
#include "mcp/base/task.h"
#include "mcp/schema/schema.h"

namespace kmcp::mcp {

// The `tools/call` request as the handler receives it.
struct CallToolRequest {
  std::string name;
  // The arguments after validation against the input schema (an object).
  boost::json::value arguments;
  // The request's `_meta`, or null.
  boost::json::value meta;
};

// Hints that hosts read to decide what needs the user's confirmation (MCP
// `ToolAnnotations`). A hint left unset is not sent; note that a host takes a
// tool that is not read-only as destructive unless told otherwise.
struct ToolAnnotations {
  std::optional<bool> readOnlyHint = std::nullopt;
  std::optional<bool> destructiveHint = std::nullopt;  // meaningful only when not read-only
  std::optional<bool> idempotentHint = std::nullopt;   // meaningful only when not read-only
  std::optional<bool> openWorldHint = std::nullopt;
};

// How a tool is shown: `title` names it in a host's interface (left out of
// `tools/list` when empty), `description` is what the model reads.
struct ToolInfo {
  std::string_view title = {};
  std::string_view description = {};
  ToolAnnotations annotations = {};
};

namespace detail {

// A tool's output text is written up to this size; beyond it the call fails
// with a code-0 error instead (see OutputTooLarge).
inline constexpr std::size_t kMaxToolOutputBytes = std::size_t{64} << 20;

// The message of that error.
inline std::string OutputTooLarge(std::size_t limit = kMaxToolOutputBytes) {
  return "marshaling output: output passes the limit of " + std::to_string(limit) + " bytes";
}

// What the typed part of a call (decoding, the handler, encoding) produced.
struct ToolOutcome {
  enum class Kind {
    kInvalidParams,  // the arguments could not be read into the input record
    kToolError,      // the handler failed: an isError result
    kOutput,         // the encoded output record, to be checked against its schema
    kText,           // the output record written, fitting its schema by its type
    kTooLarge,       // the output record passes kMaxToolOutputBytes when written
  };
  Kind kind = Kind::kOutput;
  std::string text;           // kText; the message for kInvalidParams and kToolError
  boost::json::value output;  // kOutput
};

// Runs the typed part of a call on the loop.
using ToolThunk = std::function<asio::awaitable<ToolOutcome>(const Context&, const CallToolRequest&)>;
// Makes a schema that is known to be derivable.
using SchemaSource = std::function<schema::Schema()>;

class ToolEntry {
 public:
  ToolEntry(std::string name, const ToolInfo& info, SchemaSource input, SchemaSource output, ToolThunk call);

  std::string name;
  std::string title;
  std::string description;
  ToolAnnotations annotations;
  ToolThunk call;

  // The schemas are made at their first use (a call or `tools/list`) rather
  // than at start-up, where first-touched memory is dear.
  const schema::Schema& InputSchema() const;
  const schema::Schema& OutputSchema() const;

  // {"annotations":...,"description":...,"inputSchema":...,"name":...,
  // "outputSchema":...,"title":...}, members in ascending order, the
  // annotations and the title only when given; written at the first
  // `tools/list`.
  const std::string& ListJson() const;

 private:
  void MakeSchemas() const;

  SchemaSource makeInput_;
  SchemaSource makeOutput_;
  mutable std::once_flag made_;
  mutable schema::Schema input_;
  mutable schema::Schema output_;
  mutable std::once_flag listed_;
  mutable std::string listJson_;
};

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, const ToolInfo& info, SchemaSource input,
                                               SchemaSource output, ToolThunk call);
std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               SchemaSource input, SchemaSource output, ToolThunk call);
// With schemas made beforehand.
std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               schema::Schema input, schema::Schema output, ToolThunk call);

}  // namespace detail
}  // namespace kmcp::mcp
