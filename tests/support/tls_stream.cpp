/*
 * Wraps one accepted socket in an OpenSSL server session and adds buffer_, so delimited and
 * fixed-size reads can return exact slices of the decrypted stream. Fill is the only input path
 * for the reads, and it polls the descriptor against the shared StopSignal before every SSL_read.
 * WaitForPeerClose keeps the bytes it reads in the same buffer_. stop_ is a reference, so the
 * StopSignal must outlive the stream.
 */
#include "tests/support/tls_stream.h"

#include <poll.h>

#include <algorithm>

#include <stdexcept>

namespace kmcp::testing::detail {

TlsStream::TlsStream(SSL_CTX* ctx, int fd, const StopSignal& stop) : ssl_(SSL_new(ctx)), fd_(fd), stop_(stop) {
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) throw std::runtime_error("SSL_new failed");
}

// Frees only the SSL object and leaves fd_ open.
TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::Handshake() { return SSL_accept(ssl_) == 1; }

bool TlsStream::Fill() {
  // Poll first so a stop wakes us; data already decrypted needs no poll.
  if (SSL_pending(ssl_) == 0 && WaitFd(fd_, POLLIN, stop_) != WaitResult::kReady) return false;
  char chunk[16384];
  int n = SSL_read(ssl_, chunk, sizeof chunk);
  if (n <= 0) return false;
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> TlsStream::ReadUntil(std::string_view delimiter, std::size_t maxBytes) {
  std::size_t searchFrom = 0;
  for (;;) {
    auto pos = buffer_.find(delimiter, searchFrom);
    if (pos != std::string::npos) {
      std::string out = buffer_.substr(0, pos);
      buffer_.erase(0, pos + delimiter.size());
      return out;
    }
    // This is checked only after a failed search, so the buffer may pass maxBytes by up to one 16
    // KiB chunk before nullopt.
    if (buffer_.size() > maxBytes) return std::nullopt;
    // Restarts delimiter.size()-1 bytes before the end, so a delimiter split across two reads is
    // still found. For a 4-byte delimiter and a 10-byte buffer, the next search starts at 7.
    searchFrom = buffer_.size() >= delimiter.size() ? buffer_.size() - delimiter.size() + 1 : 0;
    if (!Fill()) return std::nullopt;
  }
}

std::optional<std::string> TlsStream::ReadExact(std::size_t n) {
  while (buffer_.size() < n) {
    if (!Fill()) return std::nullopt;
  }
  std::string out = buffer_.substr(0, n);
  buffer_.erase(0, n);
  return out;
}

bool TlsStream::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    // Chunks of at most 1 MiB keep the length inside the int that SSL_write takes.
    int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

TlsStream::PeerWait TlsStream::WaitForPeerClose(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // A negative timeout is passed on to WaitFd as -1 on every round.
  const bool forever = timeout.count() < 0;
  const auto deadline = Clock::now() + (forever ? std::chrono::milliseconds(0) : timeout);
  for (;;) {
    // The remaining time is rounded up, so a remainder under a millisecond does not become a
    // zero-length poll. It is clamped at zero once the deadline passes.
    auto left = forever ? std::chrono::milliseconds(-1)
                        : std::max(std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()),
                                   std::chrono::milliseconds(0));
    switch (WaitFd(fd_, POLLIN, stop_, left)) {
      case WaitResult::kStopped: return PeerWait::kStopped;
      case WaitResult::kTimeout: return PeerWait::kTimeout;
      case WaitResult::kReady: break;
    }
    char chunk[16384];
    int n = SSL_read(ssl_, chunk, sizeof chunk);
    // A failed read counts as the peer closing unless the stop was raised meanwhile.
    if (n <= 0) return stop_.Raised() ? PeerWait::kStopped : PeerWait::kClosed;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// A single call sends close_notify without waiting for the peer's reply.
void TlsStream::Shutdown() { SSL_shutdown(ssl_); }

}  // namespace kmcp::testing::detail
