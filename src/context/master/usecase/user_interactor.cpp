/*
 * Compiles the user interactor once and provides a factory that hands it the repository it
 * forwards List calls to.
 */
#include "context/master/usecase/user_interactor.h"

#include <utility>

namespace kmcp::master::usecase {

template class ListInteractor<UserUseCase, repository::UserRepository>;

std::shared_ptr<UserInteractor> NewUserInteractor(
    std::shared_ptr<const repository::UserRepository> repo) {
  return std::make_shared<UserInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
