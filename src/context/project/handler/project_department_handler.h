// The department assignment tools: list_project_departments, get_project_department,
// assign_project_department and unassign_project_department (see assignment_handler.h).
#pragma once

#include <memory>

#include "context/project/domain/entity/project_department.h"
#include "context/project/domain/repository/project_department_repository.h"
#include "context/project/handler/assignment_handler.h"
#include "context/project/handler/project_department_tool_records.h"
#include "context/project/usecase/project_department_interactor.h"

namespace kmcp::project::handler {

// Copies the six members one to one.
ProjectDepartmentOutput toProjectDepartmentOutput(const entity::ProjectDepartment& department);

// The record AssignmentHandler is instantiated with. Family selects the use case type, the aliases
// name the records the handler's methods take and return, and the statics supply tool texts and
// conversions. The template looks each of these up by name, so renaming one breaks the
// instantiation.
struct ProjectDepartmentTools {
  using Family = repository::ProjectDepartmentFamily;
  using ListInput = ListProjectDepartmentsInput;
  using GetInput = GetProjectDepartmentInput;
  using AssignInput = AssignProjectDepartmentInput;
  using UnassignInput = UnassignProjectDepartmentInput;
  using Output = ProjectDepartmentOutput;
  using ListOutput = ListProjectDepartmentsOutput;
  using GetOutput = GetProjectDepartmentOutput;
  using AssignOutput = AssignProjectDepartmentOutput;
  using UnassignOutput = UnassignProjectDepartmentOutput;

  // Only declared here; the definitions, with their annotations, are in
  // project_department_handler.cpp.
  static const ToolText kListTool;
  static const ToolText kGetTool;
  static const ToolText kAssignTool;
  static const ToolText kUnassignTool;

  // The list tool applies this to each record, and get and assign apply it to their single record.
  static Output ToOutput(const entity::ProjectDepartment& department) {
    return toProjectDepartmentOutput(department);
  }
  // Overloaded on the input type, so AssignmentHandler picks the conversion from its argument
  // alone. List has no overload because the handler builds its parameters field by field.
  static repository::GetProjectDepartmentParams ToParams(const GetInput& in);
  static repository::AssignProjectDepartmentParams ToParams(const AssignInput& in);
  static repository::UnassignProjectDepartmentParams ToParams(const UnassignInput& in);
};

// Adds no state; the inherited constructor takes the shared use case.
class ProjectDepartmentHandler final : public AssignmentHandler<ProjectDepartmentTools> {
 public:
  using AssignmentHandler::AssignmentHandler;

  // The tools' entry points under their own names.
  Task<ListOutput> ListProjectDepartments(const Context& ctx, const mcp::CallToolRequest& request,
                                          const ListInput& in) const {
    // Each wrapper returns the base method's Task without awaiting it, so the use case call and
    // the "<tool> failed" wrapping both happen in the base coroutine.
    return List(ctx, request, in);
  }
  Task<GetOutput> GetProjectDepartment(const Context& ctx, const mcp::CallToolRequest& request,
                                       const GetInput& in) const {
    return Get(ctx, request, in);
  }
  Task<AssignOutput> AssignProjectDepartment(const Context& ctx,
                                             const mcp::CallToolRequest& request,
                                             const AssignInput& in) const {
    return Assign(ctx, request, in);
  }
  Task<UnassignOutput> UnassignProjectDepartment(const Context& ctx,
                                                 const mcp::CallToolRequest& request,
                                                 const UnassignInput& in) const {
    return Unassign(ctx, request, in);
  }
};

// Defined in the .cpp file; it only moves the use case into a new shared handler.
std::shared_ptr<ProjectDepartmentHandler> NewProjectDepartmentHandler(
    std::shared_ptr<const usecase::ProjectDepartmentUseCase> useCase);

}  // namespace kmcp::project::handler
