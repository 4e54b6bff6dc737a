/*
 * Serves list_customers. The tool input becomes repository parameters unchanged, the customer use
 * case fetches one page, and each decoded customer is copied into an output record in the
 * service's order. A failed fetch returns an error naming the tool instead of any list.
 */
#include "context/master/handler/customer_handler.h"

#include <string_view>
#include <utility>

#include "mcp/server/tool.h"

namespace kmcp::master::handler {
namespace {

constexpr std::string_view kToolName = "list_customers";
constexpr std::string_view kTitle = "取引先一覧の取得";
// This text is shown to the assistant. It presents the tool as the way to turn a customer name
// into a customer_id, for example for update_project, and points to search for fuzzy matching.
constexpr std::string_view kDescription =
    "コルヴァンタの取引先マスタ一覧を取得する。主に「取引先名から customer_id "
    "を解決する」用途で使う（update_project の customer_id 指定時など）。あいまい検索したい場合は "
    "search パラメータを利用する。";

// Copies the four fields. A field added to entity::Customer must be added here and to
// CustomerOutput before the assistant sees it.
CustomerOutput toCustomerOutput(const entity::Customer& customer) {
  return {
      .ID = customer.ID,
      .Code = customer.Code,
      .Name = customer.Name,
      .Active = customer.Active,
  };
}

}  // namespace

CustomerHandler::CustomerHandler(std::shared_ptr<const usecase::CustomerUseCase> useCase)
    : useCase_(std::move(useCase)) {}

void CustomerHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<ListCustomersInput, ListCustomersOutput>(
      server, std::string(kToolName),
      {.title = kTitle, .description = kDescription, .annotations = kLookupAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const ListCustomersInput& input) { return ListCustomers(ctx, request, input); });
}

Task<ListCustomersOutput> CustomerHandler::ListCustomers(const Context& ctx,
                                                         const mcp::CallToolRequest&,
                                                         const ListCustomersInput& input) const {
  const auto params = ToListParams<repository::ListCustomersParams>(input);
  auto response = co_await useCase_->List(ctx, params);
  // For example, a use-case error comes back passed to Wrap with the message "list_customers
  // failed".
  if (!response) co_return Unexpected(Wrap(response.error(), "{} failed", kToolName));
  co_return ListCustomersOutput{
      .Customers = ConvertAll<CustomerOutput>(response->Customers, toCustomerOutput)};
}

std::shared_ptr<CustomerHandler> NewCustomerHandler(
    std::shared_ptr<const usecase::CustomerUseCase> useCase) {
  return std::make_shared<CustomerHandler>(std::move(useCase));
}

}  // namespace kmcp::master::handler
