// The sandbox's monthly work report: every dimension adds up to the same
// work, budgets come only when asked for, filters, periods and paging shape
// the answer, and what the service refuses is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <fmt/format.h>

#include "tests/e2e/sandbox/sandbox_fixture.h"

namespace kmcp::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono;

// kReport ends with '?', so query strings are appended directly.
constexpr const char* kReport = "/reports/work_actual/monthly?";

// Report amounts are objects whose "mins" member holds the minutes.
std::int64_t Mins(const json::value& amount) { return amount.at("mins").as_int64(); }

// SeriesMins adds up the minutes of each month in a series such as worktime or workbudget.
std::int64_t SeriesMins(const json::value& series) {
  std::int64_t sum = 0;
  for (const auto& month : series.as_array()) sum += Mins(month);
  return sum;
}

// Each test gets a fresh sandbox; every request goes to the monthly report route.
class SandboxReportTest : public ::testing::Test {
 protected:
  // Report returns the work_report member of the answer, or an empty object when the answer is not
  // JSON. The check uses EXPECT, because ASSERT cannot be used in a function that returns a value.
  json::object Report(const std::string& query) {
    ApiAnswer answer = sandbox_.Call("GET", kReport + query);
    EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
    if (!answer.json.is_object()) return {};
    return answer.json.at("work_report").as_object();
  }

  TempDir dir_;
  Sandbox sandbox_{dir_.path()};
};

// Whatever the breakdown, the rows hold the same work: each row's months add
// up to its total, the rows add up to the report's total, and that total is
// the same for every dimension; budgets likewise where they are allowed.
TEST_F(SandboxReportTest, EveryDimensionAddsUpToTheSameWork) {
  // All dimensions use the same explicit period of 150 days ending today, so their totals can be
  // compared.
  const std::string period = fmt::format("since={}&until={}", FormatDate(sys_days(LocalToday()) - days(150)),
                                         FormatDate(LocalToday()));
  const char* dimensions[] = {
      "project",         "project_business", "project_customer",          "project_department",
      "project_owner",   "user",             "user_contract",             "user_customer",
      "user_department", "user_title",       "process_1",                 "process_2",
      "process_3",       "project_business_level_1", "project_department_level_2", "user_department_level_1",
  };
  // The first dimension's totals become the baseline, and every later dimension must match them.
  std::optional<std::int64_t> work, budget;
  for (const char* dimension : dimensions) {
    SCOPED_TRACE(dimension);
    // process_2 and process_3 are queried without budget; the refusal test shows that process_2
    // with with=budget is answered 400.
    const bool withBudget = std::string_view(dimension) != "process_2" && std::string_view(dimension) != "process_3";
    json::object report =
        Report(fmt::format("dimension_1={}&per_page=100&{}{}", dimension, period, withBudget ? "&with=budget" : ""));
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(report.at("dimension_key_1"), json::value(dimension));
    const json::value& total = report.at("total");
    const auto& rows = report.at("data").as_array();
    ASSERT_FALSE(rows.empty());
    std::int64_t rowWork = 0, rowBudget = 0;
    std::set<std::int64_t> ids;
    for (const auto& row : rows) {
      EXPECT_EQ(SeriesMins(row.at("worktime")), Mins(row.at("total")));
      // Every row's monthly series has as many months as the total's.
      EXPECT_EQ(row.at("worktime").as_array().size(), total.at("worktime").as_array().size());
      rowWork += Mins(row.at("total"));
      // insert().second is false when an id is already in the set, which means the same dimension
      // value appeared in two rows.
      EXPECT_TRUE(ids.insert(row.at("dimension_1").at("id").as_int64()).second) << "a dimension value twice";
      EXPECT_FALSE(row.at("dimension_1").at("name").as_string().empty());
      if (withBudget) rowBudget += Mins(row.at("total_budget"));
    }
    EXPECT_EQ(rowWork, Mins(total.at("total")));
    EXPECT_EQ(SeriesMins(total.at("worktime")), Mins(total.at("total")));
    if (!work) work = rowWork;
    EXPECT_EQ(rowWork, *work);
    EXPECT_GT(rowWork, 0);
    // Budget sums go through the same checks as work: the rows against total_budget, the monthly
    // workbudget against the rows, and every dimension against the first one.
    if (withBudget) {
      EXPECT_EQ(rowBudget, Mins(total.at("total_budget")));
      EXPECT_EQ(SeriesMins(total.at("workbudget")), rowBudget);
      if (!budget) budget = rowBudget;
      EXPECT_EQ(rowBudget, *budget);
    }
  }
}

TEST_F(SandboxReportTest, BudgetFiguresComeOnlyWithBudget) {
  json::object plain = Report("dimension_1=project");
  EXPECT_FALSE(plain.at("total").as_object().contains("workbudget"));
  EXPECT_FALSE(plain.at("total").as_object().contains("total_budget"));
  // Without with=budget, neither the totals nor the rows carry budget members.
  EXPECT_FALSE(plain.at("data").at(0).as_object().contains("workbudget"));

  // process_1 as dimension_2 accepts a budget under dimension_1=project, but the refusal test gets
  // 400 for the same pair under dimension_1=user.
  json::object budget = Report("dimension_1=project&dimension_2=process_1&with=budget");
  EXPECT_GT(Mins(budget.at("total").at("total_budget")), 0);
  EXPECT_EQ(budget.at("dimension_key_2"), json::value("process_1"));
  for (const auto& row : budget.at("data").as_array()) {
    EXPECT_TRUE(row.as_object().contains("dimension_2"));
    EXPECT_EQ(SeriesMins(row.at("workbudget")), Mins(row.at("total_budget")));
  }
}

// With no since or until, the report runs from three months back through today.
TEST_F(SandboxReportTest, DefaultsToTheLastThreeMonths) {
  json::object report = Report("dimension_1=user");
  const sys_days today = LocalToday();
  const year_month_day ymd(today);
  // Three months back, the day clamped to a shorter month.
  const year_month back = ymd.year() / ymd.month() - months(3);
  // Clamping works like this: a today of 2025-05-31 gives back = 2025-02, whose last day is 28, so
  // since is 2025-02-28.
  const sys_days since = sys_days(back / std::min(ymd.day(), year_month_day_last(back.year(), month_day_last(back.month())).day()));
  EXPECT_EQ(report.at("start_date"), json::value(FormatDate(since)));
  EXPECT_EQ(report.at("end_date"), json::value(FormatDate(today)));
  // In that example the period touches February, March, April and May, hence four monthly entries.
  EXPECT_EQ(report.at("total").at("worktime").as_array().size(), 4u);
  EXPECT_FALSE(report.at("aggregated_at").as_string().empty());
  // Twenty rows come back because 20 is the default page size, and there are at least that many
  // users.
  EXPECT_EQ(report.at("data").as_array().size(), 20u);  // the default page size
}

TEST_F(SandboxReportTest, FiltersKeepOnlyMatchingRows) {
  struct Case {
    const char* filter;
    const char* dimension;
    std::set<std::int64_t> ids;  // exactly the row values expected
  };
  // The cases cover several forms: repeated keys and bracketed keys both give a list, and a
  // process filter on a level-2 process returns its level-3 children. The last case combines
  // filters that leave no rows.
  const Case cases[] = {
      {"project_ids=1", "project", {1}},
      {"project_ids=2&project_ids=5", "project", {2, 5}},
      {"project_ids[]=2&project_ids[]=5", "project", {2, 5}},
      {"user_ids=1&user_ids=2", "user", {1, 2}},
      {"project_customer_ids=3", "project_customer", {3}},
      {"project_department_ids=6", "project_department", {6}},
      {"project_business_ids=5", "project_business", {5}},
      {"project_owner_ids=18", "project_owner", {18}},
      {"user_department_ids=7", "user_department", {7}},
      {"user_contract_ids=3", "user_contract", {3}},
      {"user_customer_ids=8", "user_customer", {8}},
      {"user_title_ids=1", "user_title", {1}},
      {"process_ids=103", "process_1", {103}},
      {"process_ids=208", "process_3", {311, 312}},  // a level-2 process keeps its level-3 children
      {"project_ids=1&user_ids=7", "user", {}},      // 7 does not work on project 1
  };
  // all is the unfiltered total; every filter must yield strictly less than it.
  const std::int64_t all = Mins(Report("dimension_1=project").at("total").at("total"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    json::object report = Report(fmt::format("dimension_1={}&per_page=100&{}", c.dimension, c.filter));
    std::set<std::int64_t> ids;
    for (const auto& row : report.at("data").as_array()) ids.insert(row.at("dimension_1").at("id").as_int64());
    EXPECT_EQ(ids, c.ids);
    EXPECT_LT(Mins(report.at("total").at("total")), all);
  }
}

// This test shows how base_day changes which month each day is counted in.
TEST_F(SandboxReportTest, PeriodAndBaseDayChooseTheMonths) {
  const sys_days today = LocalToday();
  const year_month_day ymd(today);
  const year_month thisMonth = ymd.year() / ymd.month();
  // Month labels are formatted as four-digit year, dash, two-digit month.
  auto label = [](year_month m) {
    return fmt::format("{:04}-{:02}", static_cast<int>(m.year()), static_cast<unsigned>(m.month()));
  };
  auto labels = [](const json::object& report) {
    std::vector<std::string> out;
    for (const auto& month : report.at("total").at("worktime").as_array()) out.emplace_back(month.at("date").as_string());
    return out;
  };
  // In a month such as 2025-06, since is 2025-03-10 and until is 2025-04-20. Calendar months label
  // these 2025-03 and 2025-04; closing on the 25th labels them 2025-02 and 2025-03.
  const std::string since = FormatDate(sys_days((thisMonth - months(3)) / 10));
  const std::string until = FormatDate(sys_days((thisMonth - months(2)) / 20));

  json::object calendar = Report(fmt::format("dimension_1=project&since={}&until={}", since, until));
  EXPECT_EQ(labels(calendar), (std::vector<std::string>{label(thisMonth - months(3)), label(thisMonth - months(2))}));
  // Months closing on the 25th: the 10th belongs to the month before.
  json::object closing = Report(fmt::format("dimension_1=project&since={}&until={}&base_day=25", since, until));
  EXPECT_EQ(labels(closing), (std::vector<std::string>{label(thisMonth - months(4)), label(thisMonth - months(3))}));
  // The days are the same whichever months they are grouped into, so the totals match.
  EXPECT_EQ(Mins(closing.at("total").at("total")), Mins(calendar.at("total").at("total")));

  // Work recorded outside the period does not count.
  json::object oneDay = Report(fmt::format("dimension_1=project&since={}&until={}", since, since));
  // A period of a single day must hold less work than the two-month period.
  EXPECT_LT(Mins(oneDay.at("total").at("total")), Mins(calendar.at("total").at("total")));
}

TEST_F(SandboxReportTest, PagesAndSortsRows) {
  auto ids = [](const json::object& report) {
    std::vector<std::int64_t> out;
    for (const auto& row : report.at("data").as_array()) out.push_back(row.at("dimension_1").at("id").as_int64());
    return out;
  };
  const auto first = ids(Report("dimension_1=user&per_page=5&page=1"));
  const auto second = ids(Report("dimension_1=user&per_page=5&page=2"));
  ASSERT_EQ(first.size(), 5u);
  ASSERT_EQ(second.size(), 5u);
  // User ids rise across pages with no overlap: the last id of page 1 is below the first id of
  // page 2.
  EXPECT_LT(first.back(), second.front());  // in user order, no overlap

  json::object sorted = Report("dimension_1=user&per_page=100&order_by=work_time_total&sort=desc");
  // Starting previous at INT64_MAX lets the first row pass; each row must then be no larger than
  // the one before it.
  std::int64_t previous = INT64_MAX;
  for (const auto& row : sorted.at("data").as_array()) {
    EXPECT_LE(Mins(row.at("total")), previous);
    previous = Mins(row.at("total"));
  }
}

TEST_F(SandboxReportTest, RefusesWhatTheServiceRefuses) {
  // The refused queries include a dimension_2 without a dimension_1, a repeated dimension, a
  // dimension_3 without a dimension_2 and a thirteen-month span. They also cover an until before
  // since, base_day 29, per_page 101, budget combinations the service refuses and non-numeric ids.
  const char* queries[] = {
      "dimension_2=user",
      "dimension_1=nope",
      "dimension_1=project_department_level_11",
      "dimension_1=user&dimension_2=user",
      "dimension_1=user&dimension_3=project",
      "dimension_1=user&since=2025-13-01",
      "dimension_1=user&since=2024-01-01&until=2025-02-01",
      "dimension_1=user&since=2025-03-01&until=2025-02-01",
      "dimension_1=user&base_day=29",
      "dimension_1=user&per_page=101",
      "dimension_1=user&order_by=name",
      "dimension_1=user&sort=up",
      "dimension_1=user&with=everything",
      "dimension_1=process_2&with=budget",
      "dimension_1=user&dimension_2=process_1&with=budget",
      "dimension_1=project&process_ids=103&with=budget",
      "dimension_1=project&project_ids=1&with=budget",
      "dimension_1=user&user_ids=abc",
  };
  for (const char* query : queries) {
    SCOPED_TRACE(query);
    ApiAnswer answer = sandbox_.Call("GET", std::string(kReport) + query);
    // Every refused query must get a 400 with a non-empty error.message.
    EXPECT_EQ(answer.status, 400) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    EXPECT_FALSE(answer.json.at("error").at("message").as_string().empty());
  }
}

}  // namespace
}  // namespace kmcp::testing
