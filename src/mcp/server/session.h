// One MCP connection on the event loop: the reading, the dispatch of
// messages, the calls, the answers and the keep-alive. Internal to the
// server; see server.h for the behaviour.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/server/jsonrpc.h"
#include "mcp/server/methods.h"
#include "mcp/server/server.h"
#include "mcp/server/stdio_transport.h"

namespace kmcp::mcp::detail {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<const ServerState> server, asio::io_context& io,
          std::shared_ptr<StdioTransport> transport);

  // Starts serving; `done` is called on the loop, once, with what Run gives.
  void Start(std::function<void(Expected<void>)> done);
  // Ends the connection as the stop of Run's context does; on the loop.
  void Stop();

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
  // A request waiting for a place among those served at once.
  struct Waiting {
    jsonrpc::Request request;
    Reply reply;
    std::shared_ptr<Call> call;
    std::string key;
    std::size_t size = 0;
  };

  // Reading and dispatch.
  asio::awaitable<void> ReadLoop();
  Expected<void> HandleValue(boost::json::value value);
  void HandleMessage(jsonrpc::Message message, Reply reply);
  void HandleNotification(const jsonrpc::Request& notification);
  void HandleResponse(const jsonrpc::Response& response);
  void StartRequest(jsonrpc::Request request, Reply reply);
  void StartKeepAlive();

  // A request served, from its start to its answer written.
  asio::awaitable<void> RunCall(jsonrpc::Request request, Reply reply, std::shared_ptr<Call> call,
                                std::string key);
  void FinishCall(const std::string& key, const std::shared_ptr<Call>& call);

  // Answers. The line to write for `line` given to `reply`: itself, the
  // joined batch once its last answer is in, or nothing yet.
  std::optional<std::string> Collect(const Reply& reply, std::optional<std::string> line);
  // Writes without waiting (answers given while reading).
  void Send(const Reply& reply, std::optional<std::string> line);

  asio::awaitable<void> KeepAlive();

  // The end of the connection: decided once; concluded (Run's result
  // given) at once, or for the end of input once no call is left.
  void Finish(End end, std::optional<Error> error = std::nullopt);
  void Conclude();

  const std::shared_ptr<const ServerState> server_;
  const Methods methods_;
  asio::io_context& io_;
  const std::shared_ptr<StdioTransport> transport_;
  std::function<void(Expected<void>)> done_;

  bool initialized_ = false;
  std::string version_;  // negotiated by `initialize`

  End end_ = End::kNone;
  std::optional<Error> error_;
  bool concluded_ = false;
  std::map<std::string, std::shared_ptr<Call>> calls_;  // by id key
  std::size_t running_ = 0;  // requests being served
  std::deque<Waiting> waiting_;
  std::size_t waitingBytes_ = 0;

  std::map<std::int64_t, Ping> pings_;
  std::int64_t nextPingId_ = 0;
  bool keepAliveStarted_ = false;
  std::optional<asio::steady_timer> keepAliveTimer_;
};

}  // namespace kmcp::mcp::detail
