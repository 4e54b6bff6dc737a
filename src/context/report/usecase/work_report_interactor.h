// The server's own check on a report query, before the service sees it.
//
//   auto useCase = NewWorkReportInteractor(repo);
//   Expected<entity::WorkReport> report = co_await useCase->GetMonthly(ctx, params);
//
// An empty `dimension_1` is refused with "dimension_1 is required" and no
// request; a repository failure comes back as "failed to get monthly work
// report: <repository message>". Every other rule is the service's.
#pragma once

#include <memory>

#include "context/report/domain/repository/work_report_repository.h"
#include "mcp/base/task.h"

namespace kmcp::report::usecase {

class WorkReportUseCase {
 public:
  virtual ~WorkReportUseCase() = default;
  virtual Task<entity::WorkReport> GetMonthly(const Context& ctx,
                                              const repository::GetMonthlyParams& params) const = 0;
};

class WorkReportInteractor final : public WorkReportUseCase {
 public:
  explicit WorkReportInteractor(std::shared_ptr<const repository::WorkReportRepository> repo)
      : repo_(std::move(repo)) {}

  Task<entity::WorkReport> GetMonthly(const Context& ctx,
                                      const repository::GetMonthlyParams& params) const override;

 private:
  std::shared_ptr<const repository::WorkReportRepository> repo_;
};

std::shared_ptr<WorkReportUseCase> NewWorkReportInteractor(
    std::shared_ptr<const repository::WorkReportRepository> repo);

}  // namespace kmcp::report::usecase
