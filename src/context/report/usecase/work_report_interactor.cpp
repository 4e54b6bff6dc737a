#include "context/report/usecase/work_report_interactor.h"

#include <utility>

namespace kmcp::report::usecase {

Task<entity::WorkReport> WorkReportInteractor::GetMonthly(
    const Context& ctx, const repository::GetMonthlyParams& params) const {
  // Only emptiness is tested: a blank or unknown dimension is the service's to refuse.
  if (params.Dimension1.empty()) co_return Unexpected(Error("dimension_1 is required"));
  auto report = co_await repo_->GetMonthly(ctx, params);
  if (!report) co_return Unexpected(Wrap(report.error(), "failed to get monthly work report"));
  co_return report;
}

std::shared_ptr<WorkReportUseCase> NewWorkReportInteractor(
    std::shared_ptr<const repository::WorkReportRepository> repo) {
  return std::make_shared<WorkReportInteractor>(std::move(repo));
}

}  // namespace kmcp::report::usecase
