// Typed tools: a name, a description (with a title and annotations for the
// hosts), and a handler between two records.
//
//   Task<GetProjectOutput> GetProject(const Context& ctx, const mcp::CallToolRequest&,
//                                     const GetProjectInput& in);
//   mcp::AddTool<GetProjectInput, GetProjectOutput>(
//       server, "get_project",
//       {.title = "プロジェクト詳細の取得", .description = "プロジェクトを取得する。",
//        .annotations = {.readOnlyHint = true, .openWorldHint = true}},
//       GetProject);
//
// Both records are checked here (see schema/derive.h) and their schemas
// derived at first use. A record that cannot be described is not an
// exception: the refusal, naming the tool, is kept by the server and makes
// Server::Run fail before serving.
//
// A call then runs: look the tool up; `arguments` (absent or null: {}) must
// be an object and fit the input schema; it is decoded into In (integral
// numbers such as 5.0 count as integers, integers stay exact); the handler
// runs; its error becomes a result with isError true and the message as the
// only text item; its output is written once with sorted keys, that text
// being both `structuredContent` and the text item; an output text that
// would pass kMaxToolOutputBytes is not written whole, and the call fails
// with a code-0 error ("marshaling output: ..."). The output is written
// straight from the record when its type guarantees that it fits the output
// schema (record_writer.h); otherwise it is encoded and checked against the
// schema, whose refusal the client then receives.
//
// A handler is a coroutine on the server's event loop (it gives a Task<Out>),
// or a plain function for one that never waits (it gives an Expected<Out>).
// Many calls of a handler may be in progress at once, interleaved at their
// co_awaits. `ctx.stop` is requested, on the loop, when the client cancels the
// call.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <boost/json/monotonic_resource.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/go_format.h"
#include "mcp/json/record.h"
#include "mcp/json/record_writer.h"
#include "mcp/schema/derive.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::mcp {

template <class H, class In, class Out>
concept AsyncToolHandler =
    std::invocable<const H&, const Context&, const CallToolRequest&, const In&> &&
    std::same_as<std::invoke_result_t<const H&, const Context&, const CallToolRequest&, const In&>, Task<Out>>;

template <class H, class In, class Out>
concept SyncToolHandler =
    std::invocable<const H&, const Context&, const CallToolRequest&, const In&> &&
    std::convertible_to<std::invoke_result_t<const H&, const Context&, const CallToolRequest&, const In&>,
                        Expected<Out>>;

template <class H, class In, class Out>
concept ToolHandler = AsyncToolHandler<H, In, Out> || SyncToolHandler<H, In, Out>;

template <json::Record In, json::Record Out, ToolHandler<In, Out> Handler>
void AddTool(Server& server, std::string name, const ToolInfo& info, Handler handler) {
  if (auto refusal = schema::CheckDerivable<In>()) {
    server.Refuse(Wrap(*refusal, "tool {}: input record", json::Quote(name)));
    return;
  }
  if (auto refusal = schema::CheckDerivable<Out>()) {
    server.Refuse(Wrap(*refusal, "tool {}: output record", json::Quote(name)));
    return;
  }
  detail::ToolThunk call = [handler = std::move(handler)](
                               const Context& ctx, const CallToolRequest& request) -> asio::awaitable<detail::ToolOutcome> {
    detail::ToolOutcome outcome;
    auto in = json::Decode<In>(request.arguments, {.integralNumbersAsIntegers = true});
    if (!in) {
      outcome.kind = detail::ToolOutcome::Kind::kInvalidParams;
      outcome.text = in.error().message();
      co_return outcome;
    }
    std::optional<Expected<Out>> out;
    if constexpr (AsyncToolHandler<Handler, In, Out>) {
      out.emplace(co_await handler(ctx, request, *in));
    } else {
      out.emplace(handler(ctx, request, *in));
    }
    if (!*out) {
      outcome.kind = detail::ToolOutcome::Kind::kToolError;
      outcome.text = out->error().message();
      co_return outcome;
    }
    switch (json::WriteRecordWithin(outcome.text, **out, detail::kMaxToolOutputBytes)) {
      case json::Written::kWhole:
        outcome.kind = detail::ToolOutcome::Kind::kText;
        co_return outcome;
      case json::Written::kTooLarge:
        outcome.kind = detail::ToolOutcome::Kind::kTooLarge;
        outcome.text = {};  // the part written
        co_return outcome;
      case json::Written::kNeedsCheck:
        break;
    }
    // One arena for the whole tree, dropped with it: a large output is
    // thousands of small nodes. (Constructing from a value keeps its storage;
    // assigning would copy it into the default one.)
    co_return detail::ToolOutcome{
        .kind = detail::ToolOutcome::Kind::kOutput,
        .text = {},
        .output = json::Encode(**out, boost::json::make_shared_resource<boost::json::monotonic_resource>())};
  };
  server.Register(
      detail::MakeToolEntry(
          std::move(name), info, [] { return *schema::Derive<In>(); }, [] { return *schema::Derive<Out>(); },
          std::move(call)));
}

// A tool with a description only: no title, no annotations.
template <json::Record In, json::Record Out, ToolHandler<In, Out> Handler>
void AddTool(Server& server, std::string name, std::string_view description, Handler handler) {
  AddTool<In, Out>(server, std::move(name), ToolInfo{.description = description}, std::move(handler));
}

}  // namespace kmcp::mcp
