/*
 * Serves list_departments. The tool's page, per_page and search pass unchanged into repository
 * parameters, the department use case returns one decoded page, and each department is copied into
 * an output record in order. On failure the call returns the use-case error wrapped with the tool
 * name.
 */
#include "context/master/handler/department_handler.h"

#include <string_view>
#include <utility>

#include "mcp/server/tool.h"

namespace kmcp::master::handler {
namespace {

constexpr std::string_view kToolName = "list_departments";
constexpr std::string_view kTitle = "部署一覧の取得";
// This text is shown to the assistant. It frames the tool as resolving a department name to a
// department_id, for example for update_project, with search for fuzzy matches.
constexpr std::string_view kDescription =
    "コルヴァンタの部署マスタ一覧を取得する。主に「部署名から department_id "
    "を解決する」用途で使う（update_project の department_id "
    "指定時など）。あいまい検索したい場合は search パラメータを利用する。";

// Copies all six fields. ParentID and Order pass through unchanged, and the server builds no tree
// from them.
DepartmentOutput toDepartmentOutput(const entity::Department& department) {
  return {
      .ID = department.ID,
      .Code = department.Code,
      .Name = department.Name,
      .ParentID = department.ParentID,
      .Order = department.Order,
      .Active = department.Active,
  };
}

}  // namespace

DepartmentHandler::DepartmentHandler(std::shared_ptr<const usecase::DepartmentUseCase> useCase)
    : useCase_(std::move(useCase)) {}

void DepartmentHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<ListDepartmentsInput, ListDepartmentsOutput>(
      server, std::string(kToolName),
      {.title = kTitle, .description = kDescription, .annotations = kLookupAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const ListDepartmentsInput& input) { return ListDepartments(ctx, request, input); });
}

Task<ListDepartmentsOutput> DepartmentHandler::ListDepartments(
    const Context& ctx, const mcp::CallToolRequest&, const ListDepartmentsInput& input) const {
  const auto params = ToListParams<repository::ListDepartmentsParams>(input);
  auto response = co_await useCase_->List(ctx, params);
  // For example, a use-case error is handed to Wrap with the message "list_departments failed",
  // and the tool returns no list.
  if (!response) co_return Unexpected(Wrap(response.error(), "{} failed", kToolName));
  co_return ListDepartmentsOutput{
      .Departments = ConvertAll<DepartmentOutput>(response->Departments, toDepartmentOutput)};
}

std::shared_ptr<DepartmentHandler> NewDepartmentHandler(
    std::shared_ptr<const usecase::DepartmentUseCase> useCase) {
  return std::make_shared<DepartmentHandler>(std::move(useCase));
}

}  // namespace kmcp::master::handler
