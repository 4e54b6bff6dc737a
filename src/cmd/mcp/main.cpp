// korvanta-mcp: an MCP server for Korvanta on standard input and output.
//
// Start-up only: switch the logger to standard error, create the server,
// wire the bounded contexts and register their tools, then serve the one
// connection until it ends.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "cmd/mcp/call_log.h"
#include "cmd/mcp/http_command.h"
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

constexpr std::string_view kUsage = R"(Usage: korvanta-mcp [--version | --help | --http [ADDRESS:]PORT [options]]

An MCP server for Korvanta. It speaks MCP (JSON-RPC 2.0, one message per
line) on standard input and output and is meant to be started by an MCP
client, not by hand. Logs go to standard error.

It calls the Korvanta API at https://@API_DOMAIN@ (fixed when it was built).

Protocol versions: 2026-07-28 (stateless: each request carries its version
in _meta; server/discover lists them), and with the initialize handshake
2025-11-25, 2025-06-18, 2025-03-26 and 2024-11-05.

Environment:
  KORVANTA_API_TOKEN           bearer token for the Korvanta API (read on
                               every tool call; not checked at start-up)
  HTTPS_PROXY, NO_PROXY        proxy for the API requests, and hosts to reach
                               directly
  SSL_CERT_FILE, SSL_CERT_DIR  trusted CA certificates instead of the system
                               store (for a proxy with a private CA)
  KORVANTA_LOG_LEVEL           what goes to standard error: "warn" (the
                               default: failures only), "info" (also one
                               line per tool call: tool, service request,
                               status, duration, outcome), "debug" (also the
                               query keys and the answer's size) or "error";
                               never the token or an argument's value

Registering with an MCP client: add a stdio server whose command is the path
of this program, with no arguments, and KORVANTA_API_TOKEN in its
environment, for example:
  {"mcpServers": {"korvanta": {"command": "korvanta-mcp",
                               "env": {"KORVANTA_API_TOKEN": "..."}}}}

Options:
  --version   print the name, the version and the API domain, then exit
  --help      print this text, then exit

)";

// The usage text with the API domain this program was built for.
std::string Usage(std::string_view apiDomain) {
  std::string usage(kUsage);
  usage += kmcp::cmd::kHttpUsage;
  constexpr std::string_view kPlaceholder = "@API_DOMAIN@";
  usage.replace(usage.find(kPlaceholder), kPlaceholder.size(), apiDomain);
  return usage;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kmcp;

  const auto [name, version] = config::LoadMCPConfig();
  if (argc > 1 && std::string_view(argv[1]) == "--http") {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto command = cmd::ParseHttpCommand(args);
    if (!command) {
      const std::string usage = Usage(config::korvantaEnvConfig().APIDomain());
      std::fprintf(stderr, "korvanta-mcp: %s\n\n", command.error().message().c_str());
      std::fwrite(usage.data(), 1, usage.size(), stderr);
      return 2;
    }
    if (!command->server.tlsCertificate.empty() && !mcp::http::HttpServer::ServesTls()) {
      const Error failed = cmd::RunTlsProgram(argv);
      std::fprintf(stderr, "korvanta-mcp: %s\n", failed.message().c_str());
      return 1;
    }
    memory::KeepFreedMemory();
    std::signal(SIGPIPE, SIG_IGN);
    std::fflush(stdout);
    std::_Exit(cmd::ServeHttp(*command, name, version));
  }
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const std::string_view apiDomain = config::korvantaEnvConfig().APIDomain();
    if (argc == 2 && arg == "--version") {
      std::printf("%.*s %.*s\nAPI domain: %.*s\n", static_cast<int>(name.size()), name.data(),
                  static_cast<int>(version.size()), version.data(), static_cast<int>(apiDomain.size()),
                  apiDomain.data());
      return 0;
    }
    const std::string usage = Usage(apiDomain);
    if (argc == 2 && arg == "--help") {
      std::fwrite(usage.data(), 1, usage.size(), stdout);
      return 0;
    }
    std::fwrite(usage.data(), 1, usage.size(), stderr);
    return 2;
  }

  memory::KeepFreedMemory();

  // A client that closes its end of standard output must not kill the
  // process silently: the write fails instead, and the server ends with its
  // error line and status 1.
  std::signal(SIGPIPE, SIG_IGN);

  // 1. Every log record to standard error: standard output is the protocol's.
  // Only failures unless the user asks for more.
  std::optional<std::string> unknownLevel;
  const kvlogger::Level logLevel = cmd::LogLevelFromEnvironment(unknownLevel);
  kvlogger::Init(kvlogger::kModeMCPStdio, logLevel);
  if (unknownLevel) {
    kvlogger::Default().Warn("unknown log level, using warn",
                             {{"variable", cmd::kLogLevelVariable}, {"value", *unknownLevel}});
  }

  // 2. The server, with its identity and a 30-second keep-alive.
  mcp::Server server({.name = std::string(name), .version = std::string(version)},
                     {.keepAlive = std::chrono::seconds(30), .onCall = cmd::CallLogger(logLevel)});

  // One event loop carries everything: stdin, stdout, the service's
  // connections, the timers and every call.
  boost::asio::io_context io(1);

  // 3.-5. One Client for the process, so one connection pool and one TLS
  // session cache; the bounded contexts wired on it, and their tools
  // registered in this order: report, project, master.
  auto env = std::make_shared<const config::korvantaEnvConfig>();
  // The token is read from the environment on every request, never cached.
  const std::shared_ptr<const korvanta::Client> client =
      korvanta::NewClient(io, env->APIDomain(), [env] { return env->APIToken(); });
  const cmd::Tools tools = cmd::RegisterTools(server, client);

  // 6. Serve the connection on stdin/stdout with a context never cancelled.
  auto transport = mcp::StdioTransport::Open(io);
  Expected<void> served =
      transport ? server.Run(Context{}, io, std::move(*transport)) : Expected<void>(Unexpected(transport.error()));

  // 7. A protocol error ends the process with one ERROR line and status 1.
  if (!served) kvlogger::Fatal("MCP server error", {{"error", served.error()}});

  // After a failed ping calls may still be in progress on the loop: leave
  // without tearing them down. Nothing is buffered: every line was written
  // with write(2), and the descriptors have their own flags back.
  std::_Exit(EXIT_SUCCESS);
}
