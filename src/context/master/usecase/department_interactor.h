// The department lookup use case and its interactor.
#pragma once

#include <memory>

#include "context/master/domain/entity/department.h"
#include "context/master/domain/repository/department_repository.h"
#include "context/master/usecase/list_interactor.h"

namespace kmcp::master::usecase {

class DepartmentUseCase
    : public ListUseCase<repository::ListDepartmentsParams, entity::DepartmentListResponse> {};

using DepartmentInteractor = ListInteractor<DepartmentUseCase, repository::DepartmentRepository>;
extern template class ListInteractor<DepartmentUseCase, repository::DepartmentRepository>;

std::shared_ptr<DepartmentInteractor> NewDepartmentInteractor(
    std::shared_ptr<const repository::DepartmentRepository> repo);

}  // namespace kmcp::master::usecase
