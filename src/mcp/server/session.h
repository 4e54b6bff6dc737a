// One MCP connection: the reader, the dispatch of messages, the answers and
// the keep-alive. Internal to the server; see server.h for the behaviour.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <boost/json/value.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/server/jsonrpc.h"
#include "mcp/server/server.h"
#include "mcp/server/stdio_transport.h"
#include "mcp/server/tool_entry.h"
#include "mcp/server/worker_pool.h"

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

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<const ServerState> server, std::shared_ptr<StdioTransport> transport);
  ~Session();

  Expected<void> Run(const Context& ctx);

 private:
  enum class End { kNone, kInputEnded, kPingFailed, kFailed, kStopped };
  enum class Ping { kWaiting, kAnswered, kFailed };
  struct Call {
    std::stop_source stop;
    bool modern = false;  // an MCP 2026-07-28 request (modern.h)
  };
  struct Batch;
  // Where the answer to one request goes: its own line, or a batch slot.
  struct Reply {
    std::shared_ptr<Batch> batch;
    std::size_t slot = 0;
  };

  // Reader thread.
  void ReadLoop();
  Expected<void> HandleValue(boost::json::value value);
  void HandleMessage(jsonrpc::Message message, Reply reply);
  void HandleNotification(const jsonrpc::Request& notification);
  void HandleResponse(const jsonrpc::Response& response);
  void StartRequest(jsonrpc::Request request, Reply reply);
  std::string Initialize(const jsonrpc::Request& request);
  void StartKeepAlive();

  // Worker threads.
  std::string Serve(const jsonrpc::Request& request, const Context& ctx) const;
  // `added`: members written before the result's closing brace (modern.h).
  std::string ListTools(const jsonrpc::Request& request, std::string_view added = {}) const;
  std::string CallTool(const jsonrpc::Request& request, const Context& ctx, std::string_view added = {}) const;
  // What CallTool reports to ServerOptions::onCall.
  struct CallTrace {
    std::string tool;
    std::string_view outcome = "invalid params";
  };
  std::string AnswerCall(const jsonrpc::Request& request, const Context& ctx, std::string_view added,
                         CallTrace& trace) const;
  // A request of MCP 2026-07-28, in modern.cpp.
  std::string ServeModern(const jsonrpc::Request& request, const Context& ctx) const;
  void FinishCall(const std::string& key, const std::shared_ptr<Call>& call);

  // Any thread.
  void Send(const Reply& reply, std::optional<std::string> line);
  void Finish(End end, std::optional<Error> error = std::nullopt);
  void FinishLocked(End end, std::optional<Error> error = std::nullopt);

  // Keep-alive thread.
  void KeepAlive();

  const std::shared_ptr<const ServerState> server_;
  const std::shared_ptr<StdioTransport> transport_;

  // Reader thread only.
  bool initialized_ = false;
  std::string version_;  // negotiated by `initialize`
  std::unique_ptr<WorkerPool> pool_;

  std::mutex mutex_;
  std::condition_variable changed_;
  End end_ = End::kNone;
  std::optional<Error> error_;
  bool abandon_ = false;  // the run's stop was requested: stop waiting for calls
  std::map<std::string, std::shared_ptr<Call>> calls_;  // by id key
  std::size_t inFlight_ = 0;
  std::map<std::int64_t, Ping> pings_;
  std::int64_t nextPingId_ = 0;
  bool keepAliveStarted_ = false;
  std::thread keepAlive_;
};

}  // namespace kmcp::mcp::detail
