// What get_work_report_monthly sends to the service for the arguments it gets.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/report/report_tool_fixture.h"

namespace kmcp::testing {
namespace {

// The arguments text and the exact raw query the service must receive for it.
struct QueryCase {
  std::string name;
  std::string arguments;
  std::string rawQuery;
};

// gtest then prints a parameter by its case name alone instead of dumping the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class ReportQueryTest : public ReportToolTest, public ::testing::WithParamInterface<QueryCase> {};

// dimension_1 is required, so every case sends a query, which is why hasQuery is always expected
// true. An empty work_report is enough for the call to succeed.
TEST_P(ReportQueryTest, SendsOneGetWithExactlyTheGivenKeys) {
  service().Answer("GET", kMonthlyPath, 200, R"({"work_report":{}})");
  auto answer = Call(GetParam().arguments);
  ASSERT_FALSE(answer.IsError()) << answer.Text();
  ASSERT_EQ(answer.RpcError(), nullptr) << boost::json::serialize(answer.response);

  auto requests = service().Requests();
  // Exactly one request: the tool makes no paging or follow-up calls of its own.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, kMonthlyPath);
  EXPECT_TRUE(requests[0].hasQuery);
  EXPECT_EQ(requests[0].rawQuery, GetParam().rawQuery);
}

// Keys are ascending whatever order they are given in. A list repeats its key once per element in
// the given order, keeping duplicates, so [3,1,3] gives project_ids=3&project_ids=1&project_ids=3.
// An empty list or a null sends nothing, while zero, false and "" are sent. Values are
// percent-encoded: "/" becomes %2F and a space becomes "+". Out-of-range values such as per_page
// 500 pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportQueryTest,
    ::testing::Values(
        // The service picks the period and the paging.
        QueryCase{"OnlyDimension1", R"({"dimension_1":"user"})", "dimension_1=user"},
        QueryCase{"EveryKey",
                  R"({"dimension_1":"project","dimension_2":"user","dimension_3":"process_1",)"
                  R"("dimension_4":"project_owner","since":"2025-01-01","until":"2025-12-31",)"
                  R"("base_day":25,"project_ids":[1],"project_business_ids":[2],)"
                  R"("project_customer_ids":[3],"project_department_ids":[4],)"
                  R"("project_owner_ids":[5],"user_ids":[6],"user_contract_ids":[7],)"
                  R"("user_customer_ids":[8],"user_department_ids":[9],"user_title_ids":[10],)"
                  R"("process_ids":[11],"work_unit":"hours","real_time":true,"page":2,)"
                  R"("per_page":50,"order_by":"work_time_total","sort":"desc","with":"budget"})",
                  "base_day=25&dimension_1=project&dimension_2=user&dimension_3=process_1&"
                  "dimension_4=project_owner&order_by=work_time_total&page=2&per_page=50&"
                  "process_ids=11&project_business_ids=2&project_customer_ids=3&"
                  "project_department_ids=4&project_ids=1&project_owner_ids=5&real_time=true&"
                  "since=2025-01-01&sort=desc&until=2025-12-31&user_contract_ids=7&"
                  "user_customer_ids=8&user_department_ids=9&user_ids=6&user_title_ids=10&"
                  "with=budget&work_unit=hours"},
        QueryCase{"ListsRepeatKeyInOrderWithDuplicates",
                  R"({"dimension_1":"project","project_ids":[3,1,3],"process_ids":[20,10]})",
                  "dimension_1=project&process_ids=20&process_ids=10&"
                  "project_ids=3&project_ids=1&project_ids=3"},
        QueryCase{"EmptyListsSendNothing",
                  R"({"dimension_1":"user","user_ids":[],"project_ids":[],"process_ids":[]})",
                  "dimension_1=user"},
        QueryCase{"EmptySinceSentEmpty", R"({"dimension_1":"user","since":""})",
                  "dimension_1=user&since="},
        QueryCase{"NullOptionalsSendNothing",
                  R"({"dimension_1":"user","since":null,"page":null,"dimension_2":null})",
                  "dimension_1=user"},
        // Limits are the service's to enforce.
        QueryCase{"OutOfRangeValuesSentUnchanged",
                  R"({"dimension_1":"user","per_page":500,"base_day":31,"since":"2025/13/40"})",
                  "base_day=31&dimension_1=user&per_page=500&since=2025%2F13%2F40"},
        QueryCase{"ZeroSentAsPresent", R"({"dimension_1":"user","base_day":0,"page":0})",
                  "base_day=0&dimension_1=user&page=0"},
        QueryCase{"BlankDimensionSent", R"({"dimension_1":" "})", "dimension_1=+"},
        QueryCase{"RealTimeTrue", R"({"dimension_1":"user","real_time":true})",
                  "dimension_1=user&real_time=true"},
        QueryCase{"RealTimeFalse", R"({"dimension_1":"user","real_time":false})",
                  "dimension_1=user&real_time=false"},
        QueryCase{"RealTimeNull", R"({"dimension_1":"user","real_time":null})",
                  "dimension_1=user"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kmcp::testing
