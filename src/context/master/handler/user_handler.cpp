/*
 * Serves list_users. The tool input becomes repository parameters with presence kept, the user use
 * case fetches one page, and each user is copied into an output record in the service's order. A
 * failed fetch returns an error naming the tool, and no partial list is returned.
 */
#include "context/master/handler/user_handler.h"

#include <string_view>
#include <utility>

#include "mcp/server/tool.h"

namespace kmcp::master::handler {
namespace {

constexpr std::string_view kToolName = "list_users";
constexpr std::string_view kTitle = "ユーザー一覧の取得";
// This text is shown to the assistant. It says users and members are the same /users records,
// names uses such as assign_project_member's user_id and update_project's owner_id, and asks for a
// small per_page.
constexpr std::string_view kDescription =
    "コルヴァンタのユーザー一覧を取得する。コルヴァンタでは「ユーザー」と「メンバー」は同義で、いず"
    "れも /users API "
    "のレコード（user_id）を指す。主に「ユーザー名（メンバー名・氏名・担当者名なども含む）から "
    "user_id を解決する」用途で使う（assign_project_member の user_id、update_project の owner_id "
    "指定時など）。あいまい検索したい場合は search パラメータを利用する。per_page "
    "は小さめ（20〜50）に抑え、コンテキスト圧迫を避ける。";

// EndDate keeps its presence, so a user whose end date was null or missing still has none in the
// output.
UserOutput toUserOutput(const entity::User& user) {
  return {
      .ID = user.ID,
      .Code = user.Code,
      .Email = user.Email,
      .FirstName = user.FirstName,
      .FamilyName = user.FamilyName,
      .StartDate = user.StartDate,
      .EndDate = user.EndDate,
      .DepartmentID = user.DepartmentID,
  };
}

}  // namespace

UserHandler::UserHandler(std::shared_ptr<const usecase::UserUseCase> useCase)
    : useCase_(std::move(useCase)) {}

void UserHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<ListUsersInput, ListUsersOutput>(
      server, std::string(kToolName),
      {.title = kTitle, .description = kDescription, .annotations = kLookupAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request, const ListUsersInput& input) {
        // Captures this handler by pointer, so each call runs against the handler object that
        // registered the tool.
        return ListUsers(ctx, request, input);
      });
}

Task<ListUsersOutput> UserHandler::ListUsers(const Context& ctx, const mcp::CallToolRequest&,
                                             const ListUsersInput& input) const {
  const auto params = ToListParams<repository::ListUsersParams>(input);
  auto response = co_await useCase_->List(ctx, params);
  // For example, a use-case error is passed to Wrap with the message "list_users failed".
  if (!response) co_return Unexpected(Wrap(response.error(), "{} failed", kToolName));
  co_return ListUsersOutput{.Users = ConvertAll<UserOutput>(response->Users, toUserOutput)};
}

std::shared_ptr<UserHandler> NewUserHandler(std::shared_ptr<const usecase::UserUseCase> useCase) {
  return std::make_shared<UserHandler>(std::move(useCase));
}

}  // namespace kmcp::master::handler
