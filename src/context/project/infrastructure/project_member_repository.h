// The member assignments of a project, read and written through the service
// API (see assignment_repository.h for the requests).
#pragma once

#include <memory>
#include <string_view>

#include "context/project/domain/repository/project_member_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::project::infrastructure {

// Only declared so the alias below can name it; the definition comes from assignment_repository.h,
// included where it is instantiated.
template <class Api>
class ApiAssignmentRepository;

// The Api parameter for members: the family, its four endpoint descriptors and the texts failures
// are wrapped with.
struct ProjectMemberApi {
  using Family = repository::ProjectMemberFamily;

  static constexpr auto kList = korvanta::api::kListProjectMembers;
  static constexpr auto kGet = korvanta::api::kGetProjectMember;
  static constexpr auto kAssign = korvanta::api::kAssignProjectMember;
  static constexpr auto kUnassign = korvanta::api::kUnassignProjectMember;

  // Filled with the project identifier, then the user identifier.
  static constexpr std::string_view kListFailed = "failed to list project members of {}";
  // No placeholders in either undecodable text; with project 7 and user 3, kGetFailed reads failed
  // to get project member (7, 3).
  static constexpr std::string_view kListUndecodable =
      "failed to unmarshal project member list response";
  static constexpr std::string_view kGetFailed = "failed to get project member ({}, {})";
  static constexpr std::string_view kAssignFailed = "failed to assign project member ({}, {})";
  static constexpr std::string_view kUnassignFailed = "failed to unassign project member ({}, {})";
  static constexpr std::string_view kRecordUndecodable =
      "failed to unmarshal project member response";
};

using ProjectMemberRepository = ApiAssignmentRepository<ProjectMemberApi>;

// Returns the repository through its domain interface, so callers see only
// repository::ProjectMemberRepository.
std::shared_ptr<repository::ProjectMemberRepository> NewProjectMemberRepository(
    std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::project::infrastructure
