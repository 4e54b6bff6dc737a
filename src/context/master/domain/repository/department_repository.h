// The department repository: one page of departments, optionally filtered by a search text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/master/domain/entity/department.h"
#include "context/master/domain/repository/list_repository.h"

namespace kmcp::master::repository {

// Each field is sent only when present, and then even when zero or empty.
struct ListDepartmentsParams {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

class DepartmentRepository
    : public ListRepository<ListDepartmentsParams, entity::DepartmentListResponse> {};

}  // namespace kmcp::master::repository
