// The business repository: one page of businesses, optionally filtered by a search text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "context/master/domain/entity/business.h"
#include "context/master/domain/repository/list_repository.h"

namespace kmcp::master::repository {

// Each field is sent only when present, and then even when zero or empty.
struct ListBusinessesParams {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

class BusinessRepository
    : public ListRepository<ListBusinessesParams, entity::BusinessListResponse> {};

}  // namespace kmcp::master::repository
