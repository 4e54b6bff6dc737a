// `korvanta-mcp --http [ADDRESS:]PORT [options]`: the command line of the
// HTTP server, and serving it until SIGTERM.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include "mcp/base/error.h"
#include "mcp/http/endpoint.h"
#include "mcp/http/http_server.h"

namespace kmcp::cmd {

inline constexpr std::string_view kHttpUsage = R"(HTTP (Streamable HTTP, for a team; see the README):
  --http [ADDRESS:]PORT       serve MCP at http://ADDRESS:PORT/mcp instead of
                              stdin/stdout; ADDRESS defaults to 127.0.0.1,
                              PORT 0 picks a free port. Every request carries
                              its user's own Korvanta API token:
                              "Authorization: Bearer <token>"
  --allow-origin ORIGIN       also take requests from this browser Origin
                              (loopback origins always); may be repeated
  --shared-token              serve requests without a token with
                              KORVANTA_API_TOKEN (loopback addresses only...)
  --shared-token-on-network   ...unless this acknowledges it: everyone who
                              reaches the port then acts as that token's user
  --tls-cert FILE, --tls-key FILE
                              serve HTTPS with this PEM certificate chain and key
  --drain-timeout SECONDS     on SIGTERM, how long calls in flight may take
                              to finish (default 25)
  --idle-timeout SECONDS      close a connection idle this long, or still
                              sending a header after it (default 60)
  --max-connections N         (default 16384)
  --max-body-bytes N          (default 4194304)
  --max-sessions N            handshake-era sessions held (default 1024)
  --session-idle-timeout SECONDS
                              drop a session unused this long (default 1800)
)";

struct HttpCommand {
  mcp::http::HttpServerOptions server;
  mcp::http::EndpointOptions endpoint;
  std::chrono::milliseconds drainTimeout = std::chrono::seconds(25);
};

// The options after argv[0], the first being "--http"; fails with a message
// for the user.
Expected<HttpCommand> ParseHttpCommand(std::span<const std::string_view> args);

// Runs korvanta-mcp-tls in this process's place with the same arguments:
// beside this program (a build tree) or in ../libexec/korvanta-mcp/ (an
// installation). Returns only when it cannot, with why.
Error RunTlsProgram(char** argv);

// Serves until SIGTERM or SIGINT, then drains; returns the exit status.
int ServeHttp(const HttpCommand& command, std::string_view name, std::string_view version);

}  // namespace kmcp::cmd
