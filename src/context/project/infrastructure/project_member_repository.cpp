/*
 * Instantiates the shared API assignment repository for project members once, here, and provides
 * the factory that wraps a client in it.
 */
#include "context/project/infrastructure/project_member_repository.h"

#include "context/project/infrastructure/assignment_repository.h"

namespace kmcp::project::infrastructure {

template class ApiAssignmentRepository<ProjectMemberApi>;

std::shared_ptr<repository::ProjectMemberRepository> NewProjectMemberRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<ProjectMemberRepository>(std::move(client));
}

}  // namespace kmcp::project::infrastructure
