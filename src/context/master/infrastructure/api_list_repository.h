// The API-backed repository shared by the four masters: one GET of the
// master's resource, the answer decoded into its list envelope.
//
// What differs between the masters is gathered in a small traits struct:
//
//   struct UserListTraits {
//     using Interface = repository::UserRepository;         // what it implements
//     static constexpr auto& kOperation = korvanta::api::kListUsers;  // path
//     static constexpr std::string_view kRequestFailed = "failed to list users";
//     static constexpr std::string_view kUndecodable = "failed to unmarshal user list response";
//   };
//
// The answer's list key is the one the envelope record declares.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "context/master/infrastructure/list_query.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"
#include "mcp/json/decode.h"
#include "shared/infra/korvanta/api.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::master::infrastructure {

template <class Traits>
class ApiListRepository final : public Traits::Interface {
  static_assert(Traits::kOperation.method() == korvanta::api::Method::kGet);

 public:
  using Params = typename Traits::Interface::Params;
  using Response = typename Traits::Interface::Response;

  explicit ApiListRepository(std::shared_ptr<const korvanta::Client> client)
      : client_(std::move(client)) {}

  Task<Response> List(const Context& ctx, const Params& params) const override {
    const std::string path = Traits::kOperation.Path();
    const korvanta::Query query = BuildListQuery(params.Page, params.PerPage, params.Search);
    auto body = co_await client_->Get(ctx, path, query);
    if (!body) co_return Unexpected(Wrap(body.error(), "{}", Traits::kRequestFailed));
    co_return decodeResponse(*body);
  }

  // The answer's body decoded, or the decoder's message wrapped; public so
  // the decoding can be exercised without a service.
  static Expected<Response> decodeResponse(std::string_view body) {
    auto response = json::DecodeJson<Response>(body);
    if (!response) return Unexpected(Wrap(response.error(), "{}", Traits::kUndecodable));
    return response;
  }

 private:
  std::shared_ptr<const korvanta::Client> client_;
};

}  // namespace kmcp::master::infrastructure
