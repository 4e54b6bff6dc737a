/*
 * Compiles the department repository once and provides its factory.
 */
#include "context/master/infrastructure/department_repository.h"

#include <utility>

namespace kmcp::master::infrastructure {

// Pairs with the header's extern declaration, so other files link to this instantiation instead of
// making their own.
template class ApiListRepository<DepartmentListTraits>;

std::shared_ptr<DepartmentRepository> NewDepartmentRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<DepartmentRepository>(std::move(client));
}

}  // namespace kmcp::master::infrastructure
