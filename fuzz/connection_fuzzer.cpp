// Fuzz target: one whole MCP connection. The input is everything the client
// writes on the server's standard input; the real server (transport,
// session, dispatch, the seventeen tools) serves it in-process until the
// input ends or the connection fails. Tool calls reach a Client whose address
// refuses connections, so they end in the handlers' error results.
//
// Invariants: no crash, no hang (the run and the teardown of the connection
// end), and every line on standard output is one JSON-RPC message. A failed
// run is the server's fatal path ("MCP server error", exit status 1 in the
// program): Run returns the error instead of exiting, and it must say why.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>

#include "fuzz/support/check.h"
#include "fuzz/support/identity.h"
#include "fuzz/support/protocol_output.h"
#include "fuzz/support/refused_tools.h"
#include "mcp/base/context.h"
#include "mcp/server/server.h"
#include "mcp/server/stdio_transport.h"

namespace {

using namespace kmcp;

// The server as start-up makes it, on one event loop. Never destroyed, like
// the program's.
struct Fixture {
  boost::asio::io_context io{1};
  fuzz::RefusedTools tools{io};
  mcp::Server server{fuzz::ServerIdentity(), {.keepAlive = std::chrono::seconds(30)}};

  Fixture() { tools.Register(server); }
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// An anonymous in-memory file: reads end at its end, writes never block.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name) : fd_(::memfd_create(name, MFD_CLOEXEC)) {
    fuzz::Check(fd_ >= 0, "memfd_create failed");
  }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  ~MemoryFile() { ::close(fd_); }

  int fd() const { return fd_; }

  void Fill(const std::uint8_t* data, std::size_t size) {
    fuzz::Check(::pwrite(fd_, data, size, 0) == static_cast<ssize_t>(size),
                "cannot fill the input");
  }

  std::string Contents() const {
    std::string text;
    char buffer[8192];
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(fd_, buffer, sizeof buffer, at);
      fuzz::Check(got >= 0, "cannot read the output");
      if (got == 0) return text;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
  }

 private:
  int fd_;
};

// Run may return while cancelled calls wind down on the loop; the
// connection is over when they have let go of the transport.
void AwaitRelease(boost::asio::io_context& io, const std::shared_ptr<mcp::StdioTransport>& transport) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (transport.use_count() > 1) {
    fuzz::Check(std::chrono::steady_clock::now() < deadline,
                "the connection never let go of its transport");
    io.restart();
    if (io.poll() == 0) std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Fixture& fixture = TheFixture();
  MemoryFile in("stdin");
  MemoryFile out("stdout");
  in.Fill(data, size);

  auto transport = mcp::StdioTransport::Open(fixture.io, in.fd(), out.fd());
  fuzz::Check(transport.has_value(), "cannot open the transport");
  const Expected<void> served = fixture.server.Run(Context{}, fixture.io, *transport);
  AwaitRelease(fixture.io, *transport);

  fuzz::CheckProtocolOutput(out.Contents());
  if (!served)
    fuzz::Check(!served.error().message().empty(), "the connection failed without a message");
  return 0;
}
