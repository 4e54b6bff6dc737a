// The seventeen tools of the server, wired on one Client and registered in
// the order of start-up: report, then project (projects, members,
// departments), then master (users, departments, customers, businesses).
// The entry point and the fuzz targets both go through here, so what they
// serve cannot drift apart.
//
//   auto client = korvanta::NewClient(io, config.APIDomain(), ...);
//   const cmd::Tools tools = cmd::RegisterTools(server, client);  // keep it as long as the server
#pragma once

#include <memory>

#include "context/master/wiring/di.h"
#include "context/project/wiring/di.h"
#include "context/report/wiring/di.h"
#include "mcp/server/server.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::cmd {

// The handlers behind the registered tools: the server calls into them, so
// they must outlive it.
struct Tools {
  report::wiring::Dependencies report;
  project::wiring::Dependencies project;
  master::wiring::Dependencies master;
};

// Builds every context's chains on `client` and registers their tools on
// `server`.
[[nodiscard]] Tools RegisterTools(mcp::Server& server, const std::shared_ptr<const korvanta::Client>& client);

}  // namespace kmcp::cmd
