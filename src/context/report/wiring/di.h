// Builds the report context once at start-up: the repository on the Client
// of the process, the interactor and the handler.
//
//   auto deps = report::wiring::BuildDependencies(client);
//   deps.Handler->RegisterTools(server);
#pragma once

#include <memory>

#include "context/report/handler/report_handler.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::report::wiring {

struct Dependencies {
  std::shared_ptr<handler::ReportHandler> Handler;
};

Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::report::wiring
