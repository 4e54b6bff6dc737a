// The list_users tool: its input and output records and its handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/master/handler/list_tool.h"
#include "context/master/usecase/user_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/record.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::master::handler {

// Decoded from the tool arguments. A key left out stays empty and is not sent to the service.
struct ListUsersInput {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

// The fields of entity::User; `end_date` is left out when the user has none.
struct UserOutput {
  std::int64_t ID = 0;
  std::string Code;
  std::string Email;
  std::string FirstName;
  std::string FamilyName;
  // Passed on as the service's text; neither StartDate nor EndDate is parsed.
  std::string StartDate;
  // Absent when the service sent null or no end_date; the output then has no end_date key.
  std::optional<std::string> EndDate;
  std::int64_t DepartmentID = 0;
};

// Written under the key "users"; an answer with no records gives an empty array.
struct ListUsersOutput {
  std::vector<UserOutput> Users;
};

// Holds only the use case, and its methods are const.
class UserHandler {
 public:
  // Keeps the shared use case for the handler's lifetime.
  explicit UserHandler(std::shared_ptr<const usecase::UserUseCase> useCase);

  // Declares list_users; this handler must outlive the server's use of it.
  void RegisterTools(mcp::Server& server) const;

  // The request is unused. The result is either the converted list or the use-case error wrapped
  // with the tool name.
  Task<ListUsersOutput> ListUsers(const Context& ctx, const mcp::CallToolRequest& request,
                                  const ListUsersInput& input) const;

 private:
  // Must not be null, because ListUsers calls it without a check.
  std::shared_ptr<const usecase::UserUseCase> useCase_;
};

// Shared ownership lets the wiring keep the handler as long as the server.
std::shared_ptr<UserHandler> NewUserHandler(std::shared_ptr<const usecase::UserUseCase> useCase);

}  // namespace kmcp::master::handler

namespace kmcp::json {

// All three keys carry omit_empty. Search's description asks the assistant to pass any name that
// identifies a person, whether a user, member, full name or person in charge.
template <>
inline constexpr auto fields<master::handler::ListUsersInput> = std::tuple{
    field("page", &master::handler::ListUsersInput::Page, master::handler::kPageDescription,
          omit_empty),
    field("per_page", &master::handler::ListUsersInput::PerPage,
          master::handler::kPerPageDescription, omit_empty),
    field("search", &master::handler::ListUsersInput::Search,
          "あいまい検索キーワード（部分一致）。ユーザー名・メンバー名・氏名・担当者名など、対象人物"
          "を示す文字列はすべてここに渡す。",
          omit_empty),
};

// Only end_date carries omit_empty, so every other key is written even when empty or zero.
template <>
inline constexpr auto fields<master::handler::UserOutput> = std::tuple{
    field("id", &master::handler::UserOutput::ID),
    field("code", &master::handler::UserOutput::Code),
    field("email", &master::handler::UserOutput::Email),
    field("first_name", &master::handler::UserOutput::FirstName),
    field("family_name", &master::handler::UserOutput::FamilyName),
    field("start_date", &master::handler::UserOutput::StartDate),
    field("end_date", &master::handler::UserOutput::EndDate, omit_empty),
    field("department_id", &master::handler::UserOutput::DepartmentID),
};

// The one top-level key of the tool result.
template <>
inline constexpr auto fields<master::handler::ListUsersOutput> = std::tuple{
    field("users", &master::handler::ListUsersOutput::Users),
};

}  // namespace kmcp::json
