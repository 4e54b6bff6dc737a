/*
 * Supplies the identifier check and the factory behind the member assignment use case, which
 * AssignmentInteractor instantiates.
 */
#include "context/project/usecase/project_member_interactor.h"

namespace kmcp::project::usecase {

Expected<void> validateProjectAndUser(std::int64_t projectID, std::int64_t userID) {
  if (projectID <= 0) return Unexpected(Error("project_id must be positive"));
  if (userID <= 0) return Unexpected(Error("user_id must be positive"));
  // The empty success value tells the interactor that both identifiers passed and the request may
  // go out.
  return {};
}

std::shared_ptr<ProjectMemberUseCase> NewProjectMemberInteractor(
    std::shared_ptr<const repository::ProjectMemberRepository> repo) {
  return std::make_shared<ProjectMemberInteractor>(std::move(repo));
}

}  // namespace kmcp::project::usecase
