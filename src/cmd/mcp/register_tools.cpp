/*
 * Builds the report, project and master dependency chains on one shared client, registers each
 * handler's tools on the server, and returns the handlers so the caller can keep them alive.
 */
#include "cmd/mcp/register_tools.h"

namespace kmcp::cmd {

Tools RegisterTools(mcp::Server& server, const std::shared_ptr<const korvanta::Client>& client) {
  // Members are built in declaration order: report, then project, then master.
  Tools tools{
      .report = report::wiring::BuildDependencies(client),
      .project = project::wiring::BuildDependencies(client),
      .master = master::wiring::BuildDependencies(client),
  };
  tools.report.Handler->RegisterTools(server);
  tools.project.ProjectHandler->RegisterTools(server);
  tools.project.ProjectMemberHandler->RegisterTools(server);
  tools.project.ProjectDepartmentHandler->RegisterTools(server);
  tools.master.UserHandler->RegisterTools(server);
  tools.master.DepartmentHandler->RegisterTools(server);
  tools.master.CustomerHandler->RegisterTools(server);
  tools.master.BusinessHandler->RegisterTools(server);
  return tools;
}

}  // namespace kmcp::cmd
