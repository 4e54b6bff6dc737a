// The customer lookup use case and its interactor.
#pragma once

#include <memory>
#include <utility>

#include "context/master/domain/entity/customer.h"
#include "context/master/domain/repository/customer_repository.h"
#include "context/master/usecase/list_interactor.h"

namespace kmcp::master::usecase {

// Names the customer lookup as its own type; its Params and Response must equal the customer
// repository's, as ListInteractor's static_assert checks.
class CustomerUseCase
    : public ListUseCase<repository::ListCustomersParams, entity::CustomerListResponse> {};

using CustomerInteractor = ListInteractor<CustomerUseCase, repository::CustomerRepository>;

// The interactor keeps repo for every later List call and dereferences it unchecked, so it must
// not be null.
inline std::shared_ptr<CustomerInteractor> NewCustomerInteractor(
    std::shared_ptr<const repository::CustomerRepository> repo) {
  return std::make_shared<CustomerInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
