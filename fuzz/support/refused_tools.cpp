#include "fuzz/support/refused_tools.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "fuzz/support/check.h"

namespace kmcp::fuzz {
namespace {

// A loopback port bound but never listened on: the kernel answers every
// connection attempt with a reset, and nobody else can take the port while
// the socket stays open.
int BindRefusingSocket(std::string& address) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  Check(fd >= 0, "cannot create the refusing socket");
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof local;
  Check(::bind(fd, reinterpret_cast<sockaddr*>(&local), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0,
        "cannot bind the refusing socket");
  address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  return fd;
}

}  // namespace

RefusedTools::RefusedTools(asio::io_context& io) {
  // The Client honours proxy variables; none may lead it off the loopback.
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    ::unsetenv(name);
  std::string address;
  refusingSocket_ = BindRefusingSocket(address);

  client_ = korvanta::NewClient(io, address, [] { return std::string("fuzz-token"); });
}

RefusedTools::~RefusedTools() { ::close(refusingSocket_); }

void RefusedTools::Register(mcp::Server& server) {
  Check(!tools_.has_value(), "the tools are registered once");
  tools_ = cmd::RegisterTools(server, client_);
}

}  // namespace kmcp::fuzz
