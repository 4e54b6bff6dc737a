// MCP 2026-07-28 beside the handshake. A request whose params._meta holds
// "io.modelcontextprotocol/protocolVersion" is served on its own: it carries
// its version and the client's capabilities, needs no `initialize`, and
// neither reads nor changes the handshake's state (initialised or not, the
// negotiated version, the batching rule, the keep-alive).
//
//   server/discover  the versions (2026-07-28 first, then the four that
//                    `initialize` negotiates), capabilities, serverInfo
//   tools/list       the same tools as after the handshake
//   tools/call       the same answers, byte for byte, plus the added fields
//   anything else    -32601, `ping` and `logging/setLevel` included: they
//                    are not part of this revision
//
// Every result adds "resultType":"complete" and _meta serverInfo; discover
// and tools/list add the caching hints. A version other than 2026-07-28 is
// refused with -32022 (data: supported, requested), a _meta without client
// capabilities or with an unknown log level with -32602. The server sends no
// log notifications, so a request's log level changes nothing else.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mcp/server/jsonrpc.h"
#include "mcp/server/server.h"
#include "mcp/server/versions.h"

namespace kmcp::mcp::detail::modern {

inline constexpr std::int64_t kUnsupportedProtocolVersion = -32022;

// Whether the request is one of MCP 2026-07-28 (or names some other
// per-request version, to be refused).
bool IsModern(const jsonrpc::Request& request);

// Whether MCP 2026-07-28 has the method: server/discover, tools/list and
// tools/call.
bool Serves(std::string_view method);

// The error line for a modern request whose _meta is refused; nullopt when
// it is to be served.
std::optional<std::string> Refusal(const jsonrpc::Request& request);

// The members every modern result adds before its closing brace, each
// preceded by a comma; `cacheable` adds ttlMs and cacheScope.
std::string ResultFields(const Implementation& server, bool cacheable);

// The result of server/discover.
std::string DiscoverResult(const Implementation& server);

}  // namespace kmcp::mcp::detail::modern
