// The use case of a master lookup, and its one implementation for all four
// masters: the repository is asked as it is, with nothing checked, filled in
// or prefixed, and both of its results are returned unchanged.
//
// Each master names its own use case by deriving from ListUseCase
// (`class UserUseCase : public ListUseCase<...> {}`) and its interactor as
// ListInteractor<UserUseCase, repository::UserRepository>.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::master::usecase {

template <class ParamsT, class ResponseT>
class ListUseCase {
 public:
  using Params = ParamsT;
  using Response = ResponseT;

  virtual ~ListUseCase() = default;
  virtual Task<Response> List(const Context& ctx, const Params& params) const = 0;
};

template <class UseCase, class Repository>
class ListInteractor final : public UseCase {
  static_assert(std::is_same_v<typename UseCase::Params, typename Repository::Params> &&
                std::is_same_v<typename UseCase::Response, typename Repository::Response>);

 public:
  using Params = typename UseCase::Params;
  using Response = typename UseCase::Response;

  explicit ListInteractor(std::shared_ptr<const Repository> repo) : repo_(std::move(repo)) {}

  Task<Response> List(const Context& ctx, const Params& params) const override {
    auto response = co_await repo_->List(ctx, params);
    co_return response;
  }

 private:
  std::shared_ptr<const Repository> repo_;
};

}  // namespace kmcp::master::usecase
