/*
 * Compiles the business interactor once and provides a factory that hands it the repository it
 * forwards List calls to.
 */
#include "context/master/usecase/business_interactor.h"

#include <utility>

namespace kmcp::master::usecase {

template class ListInteractor<BusinessUseCase, repository::BusinessRepository>;

std::shared_ptr<BusinessInteractor> NewBusinessInteractor(
    std::shared_ptr<const repository::BusinessRepository> repo) {
  return std::make_shared<BusinessInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
