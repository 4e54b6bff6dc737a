// One server-side TLS connection with buffered reads. Every wait also watches
// the owner's stop signal, so shutting the owner down never hangs on a peer.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/net_util.h"

namespace kmcp::testing::detail {

class TlsStream {
 public:
  TlsStream(SSL_CTX* ctx, int fd, const StopSignal& stop);
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  bool Handshake();

  // The bytes before `delimiter`, consuming both; nullopt on end of stream,
  // error, stop, or when no delimiter shows up within maxBytes.
  std::optional<std::string> ReadUntil(std::string_view delimiter, std::size_t maxBytes);
  std::optional<std::string> ReadExact(std::size_t n);

  bool Write(std::string_view bytes);

  enum class PeerWait { kClosed, kStopped, kTimeout };
  // Waits for the peer to close the connection; what arrives meanwhile stays
  // buffered for the next read. A negative timeout waits forever.
  PeerWait WaitForPeerClose(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

  // Sends close_notify; a dropped connection skips this on purpose.
  void Shutdown();

 private:
  bool Fill();

  SSL* ssl_;
  int fd_;
  const StopSignal& stop_;
  std::string buffer_;
};

}  // namespace kmcp::testing::detail
