// The member assignment use case (see assignment_interactor.h).
#pragma once

#include <cstdint>
#include <memory>

#include "context/project/domain/repository/project_member_repository.h"
#include "context/project/usecase/assignment_interactor.h"

namespace kmcp::project::usecase {

// "project_id must be positive" for a project below 1, else
// "user_id must be positive" for a user below 1.
Expected<void> validateProjectAndUser(std::int64_t projectID, std::int64_t userID);

using ProjectMemberUseCase = AssignmentUseCase<repository::ProjectMemberFamily>;
using ProjectMemberInteractor =
    AssignmentInteractor<repository::ProjectMemberFamily, validateProjectAndUser>;

std::shared_ptr<ProjectMemberUseCase> NewProjectMemberInteractor(
    std::shared_ptr<const repository::ProjectMemberRepository> repo);

}  // namespace kmcp::project::usecase
