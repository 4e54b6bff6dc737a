#include "mcp/server/stdio_transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mcp/json/parse.h"

namespace kmcp::mcp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error SystemError(std::string_view what, int error) {
  return Errorf("{}: {}", what, std::strerror(error));
}

// The client may hand us non-blocking descriptors (they are shared with it):
// after EAGAIN, wait until `fd` is ready for `events`. 0, or the errno of poll.
int AwaitReady(int fd, short events) {
  pollfd ready{fd, events, 0};
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  return 0;
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Expected<std::shared_ptr<StdioTransport>> StdioTransport::Open(int inFd, int outFd) {
  const int in = ::fcntl(inFd, F_DUPFD_CLOEXEC, 0);
  if (in < 0) return Unexpected(SystemError("duplicating the input descriptor", errno));
  const int out = ::fcntl(outFd, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Unexpected(SystemError("duplicating the output descriptor", error));
  }
  return std::make_shared<StdioTransport>(Private{}, in, out);
}

StdioTransport::StdioTransport(Private, int inFd, int outFd)
    : inFd_(inFd), outFd_(outFd), parser_({}, json::ParseOptions()) {}

StdioTransport::~StdioTransport() {
  ::close(inFd_);
  if (outFd_ >= 0) ::close(outFd_);
}

Expected<std::optional<boost::json::value>> StdioTransport::Fail(Error error) {
  failure_ = error;
  return Unexpected(std::move(error));
}

Expected<std::optional<boost::json::value>> StdioTransport::Read() {
  if (failure_) return Unexpected(*failure_);
  for (;;) {
    // Lone surrogate escapes become \ufffd before the parser sees them; an
    // escape cut by the end of the read waits in [mended_, end_).
    mended_ += mender_.Mend(buffer_.data() + mended_, end_ - mended_, inputEnded_);
    if (!inValue_) {
      while (pos_ < mended_ && IsSpace(buffer_[pos_])) ++pos_;
    }
    if (pos_ < mended_) {
      inValue_ = true;
      const char* data = buffer_.data() + pos_;
      const std::size_t available = mended_ - pos_;
      boost::system::error_code ec;
      const std::size_t used = parser_.write_some(data, available, ec);
      if (ec) return Fail(Errorf("invalid JSON: {}", ec.message()));
      pos_ += used;
      if (!parser_.done()) continue;  // everything used; read more

      // The parser also swallows white space after the value; the byte
      // directly after the value is the first of that run, or else the next
      // byte that has arrived.
      std::size_t valueEnd = used;
      while (valueEnd > 0 && IsSpace(data[valueEnd - 1])) --valueEnd;
      std::optional<char> next;
      if (valueEnd < used) {
        next = data[valueEnd];
      } else if (pos_ < end_) {
        next = buffer_[pos_];
      }
      if (next && *next != '\n' && *next != '\r') {
        return Fail(Error("invalid trailing data at the end of stream"));
      }
      inValue_ = false;
      boost::json::value value = parser_.release();
      parser_.reset();
      return std::optional<boost::json::value>(std::move(value));
    }

    if (inputEnded_) {
      if (!inValue_) return std::optional<boost::json::value>();
      // A number at the very end needs the end of input to finish.
      boost::system::error_code ec;
      parser_.finish(ec);
      if (ec || !parser_.done()) return Fail(Error("unexpected EOF"));
      inValue_ = false;
      boost::json::value value = parser_.release();
      parser_.reset();
      return std::optional<boost::json::value>(std::move(value));
    }

    // Keep the undecided bytes, at the front, and read after them.
    const std::size_t kept = end_ - mended_;
    std::memmove(buffer_.data(), buffer_.data() + mended_, kept);
    pos_ = mended_ = 0;
    end_ = kept;
    const ssize_t got = ::read(inFd_, buffer_.data() + kept, buffer_.size() - kept);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        if (const int error = AwaitReady(inFd_, POLLIN); error != 0) {
          return Fail(SystemError("waiting for the input", error));
        }
        continue;
      }
      return Fail(SystemError("reading the input", errno));
    }
    if (got == 0) {
      inputEnded_ = true;  // the kept bytes are decided now
      continue;
    }
    end_ += static_cast<std::size_t>(got);
  }
}

Expected<void> StdioTransport::WriteLine(std::string_view line) {
  std::string text;
  text.reserve(line.size() + 1);
  text += line;
  text += '\n';
  std::lock_guard lock(writeMutex_);
  if (outFd_ < 0) return Unexpected(Error("the output is closed"));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(outFd_, text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Going on after the wait keeps the line whole.
      if (WouldBlock(errno)) {
        if (const int error = AwaitReady(outFd_, POLLOUT); error != 0) {
          return Unexpected(SystemError("waiting for the output", error));
        }
        continue;
      }
      return Unexpected(SystemError("writing the output", errno));
    }
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

void StdioTransport::CloseOutput() {
  std::lock_guard lock(writeMutex_);
  if (outFd_ >= 0) ::close(outFd_);
  outFd_ = -1;
}

}  // namespace kmcp::mcp
