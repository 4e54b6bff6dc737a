// The tool handler shared by the two assignment families. A Tools record
// names the family, its input and output records, its four tools and the
// conversions between the layers; see project_member_handler.h for one.
//
// Each tool copies its input into the use case's parameters, calls the use
// case and wraps a failure as "<tool> failed: ..."; list answers one output
// per record in the service's order ([] for none), get and assign the record
// as the service answered it, unassign {"success":true}. The output records
// of a family each hold a single member, so they are built by aggregate
// initialisation whatever that member is called.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "context/project/usecase/assignment_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/server/server.h"
#include "mcp/server/tool.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::project::handler {

struct ToolText {
  std::string_view name;
  std::string_view title;
  std::string_view description;
  mcp::ToolAnnotations annotations;
};

// List and get only read. Assign writes one assignment (new or existing:
// settings are overwritten) and unassign removes one; either, repeated,
// changes nothing more.
inline constexpr mcp::ToolAnnotations kReadAssignmentAnnotations{.readOnlyHint = true, .openWorldHint = true};
inline constexpr mcp::ToolAnnotations kWriteAssignmentAnnotations{
    .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = true};

template <class Tools>
class AssignmentHandler {
 public:
  using UseCase = usecase::AssignmentUseCase<typename Tools::Family>;
  using ListInput = typename Tools::ListInput;
  using GetInput = typename Tools::GetInput;
  using AssignInput = typename Tools::AssignInput;
  using UnassignInput = typename Tools::UnassignInput;
  using ListOutput = typename Tools::ListOutput;
  using GetOutput = typename Tools::GetOutput;
  using AssignOutput = typename Tools::AssignOutput;
  using UnassignOutput = typename Tools::UnassignOutput;

  explicit AssignmentHandler(std::shared_ptr<const UseCase> useCase)
      : useCase_(std::move(useCase)) {}

  // Adds the list, get, assign and unassign tools, in that order. The handler
  // must outlive the server.
  void RegisterTools(mcp::Server& server) const {
    add<ListInput, ListOutput>(server, Tools::kListTool, &AssignmentHandler::List);
    add<GetInput, GetOutput>(server, Tools::kGetTool, &AssignmentHandler::Get);
    add<AssignInput, AssignOutput>(server, Tools::kAssignTool, &AssignmentHandler::Assign);
    add<UnassignInput, UnassignOutput>(server, Tools::kUnassignTool, &AssignmentHandler::Unassign);
  }

  Task<ListOutput> List(const Context& ctx, const mcp::CallToolRequest&,
                        const ListInput& in) const {
    const typename UseCase::ListParams params{
        .ProjectID = in.ProjectID,
        .Page = in.Page,
        .PerPage = in.PerPage,
        .Search = in.Search,
    };
    auto list = co_await useCase_->List(ctx, params);
    if (!list) co_return Unexpected(Wrap(list.error(), "{} failed", Tools::kListTool.name));
    const auto& [records] = *list;
    std::vector<typename Tools::Output> items;
    items.reserve(records.size());
    for (const auto& record : records) items.push_back(Tools::ToOutput(record));
    co_return ListOutput{std::move(items)};
  }

  Task<GetOutput> Get(const Context& ctx, const mcp::CallToolRequest&, const GetInput& in) const {
    const auto params = Tools::ToParams(in);
    auto record = co_await useCase_->Get(ctx, params);
    if (!record) co_return Unexpected(Wrap(record.error(), "{} failed", Tools::kGetTool.name));
    co_return GetOutput{Tools::ToOutput(*record)};
  }

  Task<AssignOutput> Assign(const Context& ctx, const mcp::CallToolRequest&,
                            const AssignInput& in) const {
    const auto params = Tools::ToParams(in);
    auto record = co_await useCase_->Assign(ctx, params);
    if (!record) co_return Unexpected(Wrap(record.error(), "{} failed", Tools::kAssignTool.name));
    co_return AssignOutput{Tools::ToOutput(*record)};
  }

  // Never answers false: a failure is an error.
  Task<UnassignOutput> Unassign(const Context& ctx, const mcp::CallToolRequest&,
                                const UnassignInput& in) const {
    const auto params = Tools::ToParams(in);
    auto done = co_await useCase_->Unassign(ctx, params);
    if (!done) co_return Unexpected(Wrap(done.error(), "{} failed", Tools::kUnassignTool.name));
    co_return UnassignOutput{true};
  }

 private:
  // The lambda only hands on the method's Task, which the server awaits at
  // once; it is no coroutine itself, so its captures need not outlive the call.
  template <class In, class Out>
  void add(mcp::Server& server, const ToolText& tool,
           Task<Out> (AssignmentHandler::*method)(const Context&, const mcp::CallToolRequest&,
                                                  const In&) const) const {
    mcp::AddTool<In, Out>(
        server, std::string(tool.name),
        {.title = tool.title, .description = tool.description, .annotations = tool.annotations},
        [this, method](const Context& ctx, const mcp::CallToolRequest& request, const In& in) {
          return (this->*method)(ctx, request, in);
        });
  }

  std::shared_ptr<const UseCase> useCase_;
};

}  // namespace kmcp::project::handler
