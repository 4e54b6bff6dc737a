/*
 * Table tests for the query builder and addIntSlice. Each QueryCase pairs params with the exact
 * query expected. The whole query map is compared, so a missing key, an extra key or a changed
 * value order fails the case. The cases cover a minimal query and every field set, plus list order
 * and duplicates, present zero, false and empty values, and out-of-range values that must pass
 * through unchanged.
 */
#include "context/report/infrastructure/work_report_repository.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace kmcp::report::infrastructure {
namespace {

using repository::GetMonthlyParams;

struct QueryCase {
  std::string name;
  GetMonthlyParams params;
  korvanta::Query want;
};

// Failure output shows the case name instead of gtest's byte dump of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

class BuildMonthlyParamsTest : public ::testing::TestWithParam<QueryCase> {};

// Equality on the full map means a key sent by mistake fails as surely as one left out.
TEST_P(BuildMonthlyParamsTest, SendsExactlyTheGivenFields) {
  EXPECT_EQ(buildMonthlyParams(GetParam().params), GetParam().want);
}

// A query with only what `set` gives it.
template <class Set>
GetMonthlyParams Params(Set set) {
  // Starts from a value-initialized query: empty Dimension1, all optionals absent, all lists
  // empty.
  GetMonthlyParams params;
  set(params);
  return params;
}

GetMonthlyParams Everything() {
  return Params([](GetMonthlyParams& p) {
    p.Dimension1 = "project";
    p.Dimension2 = "user";
    p.Dimension3 = "process_1";
    p.Dimension4 = "project_owner";
    p.Since = "2025-01-01";
    p.Until = "2025-12-31";
    p.BaseDay = 25;
    p.ProjectIDs = {1};
    p.ProjectBusinessIDs = {2};
    p.ProjectCustomerIDs = {3};
    p.ProjectDepartmentIDs = {4};
    p.ProjectOwnerIDs = {5};
    p.UserIDs = {6};
    p.UserContractIDs = {7};
    p.UserCustomerIDs = {8};
    p.UserDepartmentIDs = {9};
    p.UserTitleIDs = {10};
    // Two ids here check that a list becomes several values under one key.
    p.ProcessIDs = {11, 12};
    p.WorkUnit = "hours";
    p.RealTime = true;
    p.Page = 2;
    p.PerPage = 50;
    p.OrderBy = "work_time_total";
    p.Sort = "desc";
    p.With = "budget";
  });
}

// Each case's name becomes its test name, so names must be unique and usable as gtest identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, BuildMonthlyParamsTest,
    ::testing::Values(
        QueryCase{"OnlyDimension1",
                  Params([](GetMonthlyParams& p) { p.Dimension1 = "user"; }),
                  {{"dimension_1", {"user"}}}},
        // The use case refuses an empty text; this layer sends what it gets.
        QueryCase{"EmptyDimension1StillSent", {}, {{"dimension_1", {""}}}},
        QueryCase{"Everything",
                  Everything(),
                  {{"dimension_1", {"project"}},
                   {"dimension_2", {"user"}},
                   {"dimension_3", {"process_1"}},
                   {"dimension_4", {"project_owner"}},
                   {"since", {"2025-01-01"}},
                   {"until", {"2025-12-31"}},
                   {"base_day", {"25"}},
                   {"project_ids", {"1"}},
                   {"project_business_ids", {"2"}},
                   {"project_customer_ids", {"3"}},
                   {"project_department_ids", {"4"}},
                   {"project_owner_ids", {"5"}},
                   {"user_ids", {"6"}},
                   {"user_contract_ids", {"7"}},
                   {"user_customer_ids", {"8"}},
                   {"user_department_ids", {"9"}},
                   {"user_title_ids", {"10"}},
                   {"process_ids", {"11", "12"}},
                   {"work_unit", {"hours"}},
                   {"real_time", {"true"}},
                   {"page", {"2"}},
                   {"per_page", {"50"}},
                   {"order_by", {"work_time_total"}},
                   {"sort", {"desc"}},
                   {"with", {"budget"}}}},
        QueryCase{"ListKeepsOrderAndDuplicatesEmptyListSendsNothing",
                  Params([](GetMonthlyParams& p) {
                    p.Dimension1 = "project";
                    // Order and duplicates pass through: {3, 1, 3} is sent as "3", "1", "3".
                    p.ProjectIDs = {3, 1, 3};
                    // An empty list must produce no `user_ids` key at all.
                    p.UserIDs = {};
                  }),
                  {{"dimension_1", {"project"}}, {"project_ids", {"3", "1", "3"}}}},
        QueryCase{"PresentZeroFalseAndEmptyAreSent",
                  Params([](GetMonthlyParams& p) {
                    p.Dimension1 = "user";
                    p.Since = "";
                    // Zero, false and the empty text are present values and are sent; only absence
                    // drops a key.
                    p.BaseDay = 0;
                    p.RealTime = false;
                    p.Page = 0;
                  }),
                  {{"dimension_1", {"user"}},
                   {"since", {""}},
                   {"base_day", {"0"}},
                   {"real_time", {"false"}},
                   {"page", {"0"}}}},
        QueryCase{"OutOfRangeValuesUnchanged",
                  Params([](GetMonthlyParams& p) {
                    // A blank dimension reaches this layer only past the use case's emptiness
                    // check, and is sent as is.
                    p.Dimension1 = " ";
                    p.Since = "2025/1/1";
                    p.BaseDay = 31;
                    // The largest int64 is written in full, with no overflow or rounding.
                    p.ProjectIDs = {-7, std::numeric_limits<std::int64_t>::max()};
                    p.Page = -1;
                    p.PerPage = 1000;
                  }),
                  {{"dimension_1", {" "}},
                   {"since", {"2025/1/1"}},
                   {"base_day", {"31"}},
                   {"project_ids", {"-7", "9223372036854775807"}},
                   {"page", {"-1"}},
                   {"per_page", {"1000"}}}}),
    [](const auto& info) { return info.param.name; });

TEST(AddIntSliceTest, AppendsToTheKeyAndLeavesItUncreatedWhenEmpty) {
  // The key already holds "9", so the test shows that appending keeps it.
  korvanta::Query query{{"user_ids", {"9"}}};
  addIntSlice(query, "user_ids", {1, 2});
  // An empty list on a new key must not create that key.
  addIntSlice(query, "process_ids", {});
  EXPECT_EQ(query, (korvanta::Query{{"user_ids", {"9", "1", "2"}}}));
}

}  // namespace
}  // namespace kmcp::report::infrastructure
