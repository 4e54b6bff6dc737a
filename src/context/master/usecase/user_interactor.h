// The user lookup use case and its interactor.
#pragma once

#include <memory>
#include <utility>

#include "context/master/domain/entity/user.h"
#include "context/master/domain/repository/user_repository.h"
#include "context/master/usecase/list_interactor.h"

namespace kmcp::master::usecase {

// Names the user lookup as its own type; its Params and Response must equal the user repository's,
// as ListInteractor's static_assert checks.
class UserUseCase : public ListUseCase<repository::ListUsersParams, entity::UserListResponse> {};

using UserInteractor = ListInteractor<UserUseCase, repository::UserRepository>;

// The interactor keeps repo for every later List call and dereferences it unchecked, so it must
// not be null.
inline std::shared_ptr<UserInteractor> NewUserInteractor(
    std::shared_ptr<const repository::UserRepository> repo) {
  return std::make_shared<UserInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
