/*
 * Supplies the identifier check and the factory behind the department assignment use case; the
 * forwarding itself lives in the AssignmentInteractor template.
 */
#include "context/project/usecase/project_department_interactor.h"

namespace kmcp::project::usecase {

Expected<void> validateProjectAndDepartment(std::int64_t projectID, std::int64_t departmentID) {
  if (projectID <= 0) return Unexpected(Error("project_id must be positive"));
  if (departmentID <= 0) return Unexpected(Error("department_id must be positive"));
  // An empty Expected<void> is the success value that lets the interactor go on to the repository.
  return {};
}

std::shared_ptr<ProjectDepartmentUseCase> NewProjectDepartmentInteractor(
    std::shared_ptr<const repository::ProjectDepartmentRepository> repo) {
  return std::make_shared<ProjectDepartmentInteractor>(std::move(repo));
}

}  // namespace kmcp::project::usecase
