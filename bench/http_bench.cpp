// Whole-process figures of `korvanta-mcp --http`, each beside its floor
// measured in the same run, against the test bench's fake service (HTTPS
// through a loopback CONNECT proxy). The load comes from http_load, a C
// program on libcurl's multi interface, so that the driver is never what
// is measured:
//
//   warm call     one modern tools/call (list_users) after another on one
//                 keep-alive connection, beside http_load's round trip to a
//                 trivial HTTP server plus its round trip to the service
//                 (what any HTTP server calling the service costs at least);
//   64 clients    calls per second of 64 keep-alive clients for a few
//                 seconds, beside 64 clients of bare libcurl fetching the
//                 same answer from the service; no call may fail;
//   idle          the RSS of a server that has served nothing else,
//                 holding 10,000 idle keep-alive connections (each has made
//                 one request), beside its RSS before;
//   large answer  a ~1 MB work report over HTTP, in MB/s of service bytes,
//                 beside libcurl fetching the same body.
//
// Prints one table of medians. Usage: http_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/figures.h"
#include "bench/sample_report.h"
#include "shared/memory/keep_freed_memory.h"
#include "tests/support/bench.h"

namespace {

using namespace kmcp::testing;
using namespace kmcp::bench;
using namespace std::chrono_literals;

constexpr int kClients = 64;
constexpr int kIdleConnections = 10000;

std::string ModernCall(std::string_view tool, std::string_view arguments) {
  return fmt::format(R"({{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{{"name":"{}","arguments":{},)"
                     R"("_meta":{{"io.modelcontextprotocol/protocolVersion":"2026-07-28",)"
                     R"("io.modelcontextprotocol/clientCapabilities":{{}}}}}}}})",
                     tool, arguments);
}

// http_load's "key value" lines, once it has exited 0.
std::map<std::string, double> Load(const std::vector<std::string>& args) {
  ServerProcess load(KMCP_HTTP_LOAD_BINARY, args);
  const std::string out = load.ReadAllStdout(300s);
  const auto status = load.WaitForExit(30s);
  Require(status == ExitStatus::Exited(0), fmt::format("http_load {} failed: {}", args.front(), load.Stderr()));
  std::map<std::string, double> figures;
  std::istringstream lines(out);
  std::string key;
  double value = 0;
  while (lines >> key >> value) figures[key] = value;
  return figures;
}

class Runner {
 public:
  explicit Runner(int repetitions) : repetitions_(repetitions) {
    bench_.service().Answer("GET", "/users", 200, std::string(kUsersBody));
    bench_.service().Answer("GET", std::string(kReportPath), 200, report_);
    Write("users_call.json", ModernCall("list_users", "{}"));
    Write("report_call.json", ModernCall("get_work_report_monthly", R"({"dimension_1":"project"})"));
    Write("empty.json", "{}");
  }
  ~Runner() {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::vector<Row> Run() {
    std::vector<Row> rows;
    ServerProcess server = bench_.StartProcess(
        ServerBinary(), {{"KORVANTA_API_TOKEN", std::nullopt}, {"KORVANTA_LOG_LEVEL", "warn"}},
        {"--http", "127.0.0.1:0"});
    Require(server.WaitForStderr("\"listening\"", 10s), "the server did not start: " + server.Stderr());
    const std::string url = Url(server.Stderr());
    ServerProcess trivial(KMCP_TRIVIAL_HTTP_BINARY);
    const auto trivialUrl = trivial.ReadLine(10s);
    Require(trivialUrl.has_value(), "trivial_http did not start");

    // First, while the server has served nothing else: what the idle
    // connections themselves cost.
    Idle(rows, server, url);
    WarmCall(rows, url, *trivialUrl);
    Clients(rows, url);
    LargeAnswer(rows, url);
    server.Kill(SIGTERM);
    Require(server.WaitForExit(30s) == ExitStatus::Exited(0), "the server did not stop cleanly");
    return rows;
  }

 private:
  static std::string Url(const std::string& log) {
    const auto at = log.find("\"url\":\"");
    Require(at != std::string::npos, "no url in the listening line");
    const auto start = at + 7;
    return log.substr(start, log.find('"', start) - start);
  }

  void Write(const std::string& name, std::string_view text) const {
    std::ofstream(dir_ / name) << text;
  }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

  std::vector<std::string> ToolHeaders(std::string_view tool) const {
    return {"-H", "Authorization: Bearer " + std::string(kTestApiToken), "-H", "MCP-Protocol-Version: 2026-07-28",
            "-H", "Mcp-Method: tools/call",                               "-H", "Mcp-Name: " + std::string(tool)};
  }
  // The service as the server reaches it: through the proxy, trusting the test CA.
  std::vector<std::string> ServiceRoute() {
    return {"-x", bench_.proxy().Url(), "--cacert", bench_.pki().CaCertPath().string(), "-H",
            "Authorization: Bearer " + std::string(kTestApiToken), "-H", "X-Korvanta-Client: mcp"};
  }
  static std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  void WarmCall(std::vector<Row>& rows, const std::string& url, const std::string& trivialUrl) {
    const std::string calls = std::to_string(repetitions_ * 100);
    std::vector<double> tool, bare, service;
    for (int i = 0; i < repetitions_ / 5 + 1; ++i) {
      tool.push_back(Load(Join({"latency", url, File("users_call.json"), calls}, ToolHeaders("list_users")))["median_us"]);
      bare.push_back(Load({"latency", trivialUrl, File("empty.json"), calls})["median_us"]);
      service.push_back(Load(Join({"latency", bench_.BaseUrl() + "/users", "-", calls}, ServiceRoute()))["median_us"]);
    }
    const double t = Median(tool), floor = Median(bare) + Median(service);
    rows.push_back({"warm tools/call over HTTP keep-alive", fmt::format("{:.0f} us", t),
                    fmt::format("{:.0f} us (HTTP {:.0f} + service {:.0f})", floor, Median(bare), Median(service)),
                    fmt::format("{:.2f}x", t / floor), "<= 1.5x"});
  }

  void Clients(std::vector<Row>& rows, const std::string& url) {
    const std::string clients = std::to_string(kClients);
    auto server = Load(Join({"throughput", url, File("users_call.json"), clients, "3"}, ToolHeaders("list_users")));
    auto bare = Load(Join({"throughput", bench_.BaseUrl() + "/users", "-", clients, "3"}, ServiceRoute()));
    rows.push_back({"calls/s, 64 keep-alive clients", fmt::format("{:.0f}", server["calls_per_s"]),
                    fmt::format("{:.0f} (libcurl from the service)", bare["calls_per_s"]),
                    fmt::format("{:.2f}x", server["calls_per_s"] / bare["calls_per_s"]), ">= 0.5x"});
    rows.push_back({"  failed calls", fmt::format("{:.0f}", server["failed"]), "", "", "0"});
  }

  void LargeAnswer(std::vector<Row>& rows, const std::string& url) {
    const std::string calls = std::to_string(repetitions_ + 1);
    const auto server = Load(Join({"latency", url, File("report_call.json"), calls}, ToolHeaders("get_work_report_monthly")));
    const auto bare =
        Load(Join({"latency", bench_.BaseUrl() + std::string(kReportPath) + "?dimension_1=project", "-", calls},
                  ServiceRoute()));
    const double megabytes = static_cast<double>(report_.size()) / 1e6;
    const double t = megabytes / (server.at("median_us") / 1e6), floor = megabytes / (bare.at("median_us") / 1e6);
    rows.push_back({fmt::format("{:.2f} MB work report over HTTP", megabytes), fmt::format("{:.0f} MB/s", t),
                    fmt::format("{:.0f} MB/s", floor), fmt::format("{:.2f}x", floor / t), ">= 150 MB/s"});
  }

  void Idle(std::vector<Row>& rows, ServerProcess& server, const std::string& url) {
    const double before = StatusMegabytes(server.pid(), "VmRSS");
    const auto hostPort = url.substr(7, url.find('/', 7) - 7);
    const auto colon = hostPort.rfind(':');
    ServerProcess idle(KMCP_HTTP_LOAD_BINARY,
                       {"idle", hostPort.substr(0, colon), hostPort.substr(colon + 1), std::to_string(kIdleConnections)});
    const auto ready = idle.ReadLine(120s);
    Require(ready.has_value() && ready->starts_with("ready"), "http_load idle failed: " + idle.Stderr());
    const double held = StatusMegabytes(server.pid(), "VmRSS");
    idle.CloseStdin();
    idle.WaitForExit(60s);
    rows.push_back({"RSS with 10,000 idle connections", fmt::format("{:.1f} MB", held),
                    fmt::format("{:.1f} MB before", before), "", "< 64 MB"});
  }

  int repetitions_;
  Bench bench_;
  std::string report_ = kmcp::bench::MakeSampleReportAnswer();
  std::filesystem::path dir_ = [] {
    auto dir = std::filesystem::temp_directory_path() / fmt::format("http_bench.{}", ::getpid());
    std::filesystem::create_directories(dir);
    return dir;
  }();
};

}  // namespace

int main(int argc, char** argv) {
  kmcp::memory::KeepFreedMemory();
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  return kmcp::bench::RunReporting("http_bench", [&] {
    Runner runner(repetitions);
    kmcp::bench::PrintTable("korvanta-mcp --http benchmarks: medians, each beside its floor from this run", runner.Run());
  });
}
