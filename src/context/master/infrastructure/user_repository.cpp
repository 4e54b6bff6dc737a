/*
 * Compiles the user repository once and provides its factory.
 */
#include "context/master/infrastructure/user_repository.h"

#include <utility>

namespace kmcp::master::infrastructure {

// Pairs with the header's extern declaration, so other files link to this instantiation.
template class ApiListRepository<UserListTraits>;

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<UserRepository>(std::move(client));
}

}  // namespace kmcp::master::infrastructure
