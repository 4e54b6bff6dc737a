/*
 * Compiles the customer interactor once and provides a factory that hands it the repository it
 * forwards List calls to.
 */
#include "context/master/usecase/customer_interactor.h"

#include <utility>

namespace kmcp::master::usecase {

template class ListInteractor<CustomerUseCase, repository::CustomerRepository>;

std::shared_ptr<CustomerInteractor> NewCustomerInteractor(
    std::shared_ptr<const repository::CustomerRepository> repo) {
  return std::make_shared<CustomerInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
