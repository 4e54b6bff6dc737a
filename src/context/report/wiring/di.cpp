#include "context/report/wiring/di.h"

#include "context/report/infrastructure/work_report_repository.h"
#include "context/report/usecase/work_report_interactor.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::report::wiring {

Dependencies BuildDependencies() {
  std::shared_ptr<const config::KorvantaConfig> cfg = std::make_shared<config::korvantaEnvConfig>();
  // The token is read from the environment on every request, never cached.
  auto client = korvanta::NewClient(cfg->APIDomain(), [cfg] { return cfg->APIToken(); });
  auto repo = infrastructure::NewWorkReportRepository(client);
  auto interactor = usecase::NewWorkReportInteractor(repo);
  return {.Handler = handler::NewReportHandler(interactor), .Config = cfg};
}

}  // namespace kmcp::report::wiring
