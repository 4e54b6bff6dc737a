#include "mcp/server/stdio_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp/json/parse.h"

namespace kmcp::mcp {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

Error SystemError(std::string_view what, int error) {
  return Errorf("{}: {}", what, std::strerror(error));
}

// O_NONBLOCK set on `fd`, with the flags it had before; -1 when fcntl fails.
int MakeNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  return flags;
}

void RestoreFlags(int fd, int flags) {
  if (fd >= 0 && flags >= 0) ::fcntl(fd, F_SETFL, flags);
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

}  // namespace

Expected<std::shared_ptr<StdioTransport>> StdioTransport::Open(asio::io_context& io, int inFd, int outFd) {
  const int in = ::fcntl(inFd, F_DUPFD_CLOEXEC, 0);
  if (in < 0) return Unexpected(SystemError("duplicating the input descriptor", errno));
  const int out = ::fcntl(outFd, F_DUPFD_CLOEXEC, 0);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Unexpected(SystemError("duplicating the output descriptor", error));
  }
  return std::make_shared<StdioTransport>(Private{}, io, in, out);
}

// A descriptor that the loop cannot wait on (a regular file, /dev/null) is
// never waited for: reading and writing it do not block.
StdioTransport::StdioTransport(Private, asio::io_context& io, int inFd, int outFd)
    : io_(io),
      in_(io),
      out_(io),
      inFlags_(MakeNonBlocking(inFd)),
      outFlags_(MakeNonBlocking(outFd)),
      parser_({}, json::ParseOptions()) {
  boost::system::error_code ignored;
  in_.assign(inFd, ignored);
  out_.assign(outFd, ignored);
}

StdioTransport::~StdioTransport() {
  Release();
  boost::system::error_code ignored;
  in_.close(ignored);
  out_.close(ignored);
}

void StdioTransport::Release() {
  RestoreFlags(in_.native_handle(), inFlags_);
  RestoreFlags(out_.native_handle(), outFlags_);
  inFlags_ = outFlags_ = -1;
}

Expected<std::optional<boost::json::value>> StdioTransport::Fail(Error error) {
  failure_ = error;
  return Unexpected(std::move(error));
}

asio::awaitable<Expected<std::optional<boost::json::value>>> StdioTransport::Read() {
  if (failure_) co_return Unexpected(*failure_);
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
      if (ec) co_return Fail(Errorf("invalid JSON: {}", ec.message()));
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
        co_return Fail(Error("invalid trailing data at the end of stream"));
      }
      inValue_ = false;
      boost::json::value value = parser_.release();
      parser_.reset();
      co_return std::optional<boost::json::value>(std::move(value));
    }

    if (inputEnded_) {
      if (!inValue_) co_return std::optional<boost::json::value>();
      // A number at the very end needs the end of input to finish.
      boost::system::error_code ec;
      parser_.finish(ec);
      if (ec || !parser_.done()) co_return Fail(Error("unexpected EOF"));
      inValue_ = false;
      boost::json::value value = parser_.release();
      parser_.reset();
      co_return std::optional<boost::json::value>(std::move(value));
    }

    // Keep the undecided bytes, at the front, and read after them.
    const std::size_t kept = end_ - mended_;
    std::memmove(buffer_.data(), buffer_.data() + mended_, kept);
    pos_ = mended_ = 0;
    end_ = kept;
    const ssize_t got = ::read(in_.native_handle(), buffer_.data() + kept, buffer_.size() - kept);
    if (got < 0) {
      if (errno == EINTR) continue;
      if (WouldBlock(errno)) {
        boost::system::error_code failed;
        co_await in_.async_wait(asio::posix::descriptor_base::wait_read,
                                asio::redirect_error(asio::use_awaitable, failed));
        if (failed) co_return Fail(Errorf("waiting for the input: {}", failed.message()));
        continue;
      }
      co_return Fail(SystemError("reading the input", errno));
    }
    if (got == 0) {
      inputEnded_ = true;  // the kept bytes are decided now
      continue;
    }
    end_ += static_cast<std::size_t>(got);
  }
}

asio::awaitable<Expected<void>> StdioTransport::WriteLine(std::string line) {
  std::optional<Expected<void>> outcome;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&](auto handler) {
        auto resume = std::make_shared<decltype(handler)>(std::move(handler));
        PostLine(std::move(line), [this, &outcome, resume](const Expected<void>& written) {
          outcome = written;
          asio::post(io_, [resume] { (*resume)(); });
        });
      },
      asio::use_awaitable);
  co_return std::move(*outcome);
}

void StdioTransport::PostLine(std::string line, std::function<void(const Expected<void>&)> done) {
  line += '\n';
  unwrittenBytes_ += line.size();
  outgoing_.push_back({std::move(line), std::move(done)});
  if (writing_) return;
  writing_ = true;
  asio::co_spawn(io_, WriteQueued(), asio::detached);
}

// Drains the queue, line by line; a line's outcome is handed over from the
// loop, never from inside PostLine.
asio::awaitable<void> StdioTransport::WriteQueued() {
  while (!outgoing_.empty()) {
    Outgoing next = std::move(outgoing_.front());
    outgoing_.pop_front();
    Expected<void> written = co_await WriteAll(next.text);
    unwrittenBytes_ -= next.text.size();
    if (onRoom_ && unwrittenBytes_ < kMaxUnwrittenBytes) asio::post(io_, std::exchange(onRoom_, nullptr));
    if (next.done) next.done(written);
  }
  writing_ = false;
}

asio::awaitable<void> StdioTransport::WaitForRoom() {
  if (unwrittenBytes_ < kMaxUnwrittenBytes) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        // Swapped in: Boost 1.81's move assignment of an any_completion_handler
        // wraps the handler in itself without end.
        asio::any_completion_handler<void()>(std::move(handler)).swap(onRoom_);
      },
      asio::use_awaitable);
}

asio::awaitable<Expected<void>> StdioTransport::WriteAll(std::string_view text) {
  if (writeFailure_) co_return Unexpected(*writeFailure_);
  if (outputClosed_) co_return Unexpected(Error("the output is closed"));
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(out_.native_handle(), text.data() + done, text.size() - done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      // Going on after the wait keeps the line whole.
      if (WouldBlock(errno)) {
        boost::system::error_code failed;
        co_await out_.async_wait(asio::posix::descriptor_base::wait_write,
                                 asio::redirect_error(asio::use_awaitable, failed));
        if (outputClosed_) co_return Unexpected(Error("the output is closed"));
        if (failed) {
          writeFailure_ = Errorf("waiting for the output: {}", failed.message());
          co_return Unexpected(*writeFailure_);
        }
        continue;
      }
      writeFailure_ = SystemError("writing the output", errno);
      co_return Unexpected(*writeFailure_);
    }
    done += static_cast<std::size_t>(wrote);
  }
  co_return Expected<void>();
}

void StdioTransport::CloseOutput() {
  if (outputClosed_) return;
  outputClosed_ = true;
  RestoreFlags(out_.native_handle(), outFlags_);
  outFlags_ = -1;
  boost::system::error_code ignored;
  out_.close(ignored);
}

}  // namespace kmcp::mcp
