// Builds the report context once at start-up: its own Client (and so its own
// connection pool), the repository on it, the interactor and the handler.
//
//   auto deps = report::wiring::BuildDependencies();
//   deps.Handler->RegisterTools(server);
#pragma once

#include <memory>

#include "context/report/handler/report_handler.h"
#include "shared/config/korvanta.h"

namespace kmcp::report::wiring {

struct Dependencies {
  std::shared_ptr<handler::ReportHandler> Handler;
  std::shared_ptr<const config::KorvantaConfig> Config;
};

Dependencies BuildDependencies();

}  // namespace kmcp::report::wiring
