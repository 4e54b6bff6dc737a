// A customer (取引先) as the service's /customers answer gives it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::master::entity {

struct Customer {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  bool Active = false;
};

// Only the list is read; paging data and other keys of the answer are ignored.
struct CustomerListResponse {
  std::vector<Customer> Customers;
};

}  // namespace kmcp::master::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<master::entity::Customer> = std::tuple{
    field("id", &master::entity::Customer::ID),
    field("code", &master::entity::Customer::Code),
    field("name", &master::entity::Customer::Name),
    field("active", &master::entity::Customer::Active),
};

template <>
inline constexpr auto fields<master::entity::CustomerListResponse> = std::tuple{
    field("customers", &master::entity::CustomerListResponse::Customers),
};

}  // namespace kmcp::json
