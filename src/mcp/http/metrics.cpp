/*
 * Holds the counters that the HTTP server and the tool-call hook update, and renders them as
 * Prometheus text. CountRequest and RecordCall first reduce free-form inputs to a small fixed set
 * of labels with MethodLabel and ServiceErrorKind, so the number of series stays bounded whatever
 * clients send. Text writes each family's HELP and TYPE lines, then its samples in map order, so
 * the output order is stable.
 */
#include "mcp/http/metrics.h"

#include <variant>

#include <fmt/format.h>

#include "mcp/base/context.h"

namespace kmcp::mcp::http {
namespace {

// A label value as Prometheus text writes it: backslash, quote and newline
// escaped.
std::string LabelValue(std::string_view value) {
  // Example: the value a"b followed by a newline becomes a\"b\n, each escape written as two
  // characters.
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') out += '\\';
    // A newline is replaced by backslash-n instead of being prefixed, so no raw newline ends the
    // sample line early.
    out += c == '\n' ? std::string_view("\\n") : std::string_view(&c, 1);
  }
  return out;
}

// The kind of a failed service request, from what the client noted: no
// answer at all ("transport"), a refused status ("http_4xx", "http_5xx",
// "http_other"), or an answer that could not be read ("decode").
std::string_view ServiceErrorKind(const CallReport& call) {
  // Only "tool error" outcomes are classified; any other outcome has no kind and is not counted.
  if (call.outcome != "tool error") return {};
  bool requested = false;
  std::int64_t status = 0;
  for (const CallNote& note : call.notes) {
    // A "method" note shows that a request was actually sent.
    if (note.key == "method") requested = true;
    if (note.key == "status") {
      // A status note holding any other alternative than int64 is ignored and leaves status at 0.
      if (const auto* value = std::get_if<std::int64_t>(&note.value)) status = *value;
    }
  }
  if (!requested) return {};  // refused before any request was made
  // Example: method GET with status 503 gives http_5xx, and method GET with no status gives
  // transport.
  if (status == 0) return "transport";
  // A 2xx status on a failed call means the answer came but could not be read.
  if (status >= 200 && status < 300) return "decode";
  if (status >= 400 && status < 500) return "http_4xx";
  if (status >= 500 && status < 600) return "http_5xx";
  return "http_other";
}

// The method as a label: one the server knows, an HTTP method, or "other",
// so that what clients send cannot grow the series (and the memory) without
// bound.
std::string_view MethodLabel(std::string_view method) {
  // Returns the array's element, not the argument, so the string_view that CountRequest keeps as a
  // key points at a literal and outlives the caller's text.
  static constexpr std::string_view kKnown[] = {
      "initialize", "ping", "tools/list", "tools/call", "logging/setLevel", "server/discover",
      "notifications/initialized", "notifications/cancelled", "GET", "HEAD", "POST", "DELETE", "-"};
  for (const auto known : kKnown) {
    if (method == known) return known;
  }
  return "other";
}

}  // namespace

void Metrics::CountRequest(std::string_view method, unsigned status) {
  // operator[] starts a new method and status pair at zero before it is incremented.
  ++requests_[{MethodLabel(method), status}];
}


void Metrics::RecordCall(const CallReport& call) {
  const double seconds = std::chrono::duration<double>(call.duration).count();
  ++calls_;
  callSeconds_ += seconds;
  // Buckets are cumulative: a call of 0.03 s is counted in 0.05 and every larger bucket up to 120,
  // but not in 0.025.
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    if (seconds <= kBuckets[i]) ++callBuckets_[i];
  }
  if (const auto kind = ServiceErrorKind(call); !kind.empty()) {
    // The std::less<> comparator lets find take the string_view directly; a string is built only
    // for a kind seen for the first time.
    const auto it = serviceErrors_.find(kind);
    if (it == serviceErrors_.end()) {
      serviceErrors_.emplace(std::string(kind), 1);
    } else {
      ++it->second;
    }
  }
}

std::string Metrics::Text() const {
  std::string out;
  auto append = [&out](std::string_view text) { out += text; };
  append("# HELP korvanta_mcp_http_requests_total HTTP requests answered, by MCP method and status.\n");
  append("# TYPE korvanta_mcp_http_requests_total counter\n");
  for (const auto& [key, count] : requests_) {
    out += fmt::format("korvanta_mcp_http_requests_total{{method=\"{}\",status=\"{}\"}} {}\n", LabelValue(key.first),
                       key.second, count);
  }
  append("# HELP korvanta_mcp_tool_call_duration_seconds Time from a tools/call read to its answer.\n");
  append("# TYPE korvanta_mcp_tool_call_duration_seconds histogram\n");
  for (std::size_t i = 0; i < kBuckets.size(); ++i) {
    out += fmt::format("korvanta_mcp_tool_call_duration_seconds_bucket{{le=\"{}\"}} {}\n", kBuckets[i],
                       callBuckets_[i]);
  }
  // The +Inf bucket holds every call, so it equals the count.
  out += fmt::format("korvanta_mcp_tool_call_duration_seconds_bucket{{le=\"+Inf\"}} {}\n", calls_);
  out += fmt::format("korvanta_mcp_tool_call_duration_seconds_sum {}\n", callSeconds_);
  out += fmt::format("korvanta_mcp_tool_call_duration_seconds_count {}\n", calls_);
  append("# HELP korvanta_mcp_tool_calls_in_flight Tool calls being served.\n");
  append("# TYPE korvanta_mcp_tool_calls_in_flight gauge\n");
  out += fmt::format("korvanta_mcp_tool_calls_in_flight {}\n", callsInFlight_);
  append("# HELP korvanta_mcp_service_errors_total Failed requests to the Korvanta API, by kind.\n");
  append("# TYPE korvanta_mcp_service_errors_total counter\n");
  // The kinds come from ServiceErrorKind's fixed set, so they are written without LabelValue.
  for (const auto& [kind, count] : serviceErrors_) {
    out += fmt::format("korvanta_mcp_service_errors_total{{kind=\"{}\"}} {}\n", kind, count);
  }
  append("# HELP korvanta_mcp_http_open_connections Client connections open.\n");
  append("# TYPE korvanta_mcp_http_open_connections gauge\n");
  out += fmt::format("korvanta_mcp_http_open_connections {}\n", openConnections_);
  append("# HELP korvanta_mcp_sessions Handshake-era sessions held.\n");
  append("# TYPE korvanta_mcp_sessions gauge\n");
  out += fmt::format("korvanta_mcp_sessions {}\n", sessions_);
  return out;
}

}  // namespace kmcp::mcp::http
