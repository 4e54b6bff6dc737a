// The shape shared by the two assignment families of a project, members and
// departments: list, read, write (create or change) and remove.
//
// A Family names the records of one family and how to find the assigned
// party (user or department) in its parameters:
//
//   struct ProjectMemberFamily {
//     using Record = entity::ProjectMember;
//     using ListResponse = entity::ProjectMemberListResponse;
//     using ListParams = ListProjectMembersParams;      // ... Get, Assign, Unassign
//     static std::int64_t AssigneeID(const auto& p) { return p.UserID; }
//   };
//   using ProjectMemberRepository = AssignmentRepository<ProjectMemberFamily>;
#pragma once

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::project::repository {

template <class Family>
class AssignmentRepository {
 public:
  using Record = typename Family::Record;
  using ListResponse = typename Family::ListResponse;
  using ListParams = typename Family::ListParams;
  using GetParams = typename Family::GetParams;
  using AssignParams = typename Family::AssignParams;
  using UnassignParams = typename Family::UnassignParams;

  virtual ~AssignmentRepository() = default;

  virtual Task<ListResponse> List(const Context& ctx, const ListParams& params) const = 0;
  virtual Task<Record> Get(const Context& ctx, const GetParams& params) const = 0;
  // Answers the assignment as the service holds it after the write.
  virtual Task<Record> Assign(const Context& ctx, const AssignParams& params) const = 0;
  virtual Task<void> Unassign(const Context& ctx, const UnassignParams& params) const = 0;
};

}  // namespace kmcp::project::repository
