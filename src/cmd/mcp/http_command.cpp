/*
 * Parses the options of the HTTP mode into an HttpCommand and runs the server they describe.
 * ParseHttpCommand fills the listener's and the endpoint's options in one pass and checks how
 * options combine only afterwards, so the order of options on the command line does not matter.
 * ServeHttp builds everything on one io_context in a fixed order: logger, metrics, the MCP server
 * and its tools, the endpoint, the listener, and last the signal handler, whose drain stops the
 * loop so that io.run returns. RunTlsProgram replaces the process with a helper program instead.
 */
#include "cmd/mcp/http_command.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "cmd/mcp/call_log.h"
#include "cmd/mcp/register_tools.h"
#include "mcp/http/header_values.h"
#include "mcp/http/metrics.h"
#include "mcp/server/server.h"
#include "shared/config/korvanta.h"
#include "shared/infra/korvanta/client.h"
#include "shared/kvlogger/kvlogger.h"

namespace kmcp::cmd {
namespace {

template <class Number>
std::optional<Number> ParseNumber(std::string_view text) {
  Number value{};
  // The whole text must be a number: "80x" fails because parsing stops before the x, "70000" fails
  // for a uint16 as out of range, and a leading sign or space is not accepted.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "[ADDRESS:]PORT", ADDRESS an IPv4 address or a bracketed IPv6 one.
Expected<void> ParseListen(std::string_view text, mcp::http::HttpServerOptions& server) {
  // With no colon the whole text is the port, and the address keeps whatever the options already
  // held.
  std::string_view port = text;
  if (text.starts_with('[')) {
    // For "[::1]:8080" the bracket closes at index 4, so the address is "::1" and the port "8080".
    const auto close = text.find("]:");
    if (close == std::string_view::npos) return Unexpected(Errorf("--http: expected [ADDRESS]:PORT, got {}", text));
    server.address = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    server.address = std::string(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  const auto number = ParseNumber<std::uint16_t>(port);
  if (!number) return Unexpected(Errorf("--http: {} is not a port (0 to 65535)", port));
  server.port = *number;
  return {};
}

// Lifts the soft limit on open descriptors to the hard limit; if either call fails, the limit
// stays as it was and start-up goes on.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

Expected<HttpCommand> ParseHttpCommand(std::span<const std::string_view> args) {
  HttpCommand command;
  bool shared = false;
  bool sharedOnNetwork = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view option = args[i];
    // The two flags take no value, so they are checked before the next argument is consumed as a
    // value.
    if (option == "--shared-token") {
      shared = true;
      continue;
    }
    if (option == "--shared-token-on-network") {
      sharedOnNetwork = true;
      continue;
    }
    // A value-taking option at the end, such as a lone "--http", fails here with "--http needs a
    // value".
    if (i + 1 >= args.size()) return Unexpected(Errorf("{} needs a value", option));
    const std::string_view value = args[++i];
    // Called only by the options that want seconds; zero is refused along with anything that is
    // not a number.
    const auto seconds = [&]() -> Expected<std::chrono::seconds> {
      const auto number = ParseNumber<std::uint32_t>(value);
      if (!number || *number == 0) return Unexpected(Errorf("{}: {} is not a number of seconds", option, value));
      return std::chrono::seconds(*number);
    };
    const auto count = [&]() -> Expected<std::size_t> {
      const auto number = ParseNumber<std::size_t>(value);
      if (!number || *number == 0) return Unexpected(Errorf("{}: {} is not a positive number", option, value));
      return *number;
    };
    Expected<void> parsed;
    if (option == "--http") {
      parsed = ParseListen(value, command.server);
    } else if (option == "--allow-origin") {
      command.endpoint.allowedOrigins.emplace_back(value);
    } else if (option == "--tls-cert") {
      command.server.tlsCertificate = std::string(value);
    } else if (option == "--tls-key") {
      command.server.tlsKey = std::string(value);
    } else if (option == "--drain-timeout") {
      auto s = seconds();
      if (s) command.drainTimeout = *s;
      // Either way the error is carried in parsed and returned after the chain.
      parsed = s ? Expected<void>() : Unexpected(s.error());
    } else if (option == "--idle-timeout") {
      auto s = seconds();
      if (s) command.server.idleTimeout = *s;
      parsed = s ? Expected<void>() : Unexpected(s.error());
    } else if (option == "--session-idle-timeout") {
      auto s = seconds();
      if (s) command.endpoint.sessionIdleTimeout = *s;
      parsed = s ? Expected<void>() : Unexpected(s.error());
    } else if (option == "--max-connections" || option == "--max-body-bytes" || option == "--max-sessions") {
      auto n = count();
      // The nested conditional picks the field to assign from the option's name, so the three
      // counts share one parse and one error.
      if (n) {
        (option == "--max-connections" ? command.server.maxConnections
         : option == "--max-body-bytes" ? command.server.maxBodyBytes
                                        : command.endpoint.maxSessions) = *n;
      }
      parsed = n ? Expected<void>() : Unexpected(n.error());
    } else {
      return Unexpected(Errorf("unknown option {}", option));
    }
    if (!parsed) return Unexpected(parsed.error());
  }
  // Exactly one of certificate and key set is refused; both or neither pass.
  if (command.server.tlsCertificate.empty() != command.server.tlsKey.empty()) {
    return Unexpected(Error("--tls-cert and --tls-key go together"));
  }
  // These checks run after the loop so that they see the final address, whether or not --http came
  // before the token flags.
  if (sharedOnNetwork && !shared) return Unexpected(Error("--shared-token-on-network goes with --shared-token"));
  if (shared && !mcp::http::IsLoopbackHost(command.server.address) && !sharedOnNetwork) {
    return Unexpected(Errorf(
        "--shared-token on {} would let everyone who reaches it act as the token's user; add "
        "--shared-token-on-network to acknowledge that, or serve on a loopback address",
        command.server.address));
  }
  // The flag reaches the endpoint only once every check above has passed.
  command.endpoint.sharedToken = shared;
  return command;
}

Error RunTlsProgram(char** argv) {
  std::error_code ec;
  // The program's own path comes from /proc, so the helper is looked for next to the real binary,
  // not next to a symlink to it.
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Errorf("finding this program: {}", ec.message());
  const auto dir = self.parent_path();
  for (const auto& candidate : {dir / "korvanta-mcp-tls", dir / "../libexec/korvanta-mcp/korvanta-mcp-tls"}) {
    if (::access(candidate.c_str(), X_OK) != 0) continue;
    const std::string path = candidate.lexically_normal().string();
    // The new program sees its own path as argv[0]; path stays alive because execv either replaces
    // the process or returns right here.
    argv[0] = const_cast<char*>(path.c_str());
    ::execv(path.c_str(), argv);
    // execv returns only on failure, so the second candidate is not tried once an executable first
    // one has failed to start.
    return Errorf("running {}: {}", path, std::strerror(errno));
  }
  return Errorf("--tls-cert needs korvanta-mcp-tls, which is neither in {} nor in {}", dir.string(),
                (dir / "../libexec/korvanta-mcp").lexically_normal().string());
}

int ServeHttp(const HttpCommand& command, std::string_view name, std::string_view version) {
  namespace http = mcp::http;
  std::optional<std::string> unknownLevel;
  // A server for a team logs every request unless told otherwise.
  const kvlogger::Level logLevel = LogLevelFromEnvironment(unknownLevel, kvlogger::Level::Info);
  kvlogger::Init(kvlogger::kModeMCPStdio, logLevel);
  RaiseDescriptorLimit();

  http::Metrics metrics;
  // Every call is counted in the metrics; the log callback is empty above Info and is then
  // skipped.
  mcp::Server server({.name = std::string(name), .version = std::string(version)},
                     {.onCall = [log = CallLogger(logLevel), &metrics](const mcp::CallReport& call) {
                       if (log) log(call);
                       metrics.RecordCall(call);
                     }});
  // A concurrency hint of 1: the whole server runs on this one thread.
  boost::asio::io_context io(1);
  auto env = std::make_shared<const config::korvantaEnvConfig>();
  // Each request's own token; the process's only for a deployment that
  // shares one.
  korvanta::TokenFunc sharedToken = nullptr;
  // Only with --shared-token does the client get a token source, which reads the process's token
  // each time it is called.
  if (command.endpoint.sharedToken) sharedToken = [env] { return env->APIToken(); };
  const auto client = korvanta::NewClient(io, env->APIDomain(), std::move(sharedToken));
  const Tools tools = RegisterTools(server, client);
  auto state = server.Shared();
  // Fatal ends the process with its error line before any port is opened.
  if (!state) kvlogger::Fatal("MCP server error", {{"error", state.error()}});

  http::Endpoint endpoint(*state, command.endpoint, metrics);
  // A copy, so that the access-log hook can be added without touching command.
  http::HttpServerOptions options = command.server;
  // The access log: a line per request, at info and below.
  if (logLevel <= kvlogger::Level::Info) {
    options.onRequest = [](const http::Request& request, const http::Reply& reply, std::chrono::nanoseconds took) {
      const std::string_view target = request.target();
      std::vector<kvlogger::Attr> attrs;
      attrs.reserve(6);
      attrs.emplace_back("http", std::string(request.method_string()));
      // The query string is cut off, so "/mcp?x=1" is logged as "/mcp" and no query values reach
      // the log.
      attrs.emplace_back("path", std::string(target.substr(0, target.find('?'))));
      if (!reply.method.empty()) attrs.emplace_back("method", reply.method);
      if (!reply.tool.empty()) attrs.emplace_back("tool", reply.tool);
      attrs.emplace_back("status", static_cast<std::int64_t>(reply.status));
      attrs.emplace_back("duration_ms", std::chrono::duration<double, std::milli>(took).count());
      kvlogger::Default().Log(kvlogger::Level::Info, "request", attrs);
    };
  }
  auto listener = http::HttpServer::Listen(io, endpoint, metrics, std::move(options));
  if (!listener) kvlogger::Fatal("MCP server error", {{"error", listener.error()}});
  // Scripts read the port from this line, whatever the level.
  kvlogger::Logger(kvlogger::newModeAwareHandler(kvlogger::kModeMCPStdio))
      .Info("listening", {{"url", (*listener)->Url()}});
  // The fallback here is Info, so this warning is always written, and it comes after the listening
  // line that scripts wait for.
  if (unknownLevel) {
    kvlogger::Default().Warn("unknown log level, using info",
                             {{"variable", kLogLevelVariable}, {"value", *unknownLevel}});
  }
  (*listener)->Start();

  boost::asio::signal_set signals(io, SIGTERM, SIGINT);
  // A cancelled wait comes with an error code and starts no drain.
  signals.async_wait([&](const boost::system::error_code& ec, int signal) {
    if (ec) return;
    kvlogger::Default().Info("draining", {{"signal", static_cast<std::int64_t>(signal)},
                                          {"deadline_s", static_cast<std::int64_t>(
                                                             std::chrono::duration_cast<std::chrono::seconds>(
                                                                 command.drainTimeout)
                                                                 .count())}});
    (*listener)->Drain(command.drainTimeout, [&io] { io.stop(); });
  });
  io.run();
  kvlogger::Default().Info("stopped");
  // The status is 0 whenever the loop ends; failures before it have already ended the process
  // through Fatal.
  return 0;
}

}  // namespace kmcp::cmd
