/*
 * Checks Metrics only through its Text output. One test shows that request counts are keyed by a
 * bounded method label. The other shows that tool calls fill cumulative duration buckets and that
 * failed service requests are counted by kind.
 */
#include "mcp/http/metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

namespace kmcp::mcp::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// What clients name cannot add series: a method the server does not know is
// counted as "other", so /metrics stays bounded whatever is posted.
TEST(MetricsTest, CountsKnownMethodsByNameAndTheRestAsOther) {
  Metrics metrics;
  metrics.CountRequest("tools/call", 200);
  metrics.CountRequest("tools/call", 200);
  // An unknown method, even one that looks like a token, becomes "other" and its text never
  // reaches the output.
  metrics.CountRequest("kvt_secret_token_as_a_method", 404);
  metrics.CountRequest("another/unknown", 404);
  const std::string text = metrics.Text();
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_http_requests_total{method=\"tools/call\",status=\"200\"} 2\n"));
  // Both unknown methods with status 404 merge into one series with a count of 2.
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_http_requests_total{method=\"other\",status=\"404\"} 2\n"));
  EXPECT_THAT(text, Not(HasSubstr("kvt_secret")));
}

TEST(MetricsTest, ACallLandsInItsBucketAndAFailedServiceRequestIsCountedByKind) {
  Metrics metrics;
  const std::vector<CallNote> refused = {{"method", std::string("GET")}, {"status", std::int64_t{503}}};
  metrics.RecordCall({.tool = "list_users", .outcome = "tool error", .duration = std::chrono::milliseconds(30),
                      .notes = refused});
  // A request was made but no status came back, which gives the transport kind.
  const std::vector<CallNote> unreached = {{"method", std::string("GET")}};
  metrics.RecordCall({.tool = "list_users", .outcome = "tool error", .duration = std::chrono::milliseconds(3),
                      .notes = unreached});
  const std::vector<CallNote> none;
  // Any other outcome adds no error kind, but its duration still enters the histogram.
  metrics.RecordCall({.tool = "list_users", .outcome = "invalid params", .duration = std::chrono::milliseconds(1),
                      .notes = none});
  const std::string text = metrics.Text();
  // The 3 ms and 1 ms calls are at most 0.025 s, and the 30 ms call is not.
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_tool_call_duration_seconds_bucket{le=\"0.025\"} 2\n"));
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_tool_call_duration_seconds_bucket{le=\"0.05\"} 3\n"));
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_tool_call_duration_seconds_count 3\n"));
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_service_errors_total{kind=\"http_5xx\"} 1\n"));
  EXPECT_THAT(text, HasSubstr("korvanta_mcp_service_errors_total{kind=\"transport\"} 1\n"));
}

}  // namespace
}  // namespace kmcp::mcp::http
