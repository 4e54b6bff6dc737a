// The server's seventeen tools wired as at start-up (cmd::RegisterTools), but
// on a Client whose address refuses every connection: a tool call runs validation, decoding,
// the handler, the use case, the repository and the Client, and fails at
// once with "failed to send request", without any network.
//
//   fuzz::RefusedTools tools(io); // must outlive every use of the server
//   mcp::Server server(...);
//   tools.Register(server);       // in the order of start-up
#pragma once

#include <memory>
#include <optional>

#include "cmd/mcp/register_tools.h"
#include "mcp/server/server.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::fuzz {

class RefusedTools {
 public:
  explicit RefusedTools(asio::io_context& io);
  RefusedTools(const RefusedTools&) = delete;
  RefusedTools& operator=(const RefusedTools&) = delete;
  ~RefusedTools();

  // Once, for one server.
  void Register(mcp::Server& server);

 private:
  int refusingSocket_;  // bound to a loopback port and never listening
  std::shared_ptr<const korvanta::Client> client_;
  std::optional<cmd::Tools> tools_;
};

}  // namespace kmcp::fuzz
