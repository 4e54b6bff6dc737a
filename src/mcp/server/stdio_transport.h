// The stdio transport: successive JSON values in, one line per message out,
// on the server's event loop.
//
// Reading follows the MCP stdio framing: values may span lines and reads, and
// white space (blank lines included) may stand between them, but a value must
// not be followed directly, in what has arrived so far, by anything but a
// line feed or a carriage return. Lines are written whole and in the order
// they were handed over, however many coroutines write at once.
//
//   auto transport = mcp::StdioTransport::Open(io);      // fds 0 and 1
//   if (!transport) return Unexpected(transport.error());
//   auto value = co_await (*transport)->Read();  // Expected<std::optional<value>>
//   co_await (*transport)->WriteLine(R"({"jsonrpc":"2.0","id":1,"result":{}})");
//
// Both descriptors are made non-blocking and waited for on the loop, so a
// slow client never holds up the loop and a line is never written in part;
// Release gives the descriptors back their own flags.
//
// Any pair of descriptors works (pipes in tests). The transport duplicates
// them; the input copy is closed when the transport is destroyed and the
// output copy by CloseOutput or destruction. Everything runs on the loop's
// thread.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/lone_surrogates.h"

namespace kmcp::mcp {

class StdioTransport {
 public:
  // Reads `inFd` and writes `outFd` on `io`; both are duplicated (close-on-exec).
  static Expected<std::shared_ptr<StdioTransport>> Open(asio::io_context& io, int inFd = 0, int outFd = 1);

  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;
  ~StdioTransport();

  // The next JSON value; std::nullopt when the input ends between values.
  // Lone surrogate escapes read as U+FFFD (json/lone_surrogates.h).
  // Fails on invalid JSON, on trailing data after a value ("invalid trailing
  // data at the end of stream"), on input ending inside a value and on read
  // errors. One reader at a time. After a failure the stream is not readable
  // any more.
  asio::awaitable<Expected<std::optional<boost::json::value>>> Read();

  // Writes `line` and a line feed after the lines handed over before it;
  // ends once the line is written. Fails once the output is closed or a
  // write has failed.
  asio::awaitable<Expected<void>> WriteLine(std::string line);
  // The same without waiting; `done`, when given, is called on the loop
  // with the outcome.
  void PostLine(std::string line, std::function<void(const Expected<void>&)> done = nullptr);

  // Ends once fewer than kMaxUnwrittenBytes wait to be written: the reader
  // waits here, so that a client that does not read what it is sent cannot
  // make the server queue answers without end.
  asio::awaitable<void> WaitForRoom();
  static constexpr std::size_t kMaxUnwrittenBytes = std::size_t{4} << 20;

  // Closes the output; lines not yet written fail.
  void CloseOutput();
  // Gives both descriptors back the flags they had (the client shares them);
  // nothing is read or written after.
  void Release();

 private:
  struct Private {};
  struct Outgoing {
    std::string text;  // the line and its line feed
    std::function<void(const Expected<void>&)> done;
  };

 public:
  StdioTransport(Private, asio::io_context& io, int inFd, int outFd);

 private:
  Expected<std::optional<boost::json::value>> Fail(Error error);
  asio::awaitable<void> WriteQueued();
  asio::awaitable<Expected<void>> WriteAll(std::string_view text);

  asio::io_context& io_;
  asio::posix::stream_descriptor in_;
  asio::posix::stream_descriptor out_;
  int inFlags_;   // as the client left them
  int outFlags_;

  // Writing.
  std::deque<Outgoing> outgoing_;
  std::size_t unwrittenBytes_ = 0;  // in outgoing_ and the line being written
  bool writing_ = false;
  asio::any_completion_handler<void()> onRoom_;
  bool outputClosed_ = false;
  std::optional<Error> writeFailure_;

  // Reading.
  boost::json::stream_parser parser_;
  bool inValue_ = false;  // bytes of a value were handed to the parser
  json::LoneSurrogateMender mender_;
  bool inputEnded_ = false;
  std::optional<Error> failure_;
  // buffer_[pos_, mended_) is for the parser; [mended_, end_) waits for
  // more input to decide an escape.
  std::size_t pos_ = 0;
  std::size_t mended_ = 0;
  std::size_t end_ = 0;
  std::array<char, 64 * 1024> buffer_;
};

}  // namespace kmcp::mcp
