// The list_businesses tool: its input and output records and its handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/master/handler/list_tool.h"
#include "context/master/usecase/business_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/record.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::master::handler {

// Decoded from the tool arguments. Any key may be left out; its field then stays empty and is not
// sent to the service.
struct ListBusinessesInput {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

// The fields of entity::Business, every key always written.
struct BusinessOutput {
  // Copied from the service's answer without checks, so zero is written when the service sent
  // zero.
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t ParentID = 0;
  std::int64_t Order = 0;
  bool Active = false;
};

// Written under the key "businesses"; an answer with no records gives an empty array.
struct ListBusinessesOutput {
  std::vector<BusinessOutput> Businesses;
};

// Holds only the use case, and both of its methods are const.
class BusinessHandler {
 public:
  // The use case is shared with the wiring and held for the handler's whole lifetime.
  explicit BusinessHandler(std::shared_ptr<const usecase::BusinessUseCase> useCase);

  // Declares list_businesses; this handler must outlive the server's use of it.
  void RegisterTools(mcp::Server& server) const;

  // The request argument is ignored. The result is either the converted list or the use-case error
  // wrapped with the tool name.
  Task<ListBusinessesOutput> ListBusinesses(const Context& ctx, const mcp::CallToolRequest& request,
                                            const ListBusinessesInput& input) const;

 private:
  // Must not be null, because ListBusinesses calls through it without a check.
  std::shared_ptr<const usecase::BusinessUseCase> useCase_;
};

// Shared ownership lets the wiring keep the handler alive for as long as the server calls it.
std::shared_ptr<BusinessHandler> NewBusinessHandler(
    std::shared_ptr<const usecase::BusinessUseCase> useCase);

}  // namespace kmcp::master::handler

namespace kmcp::json {

// Each input key carries omit_empty and a description shown to the assistant. Page and per_page
// share their descriptions with the other lookups, and search asks the assistant to pass the
// category name the user gave.
template <>
inline constexpr auto fields<master::handler::ListBusinessesInput> = std::tuple{
    field("page", &master::handler::ListBusinessesInput::Page, master::handler::kPageDescription,
          omit_empty),
    field("per_page", &master::handler::ListBusinessesInput::PerPage,
          master::handler::kPerPageDescription, omit_empty),
    field("search", &master::handler::ListBusinessesInput::Search,
          "あいまい検索キーワード（部分一致）。ユーザーが指定したプロジェクトカテゴリ名はここに渡し"
          "て呼び出す。",
          omit_empty),
};

// Key names match those the service's /businesses answer uses for the same values.
template <>
inline constexpr auto fields<master::handler::BusinessOutput> = std::tuple{
    field("id", &master::handler::BusinessOutput::ID),
    field("code", &master::handler::BusinessOutput::Code),
    field("name", &master::handler::BusinessOutput::Name),
    field("parent_id", &master::handler::BusinessOutput::ParentID),
    field("order", &master::handler::BusinessOutput::Order),
    field("active", &master::handler::BusinessOutput::Active),
};

// The single top-level key of the tool result.
template <>
inline constexpr auto fields<master::handler::ListBusinessesOutput> = std::tuple{
    field("businesses", &master::handler::ListBusinessesOutput::Businesses),
};

}  // namespace kmcp::json
