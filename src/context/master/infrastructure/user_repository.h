// The user repository on the service API: GET /users.
#pragma once

#include <memory>
#include <string_view>

#include "context/master/domain/repository/user_repository.h"
#include "context/master/infrastructure/api_list_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

// Supplies what the shared list repository needs for users: the interface it derives from, the
// operation whose path it requests and its two error texts.
struct UserListTraits {
  using Interface = repository::UserRepository;
  // Must name a GET operation, or the repository's static_assert stops the build.
  static constexpr auto& kOperation = korvanta::api::kListUsers;
  static constexpr std::string_view kRequestFailed = "failed to list users";
  // Wraps the decoder's error when the body does not fit the user list envelope.
  static constexpr std::string_view kUndecodable = "failed to unmarshal user list response";
};

using UserRepository = ApiListRepository<UserListTraits>;
// Keeps including files from instantiating the template themselves.
extern template class ApiListRepository<UserListTraits>;

std::shared_ptr<UserRepository> NewUserRepository(std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::master::infrastructure
