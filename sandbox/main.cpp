// korvanta-sandbox: a stand-in Korvanta API on this machine, so that
// korvanta-mcp can be tried without an account. It serves the seventeen
// operations from sample data over HTTPS on 127.0.0.1, reached through a
// loopback CONNECT proxy under the real API host name, with a certificate
// from a CA of its own. The server needs no change: HTTPS_PROXY and
// SSL_CERT_FILE point it here.
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "sandbox/calendar.h"
#include "sandbox/korvanta_api.h"
#include "sandbox/pki_store.h"
#include "sandbox/sample_data.h"
#include "tests/support/connect_proxy.h"
#include "tests/support/fake_service.h"

#ifndef KMCP_SANDBOX_API_DOMAIN
#error "KMCP_SANDBOX_API_DOMAIN must name the API host the server is built for"
#endif

namespace {

namespace fs = std::filesystem;
using kmcp::sandbox::SandboxApi;
using kmcp::testing::FakeService;
using kmcp::testing::RecordedRequest;
using kmcp::testing::Reply;

// Set at build time. This one value supplies both the CONNECT target the proxy tunnels and the
// host named in the server certificate.
constexpr std::string_view kApiDomain = KMCP_SANDBOX_API_DOMAIN;

// Printed to stdout for --help, which exits 0, and to stderr for an unknown option or a
// --state-dir without a value, which exits 2.
constexpr std::string_view kUsage = R"(Usage: korvanta-sandbox [--state-dir DIR] [--ignore-stdin]

Serves a stand-in Korvanta API with sample data (users, departments,
customers, project categories, projects, assignments and 13 months of work
reports) on 127.0.0.1, for trying korvanta-mcp without an account. Changes
made through the tools last until the sandbox stops.

It prints one line on standard output, for example
  HTTPS_PROXY=http://127.0.0.1:40123 SSL_CERT_FILE=<cache>/korvanta-mcp/sandbox/ca.pem
(the SSL_CERT_FILE value runs to the end of the line) and serves until its
standard input closes, or until SIGTERM or SIGINT. Start korvanta-mcp with
those two variables and any KORVANTA_API_TOKEN; scripts/run --sandbox does
all of this. Nothing leaves this machine: the proxy tunnels only to the
sandbox, and only for the API host.

Options:
  --state-dir DIR  where the sandbox CA and server certificate are kept and
                   reused (default: ${XDG_CACHE_HOME:-$HOME/.cache}/korvanta-mcp/sandbox)
  --ignore-stdin   serve until a signal, even when standard input closes
  --help           print this text, then exit
)";

// An empty stateDir means no directory was given, and main then falls back to DefaultStateDir.
struct Options {
  fs::path stateDir;
  bool ignoreStdin = false;
};

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable and an empty one both read as "".
  return value != nullptr ? value : "";
}

fs::path DefaultStateDir() {
  fs::path cache = Env("XDG_CACHE_HOME");
  // A relative XDG_CACHE_HOME is ignored, as the XDG base directory rules require, and HOME/.cache
  // is used instead. With HOME unset too, the result is empty and main exits with status 2.
  if (cache.empty() || cache.is_relative()) {
    const std::string home = Env("HOME");
    if (home.empty()) return {};
    cache = fs::path(home) / ".cache";
  }
  return cache / "korvanta-mcp" / "sandbox";
}

// "host:port" as a client names it in CONNECT; 443 unless the domain has a port.
std::string ConnectTarget(std::string_view domain) {
  const auto colon = domain.rfind(':');
  // For example, "api.host" has no colon and becomes "api.host:443", and "host:8443" has one colon
  // and is kept. "[::1]" has its last colon before ']' and becomes "[::1]:443", while "[::1]:8443"
  // starts with '[' and is kept. A bare "::1" has several colons, so it counts as having no port
  // and gets ":443" appended.
  const bool hasPort = colon != std::string_view::npos && domain.find(']', colon) == std::string_view::npos &&
                       (domain.front() == '[' || domain.find(':') == colon);
  return hasPort ? std::string(domain) : std::string(domain) + ":443";
}

std::string HostOf(std::string_view domain) {
  const std::string target = ConnectTarget(domain);
  // Cuts at the target's last colon, which drops the port but keeps IPv6 brackets: "[::1]:443"
  // gives "[::1]".
  return target.substr(0, target.rfind(':'));
}

void Log(const std::string& line) {
  const std::string text = "korvanta-sandbox: " + line + "\n";
  // Each line goes to stderr in one write call, bypassing stdio buffering. Its result is ignored,
  // so a failed log line never stops serving.
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, text.data(), text.size());
}

void AddRoutes(FakeService& service, SandboxApi& api, const std::vector<kmcp::sandbox::Route>& routes) {
  for (const auto& [method, path] : routes) {
    // The handler captures service and api by reference, so both must outlive serving. main keeps
    // them in scope until Serve returns.
    service.Handle(method, path, [&service, &api](const RecordedRequest& request) {
      kmcp::sandbox::ApiResponse response =
          api.Handle({request.method, request.path, request.rawQuery, request.Header("Authorization"), request.body});
      Log(fmt::format("{} {} -> {}", request.method, request.target, response.status));
      // A new project brings its own paths.
      if (response.createdProject) AddRoutes(service, api, api.ProjectRoutes(*response.createdProject));
      // The API's status and JSON body pass through unchanged; createdProject only drives route
      // registration and is not sent.
      return Reply::Status(response.status, std::move(response.body));
    });
  }
}

// Waits for end of input on stdin (unless ignored) or a stop signal.
void Serve(int signals, bool watchStdin) {
  // Slot 0 is the signalfd and slot 1 is stdin. When stdin is not watched, poll is given only the
  // first entry.
  pollfd fds[2] = {{signals, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  char buf[4096];
  for (;;) {
    const int ready = ::poll(fds, watchStdin ? 2 : 1, -1);
    // An interrupted poll is retried; any other poll error ends serving, just as a stop would.
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info{};
      // The read consumes the pending signal, whose number is only logged.
      [[maybe_unused]] auto got = ::read(signals, &info, sizeof info);
      Log(fmt::format("stopping on signal {}", info.ssi_signo));
      return;
    }
    if (watchStdin && fds[1].revents != 0) {
      // Data arriving on stdin is read and discarded. Only end of file or a read error stops
      // serving, so a parent keeps the sandbox alive by holding the pipe open.
      const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Log("standard input closed; stopping");
        return;
      }
    }
  }
}

}  // namespace

// Exits 0 after --help or a normal stop and 2 for bad arguments or no state directory. It exits 1
// when signals cannot be watched, when startup throws, or when stdout cannot be written.
int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      return 0;
    }
    if (arg == "--ignore-stdin") {
      options.ignoreStdin = true;
    } else if (arg == "--state-dir" && i + 1 < argc) {
      options.stateDir = argv[++i];
    } else if (arg.starts_with("--state-dir=")) {
      options.stateDir = std::string(arg.substr(std::string_view("--state-dir=").size()));
    } else {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
      return 2;
    }
  }
  if (options.stateDir.empty()) options.stateDir = DefaultStateDir();
  if (options.stateDir.empty()) {
    Log("no state directory: set HOME or XDG_CACHE_HOME, or pass --state-dir");
    return 2;
  }

  // End with the process that started us, should its pipe to our stdin
  // outlive it.
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent exited before prctl took effect, the process has already been reparented and no
  // death signal will ever come, so it exits now.
  if (::getppid() != parent) return 0;

  // Stop signals are read from a descriptor; every thread made below
  // inherits the mask.
  sigset_t stops;
  sigemptyset(&stops);
  // SIGHUP is handled like the other two, so a closed terminal also stops the sandbox through
  // Serve.
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, s);
  ::pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  // The mask must be set before this call. Without it, these signals would take their default
  // action and end the process instead of queuing on the descriptor.
  const int signals = ::signalfd(-1, &stops, SFD_CLOEXEC);
  if (signals < 0) {
    Log("cannot watch for signals");
    return 1;
  }

  try {
    // The directory is made absolute so the SSL_CERT_FILE path printed below stays valid for a
    // client started in another working directory.
    const fs::path stateDir = fs::absolute(options.stateDir);
    const kmcp::sandbox::SandboxPki pki = kmcp::sandbox::LoadOrMakePki(stateDir, HostOf(kApiDomain));
    // The sample data is built around today's local date.
    SandboxApi api(kmcp::sandbox::MakeSampleWorld(kmcp::sandbox::LocalToday()));

    FakeService service(pki.server);
    // Any method and path without an exact route gets this 404, in the same JSON error shape the
    // API uses.
    service.SetDefault(Reply::Status(404, R"({"error":{"code":"not_found","message":"no such resource"}})"));
    AddRoutes(service, api, api.Routes());
    // Tunnels only to the API host; anything else gets 502 Bad Gateway.
    kmcp::testing::ConnectProxy proxy(0);
    proxy.Route(ConnectTarget(kApiDomain), service.port());

    // The single stdout line a launcher reads, written only after the service and proxy are set
    // up. The CA path comes last because it may contain spaces and runs to the end of the line.
    const std::string line = fmt::format("HTTPS_PROXY={} SSL_CERT_FILE={}\n", proxy.Url(), pki.caCert.string());
    // A short write counts as a failure, because a launcher reading a partial line would get wrong
    // settings.
    if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      Log("cannot write to standard output");
      return 1;
    }
    Log(fmt::format("serving https://{} through {} (CA {})", kApiDomain, proxy.Url(), pki.caCert.string()));
    // Blocks here until a stop. Leaving the try block then destroys proxy, service and api, in
    // that order.
    Serve(signals, !options.ignoreStdin);
  } catch (const std::exception& e) {
    // Certificate, file and startup errors all end here, logged with their message, and the
    // process exits with status 1.
    Log(e.what());
    return 1;
  }
  return 0;
}
