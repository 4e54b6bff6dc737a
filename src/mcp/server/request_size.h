// Roughly how much memory a parsed request holds while it waits for a worker:
// what bounds the requests a connection keeps waiting.
#pragma once

#include <cstddef>

#include "mcp/server/jsonrpc.h"

namespace kmcp::mcp::detail {

// The request's id, method and params trees, plus what the server keeps
// beside each request in progress (its task, its entry among the calls).
std::size_t ApproximateSize(const jsonrpc::Request& request);

}  // namespace kmcp::mcp::detail
