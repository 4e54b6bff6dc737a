// Test support: one server connection over pipes, driven like a client.
//
//   TestConnection c(server);
//   c.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
//   EXPECT_EQ(c.ReadLine(), R"({"jsonrpc":"2.0","id":1,"result":{}})");
//   c.CloseInput();
//   auto result = c.Wait();   // what Run returned
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/server/server.h"
#include "mcp/server/stdio_transport.h"

namespace kmcp::mcp::testing {

using namespace std::chrono_literals;

inline constexpr std::string_view kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})";
inline constexpr std::string_view kInitialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";

class TestConnection {
 public:
  explicit TestConnection(Server& server, Context ctx = {}) {
    std::signal(SIGPIPE, SIG_IGN);  // a test may stop reading early
    int in[2];
    int out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    auto transport = StdioTransport::Open(io_, in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    if (!transport) throw std::runtime_error(transport.error().message());
    toServer_ = in[1];
    fromServer_ = out[0];
    // The server's loop runs on a thread of its own, the test drives it
    // through the pipes.
    run_ = std::async(std::launch::async, [this, &server, ctx, t = std::move(*transport)]() mutable {
      return server.Run(ctx, io_, std::move(t));
    });
  }

  TestConnection(const TestConnection&) = delete;
  TestConnection& operator=(const TestConnection&) = delete;

  ~TestConnection() {
    CloseInput();
    if (run_.valid()) run_.wait();
    ::close(fromServer_);
  }

  // Raw bytes, exactly as given.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t wrote = ::write(toServer_, bytes.data(), bytes.size());
      if (wrote < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("write to server failed");
      }
      bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
  }
  void SendLine(std::string_view json) {
    std::string line(json);
    line += '\n';
    Send(line);
  }

  // The next line the server wrote, without its line feed; nullopt on time-out
  // or when the output has ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 5s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (const auto end = buffer_.find('\n'); end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      if (outputEnded_) return std::nullopt;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fromServer_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(fromServer_, chunk, sizeof chunk);
      if (got <= 0) {
        outputEnded_ = true;
      } else {
        buffer_.append(chunk, static_cast<std::size_t>(got));
      }
    }
  }

  // The next line parsed; a null value on time-out.
  boost::json::value ReadMessage(std::chrono::milliseconds timeout = 5s) {
    auto line = ReadLine(timeout);
    return line ? boost::json::parse(*line) : boost::json::value();
  }

  // True when the server's output ends (after Run returned) within `timeout`
  // with no further line.
  bool OutputEnds(std::chrono::milliseconds timeout = 5s) {
    return !ReadLine(timeout) && outputEnded_;
  }

  // Sends `initialize` (and `notifications/initialized` when asked) and
  // reads the answer.
  std::optional<std::string> Initialize(bool notify = false) {
    SendLine(kInitialize);
    auto answer = ReadLine();
    if (notify) SendLine(kInitialized);
    return answer;
  }

  void CloseInput() {
    if (toServer_ >= 0) ::close(toServer_);
    toServer_ = -1;
  }

  // What Run returned; nullopt if it is still running after `timeout`.
  std::optional<Expected<void>> Wait(std::chrono::milliseconds timeout = 5s) {
    if (!run_.valid()) return result_;
    if (run_.wait_for(timeout) != std::future_status::ready) return std::nullopt;
    result_ = run_.get();
    return result_;
  }

 private:
  boost::asio::io_context io_{1};
  int toServer_ = -1;
  int fromServer_ = -1;
  std::string buffer_;
  bool outputEnded_ = false;
  std::future<Expected<void>> run_;
  std::optional<Expected<void>> result_;
};

}  // namespace kmcp::mcp::testing
