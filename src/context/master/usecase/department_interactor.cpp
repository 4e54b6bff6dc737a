/*
 * Compiles the department interactor once and provides a factory that hands it the repository it
 * forwards List calls to.
 */
#include "context/master/usecase/department_interactor.h"

#include <utility>

namespace kmcp::master::usecase {

template class ListInteractor<DepartmentUseCase, repository::DepartmentRepository>;

std::shared_ptr<DepartmentInteractor> NewDepartmentInteractor(
    std::shared_ptr<const repository::DepartmentRepository> repo) {
  return std::make_shared<DepartmentInteractor>(std::move(repo));
}

}  // namespace kmcp::master::usecase
