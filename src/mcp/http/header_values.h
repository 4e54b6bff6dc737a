// Reading the request headers the MCP endpoint relies on: the bearer token,
// the mirrored MCP headers, Origin, Accept and Content-Type.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kmcp::mcp::http {

// The token of "Bearer <token>" (the scheme in any case); nullopt for any
// other scheme or an empty token.
std::optional<std::string_view> BearerToken(std::string_view authorization);

// A mirrored header value (Mcp-Name, Mcp-Param-*) as the client meant it:
// plain visible ASCII with spaces and tabs, or "=?base64?<base64>?=" decoded.
// nullopt for a value with other bytes or a sentinel that is not base64.
std::optional<std::string> DecodeMirroredValue(std::string_view value);

// "localhost", an address of 127.0.0.0/8, or ::1 (bracketed or not).
bool IsLoopbackHost(std::string_view host);

// An Origin the server takes requests from: one on a loopback host, or one
// of `allowed` (compared without regard to case).
bool OriginAllowed(std::string_view origin, const std::vector<std::string>& allowed);

// Whether the answer goes as an SSE stream: Accept names text/event-stream
// and not application/json.
bool WantsEventStream(std::string_view accept);

// Whether a Content-Type is application/json (parameters aside).
bool IsJsonMediaType(std::string_view contentType);

}  // namespace kmcp::mcp::http
