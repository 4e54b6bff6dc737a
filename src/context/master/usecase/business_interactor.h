// The business lookup use case and its interactor.
#pragma once

#include <memory>
#include <utility>

#include "context/master/domain/entity/business.h"
#include "context/master/domain/repository/business_repository.h"
#include "context/master/usecase/list_interactor.h"

namespace kmcp::master::usecase {

// Names the business lookup as its own type; its Params and Response must equal the business
// repository's, as ListInteractor's static_assert checks.
class BusinessUseCase
    : public ListUseCase<repository::ListBusinessesParams, entity::BusinessListResponse> {};

using BusinessInteractor = ListInteractor<BusinessUseCase, repository::BusinessRepository>;

// The interactor keeps repo for every later List call and dereferences it unchecked, so it must
// not be null.
inline std::shared_ptr<BusinessInteractor> NewBusinessInteractor(
    std::shared_ptr<const repository::BusinessRepository> repo) {
  return std::make_shared<BusinessInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
