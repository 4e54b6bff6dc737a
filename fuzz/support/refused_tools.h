// The server's seventeen tools wired as at start-up, but on Clients whose
// address refuses every connection: a tool call runs validation, decoding,
// the handler, the use case, the repository and the Client, and fails at
// once with "failed to send request", without any network.
//
//   fuzz::RefusedTools tools;     // must outlive every use of the server
//   mcp::Server server(...);
//   tools.Register(server);       // in the order of start-up
#pragma once

#include <memory>

#include "context/master/wiring/di.h"
#include "context/project/wiring/di.h"
#include "context/report/wiring/di.h"
#include "mcp/server/server.h"

namespace kmcp::fuzz {

class RefusedTools {
 public:
  RefusedTools();
  RefusedTools(const RefusedTools&) = delete;
  RefusedTools& operator=(const RefusedTools&) = delete;
  ~RefusedTools();

  void Register(mcp::Server& server) const;

 private:
  int refusingSocket_;  // bound to a loopback port and never listening
  report::wiring::Dependencies report_;
  project::wiring::Dependencies project_;
  master::wiring::Dependencies master_;
};

}  // namespace kmcp::fuzz
