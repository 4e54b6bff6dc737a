// The form shared by the four master repositories: one paged, searchable list.
//
// Each master names its own interface by deriving from this one
// (`class UserRepository : public ListRepository<ListUsersParams,
// entity::UserListResponse> {}`), so a repository of one master cannot be
// handed where another's is wanted.
#pragma once

#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::master::repository {

template <class ParamsT, class ResponseT>
class ListRepository {
 public:
  using Params = ParamsT;
  using Response = ResponseT;

  virtual ~ListRepository() = default;
  virtual Task<Response> List(const Context& ctx, const Params& params) const = 0;
};

}  // namespace kmcp::master::repository
