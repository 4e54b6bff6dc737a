// The member assignments of a project: parameter records and the repository
// interface. The API-backed implementation is
// infrastructure::ProjectMemberRepository.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/project/domain/entity/project_member.h"
#include "context/project/domain/repository/assignment_repository.h"

namespace kmcp::project::repository {

struct ListProjectMembersParams {
  std::int64_t ProjectID = 0;
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

struct GetProjectMemberParams {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
};

// Only the settings that are present are sent; the service keeps the others.
struct AssignProjectMemberParams {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  std::optional<bool> TimesheetInput;
  std::optional<std::int64_t> SettingsAccess;
  std::optional<std::int64_t> ProfitAccess;
  std::optional<std::int64_t> WorkAccess;
};

struct UnassignProjectMemberParams {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
};

struct ProjectMemberFamily {
  using Record = entity::ProjectMember;
  using ListResponse = entity::ProjectMemberListResponse;
  using ListParams = ListProjectMembersParams;
  using GetParams = GetProjectMemberParams;
  using AssignParams = AssignProjectMemberParams;
  using UnassignParams = UnassignProjectMemberParams;

  static std::int64_t AssigneeID(const auto& params) { return params.UserID; }
};

using ProjectMemberRepository = AssignmentRepository<ProjectMemberFamily>;

}  // namespace kmcp::project::repository
