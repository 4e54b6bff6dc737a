// What a request asks of the server, answered the same on every transport:
// `initialize`, the methods served after it, and those of MCP 2026-07-28.
// Each answer is one JSON-RPC line. Internal to the server.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/server/jsonrpc.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::mcp::detail {

// What a Server shares with its connections.
struct ServerState {
  Implementation implementation;
  ServerOptions options;
  mutable std::mutex mutex;  // guards tools and refusal
  std::map<std::string, std::shared_ptr<const ToolEntry>, std::less<>> tools;
  std::optional<Error> refusal;

  std::shared_ptr<const ToolEntry> Find(std::string_view name) const;
};

// The `tools/list` cursor: the name of the last tool listed, in base64.
std::string EncodeCursor(std::string_view lastName);
std::optional<std::string> DecodeCursor(std::string_view cursor);

class Methods {
 public:
  explicit Methods(std::shared_ptr<const ServerState> server) : server_(std::move(server)) {}

  const ServerState& state() const { return *server_; }

  // The answer to `initialize`; `negotiated` becomes the version agreed on.
  std::string Initialize(const jsonrpc::Request& request, std::string& negotiated) const;
  // A request of the handshake era, once `initialize` has been answered.
  asio::awaitable<std::string> Serve(const jsonrpc::Request& request, const Context& ctx) const;
  // A request of MCP 2026-07-28 (modern.h): the checks of its _meta, then
  // the method, served statelessly.
  asio::awaitable<std::string> ServeModern(const jsonrpc::Request& request, const Context& ctx) const;

 private:
  // `added`: members written before the result's closing brace (modern.h).
  std::string ListTools(const jsonrpc::Request& request, std::string_view added = {}) const;
  asio::awaitable<std::string> CallTool(const jsonrpc::Request& request, const Context& ctx,
                                        std::string_view added = {}) const;
  // What CallTool reports to ServerOptions::onCall.
  struct CallTrace {
    std::string tool;
    std::string_view outcome = "invalid params";
  };
  asio::awaitable<std::string> AnswerCall(const jsonrpc::Request& request, const Context& ctx,
                                          std::string_view added, CallTrace& trace) const;

  std::shared_ptr<const ServerState> server_;
};

}  // namespace kmcp::mcp::detail
