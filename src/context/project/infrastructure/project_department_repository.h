// The department assignments of a project, read and written through the service
// API (see assignment_repository.h for the requests).
#pragma once

#include <memory>
#include <string_view>

#include "context/project/domain/repository/project_department_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::project::infrastructure {

// Only declared so the alias below can name it; the definition comes from assignment_repository.h,
// included where it is instantiated.
template <class Api>
class ApiAssignmentRepository;

// The Api parameter for departments: the family, its four endpoint descriptors and the texts
// failures are wrapped with.
struct ProjectDepartmentApi {
  using Family = repository::ProjectDepartmentFamily;

  static constexpr auto kList = korvanta::api::kListProjectDepartments;
  static constexpr auto kGet = korvanta::api::kGetProjectDepartment;
  static constexpr auto kAssign = korvanta::api::kAssignProjectDepartment;
  static constexpr auto kUnassign = korvanta::api::kUnassignProjectDepartment;

  // Filled with the project identifier, then the department identifier.
  static constexpr std::string_view kListFailed = "failed to list project departments of {}";
  // The two undecodable texts take no identifiers; with project 7 and department 3, kGetFailed
  // reads failed to get project department (7, 3).
  static constexpr std::string_view kListUndecodable =
      "failed to unmarshal project department list response";
  static constexpr std::string_view kGetFailed = "failed to get project department ({}, {})";
  static constexpr std::string_view kAssignFailed = "failed to assign project department ({}, {})";
  static constexpr std::string_view kUnassignFailed =
      "failed to unassign project department ({}, {})";
  static constexpr std::string_view kRecordUndecodable =
      "failed to unmarshal project department response";
};

using ProjectDepartmentRepository = ApiAssignmentRepository<ProjectDepartmentApi>;

// Returns the repository through its domain interface, so callers depend only on
// repository::ProjectDepartmentRepository.
std::shared_ptr<repository::ProjectDepartmentRepository> NewProjectDepartmentRepository(
    std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::project::infrastructure
