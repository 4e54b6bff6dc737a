// The list_customers tool: its input and output records and its handler.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/master/handler/list_tool.h"
#include "context/master/usecase/customer_interactor.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/record.h"
#include "mcp/server/server.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::master::handler {

// Decoded from the tool arguments. A key that is left out stays empty here and is not sent to the
// service.
struct ListCustomersInput {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

// The fields of entity::Customer, every key always written.
struct CustomerOutput {
  // Copied from the decoded answer as is, so a missing id in the answer shows up as 0.
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  bool Active = false;
};

// Written under the key "customers"; with no matches this is an empty array, not a missing key.
struct ListCustomersOutput {
  std::vector<CustomerOutput> Customers;
};

// Holds only the use case, and its methods are const.
class CustomerHandler {
 public:
  // Keeps the shared use case for the handler's lifetime.
  explicit CustomerHandler(std::shared_ptr<const usecase::CustomerUseCase> useCase);

  // Declares list_customers; this handler must outlive the server's use of it.
  void RegisterTools(mcp::Server& server) const;

  // The request is not read. The result is either the converted list or the use-case error wrapped
  // with the tool name.
  Task<ListCustomersOutput> ListCustomers(const Context& ctx, const mcp::CallToolRequest& request,
                                          const ListCustomersInput& input) const;

 private:
  // Must not be null, because ListCustomers calls it without a check.
  std::shared_ptr<const usecase::CustomerUseCase> useCase_;
};

// Returns shared ownership so the wiring can keep the handler as long as the server.
std::shared_ptr<CustomerHandler> NewCustomerHandler(
    std::shared_ptr<const usecase::CustomerUseCase> useCase);

}  // namespace kmcp::master::handler

namespace kmcp::json {

// Every input key is optional through omit_empty. Search's description asks the assistant to pass
// the customer name the user gave.
template <>
inline constexpr auto fields<master::handler::ListCustomersInput> = std::tuple{
    field("page", &master::handler::ListCustomersInput::Page, master::handler::kPageDescription,
          omit_empty),
    field("per_page", &master::handler::ListCustomersInput::PerPage,
          master::handler::kPerPageDescription, omit_empty),
    field("search", &master::handler::ListCustomersInput::Search,
          "あいまい検索キーワード（部分一致）。ユーザーが指定した取引先名はここに渡して呼び出す。",
          omit_empty),
};

// The output keys reuse the names of the service's /customers answer.
template <>
inline constexpr auto fields<master::handler::CustomerOutput> = std::tuple{
    field("id", &master::handler::CustomerOutput::ID),
    field("code", &master::handler::CustomerOutput::Code),
    field("name", &master::handler::CustomerOutput::Name),
    field("active", &master::handler::CustomerOutput::Active),
};

// The one top-level key of the tool result.
template <>
inline constexpr auto fields<master::handler::ListCustomersOutput> = std::tuple{
    field("customers", &master::handler::ListCustomersOutput::Customers),
};

}  // namespace kmcp::json
