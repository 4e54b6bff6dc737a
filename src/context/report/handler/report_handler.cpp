/*
 * Turns a get_work_report_monthly call into a report query and turns the report that comes back
 * into the output tree. The input is copied into repository::GetMonthlyParams, the use case is
 * awaited, and the entity tree is mapped onto the output records. The totals and each row share
 * one figures converter. Absent optional entity values stay absent. Absent series and an absent
 * row list become empty vectors. RegisterTools binds the tool name to GetWorkReportMonthly through
 * a callback that holds `this`.
 */
#include "context/report/handler/report_handler.h"

#include <utility>

#include "mcp/server/tool.h"

namespace kmcp::report::handler {
namespace {

DimensionOutput convertDimension(const entity::Dimension& in) {
  return {.ID = in.ID, .Name = in.Name, .Key = in.Key, .Code = in.Code};
}

// An absent dimension stays nullopt, so omit_empty leaves `dimension_2`..`dimension_4` out of a
// row instead of writing an empty object.
std::optional<DimensionOutput> convertDimension(const std::optional<entity::Dimension>& in) {
  if (!in) return std::nullopt;
  return convertDimension(*in);
}

WorkActualTotalOutput convertWorkActualTotal(const entity::WorkActualTotal& in) {
  return {.Months = in.Months, .Days = in.Days, .Hours = in.Hours, .Mins = in.Mins};
}

// An absent budget total stays nullopt, so `total_budget` is omitted from the output rather than
// written as zeros.
std::optional<WorkActualTotalOutput> convertWorkActualTotal(
    const std::optional<entity::WorkActualTotal>& in) {
  if (!in) return std::nullopt;
  return convertWorkActualTotal(*in);
}

// An absent series becomes an empty one: `worktime` is then written as [],
// which the output schema accepts, and an empty `workbudget` is left out.
std::vector<WorkActualOutput> convertWorkActuals(
    const std::optional<std::vector<entity::WorkActual>>& in) {
  std::vector<WorkActualOutput> out;
  if (!in) return out;
  out.reserve(in->size());
  // Months are copied in the order the answer gave them, field for field, with no summing or
  // rounding.
  for (const auto& month : *in) {
    out.push_back({.Date = month.Date,
                   .Months = month.Months,
                   .Days = month.Days,
                   .Hours = month.Hours,
                   .Mins = month.Mins});
  }
  return out;
}

// The totals and each row carry the same four figures under the same names.
template <class Out, class In>
void convertFigures(const In& in, Out& out) {
  // Both entity types are read through the same member names, so renaming a figure in either one
  // stops this template from compiling for that type.
  out.WorkTime = convertWorkActuals(in.WorkTime);
  out.Total = convertWorkActualTotal(in.Total);
  out.WorkBudget = convertWorkActuals(in.WorkBudget);
  out.TotalBudget = convertWorkActualTotal(in.TotalBudget);
}

// Every field is copied unchanged with no checks. A new query field has to be added here and also
// in buildMonthlyParams, or it is never sent.
repository::GetMonthlyParams toParams(const GetWorkReportMonthlyInput& in) {
  return {
      .Dimension1 = in.Dimension1,
      .Dimension2 = in.Dimension2,
      .Dimension3 = in.Dimension3,
      .Dimension4 = in.Dimension4,
      .Since = in.Since,
      .Until = in.Until,
      .BaseDay = in.BaseDay,
      .ProjectIDs = in.ProjectIDs,
      .ProjectBusinessIDs = in.ProjectBusinessIDs,
      .ProjectCustomerIDs = in.ProjectCustomerIDs,
      .ProjectDepartmentIDs = in.ProjectDepartmentIDs,
      .ProjectOwnerIDs = in.ProjectOwnerIDs,
      .UserIDs = in.UserIDs,
      .UserContractIDs = in.UserContractIDs,
      .UserCustomerIDs = in.UserCustomerIDs,
      .UserDepartmentIDs = in.UserDepartmentIDs,
      .UserTitleIDs = in.UserTitleIDs,
      .ProcessIDs = in.ProcessIDs,
      .WorkUnit = in.WorkUnit,
      .RealTime = in.RealTime,
      .Page = in.Page,
      .PerPage = in.PerPage,
      .OrderBy = in.OrderBy,
      .Sort = in.Sort,
      .With = in.With,
  };
}

}  // namespace

WorkReportTotalOutput convertWorkReportTotalToOutput(const entity::WorkReportTotal& total) {
  WorkReportTotalOutput out;
  convertFigures(total, out);
  return out;
}

WorkReportDataOutput convertWorkReportDataToOutput(const entity::WorkReportData& row) {
  WorkReportDataOutput out;
  // The first dimension is always present; the other three keep their absence.
  out.Dimension1 = convertDimension(row.Dimension1);
  out.Dimension2 = convertDimension(row.Dimension2);
  out.Dimension3 = convertDimension(row.Dimension3);
  out.Dimension4 = convertDimension(row.Dimension4);
  convertFigures(row, out);
  return out;
}

GetWorkReportMonthlyOutput convertWorkReportToOutput(const entity::WorkReport& report) {
  // Data starts empty so that a report with no row list still writes `data` as [].
  GetWorkReportMonthlyOutput out{
      .StartDate = report.StartDate,
      .EndDate = report.EndDate,
      .AggregatedAt = report.AggregatedAt,
      .DimensionKey1 = report.DimensionKey1,
      .DimensionKey2 = report.DimensionKey2,
      .DimensionKey3 = report.DimensionKey3,
      .DimensionKey4 = report.DimensionKey4,
      .Total = convertWorkReportTotalToOutput(report.Total),
      .Data = {},
  };
  // Rows keep the answer's order; each one goes through the same conversion as the standalone
  // function.
  if (report.Data) {
    out.Data.reserve(report.Data->size());
    for (const auto& row : *report.Data) out.Data.push_back(convertWorkReportDataToOutput(row));
  }
  return out;
}

Task<GetWorkReportMonthlyOutput> ReportHandler::GetWorkReportMonthly(
    const Context& ctx, const mcp::CallToolRequest& /*request*/,
    const GetWorkReportMonthlyInput& input) const {
  const repository::GetMonthlyParams params = toParams(input);
  auto report = co_await workReportUseCase_->GetMonthly(ctx, params);
  // The repository and the use case use this same prefix, so a client error "x" arrives with the
  // prefix three times before "x".
  if (!report) co_return Unexpected(Wrap(report.error(), "failed to get monthly work report"));
  co_return convertWorkReportToOutput(*report);
}

void ReportHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<GetWorkReportMonthlyInput, GetWorkReportMonthlyOutput>(
      server, std::string(kGetWorkReportMonthlyName),
      {.title = kGetWorkReportMonthlyTitle,
       .description = kGetWorkReportMonthlyDescription,
       .annotations = kGetWorkReportMonthlyAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const GetWorkReportMonthlyInput& input) {
        // The request is forwarded but not read by GetWorkReportMonthly.
        return GetWorkReportMonthly(ctx, request, input);
      });
}

std::shared_ptr<ReportHandler> NewReportHandler(
    std::shared_ptr<const usecase::WorkReportUseCase> workReportUseCase) {
  return std::make_shared<ReportHandler>(std::move(workReportUseCase));
}

}  // namespace kmcp::report::handler
