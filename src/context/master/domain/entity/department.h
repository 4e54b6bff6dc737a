// A department of the organisation as the service's /departments answer gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::master::entity {

struct Department {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t ParentID = 0;
  std::int64_t Order = 0;
  bool Active = false;
};

// Only the list is read; paging data and other keys of the answer are ignored.
struct DepartmentListResponse {
  std::vector<Department> Departments;
};

}  // namespace kmcp::master::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<master::entity::Department> = std::tuple{
    field("id", &master::entity::Department::ID),
    field("code", &master::entity::Department::Code),
    field("name", &master::entity::Department::Name),
    field("parent_id", &master::entity::Department::ParentID),
    field("order", &master::entity::Department::Order),
    field("active", &master::entity::Department::Active),
};

template <>
inline constexpr auto fields<master::entity::DepartmentListResponse> = std::tuple{
    field("departments", &master::entity::DepartmentListResponse::Departments),
};

}  // namespace kmcp::json
