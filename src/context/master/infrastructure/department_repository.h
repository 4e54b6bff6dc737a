// The department repository on the service API: GET /departments.
#pragma once

#include <memory>
#include <string_view>

#include "context/master/domain/repository/department_repository.h"
#include "context/master/infrastructure/api_list_repository.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

// Supplies what the shared list repository needs for departments: the interface it derives from,
// the operation whose path it requests and its two error texts.
struct DepartmentListTraits {
  using Interface = repository::DepartmentRepository;
  // Must name a GET operation, or the repository's static_assert stops the build.
  static constexpr auto& kOperation = korvanta::api::kListDepartments;
  static constexpr std::string_view kRequestFailed = "failed to list departments";
  // Wraps the decoder's error when the body does not fit the department list envelope.
  static constexpr std::string_view kUndecodable = "failed to unmarshal department list response";
};

using DepartmentRepository = ApiListRepository<DepartmentListTraits>;
// Keeps including files from instantiating the template themselves.
extern template class ApiListRepository<DepartmentListTraits>;

std::shared_ptr<DepartmentRepository> NewDepartmentRepository(
    std::shared_ptr<const korvanta::Client> client);

}  // namespace kmcp::master::infrastructure
