/*
 * Compiles the customer repository once and provides its factory.
 */
#include "context/master/infrastructure/customer_repository.h"

#include <utility>

namespace kmcp::master::infrastructure {

// Pairs with the header's extern declaration, so other files link to this instantiation instead of
// making their own.
template class ApiListRepository<CustomerListTraits>;

std::shared_ptr<CustomerRepository> NewCustomerRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<CustomerRepository>(std::move(client));
}

}  // namespace kmcp::master::infrastructure
