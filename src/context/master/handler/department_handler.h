// The list_departments tool: its input and output records and its handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/master/handler/list_tool.h"
#include "context/master/usecase/department_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/record.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::master::handler {

// Decoded from the tool arguments. Each key may be absent; it then stays empty and is not sent.
struct ListDepartmentsInput {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

// The fields of entity::Department, every key always written.
struct DepartmentOutput {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  // ParentID and Order are the service's values, copied without checks or sorting.
  std::int64_t ParentID = 0;
  std::int64_t Order = 0;
  // False unless the service's answer says otherwise, because the decoded entity defaults to
  // false.
  bool Active = false;
};

// Written under the key "departments"; an answer with no records gives an empty array.
struct ListDepartmentsOutput {
  std::vector<DepartmentOutput> Departments;
};

// Holds only the use case, and both of its methods are const.
class DepartmentHandler {
 public:
  // The use case is shared and kept for the handler's lifetime.
  explicit DepartmentHandler(std::shared_ptr<const usecase::DepartmentUseCase> useCase);

  // Declares list_departments; this handler must outlive the server's use of it.
  void RegisterTools(mcp::Server& server) const;

  // The request argument is ignored. The result is either the list or the use-case error wrapped
  // with the tool name.
  Task<ListDepartmentsOutput> ListDepartments(const Context& ctx,
                                              const mcp::CallToolRequest& request,
                                              const ListDepartmentsInput& input) const;

 private:
  // Must not be null, because ListDepartments calls through it unchecked.
  std::shared_ptr<const usecase::DepartmentUseCase> useCase_;
};

// Shared ownership lets the wiring keep the handler alive alongside the server.
std::shared_ptr<DepartmentHandler> NewDepartmentHandler(
    std::shared_ptr<const usecase::DepartmentUseCase> useCase);

}  // namespace kmcp::master::handler

namespace kmcp::json {

// All three keys are optional through omit_empty. Search's description tells the assistant to pass
// the department name the user gave.
template <>
inline constexpr auto fields<master::handler::ListDepartmentsInput> = std::tuple{
    field("page", &master::handler::ListDepartmentsInput::Page, master::handler::kPageDescription,
          omit_empty),
    field("per_page", &master::handler::ListDepartmentsInput::PerPage,
          master::handler::kPerPageDescription, omit_empty),
    field("search", &master::handler::ListDepartmentsInput::Search,
          "あいまい検索キーワード（部分一致）。ユーザーが指定した部署名はここに渡して呼び出す。",
          omit_empty),
};

// The output keys reuse the names of the service's /departments answer for the same values.
template <>
inline constexpr auto fields<master::handler::DepartmentOutput> = std::tuple{
    field("id", &master::handler::DepartmentOutput::ID),
    field("code", &master::handler::DepartmentOutput::Code),
    field("name", &master::handler::DepartmentOutput::Name),
    field("parent_id", &master::handler::DepartmentOutput::ParentID),
    field("order", &master::handler::DepartmentOutput::Order),
    field("active", &master::handler::DepartmentOutput::Active),
};

// The one top-level key of the tool result.
template <>
inline constexpr auto fields<master::handler::ListDepartmentsOutput> = std::tuple{
    field("departments", &master::handler::ListDepartmentsOutput::Departments),
};

}  // namespace kmcp::json
