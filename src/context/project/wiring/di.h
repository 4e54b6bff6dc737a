// The wiring of the project context: the project, member and department
// chains, in that order, on one Client.
//
//   auto project = project::wiring::BuildDependencies();
//   project.ProjectHandler->RegisterTools(server);   // then members, departments
//
// The handlers registered on a server must outlive it.
#pragma once

#include <memory>

#include "context/project/handler/project_department_handler.h"
#include "context/project/handler/project_handler.h"
#include "context/project/handler/project_member_handler.h"
#include "shared/config/korvanta.h"

namespace kmcp::project::wiring {

struct Dependencies {
  std::shared_ptr<handler::ProjectHandler> ProjectHandler;
  std::shared_ptr<handler::ProjectMemberHandler> ProjectMemberHandler;
  std::shared_ptr<handler::ProjectDepartmentHandler> ProjectDepartmentHandler;
  std::shared_ptr<const config::KorvantaConfig> Config;
};

// Makes the context's Client, whose token is read from the environment on
// every request, and the three chains on it. Nothing is contacted here.
Dependencies BuildDependencies();

}  // namespace kmcp::project::wiring
