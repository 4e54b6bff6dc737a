// A user's assignment to a project, as the service returns it. A key the
// service leaves out leaves its member at zero or false.
#pragma once

#include <cstdint>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::entity {

struct ProjectMember {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  bool TimesheetInput = false;
  // Access levels: 0 none, 1 read, 2 edit, by the service's convention;
  // whatever integer arrives is kept.
  std::int64_t SettingsAccess = 0;
  std::int64_t ProfitAccess = 0;
  std::int64_t WorkAccess = 0;
};

struct ProjectMemberListResponse {
  std::vector<ProjectMember> ProjectMembers;
};

}  // namespace kmcp::project::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<project::entity::ProjectMember> = std::tuple{
    field("project_id", &project::entity::ProjectMember::ProjectID),
    field("user_id", &project::entity::ProjectMember::UserID),
    field("timesheet_input", &project::entity::ProjectMember::TimesheetInput),
    field("settings_access", &project::entity::ProjectMember::SettingsAccess),
    field("profit_access", &project::entity::ProjectMember::ProfitAccess),
    field("work_access", &project::entity::ProjectMember::WorkAccess),
};

template <>
inline constexpr auto fields<project::entity::ProjectMemberListResponse> = std::tuple{
    field("project_members", &project::entity::ProjectMemberListResponse::ProjectMembers),
};

}  // namespace kmcp::json
