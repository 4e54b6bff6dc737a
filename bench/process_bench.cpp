// Whole-process figures for korvanta-mcp, each beside its floor measured in
// the same run, against the test bench's fake service (HTTPS through a
// loopback CONNECT proxy, as a real deployment behind a proxy):
//
//   start-up     process start to the initialize answer, beside a trivial C
//                program that answers initialize; idle RSS and threads after
//                tools/list;
//   warm call    one list_users round trip on stdin/stdout, beside a bare
//                libcurl request of the same kind plus one ping round trip
//                of the trivial C program (the least any stdio server costs);
//   large answer a ~1 MB work report, request to written answer, in MB/s of
//                service bytes, beside libcurl fetching the same body;
//   bursts       64 calls written at once against a 200 ms service delay,
//                cold then warm in one process, beside a libcurl multi handle
//                doing the same 64 transfers; the new connections the warm
//                burst opened (TLS handshakes at the service); peak RSS;
//   in flight    1,000 calls written at once against a 50 ms service delay:
//                all answered, the wall time and the peak RSS.
//
// Prints one table of medians. Usage: process_bench [repetitions]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <fmt/format.h>

#include "bench/figures.h"
#include "bench/sample_report.h"
#include "shared/memory/keep_freed_memory.h"
#include "tests/support/bench.h"
#include "tests/support/curl_client.h"

namespace {

using namespace kmcp::testing;
using namespace kmcp::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kBurstDelay = 200ms;
constexpr int kBurstSize = 64;
constexpr auto kInFlightDelay = 50ms;
constexpr int kInFlightCalls = 1000;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Time(const std::function<void()>& body) {
  const auto start = Clock::now();
  body();
  return Millis(Clock::now() - start);
}

void RequireToolSuccess(const boost::json::value& response, std::string_view tool) {
  const auto* result = response.as_object().if_contains("result");
  const auto* isError = result != nullptr ? result->as_object().if_contains("isError") : nullptr;
  Require(result != nullptr && (isError == nullptr || !isError->as_bool()),
          fmt::format("{} failed: {}", tool, boost::json::serialize(response)));
}

class Runner {
 public:
  explicit Runner(int repetitions) : repetitions_(repetitions) {
    bench_.service().Answer("GET", "/users", 200, std::string(kUsersBody));
    bench_.service().Answer("GET", std::string(kReportPath), 200, report_);
  }

  std::vector<Row> Run() {
    std::vector<Row> rows;
    StartUp(rows);
    WarmCall(rows);
    LargeAnswer(rows);
    Bursts(rows);
    InFlight(rows);
    return rows;
  }

 private:
  std::string Url(std::string_view target) const { return bench_.BaseUrl() + std::string(target); }

  HttpCall ApiCall(std::string_view target) const {
    HttpCall call(Url(target), 10s);
    call.headers = {"Authorization: Bearer " + std::string(kTestApiToken), "Content-Type: application/json",
                    "X-Korvanta-Client: mcp"};
    return call;
  }

  McpSession Started() const {
    McpSession session = bench_.StartServer(ServerBinary());
    session.Initialize();
    return session;
  }

  // Spawn to the first line written in answer to initialize.
  static double TimeToInitialize(const std::filesystem::path& binary, const EnvChanges& env) {
    const auto start = Clock::now();
    ServerProcess process(binary, {}, env);
    Require(process.Write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":)"
                          R"("2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})"
                          "\n"),
            "cannot write initialize");
    Require(process.ReadLine(10s).has_value(), "no initialize answer");
    const double elapsed = Millis(Clock::now() - start);
    process.CloseStdin();
    process.WaitForExit(5s);
    return elapsed;
  }

  void StartUp(std::vector<Row>& rows) {
    std::vector<double> server, trivial;
    for (int i = 0; i < repetitions_; ++i) {
      server.push_back(TimeToInitialize(ServerBinary(), bench_.ServerEnvironment()));
      trivial.push_back(TimeToInitialize(KMCP_TRIVIAL_BINARY, {}));
    }
    const double s = Median(server), t = Median(trivial);
    rows.push_back({"start-up to initialize answer", fmt::format("{:.2f} ms", s), fmt::format("{:.2f} ms", t),
                    fmt::format("{:.2f}x", s / t), "<= 2x"});

    McpSession session = Started();
    session.Request("tools/list");
    std::this_thread::sleep_for(100ms);
    rows.push_back({"idle RSS after tools/list", fmt::format("{:.1f} MB", StatusMegabytes(session.process().pid(), "VmRSS")),
                    "", "", "< 10 MB"});
    session.CallTool("list_users");
    std::this_thread::sleep_for(100ms);
    rows.push_back({"threads while idle, after a call", fmt::format("{}", Threads(session.process().pid())), "", "",
                    "1"});
  }

  void WarmCall(std::vector<Row>& rows) {
    McpSession session = Started();
    McpSession trivial = bench_.StartServer(KMCP_TRIVIAL_BINARY);
    trivial.Initialize();
    CurlClient curl(bench_.proxy().Url(), bench_.pki().CaCertPath());
    const HttpCall usersCall = ApiCall("/users");
    for (int i = 0; i < 20; ++i) {  // warm both connections and both processes
      RequireToolSuccess(session.CallTool("list_users"), "list_users");
      Require(curl.Perform(usersCall).status == 200, "libcurl GET /users failed");
      trivial.Request("ping");
    }
    const int calls = repetitions_ * 20;
    std::vector<double> tool, bare, ping;
    for (int i = 0; i < calls; ++i) {
      tool.push_back(Time([&] { RequireToolSuccess(session.CallTool("list_users"), "list_users"); }));
      bare.push_back(Time([&] { Require(curl.Perform(usersCall).status == 200, "libcurl GET /users failed"); }));
      ping.push_back(Time([&] { trivial.Request("ping"); }));
    }
    const double t = Median(tool), floor = Median(bare) + Median(ping);
    rows.push_back({"warm list_users call", fmt::format("{:.3f} ms", t),
                    fmt::format("{:.3f} ms (curl {:.3f} + trivial ping {:.3f})", floor, Median(bare), Median(ping)),
                    fmt::format("{:.2f}x", t / floor), "<= 1.5x"});
  }

  void LargeAnswer(std::vector<Row>& rows) {
    McpSession session = Started();
    CurlClient curl(bench_.proxy().Url(), bench_.pki().CaCertPath());
    const HttpCall reportCall = ApiCall(std::string(kReportPath) + "?dimension_1=project");
    // Timed from writing the request to the whole answer line read; the
    // answer is parsed and checked afterwards, as the floor's body is.
    int id = 1000;
    const auto call = [&] {
      ++id;
      const auto start = Clock::now();
      Require(session.SendLine(fmt::format(R"({{"jsonrpc":"2.0","id":{},"method":"tools/call","params":)"
                                           R"({{"name":"get_work_report_monthly",)"
                                           R"("arguments":{{"dimension_1":"project"}}}}}})",
                                           id)),
              "writing the report call failed");
      const auto line = session.process().ReadLine(30s);
      const double elapsed = Millis(Clock::now() - start);
      Require(line.has_value(), "no answer to the report call");
      const boost::json::value answer = boost::json::parse(*line);
      Require(answer.at("id") == boost::json::value(id), "the report answer has another id");
      RequireToolSuccess(answer, "get_work_report_monthly");
      return elapsed;
    };
    const auto fetch = [&] {
      const HttpResult result = curl.Perform(reportCall);
      Require(result.status == 200 && result.body.size() == report_.size(), "libcurl report fetch failed");
    };
    call();
    fetch();
    std::vector<double> tool, bare, cpu;
    for (int i = 0; i < repetitions_; ++i) {
      const double before = CpuMillis(session.process().pid());
      tool.push_back(call());
      cpu.push_back(CpuMillis(session.process().pid()) - before);
      bare.push_back(Time(fetch));
    }
    const double megabytes = static_cast<double>(report_.size()) / 1e6;
    const double t = megabytes / (Median(tool) / 1000), floor = megabytes / (Median(bare) / 1000);
    rows.push_back({fmt::format("{:.2f} MB work report", megabytes), fmt::format("{:.0f} MB/s", t),
                    fmt::format("{:.0f} MB/s", floor), fmt::format("{:.2f}x", floor / t), ">= 150 MB/s"});
    rows.push_back({"  its wall time / the server's CPU time", fmt::format("{:.1f} / {:.1f} ms", Median(tool), Median(cpu)),
                    "", "", ""});
  }

  // 64 list_users calls written at once; returns the wall time in ms.
  static double Burst(McpSession& session) {
    return Time([&] {
      std::vector<std::int64_t> ids;
      for (int i = 0; i < kBurstSize; ++i) {
        ids.push_back(session.SendRequest(
            "tools/call", boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}}));
      }
      for (const auto id : ids) RequireToolSuccess(session.AwaitResponse(id, 30s), "list_users");
    });
  }

  void Bursts(std::vector<Row>& rows) {
    bench_.service().Route("GET", "/users", Reply::Status(200, std::string(kUsersBody)).After(kBurstDelay));
    const double unit = Millis(kBurstDelay);
    std::vector<double> cold, warm, multi, peak;
    std::size_t warmConnections = 0;
    CurlClient curl(bench_.proxy().Url(), bench_.pki().CaCertPath());
    const std::vector<HttpCall> calls(kBurstSize, ApiCall("/users"));
    for (int i = 0; i < std::max(3, repetitions_ / 3); ++i) {
      McpSession session = Started();
      cold.push_back(Burst(session) / unit);
      const std::size_t opened = bench_.service().TlsConnections();
      warm.push_back(Burst(session) / unit);
      warmConnections = std::max(warmConnections, bench_.service().TlsConnections() - opened);
      peak.push_back(StatusMegabytes(session.process().pid(), "VmHWM"));
      multi.push_back(Time([&] {
                        for (const auto& result : curl.PerformConcurrently(calls)) {
                          Require(result.status == 200, "libcurl multi transfer failed");
                        }
                      }) /
                      unit);
    }
    const double floor = Median(multi);
    rows.push_back({"64 calls at once, cold (x 200 ms)", fmt::format("{:.2f}", Median(cold)),
                    fmt::format("{:.2f}", floor), fmt::format("{:.2f}x", Median(cold) / floor), "<= 1.1x"});
    rows.push_back({"64 calls at once, warm (x 200 ms)", fmt::format("{:.2f}", Median(warm)),
                    fmt::format("{:.2f}", floor), fmt::format("{:.2f}x", Median(warm) / floor), "<= 1.1x"});
    rows.push_back({"new connections in a warm burst (most)", fmt::format("{}", warmConnections), "", "", "0"});
    rows.push_back({"peak RSS after both bursts", fmt::format("{:.1f} MB", Median(peak)), "", "", "< 40 MB"});
    bench_.service().Answer("GET", "/users", 200, std::string(kUsersBody));
  }

  // kInFlightCalls list_users calls written at once, each answered after
  // kInFlightDelay: every one must be answered.
  void InFlight(std::vector<Row>& rows) {
    bench_.service().Route("GET", "/users", Reply::Status(200, std::string(kUsersBody)).After(kInFlightDelay));
    McpSession session = Started();
    const double wall = Time([&] {
      std::vector<std::int64_t> ids;
      for (int i = 0; i < kInFlightCalls; ++i) {
        ids.push_back(session.SendRequest(
            "tools/call", boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}}));
      }
      for (const auto id : ids) RequireToolSuccess(session.AwaitResponse(id, 120s), "list_users");
    });
    rows.push_back({fmt::format("{} calls in flight (50 ms service)", kInFlightCalls),
                    fmt::format("{:.0f} ms", wall), "", "", "all answered"});
    rows.push_back({"peak RSS after them", fmt::format("{:.1f} MB", StatusMegabytes(session.process().pid(), "VmHWM")),
                    "", "", "stated"});
    bench_.service().Answer("GET", "/users", 200, std::string(kUsersBody));
  }

  // The CPU time the threads of a process have used so far, from the
  // scheduler's own account (nanoseconds, unlike the ticks of /proc/<pid>/stat).
  static double CpuMillis(pid_t pid) {
    double nanoseconds = 0;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
      std::ifstream schedstat(task.path() / "schedstat");
      double thread = 0;
      if (schedstat >> thread) nanoseconds += thread;  // a thread may have ended meanwhile
    }
    return nanoseconds / 1e6;
  }

  // The threads of a process.
  static std::size_t Threads(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid))) {
      ++count;
    }
    return count;
  }

  int repetitions_;
  Bench bench_;
  std::string report_ = kmcp::bench::MakeSampleReportAnswer();
};

}  // namespace

int main(int argc, char** argv) {
  // The measuring side handles memory as the server does, so that its own
  // first touch of large answers weighs on neither a figure nor its floor.
  kmcp::memory::KeepFreedMemory();
  const int repetitions = argc > 1 ? std::max(3, std::atoi(argv[1])) : 15;
  return kmcp::bench::RunReporting("process_bench", [&] {
    Runner runner(repetitions);
    kmcp::bench::PrintTable(
        fmt::format("korvanta-mcp process benchmarks: medians of {} runs, each beside its floor from this run",
                    repetitions),
        runner.Run());
  });
}
