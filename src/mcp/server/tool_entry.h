// The registry's view of a tool, independent of its record types. Tools are
// added with AddTool (tool.h); this header is what the server needs.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "mcp/base/context.h"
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

namespace detail {

// What the typed part of a call (decoding, the handler, encoding) produced.
struct ToolOutcome {
  enum class Kind {
    kInvalidParams,  // the arguments could not be read into the input record
    kToolError,      // the handler failed: an isError result
    kOutput,         // the encoded output record, to be checked against its schema
    kText,           // the output record written, fitting its schema by its type
  };
  Kind kind = Kind::kOutput;
  std::string text;           // kText; the message for kInvalidParams and kToolError
  boost::json::value output;  // kOutput
};

using ToolThunk = std::function<ToolOutcome(const Context&, const CallToolRequest&)>;

struct ToolEntry {
  std::string name;
  std::string description;
  schema::Schema inputSchema;
  schema::Schema outputSchema;
  ToolThunk call;

  // {"description":...,"inputSchema":...,"name":...,"outputSchema":...},
  // written at the first `tools/list` rather than at start-up.
  const std::string& ListJson() const;

 private:
  mutable std::once_flag listed_;
  mutable std::string listJson_;
};

std::shared_ptr<const ToolEntry> MakeToolEntry(std::string name, std::string_view description,
                                               schema::Schema input, schema::Schema output, ToolThunk call);

}  // namespace detail
}  // namespace kmcp::mcp
