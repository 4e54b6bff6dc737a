// The report tree the assistant receives for what the service answers: keys
// sorted at every level, numbers exactly as the service wrote them.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/e2e/report/report_tool_fixture.h"

namespace kmcp::testing {
namespace {

using ReportOutputTest = ReportToolTest;

// Keys the output does not know are dropped: "ratio" in the first row, "total_count" and
// "next_page". The second row has no budget keys, and its output leaves them out rather than
// writing null or empty values.
TEST_F(ReportOutputTest, TwoDimensionsWithBudgetFigures) {
  // Unknown keys at every level (paging data included) are dropped.
  constexpr std::string_view kAnswer = R"({"work_report":{
    "start_date":"2025-04-01","end_date":"2025-05-31","aggregated_at":"2025-06-01T09:00:00+09:00",
    "dimension_key_1":"project","dimension_key_2":"user",
    "total":{
      "worktime":[{"date":"2025-04","months":1e-7,"days":20,"hours":160,"mins":9600},
                  {"date":"2025-05","months":0.1,"days":0.9375,"hours":7.5,"mins":450}],
      "total":{"months":0.1000001,"days":20.9375,"hours":167.5,"mins":10050},
      "workbudget":[{"date":"2025-04","months":1,"days":21,"hours":168,"mins":10080},
                    {"date":"2025-05","months":1e21,"days":0,"hours":0,"mins":0}],
      "total_budget":{"months":1e21,"days":21,"hours":168,"mins":10080}},
    "data":[
      {"dimension_1":{"id":12,"name":"基幹システム <改修>","key":"project","code":"P-012"},
       "dimension_2":{"id":7,"name":"山田 太郎","key":"user","code":"E007"},
       "worktime":[{"date":"2025-04","months":1e-7,"days":20,"hours":160,"mins":9600}],
       "total":{"months":1e-7,"days":20,"hours":160,"mins":9600},
       "workbudget":[{"date":"2025-04","months":1,"days":21,"hours":168,"mins":10080}],
       "total_budget":{"months":1,"days":21,"hours":168,"mins":10080},
       "ratio":0.5},
      {"dimension_1":{"id":12,"name":"基幹システム <改修>","key":"project","code":"P-012"},
       "dimension_2":{"id":8,"name":"佐藤 花子","key":"user","code":"E008"},
       "worktime":[{"date":"2025-05","months":0.1,"days":0.9375,"hours":7.5,"mins":450}],
       "total":{"months":0.1,"days":0.9375,"hours":7.5,"mins":450}}],
    "total_count":2},
    "next_page":null})";

  EXPECT_EQ(
      OutputFor(kAnswer),
      R"({"aggregated_at":"2025-06-01T09:00:00+09:00","data":[)"
      R"({"dimension_1":{"code":"P-012","id":12,"key":"project","name":"基幹システム \u003c改修\u003e"},)"
      R"("dimension_2":{"code":"E007","id":7,"key":"user","name":"山田 太郎"},)"
      R"("total":{"days":20,"hours":160,"mins":9600,"months":1e-7},)"
      R"("total_budget":{"days":21,"hours":168,"mins":10080,"months":1},)"
      R"("workbudget":[{"date":"2025-04","days":21,"hours":168,"mins":10080,"months":1}],)"
      R"("worktime":[{"date":"2025-04","days":20,"hours":160,"mins":9600,"months":1e-7}]},)"
      R"({"dimension_1":{"code":"P-012","id":12,"key":"project","name":"基幹システム \u003c改修\u003e"},)"
      R"("dimension_2":{"code":"E008","id":8,"key":"user","name":"佐藤 花子"},)"
      R"("total":{"days":0.9375,"hours":7.5,"mins":450,"months":0.1},)"
      R"("worktime":[{"date":"2025-05","days":0.9375,"hours":7.5,"mins":450,"months":0.1}]}],)"
      R"("dimension_key_1":"project","dimension_key_2":"user",)"
      R"("end_date":"2025-05-31","start_date":"2025-04-01",)"
      R"("total":{"total":{"days":20.9375,"hours":167.5,"mins":10050,"months":0.1000001},)"
      R"("total_budget":{"days":21,"hours":168,"mins":10080,"months":1e+21},)"
      R"("workbudget":[{"date":"2025-04","days":21,"hours":168,"mins":10080,"months":1},)"
      R"({"date":"2025-05","days":0,"hours":0,"mins":0,"months":1e+21}],)"
      R"("worktime":[{"date":"2025-04","days":20,"hours":160,"mins":9600,"months":1e-7},)"
      R"({"date":"2025-05","days":0.9375,"hours":7.5,"mins":450,"months":0.1}]}})");
}

// The service's answer text and the exact output text the tool must produce for it.
struct OutputCase {
  std::string name;
  std::string answer;
  std::string output;
};

// gtest then prints a parameter by its case name alone instead of dumping the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

// Parameterised over OutputCase; the lambda at the end names each instance after its case.
class ReportOutputCaseTest : public ReportToolTest,
                             public ::testing::WithParamInterface<OutputCase> {};

TEST_P(ReportOutputCaseTest, WritesTheTree) {
  // Output is compared as text, so key order and number spelling are checked as well as the
  // values.
  EXPECT_EQ(OutputFor(GetParam().answer), GetParam().output);
}

// With no work_report or with null data, every required key is still written: empty strings,
// "data":[] and a zero total with an empty worktime list. dimension_key_2 is written when the
// service gave a string, even an empty one, and left out when it was null or missing. A null
// dimension_2 is left out. A null top-level total_budget is left out, while a row's zero
// total_budget is kept. A row's missing total becomes zeros.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportOutputCaseTest,
    ::testing::Values(
        OutputCase{"NoWorkReport", R"({"meta":{"total":0}})",
                   R"({"aggregated_at":"","data":[],"dimension_key_1":"","end_date":"",)"
                   R"("start_date":"","total":{"total":{"days":0,"hours":0,"mins":0,"months":0},)"
                   R"("worktime":[]}})"},
        OutputCase{"NullRows", R"({"work_report":{"start_date":"2025-01-01","data":null}})",
                   R"({"aggregated_at":"","data":[],"dimension_key_1":"","end_date":"",)"
                   R"("start_date":"2025-01-01","total":{"total":{"days":0,"hours":0,"mins":0,)"
                   R"("months":0},"worktime":[]}})"},
        OutputCase{"EmptyRows", R"({"work_report":{"dimension_key_1":"user","data":[]}})",
                   R"({"aggregated_at":"","data":[],"dimension_key_1":"user","end_date":"",)"
                   R"("start_date":"","total":{"total":{"days":0,"hours":0,"mins":0,"months":0},)"
                   R"("worktime":[]}})"},
        OutputCase{"RowWithoutDimension2",
                   R"({"work_report":{"dimension_key_1":"user","dimension_key_2":null,"data":[)"
                   R"({"dimension_1":{"id":1,"name":"A","key":"user","code":"U1"},)"
                   R"("dimension_2":null,"worktime":[],)"
                   R"("total":{"months":0.05,"days":1,"hours":8,"mins":480}}]}})",
                   R"({"aggregated_at":"","data":[{"dimension_1":{"code":"U1","id":1,"key":"user",)"
                   R"("name":"A"},"total":{"days":1,"hours":8,"mins":480,"months":0.05},)"
                   R"("worktime":[]}],"dimension_key_1":"user","end_date":"","start_date":"",)"
                   R"("total":{"total":{"days":0,"hours":0,"mins":0,"months":0},"worktime":[]}})"},
        // A present budget total is kept even at zero; an empty budget list is not.
        OutputCase{"EmptyWorkbudgetDropped",
                   R"({"work_report":{"dimension_key_1":"project",)"
                   R"("total":{"worktime":[],"total":{"months":0,"days":0,"hours":0,"mins":0},)"
                   R"("workbudget":[],"total_budget":null},)"
                   R"("data":[{"dimension_1":{"id":5,"name":"P","key":"project","code":"P5"},)"
                   R"("worktime":[],"total":{"months":0,"days":0,"hours":0,"mins":0},)"
                   R"("workbudget":[],"total_budget":{"months":0,"days":0,"hours":0,"mins":0}}]}})",
                   R"({"aggregated_at":"","data":[{"dimension_1":{"code":"P5","id":5,)"
                   R"("key":"project","name":"P"},"total":{"days":0,"hours":0,"mins":0,"months":0},)"
                   R"("total_budget":{"days":0,"hours":0,"mins":0,"months":0},"worktime":[]}],)"
                   R"("dimension_key_1":"project","end_date":"","start_date":"",)"
                   R"("total":{"total":{"days":0,"hours":0,"mins":0,"months":0},"worktime":[]}})"},
        // Written as [] rather than null, which the output schema would refuse.
        OutputCase{"MissingOrNullWorktimeWrittenEmpty",
                   R"({"work_report":{"dimension_key_1":"user","dimension_key_2":"",)"
                   R"("total":{"total":{"months":1,"days":2,"hours":3,"mins":4}},"data":[)"
                   R"({"dimension_1":{"id":1,"name":"A","key":"user","code":"U1"},"worktime":null},)"
                   R"({"dimension_1":{"id":2,"name":"B","key":"user","code":"U2"}}]}})",
                   R"({"aggregated_at":"","data":[{"dimension_1":{"code":"U1","id":1,"key":"user",)"
                   R"("name":"A"},"total":{"days":0,"hours":0,"mins":0,"months":0},"worktime":[]},)"
                   R"({"dimension_1":{"code":"U2","id":2,"key":"user","name":"B"},)"
                   R"("total":{"days":0,"hours":0,"mins":0,"months":0},"worktime":[]}],)"
                   R"("dimension_key_1":"user","dimension_key_2":"","end_date":"","start_date":"",)"
                   R"("total":{"total":{"days":2,"hours":3,"mins":4,"months":1},"worktime":[]}})"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kmcp::testing
