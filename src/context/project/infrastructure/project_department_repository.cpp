/*
 * Instantiates the shared API assignment repository for project departments once, here, and
 * provides the factory that wraps a client in it.
 */
#include "context/project/infrastructure/project_department_repository.h"

#include "context/project/infrastructure/assignment_repository.h"

namespace kmcp::project::infrastructure {

template class ApiAssignmentRepository<ProjectDepartmentApi>;

std::shared_ptr<repository::ProjectDepartmentRepository> NewProjectDepartmentRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<ProjectDepartmentRepository>(std::move(client));
}

}  // namespace kmcp::project::infrastructure
