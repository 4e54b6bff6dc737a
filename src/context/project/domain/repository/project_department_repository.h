// The department assignments of a project: parameter records and the repository
// interface. The API-backed implementation is
// infrastructure::ProjectDepartmentRepository.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/project/domain/entity/project_department.h"
#include "context/project/domain/repository/assignment_repository.h"

namespace kmcp::project::repository {

struct ListProjectDepartmentsParams {
  std::int64_t ProjectID = 0;
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

struct GetProjectDepartmentParams {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
};

// Only the settings that are present are sent; the service keeps the others.
struct AssignProjectDepartmentParams {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
  std::optional<bool> TimesheetInput;
  std::optional<std::int64_t> SettingsAccess;
  std::optional<std::int64_t> ProfitAccess;
  std::optional<std::int64_t> WorkAccess;
};

struct UnassignProjectDepartmentParams {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
};

struct ProjectDepartmentFamily {
  using Record = entity::ProjectDepartment;
  using ListResponse = entity::ProjectDepartmentListResponse;
  using ListParams = ListProjectDepartmentsParams;
  using GetParams = GetProjectDepartmentParams;
  using AssignParams = AssignProjectDepartmentParams;
  using UnassignParams = UnassignProjectDepartmentParams;

  static std::int64_t AssigneeID(const auto& params) { return params.DepartmentID; }
};

using ProjectDepartmentRepository = AssignmentRepository<ProjectDepartmentFamily>;

}  // namespace kmcp::project::repository
