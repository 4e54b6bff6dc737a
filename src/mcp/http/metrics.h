// What the HTTP server counts, served as Prometheus text on GET /metrics.
// Used on the event loop's thread only.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "mcp/server/server.h"

namespace kmcp::mcp::http {

class Metrics {
 public:
  // One answered HTTP request: the MCP method (or the HTTP method for
  // anything but a JSON-RPC request) and the status sent.
  void CountRequest(std::string_view method, unsigned status);

  // A finished tools/call (ServerOptions::onCall): its latency, and the
  // failure of its service request, if any, by kind.
  void RecordCall(const CallReport& call);

  void CallStarted() { ++callsInFlight_; }
  void CallEnded() { --callsInFlight_; }
  void ConnectionOpened() { ++openConnections_; }
  void ConnectionClosed() { --openConnections_; }
  void SetSessions(std::size_t sessions) { sessions_ = sessions; }

  std::string Text() const;

 private:
  static constexpr std::array<double, 14> kBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5,
                                                      1,     2.5,  5,     10,   30,  60,   120};

  std::map<std::pair<std::string_view, unsigned>, std::uint64_t> requests_;  // labels are static
  std::array<std::uint64_t, kBuckets.size()> callBuckets_{};
  std::uint64_t calls_ = 0;
  double callSeconds_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> serviceErrors_;
  std::int64_t callsInFlight_ = 0;
  std::int64_t openConnections_ = 0;
  std::size_t sessions_ = 0;
};

}  // namespace kmcp::mcp::http
