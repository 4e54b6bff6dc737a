// A user (also called a member) as the service's /users answer gives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::master::entity {

struct User {
  std::int64_t ID = 0;
  std::string Code;
  std::string Email;
  std::string FirstName;
  std::string FamilyName;
  std::string StartDate;  // the service's text, never parsed
  // Absent when the service sends null or leaves the key out.
  std::optional<std::string> EndDate;
  std::int64_t DepartmentID = 0;
};

// Only the list is read; paging data and other keys of the answer are ignored.
struct UserListResponse {
  std::vector<User> Users;
};

}  // namespace kmcp::master::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<master::entity::User> = std::tuple{
    field("id", &master::entity::User::ID),
    field("code", &master::entity::User::Code),
    field("email", &master::entity::User::Email),
    field("first_name", &master::entity::User::FirstName),
    field("family_name", &master::entity::User::FamilyName),
    field("start_date", &master::entity::User::StartDate),
    field("end_date", &master::entity::User::EndDate),
    field("department_id", &master::entity::User::DepartmentID),
};

template <>
inline constexpr auto fields<master::entity::UserListResponse> = std::tuple{
    field("users", &master::entity::UserListResponse::Users),
};

}  // namespace kmcp::json
