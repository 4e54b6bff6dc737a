// The member assignment tools: list_project_members, get_project_member,
// assign_project_member and unassign_project_member (see assignment_handler.h).
#pragma once

#include <memory>

#include "context/project/domain/entity/project_member.h"
#include "context/project/domain/repository/project_member_repository.h"
#include "context/project/handler/assignment_handler.h"
#include "context/project/handler/project_member_tool_records.h"
#include "context/project/usecase/project_member_interactor.h"

namespace kmcp::project::handler {

// Copies the six members one to one.
ProjectMemberOutput toProjectMemberOutput(const entity::ProjectMember& member);

// Gathers what AssignmentHandler<ProjectMemberTools> is given as its parameter: the repository
// family, the input and output records of the four tools, the text of each tool and the
// conversions from tool records to repository types and back.
struct ProjectMemberTools {
  using Family = repository::ProjectMemberFamily;
  using ListInput = ListProjectMembersInput;
  using GetInput = GetProjectMemberInput;
  using AssignInput = AssignProjectMemberInput;
  using UnassignInput = UnassignProjectMemberInput;
  using Output = ProjectMemberOutput;
  using ListOutput = ListProjectMembersOutput;
  using GetOutput = GetProjectMemberOutput;
  using AssignOutput = AssignProjectMemberOutput;
  using UnassignOutput = UnassignProjectMemberOutput;

  static const ToolText kListTool;
  static const ToolText kGetTool;
  static const ToolText kAssignTool;
  static const ToolText kUnassignTool;

  // Delegates to the free toProjectMemberOutput, so the trait and the free function stay one
  // conversion.
  static Output ToOutput(const entity::ProjectMember& member) {
    return toProjectMemberOutput(member);
  }
  // Overloaded on the input type, one for each tool that names a single member; the list input has
  // no overload here.
  static repository::GetProjectMemberParams ToParams(const GetInput& in);
  static repository::AssignProjectMemberParams ToParams(const AssignInput& in);
  static repository::UnassignProjectMemberParams ToParams(const UnassignInput& in);
};

// Takes its constructors from AssignmentHandler unchanged, so it is built from whatever that base
// accepts.
class ProjectMemberHandler final : public AssignmentHandler<ProjectMemberTools> {
 public:
  using AssignmentHandler::AssignmentHandler;

  // The tools' entry points under their own names.
  Task<ListOutput> ListProjectMembers(const Context& ctx, const mcp::CallToolRequest& request,
                                      const ListInput& in) const {
    // Each wrapper only forwards to the base operation of the same kind, so behaviour lives in
    // AssignmentHandler.
    return List(ctx, request, in);
  }
  Task<GetOutput> GetProjectMember(const Context& ctx, const mcp::CallToolRequest& request,
                                   const GetInput& in) const {
    return Get(ctx, request, in);
  }
  Task<AssignOutput> AssignProjectMember(const Context& ctx, const mcp::CallToolRequest& request,
                                         const AssignInput& in) const {
    return Assign(ctx, request, in);
  }
  Task<UnassignOutput> UnassignProjectMember(const Context& ctx,
                                             const mcp::CallToolRequest& request,
                                             const UnassignInput& in) const {
    return Unassign(ctx, request, in);
  }
};

// Builds the handler over the member use case and hands it out shared.
std::shared_ptr<ProjectMemberHandler> NewProjectMemberHandler(
    std::shared_ptr<const usecase::ProjectMemberUseCase> useCase);

}  // namespace kmcp::project::handler
