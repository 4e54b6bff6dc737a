// The department lookup use case and its interactor.
#pragma once

#include <memory>
#include <utility>

#include "context/master/domain/entity/department.h"
#include "context/master/domain/repository/department_repository.h"
#include "context/master/usecase/list_interactor.h"

namespace kmcp::master::usecase {

// Names the department lookup as its own type; its Params and Response must equal the department
// repository's, as ListInteractor's static_assert checks.
class DepartmentUseCase
    : public ListUseCase<repository::ListDepartmentsParams, entity::DepartmentListResponse> {};

using DepartmentInteractor = ListInteractor<DepartmentUseCase, repository::DepartmentRepository>;

// The interactor keeps repo for every later List call and dereferences it unchecked, so it must
// not be null.
inline std::shared_ptr<DepartmentInteractor> NewDepartmentInteractor(
    std::shared_ptr<const repository::DepartmentRepository> repo) {
  return std::make_shared<DepartmentInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
