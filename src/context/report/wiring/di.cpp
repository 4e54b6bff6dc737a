/*
 * Wires the report context over one client: repository on the client, interactor on the
 * repository, handler on the interactor, returned in Dependencies.
 */
#include "context/report/wiring/di.h"

#include "context/report/infrastructure/work_report_repository.h"
#include "context/report/usecase/work_report_interactor.h"

namespace kmcp::report::wiring {

Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client) {
  auto repo = infrastructure::NewWorkReportRepository(std::move(client));
  auto interactor = usecase::NewWorkReportInteractor(repo);
  return {.Handler = handler::NewReportHandler(interactor)};
}

}  // namespace kmcp::report::wiring
