// Where monthly work reports come from, and what one query asks for.
//
//   GetMonthlyParams params;
//   params.Dimension1 = "project";
//   params.ProjectIDs = {3, 1};
//   Expected<entity::WorkReport> report = co_await repo.GetMonthly(ctx, params);
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/report/domain/entity/work_report.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::report::repository {

// One report query, exactly as the tool received it: an absent optional sends
// nothing, a present one is sent even when zero, false or empty; an empty
// list sends nothing. No default is added and no value is checked here.
struct GetMonthlyParams {
  std::string Dimension1;
  std::optional<std::string> Dimension2;
  std::optional<std::string> Dimension3;
  std::optional<std::string> Dimension4;
  std::optional<std::string> Since;
  std::optional<std::string> Until;
  std::optional<std::int64_t> BaseDay;
  std::vector<std::int64_t> ProjectIDs;
  std::vector<std::int64_t> ProjectBusinessIDs;
  std::vector<std::int64_t> ProjectCustomerIDs;
  std::vector<std::int64_t> ProjectDepartmentIDs;
  std::vector<std::int64_t> ProjectOwnerIDs;
  std::vector<std::int64_t> UserIDs;
  std::vector<std::int64_t> UserContractIDs;
  std::vector<std::int64_t> UserCustomerIDs;
  std::vector<std::int64_t> UserDepartmentIDs;
  std::vector<std::int64_t> UserTitleIDs;
  std::vector<std::int64_t> ProcessIDs;
  std::optional<std::string> WorkUnit;
  std::optional<bool> RealTime;
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> OrderBy;
  std::optional<std::string> Sort;
  std::optional<std::string> With;
};

class WorkReportRepository {
 public:
  virtual ~WorkReportRepository() = default;
  // The report held in the service's answer. The context goes down to the
  // request unchanged, so a cancelled call ends it.
  virtual Task<entity::WorkReport> GetMonthly(const Context& ctx,
                                              const GetMonthlyParams& params) const = 0;
};

}  // namespace kmcp::report::repository
