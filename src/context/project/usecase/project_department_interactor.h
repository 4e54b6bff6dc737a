// The department assignment use case (see assignment_interactor.h).
#pragma once

#include <cstdint>
#include <memory>

#include "context/project/domain/repository/project_department_repository.h"
#include "context/project/usecase/assignment_interactor.h"

namespace kmcp::project::usecase {

// "project_id must be positive" for a project below 1, else
// "department_id must be positive" for a department below 1.
Expected<void> validateProjectAndDepartment(std::int64_t projectID, std::int64_t departmentID);

using ProjectDepartmentUseCase = AssignmentUseCase<repository::ProjectDepartmentFamily>;
using ProjectDepartmentInteractor =
    AssignmentInteractor<repository::ProjectDepartmentFamily, validateProjectAndDepartment>;

std::shared_ptr<ProjectDepartmentUseCase> NewProjectDepartmentInteractor(
    std::shared_ptr<const repository::ProjectDepartmentRepository> repo);

}  // namespace kmcp::project::usecase
