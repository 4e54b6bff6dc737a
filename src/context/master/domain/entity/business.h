// A business, which everything shown to the assistant calls a project
// category (プロジェクトカテゴリ), as the service's /businesses answer gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::master::entity {

struct Business {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t ParentID = 0;
  std::int64_t Order = 0;
  bool Active = false;
};

// Only the list is read; paging data and other keys of the answer are ignored.
struct BusinessListResponse {
  std::vector<Business> Businesses;
};

}  // namespace kmcp::master::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<master::entity::Business> = std::tuple{
    field("id", &master::entity::Business::ID),
    field("code", &master::entity::Business::Code),
    field("name", &master::entity::Business::Name),
    field("parent_id", &master::entity::Business::ParentID),
    field("order", &master::entity::Business::Order),
    field("active", &master::entity::Business::Active),
};

template <>
inline constexpr auto fields<master::entity::BusinessListResponse> = std::tuple{
    field("businesses", &master::entity::BusinessListResponse::Businesses),
};

}  // namespace kmcp::json
