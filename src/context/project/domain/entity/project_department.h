// A department's assignment to a project, as the service returns it: every
// user of the department gets access to the project through it. A key the
// service leaves out leaves its member at zero or false.
#pragma once

#include <cstdint>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::entity {

struct ProjectDepartment {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
  bool TimesheetInput = false;
  // Access levels: 0 none, 1 read, 2 edit, by the service's convention;
  // whatever integer arrives is kept.
  std::int64_t SettingsAccess = 0;
  std::int64_t ProfitAccess = 0;
  std::int64_t WorkAccess = 0;
};

struct ProjectDepartmentListResponse {
  std::vector<ProjectDepartment> ProjectDepartments;
};

}  // namespace kmcp::project::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<project::entity::ProjectDepartment> = std::tuple{
    field("project_id", &project::entity::ProjectDepartment::ProjectID),
    field("department_id", &project::entity::ProjectDepartment::DepartmentID),
    field("timesheet_input", &project::entity::ProjectDepartment::TimesheetInput),
    field("settings_access", &project::entity::ProjectDepartment::SettingsAccess),
    field("profit_access", &project::entity::ProjectDepartment::ProfitAccess),
    field("work_access", &project::entity::ProjectDepartment::WorkAccess),
};

// The service lists department assignments under `project_member_departments`.
template <>
inline constexpr auto fields<project::entity::ProjectDepartmentListResponse> = std::tuple{
    field("project_member_departments",
          &project::entity::ProjectDepartmentListResponse::ProjectDepartments),
};

}  // namespace kmcp::json
