/*
 * Builds the master context's four lookup chains, each a repository on the shared client, an
 * interactor on that repository and a handler on that interactor. The chains share only the
 * client, and each repository holds its own copy of the pointer to it. Within a chain each step
 * needs the one before it, so that order is fixed, while the four chains do not depend on one
 * another.
 */
#include "context/master/wiring/di.h"

#include "context/master/infrastructure/business_repository.h"
#include "context/master/infrastructure/customer_repository.h"
#include "context/master/infrastructure/department_repository.h"
#include "context/master/infrastructure/user_repository.h"
#include "context/master/usecase/business_interactor.h"
#include "context/master/usecase/customer_interactor.h"
#include "context/master/usecase/department_interactor.h"
#include "context/master/usecase/user_interactor.h"

namespace kmcp::master::wiring {

Dependencies BuildDependencies(std::shared_ptr<const korvanta::Client> client) {
  auto userRepo = infrastructure::NewUserRepository(client);
  auto userInteractor = usecase::NewUserInteractor(userRepo);
  auto userHandler = handler::NewUserHandler(userInteractor);

  auto departmentRepo = infrastructure::NewDepartmentRepository(client);
  auto departmentInteractor = usecase::NewDepartmentInteractor(departmentRepo);
  auto departmentHandler = handler::NewDepartmentHandler(departmentInteractor);

  auto customerRepo = infrastructure::NewCustomerRepository(client);
  auto customerInteractor = usecase::NewCustomerInteractor(customerRepo);
  auto customerHandler = handler::NewCustomerHandler(customerInteractor);

  auto businessRepo = infrastructure::NewBusinessRepository(client);
  auto businessInteractor = usecase::NewBusinessInteractor(businessRepo);
  auto businessHandler = handler::NewBusinessHandler(businessInteractor);

  // Designated initializers must follow the declaration order of the members of Dependencies, as
  // C++20 requires.
  return Dependencies{
      .UserHandler = userHandler,
      .DepartmentHandler = departmentHandler,
      .CustomerHandler = customerHandler,
      .BusinessHandler = businessHandler,
  };
}

}  // namespace kmcp::master::wiring
