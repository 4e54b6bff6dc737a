/*
 * Compiles the business repository once and provides its factory.
 */
#include "context/master/infrastructure/business_repository.h"

#include <utility>

namespace kmcp::master::infrastructure {

// Pairs with the header's extern declaration, so other files link to this instantiation instead of
// making their own.
template class ApiListRepository<BusinessListTraits>;

std::shared_ptr<BusinessRepository> NewBusinessRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<BusinessRepository>(std::move(client));
}

}  // namespace kmcp::master::infrastructure
