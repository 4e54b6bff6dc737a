// The tool get_work_report_monthly: its input handed down as a report query,
// the report handed back as the output tree.
//
//   auto handler = NewReportHandler(useCase);
//   handler->RegisterTools(server);
//
// Any failure below comes back as "failed to get monthly work report: <use
// case message>"; this prefix, unlike other tools', is not built from the
// tool's name.
#pragma once

#include <memory>

#include "context/report/domain/entity/work_report.h"
#include "context/report/handler/get_work_report_monthly_input.h"
#include "context/report/handler/get_work_report_monthly_output.h"
#include "context/report/usecase/work_report_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::report::handler {

class ReportHandler {
 public:
  explicit ReportHandler(std::shared_ptr<const usecase::WorkReportUseCase> workReportUseCase)
      : workReportUseCase_(std::move(workReportUseCase)) {}

  // Adds get_work_report_monthly. The server keeps a reference to this
  // handler, which must outlive it (the context's Dependencies own both for
  // the life of the process).
  void RegisterTools(mcp::Server& server) const;

  Task<GetWorkReportMonthlyOutput> GetWorkReportMonthly(
      const Context& ctx, const mcp::CallToolRequest& request,
      const GetWorkReportMonthlyInput& input) const;

 private:
  std::shared_ptr<const usecase::WorkReportUseCase> workReportUseCase_;
};

std::shared_ptr<ReportHandler> NewReportHandler(
    std::shared_ptr<const usecase::WorkReportUseCase> workReportUseCase);

// Numbers are copied exactly; absent optional values stay absent, and the
// row list exists even when the answer had none.
GetWorkReportMonthlyOutput convertWorkReportToOutput(const entity::WorkReport& report);
WorkReportTotalOutput convertWorkReportTotalToOutput(const entity::WorkReportTotal& total);
WorkReportDataOutput convertWorkReportDataToOutput(const entity::WorkReportData& row);

}  // namespace kmcp::report::handler
