// The stdio transport: successive JSON values in, one line per message out.
//
// Reading follows the MCP stdio framing: values may span lines and reads, and
// white space (blank lines included) may stand between them, but a value must
// not be followed directly, in what has arrived so far, by anything but a
// line feed or a carriage return. Writing puts each message on one line and
// hands the whole line to the kernel under one mutex, so lines from different
// threads never interleave.
//
//   auto transport = mcp::StdioTransport::Open();        // fds 0 and 1
//   if (!transport) return Unexpected(transport.error());
//   auto value = (*transport)->Read();   // Expected<std::optional<value>>
//   (*transport)->WriteLine(R"({"jsonrpc":"2.0","id":1,"result":{}})");
//
// Descriptors that the client made non-blocking are waited for with poll(2)
// after EAGAIN, so reading goes on and a line is never written in part.
//
// Any pair of descriptors works (pipes in tests). The transport duplicates
// them; the input copy is closed when the transport is destroyed and the
// output copy by CloseOutput or destruction. Because a blocked read(2) cannot
// be interrupted, the server shares ownership of the transport with its
// reader thread and never joins that thread.
#pragma once

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/stream_parser.hpp>
#include <boost/json/value.hpp>

#include "mcp/base/error.h"
#include "mcp/json/lone_surrogates.h"

namespace kmcp::mcp {

class StdioTransport {
 public:
  // Reads `inFd` and writes `outFd`; both are duplicated (close-on-exec).
  static Expected<std::shared_ptr<StdioTransport>> Open(int inFd = 0, int outFd = 1);

  StdioTransport(const StdioTransport&) = delete;
  StdioTransport& operator=(const StdioTransport&) = delete;
  ~StdioTransport();

  // The next JSON value; std::nullopt when the input ends between values.
  // Lone surrogate escapes read as U+FFFD (json/lone_surrogates.h).
  // Fails on invalid JSON, on trailing data after a value ("invalid trailing
  // data at the end of stream"), on input ending inside a value and on read
  // errors. Not thread-safe: one reader at a time. After a failure the
  // stream is not readable any more.
  Expected<std::optional<boost::json::value>> Read();

  // Writes `line` and a line feed with one write loop under the write mutex.
  // Thread-safe. Fails once the output is closed or a write fails.
  Expected<void> WriteLine(std::string_view line);

  // Closes the output after any write in progress; later writes fail.
  void CloseOutput();

 private:
  struct Private {};

 public:
  StdioTransport(Private, int inFd, int outFd);

 private:
  Expected<std::optional<boost::json::value>> Fail(Error error);

  int inFd_;
  std::mutex writeMutex_;
  int outFd_;  // -1 once closed; guarded by writeMutex_

  // Reader state (reader thread only).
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
