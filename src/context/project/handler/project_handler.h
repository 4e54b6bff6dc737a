// The project tools: list_projects, get_project, create_project and
// update_project. Each turns its input into the repository's parameters, calls
// the use case and turns the project it gets back into the tool's output; a
// failure comes back wrapped as "<tool> failed: ...".
#pragma once

#include <memory>

#include "context/project/domain/entity/project.h"
#include "context/project/handler/project_tool_records.h"
#include "context/project/usecase/project_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::project::handler {

class ProjectHandler {
 public:
  explicit ProjectHandler(std::shared_ptr<const usecase::ProjectUseCase> useCase)
      : useCase_(std::move(useCase)) {}

  // Adds list_projects, get_project, create_project and update_project, in
  // that order. The handler must outlive the server.
  void RegisterTools(mcp::Server& server) const;

  Task<ListProjectsOutput> ListProjects(const Context& ctx, const mcp::CallToolRequest& request,
                                        const ListProjectsInput& in) const;
  Task<GetProjectOutput> GetProject(const Context& ctx, const mcp::CallToolRequest& request,
                                    const GetProjectInput& in) const;
  Task<CreateProjectOutput> CreateProject(const Context& ctx, const mcp::CallToolRequest& request,
                                          const CreateProjectInput& in) const;
  Task<UpdateProjectOutput> UpdateProject(const Context& ctx, const mcp::CallToolRequest& request,
                                          const UpdateProjectInput& in) const;

 private:
  std::shared_ptr<const usecase::ProjectUseCase> useCase_;
};

std::shared_ptr<ProjectHandler> NewProjectHandler(
    std::shared_ptr<const usecase::ProjectUseCase> useCase);

// Copies the fourteen plain members and both custom-field lists; an absent
// list and an empty one give the same output (the key is left out).
ProjectOutput toProjectOutput(const entity::Project& project);

}  // namespace kmcp::project::handler
