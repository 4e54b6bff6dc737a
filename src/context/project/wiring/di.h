// The wiring of the project context: the project, member and department
// chains, in that order, on the Client of the process.
//
//   auto project = project::wiring::BuildDependencies(client);
//   project.ProjectHandler->RegisterTools(server);   // then members, departments
//
// The handlers registered on a server must outlive it.
#pragma once

#include <memory>

#include "context/project/handler/project_department_handler.h"
#include "context/project/handler/project_handler.h"
#include "context/project/handler/project_member_handler.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::project::wiring {

struct Dependencies {
  std::shared_ptr<handler::ProjectHandler> ProjectHandler;
  std::shared_ptr<handler::ProjectMemberHandler> ProjectMemberHandler;
  std::shared_ptr<handler::ProjectDepartmentHandler> ProjectDepartmentHandler;
};

// The three chains on `client`. Nothing is contacted here.
Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::project::wiring
