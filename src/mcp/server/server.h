// The MCP server: a tool registry and the serving of one connection.
//
//   asio::io_context io;
//   mcp::Server server({.name = "korvanta-mcp", .version = "v1.1.0"},
//                      {.keepAlive = std::chrono::seconds(30)});
//   mcp::AddTool<GetProjectInput, GetProjectOutput>(server, "get_project", "...", handler);
//   auto transport = mcp::StdioTransport::Open(io);
//   Expected<void> done = server.Run(Context{}, io, *transport);
//
// Run serves MCP over the transport until the connection ends:
//   - the input ends between messages: calls in progress finish and are
//     answered, then Run succeeds;
//   - a keep-alive ping fails (error answer, no answer within half the
//     interval, or the ping cannot be sent): Run returns at once; it
//     succeeds when no request was in progress, and otherwise fails with an
//     error that says why the connection ended and how many requests were
//     abandoned;
//   - the input is not JSON-RPC (invalid JSON, trailing data after a value,
//     a refused batch, input ending inside a value, ...): Run fails with
//     that error;
//   - the stop of the context passed to Run is requested (from any thread):
//     Run succeeds.
// When Run returns early, calls still in progress have their stop requested
// and their answers are dropped.
//
// One thread: Run runs the io_context on the calling thread until the
// connection ends; reading, every request, the tools' handlers and the
// keep-alive are coroutines on it. Notifications are handled in order of
// arrival, `notifications/cancelled` as soon as it is read. At most
// `maxConcurrentRequests` requests are served at once; a request holds its
// place until its answer is written, so a client that reads slowly slows
// the server down instead of filling its memory.
//
// Reading never waits for a request to finish: requests beyond the bounded
// queue are refused with an error answer, so cancellations and the answers
// to the keep-alive pings are read at once however many requests are in
// progress.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/server/stdio_transport.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::mcp {
namespace detail {
struct ServerState;
}

// The error answer to a request refused because too many are in progress.
inline constexpr std::int64_t kServerBusy = -32000;
inline constexpr std::string_view kServerBusyMessage =
    "server busy: too many requests in progress, try again later";

// The identity announced as `serverInfo`.
struct Implementation {
  std::string name;
  std::string version;
};

// What a finished `tools/call` reports to ServerOptions::onCall.
struct CallReport {
  std::string_view tool;  // as the client named it; empty when not given
  // "ok", "tool error" (an isError result), "invalid params", "output error"
  // (the output was refused) or "cancelled".
  std::string_view outcome;
  std::chrono::nanoseconds duration{0};
  // What the layers below noted through the call's Context.
  const std::vector<CallNote>& notes;
};

struct ServerOptions {
  // Interval of the keep-alive pings after `notifications/initialized`;
  // each must be answered within half of it. Zero: no pings.
  std::chrono::milliseconds keepAlive{0};
  // Tools per `tools/list` page.
  std::size_t pageSize = 1000;
  // Requests handled at the same time; more wait in a bounded queue.
  std::size_t maxConcurrentRequests = 64;
  // The queue: at most this many requests, together holding about this much
  // memory. A request beyond it is answered at once with the JSON-RPC error
  // kServerBusy (a `ping` with its usual answer), so that reading goes on.
  std::size_t maxQueuedRequests = 16384;
  std::size_t maxQueuedBytes = std::size_t{64} << 20;
  // Called on the loop once each `tools/call` is answered (or dropped as
  // cancelled); unset, calls are not traced at all.
  std::function<void(const CallReport&)> onCall = nullptr;
};

class Server {
 public:
  explicit Server(Implementation implementation, ServerOptions options = {});
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  // Serves one connection on `transport` (see above), running `io` (the
  // transport's) until it ends. Fails at once, before reading anything, if
  // a tool was refused at registration.
  Expected<void> Run(const Context& ctx, asio::io_context& io, std::shared_ptr<StdioTransport> transport);

  // For a transport served elsewhere (HTTP): what its connections share,
  // once no tool was refused at registration.
  Expected<std::shared_ptr<const detail::ServerState>> Shared() const;

  // Registration, used by AddTool (tool.h). A refused tool, an empty name or
  // a name given twice is remembered: Run then fails with the first refusal.
  void Register(std::shared_ptr<const detail::ToolEntry> tool);
  void Refuse(Error error);

 private:
  std::shared_ptr<detail::ServerState> state_;
};

}  // namespace kmcp::mcp
