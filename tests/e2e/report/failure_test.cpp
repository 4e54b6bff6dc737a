// How get_work_report_monthly fails: the server's own check, the service's
// refusal, an answer that does not fit, arguments the schema refuses, and a
// cancelled call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>

#include "tests/e2e/report/report_tool_fixture.h"

namespace kmcp::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

using ReportFailureTest = ReportToolTest;

// The service is given a working answer, so the empty request list shows the refusal came from the
// tool's own check. The empty string passes the schema, since the result is an error result and
// not a JSON-RPC error.
TEST_F(ReportFailureTest, EmptyDimension1RefusedWithoutRequest) {
  service().Answer("GET", kMonthlyPath, 200, R"({"work_report":{}})");
  auto answer = Call(R"({"dimension_1":"","user_ids":[1]})");
  ASSERT_TRUE(answer.IsError()) << boost::json::serialize(answer.response);
  EXPECT_EQ(answer.Text(), "failed to get monthly work report: dimension_1 is required");
  EXPECT_TRUE(service().Requests().empty());
}

// The period given spans two years. The tool still sends it and leaves the limit to the service.
// The service's error body then appears whole after the status code.
TEST_F(ReportFailureTest, ServiceRefusalCarriesTriplePrefixAndBody) {
  const std::string body = R"({"error":{"code":"invalid_period","message":"期間は最大 13 ヶ月です"}})";
  service().Answer("GET", kMonthlyPath, 400, body);
  auto answer = Call(R"({"dimension_1":"user","since":"2024-01-01","until":"2025-12-31"})");
  ASSERT_TRUE(answer.IsError()) << boost::json::serialize(answer.response);
  EXPECT_EQ(answer.Text(),
            "failed to get monthly work report: failed to get monthly work report: "
            "failed to get monthly work report: unexpected status code 400: " + body);
  // A 400 answer is not retried: one request only.
  EXPECT_EQ(service().Requests().size(), 1u);
}

// Answers the tool cannot turn into a report; every case but the last is valid JSON of the wrong
// shape.
struct UndecodableCase {
  std::string name;
  std::string answer;
  std::string named;  // what the decoder's message points at
};

// gtest then prints a parameter by its case name alone instead of dumping the struct.
void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

class ReportUndecodableTest : public ReportToolTest,
                              public ::testing::WithParamInterface<UndecodableCase> {};

// Decoding failures carry the prefix twice, not three times as the refusal does, and the message
// must name where the bad value sits.
TEST_P(ReportUndecodableTest, FailsWithDoublePrefixAroundUnmarshal) {
  service().Answer("GET", kMonthlyPath, 200, GetParam().answer);
  auto answer = Call(R"({"dimension_1":"project"})");
  ASSERT_TRUE(answer.IsError()) << boost::json::serialize(answer.response);
  EXPECT_THAT(answer.Text(),
              StartsWith("failed to get monthly work report: failed to get monthly work report: "
                         "failed to unmarshal monthly work report response: "));
  EXPECT_THAT(answer.Text(), HasSubstr(GetParam().named));
}

// Integer fields must be whole: 1.5 and 7.5 are refused, and so is 1e3, so an exponent is refused
// even when its value is whole. Text in place of a number and an object in place of a list are
// refused. The named path joins keys with dots and has no list index, as "total.worktime.mins"
// shows. A non-JSON body is reported as invalid JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportUndecodableTest,
    ::testing::Values(
        UndecodableCase{"IdWithFraction",
                        R"({"work_report":{"data":[{"dimension_1":{"id":1.5}}]}})",
                        "dimension_1.id"},
        UndecodableCase{"MinsWithFraction",
                        R"({"work_report":{"total":{"total":{"mins":7.5}}}})", "total.total.mins"},
        UndecodableCase{"MinsWithExponent",
                        R"({"work_report":{"total":{"worktime":[{"mins":1e3}]}}})",
                        "total.worktime.mins"},
        UndecodableCase{"TextForNumber",
                        R"({"work_report":{"data":[{"total":{"hours":"7.5"}}]}})", "data.total.hours"},
        UndecodableCase{"ObjectForList", R"({"work_report":{"data":{}}})", "work_report.data"},
        UndecodableCase{"NotJson", "<html>Bad Gateway</html>", "invalid JSON"}),
    [](const auto& info) { return info.param.name; });

struct RefusedArgumentsCase {
  std::string name;
  std::string arguments;
  std::string named;
};

void PrintTo(const RefusedArgumentsCase& c, std::ostream* os) { *os << c.name; }

class ReportArgumentsTest : public ReportToolTest,
                            public ::testing::WithParamInterface<RefusedArgumentsCase> {};

// Schema validation refuses these arguments before the handler runs. The caller gets a JSON-RPC
// error with code -32602 (invalid params), not an error result, and no request reaches the
// service.
TEST_P(ReportArgumentsTest, RefusedBeforeTheHandlerRuns) {
  auto answer = Call(GetParam().arguments);
  const auto* error = answer.RpcError();
  ASSERT_NE(error, nullptr) << boost::json::serialize(answer.response);
  EXPECT_EQ(error->at("code").as_int64(), -32602);
  EXPECT_THAT(std::string(error->at("message").as_string()),
              StartsWith("invalid params: validating \"arguments\": validating root: "));
  EXPECT_THAT(std::string(error->at("message").as_string()), HasSubstr(GetParam().named));
  EXPECT_TRUE(service().Requests().empty());
}

// Null is refused for user_ids and dimension_1, though other optional keys admit it. A misspelt
// key is refused rather than ignored. A fractional page fails the nullable-integer type.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportArgumentsTest,
    ::testing::Values(
        RefusedArgumentsCase{"MissingDimension1", R"({"since":"2025-01-01"})",
                             R"(required: missing properties: ["dimension_1"])"},
        RefusedArgumentsCase{"NullList", R"({"dimension_1":"user","user_ids":null})",
                             R"(validating /properties/user_ids: type: )"},
        RefusedArgumentsCase{"NullDimension1", R"({"dimension_1":null})",
                             R"(validating /properties/dimension_1: type: )"},
        RefusedArgumentsCase{"UndeclaredKey", R"({"dimension_1":"user","userIds":[1]})",
                             R"(unexpected additional properties ["userIds"])"},
        RefusedArgumentsCase{"FractionalPage", R"({"dimension_1":"user","page":1.5})",
                             R"(want one of "null, integer")"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReportFailureTest, CancelledCallAbandonsItsRequest) {
  // Reply::Hang keeps the request open, so the call is still in flight when the cancel arrives.
  service().Route("GET", kMonthlyPath, Reply::Hang());
  boost::json::object params{{"name", "get_work_report_monthly"},
                             {"arguments", boost::json::object{{"dimension_1", "user"}}}};
  // SendRequest returns the JSON-RPC id without waiting for an answer; the cancel notification
  // names that id.
  const auto id = session().SendRequest("tools/call", params);
  ASSERT_TRUE(service().WaitForRequests(1, 5s));
  session().Notify("notifications/cancelled", boost::json::object{{"requestId", id}});
  // The test passes only if the service sees the client close its connection within five seconds,
  // which shows the pending request was dropped.
  EXPECT_TRUE(service().WaitForClientClosed(5s));
}

}  // namespace
}  // namespace kmcp::testing
