/*
 * Builds the project context's three chains. Each chain runs repository to interactor to handler,
 * with every layer handed the shared pointer of the one before it. All three repositories sit on
 * the one Client passed in.
 */
#include "context/project/wiring/di.h"

#include "context/project/infrastructure/project_department_repository.h"
#include "context/project/infrastructure/project_member_repository.h"
#include "context/project/infrastructure/project_repository.h"
#include "context/project/usecase/project_department_interactor.h"
#include "context/project/usecase/project_interactor.h"
#include "context/project/usecase/project_member_interactor.h"

namespace kmcp::project::wiring {

Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client) {
  // The client is passed as an lvalue and copied, so all three repositories share it; moving it
  // here would leave the member and department repositories with an empty pointer.
  auto projectRepo = infrastructure::NewProjectRepository(client);
  auto projectInteractor = usecase::NewProjectInteractor(projectRepo);
  auto projectHandler = handler::NewProjectHandler(projectInteractor);

  auto memberRepo = infrastructure::NewProjectMemberRepository(client);
  auto memberInteractor = usecase::NewProjectMemberInteractor(memberRepo);
  auto memberHandler = handler::NewProjectMemberHandler(memberInteractor);

  auto departmentRepo = infrastructure::NewProjectDepartmentRepository(client);
  auto departmentInteractor = usecase::NewProjectDepartmentInteractor(departmentRepo);
  auto departmentHandler = handler::NewProjectDepartmentHandler(departmentInteractor);

  // Designated initializers must follow the declaration order of Dependencies, so reordering its
  // members means reordering these lines.
  return Dependencies{
      .ProjectHandler = projectHandler,
      .ProjectMemberHandler = memberHandler,
      .ProjectDepartmentHandler = departmentHandler,
  };
}

}  // namespace kmcp::project::wiring
