/*
 * Serves list_businesses. The decoded tool input is copied into repository parameters and passed
 * to the business use case. The decoded list is then mapped one record at a time into output
 * records. A use-case failure ends the call with an error that names the tool, and no partial list
 * is returned.
 */
#include "context/master/handler/business_handler.h"

#include <string_view>
#include <utility>

#include "mcp/server/tool.h"

namespace kmcp::master::handler {
namespace {

constexpr std::string_view kToolName = "list_businesses";
constexpr std::string_view kTitle = "プロジェクトカテゴリ一覧の取得";
// This text is shown to the assistant. It steers the tool toward resolving a category name to its
// ID, for example for update_project's business_id, and toward the search parameter for fuzzy
// lookups.
constexpr std::string_view kDescription =
    "コルヴァンタのプロジェクトカテゴリマスタ一覧を取得する。主に「プロジェクトカテゴリ名から ID "
    "を解決する」用途で使う（update_project の business_id 指定時など）。あいまい検索したい場合は "
    "search パラメータを利用する。";

// Copies one field at a time. A field added to entity::Business reaches the assistant only if it
// is also added here and to BusinessOutput.
BusinessOutput toBusinessOutput(const entity::Business& business) {
  return {
      .ID = business.ID,
      .Code = business.Code,
      .Name = business.Name,
      .ParentID = business.ParentID,
      .Order = business.Order,
      .Active = business.Active,
  };
}

}  // namespace

BusinessHandler::BusinessHandler(std::shared_ptr<const usecase::BusinessUseCase> useCase)
    : useCase_(std::move(useCase)) {}

void BusinessHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<ListBusinessesInput, ListBusinessesOutput>(
      server, std::string(kToolName),
      {.title = kTitle, .description = kDescription, .annotations = kLookupAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const ListBusinessesInput& input) { return ListBusinesses(ctx, request, input); });
}

Task<ListBusinessesOutput> BusinessHandler::ListBusinesses(const Context& ctx,
                                                           const mcp::CallToolRequest&,
                                                           const ListBusinessesInput& input) const {
  const auto params = ToListParams<repository::ListBusinessesParams>(input);
  auto response = co_await useCase_->List(ctx, params);
  // For example, a failed use-case call yields an error built by Wrap from that error with the
  // message "list_businesses failed".
  if (!response) co_return Unexpected(Wrap(response.error(), "{} failed", kToolName));
  co_return ListBusinessesOutput{
      .Businesses = ConvertAll<BusinessOutput>(response->Businesses, toBusinessOutput)};
}

std::shared_ptr<BusinessHandler> NewBusinessHandler(
    std::shared_ptr<const usecase::BusinessUseCase> useCase) {
  return std::make_shared<BusinessHandler>(std::move(useCase));
}

}  // namespace kmcp::master::handler
