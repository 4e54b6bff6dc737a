// A step of a call that may wait: the layers of a tool call (handler, use
// case, repository, the service client) are C++20 coroutines on the server's
// event loop, and a step that can fail gives an Expected.
//
//   Task<UserListResponse> List(const Context& ctx, const Params& params) const {
//     auto body = co_await client_->Get(ctx, "/users", query);
//     if (!body) co_return Unexpected(Wrap(body.error(), "failed to list users"));
//     co_return Decode(*body);
//   }
//
// A Task starts when it is awaited and runs on the awaiting coroutine's
// executor. Reference parameters must outlive it: await a Task in the
// expression that calls it, and keep its arguments in named variables rather
// than temporaries.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "mcp/base/error.h"

namespace kmcp {

namespace asio = boost::asio;

template <class T>
using Task = asio::awaitable<Expected<T>>;

}  // namespace kmcp
