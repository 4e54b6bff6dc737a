// korvanta-mcp: an MCP server for Korvanta on standard input and output.
//
// Start-up only: switch the logger to standard error, create the server,
// wire the bounded contexts and register their tools, then serve the one
// connection until it ends.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "cmd/mcp/register_tools.h"
#include "mcp/base/context.h"
#include "mcp/server/server.h"
#include "mcp/server/stdio_transport.h"
#include "shared/config/korvanta.h"
#include "shared/config/mcp.h"
#include "shared/infra/korvanta/client.h"
#include "shared/kvlogger/kvlogger.h"
#include "shared/memory/keep_freed_memory.h"

namespace {

constexpr std::string_view kUsage = R"(Usage: korvanta-mcp [--version | --help]

An MCP server for Korvanta. It speaks MCP (JSON-RPC 2.0, one message per
line) on standard input and output and is meant to be started by an MCP
client, not by hand. Logs go to standard error.

Environment:
  KORVANTA_API_TOKEN           bearer token for the Korvanta API (read on
                               every tool call; not checked at start-up)
  HTTPS_PROXY, NO_PROXY        proxy for the API requests, and hosts to reach
                               directly
  SSL_CERT_FILE, SSL_CERT_DIR  trusted CA certificates instead of the system
                               store (for a proxy with a private CA)

Registering with an MCP client: add a stdio server whose command is the path
of this program, with no arguments, and KORVANTA_API_TOKEN in its
environment, for example:
  {"mcpServers": {"korvanta": {"command": "korvanta-mcp",
                               "env": {"KORVANTA_API_TOKEN": "..."}}}}

Options:
  --version   print the name and version, then exit
  --help      print this text, then exit
)";

}  // namespace

int main(int argc, char** argv) {
  using namespace kmcp;

  const auto [name, version] = config::LoadMCPConfig();
  if (argc > 1) {
    const std::string_view arg = argv[1];
    if (argc == 2 && arg == "--version") {
      std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(),
                  static_cast<int>(version.size()), version.data());
      return 0;
    }
    if (argc == 2 && arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
    return 2;
  }

  memory::KeepFreedMemory();

  // 1. Every log record to standard error: standard output is the protocol's.
  kvlogger::Init(kvlogger::kModeMCPStdio);

  // 2. The server, with its identity and a 30-second keep-alive.
  mcp::Server server({.name = std::string(name), .version = std::string(version)},
                     {.keepAlive = std::chrono::seconds(30)});

  // 3.-5. One Client for the process, so one connection pool and one TLS
  // session cache; the bounded contexts wired on it, and their tools
  // registered in this order: report, project, master.
  auto env = std::make_shared<const config::korvantaEnvConfig>();
  // The token is read from the environment on every request, never cached.
  const std::shared_ptr<const korvanta::Client> client =
      korvanta::NewClient(env->APIDomain(), [env] { return env->APIToken(); });
  const cmd::Tools tools = cmd::RegisterTools(server, client);

  // 6. Serve the connection on stdin/stdout with a context never cancelled.
  auto transport = mcp::StdioTransport::Open();
  Expected<void> served =
      transport ? server.Run(Context{}, std::move(*transport)) : Expected<void>(Unexpected(transport.error()));

  // 7. A protocol error ends the process with one ERROR line and status 1.
  if (!served) kvlogger::Fatal("MCP server error", {{"error", served.error()}});

  // The reader thread may still be blocked in read(2), and after a failed
  // ping a call may still be running: leave without running destructors
  // under them. Nothing is buffered: every line was written with write(2).
  std::_Exit(EXIT_SUCCESS);
}
