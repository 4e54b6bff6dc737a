// The MCP protocol versions this server speaks, in one place for both eras.
#pragma once

#include <array>
#include <string_view>

namespace kmcp::mcp::detail {

// Served per request, without a handshake (MCP 2026-07-28).
inline constexpr std::string_view kStatelessVersion = "2026-07-28";

// Those `initialize` agrees to, newest first; anything else is answered with
// kDefaultHandshakeVersion.
inline constexpr std::array<std::string_view, 4> kHandshakeVersions = {"2025-11-25", "2025-06-18", "2025-03-26",
                                                                       "2024-11-05"};
inline constexpr std::string_view kDefaultHandshakeVersion = "2025-06-18";

// From this version on, JSON-RPC batches are refused.
inline constexpr std::string_view kNoBatchVersion = "2025-06-18";

}  // namespace kmcp::mcp::detail
