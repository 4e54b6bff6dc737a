/*
 * Builds the sample service answer for get_work_report_monthly and returns it as JSON text. It has
 * a grand total plus 370 rows keyed by project and user, each with 13 months of work time and
 * budget and their sums. Series derives every monthly figure from a row number and a scale, and
 * Sum totals a series.
 */
#include "bench/sample_report.h"

#include <cstdint>
#include <string>
#include <vector>

#include "context/report/domain/entity/work_report.h"
#include "mcp/json/encode.h"
#include "mcp/json/writer.h"

namespace kmcp::bench {
namespace {

namespace entity = report::entity;

constexpr int kRows = 370;
constexpr int kMonths = 13;

// Hours grow with row % 17 and the month. For row 0 at scale 1, month 0 gives 7.35 hours. Dates
// run from "2024-4" (m = 0) through "2025-1" (m = 9) to "2025-4" (m = 12).
std::vector<entity::WorkActual> Series(int row, double scale) {
  std::vector<entity::WorkActual> months;
  for (int m = 0; m < kMonths; ++m) {
    const double hours = scale * (row % 17 + 1) * (m + 1) * 7.25 + 0.1;
    months.push_back({.Date = "20" + std::to_string(24 + (m + 3) / 12) + "-" +
                              std::to_string((m + 3) % 12 + 1),
                      .Months = hours / 160.0,
                      .Days = hours / 8.0,
                      .Hours = hours,
                      .Mins = static_cast<std::int64_t>(hours * 60)});
  }
  return months;
}

// Mins is summed from the per-month values, which were already truncated.
entity::WorkActualTotal Sum(const std::vector<entity::WorkActual>& months) {
  entity::WorkActualTotal total;
  for (const auto& m : months) {
    total.Months += m.Months;
    total.Days += m.Days;
    total.Hours += m.Hours;
    total.Mins += m.Mins;
  }
  return total;
}

// Rows by project and user, each with 13 months of work time and budget.
}  // namespace

std::string MakeSampleReportAnswer() {
  entity::WorkReportResponse response;
  auto& report = response.WorkReport;
  report.StartDate = "2024-04-01";
  report.EndDate = "2025-04-30";
  report.AggregatedAt = "2025-05-01T03:00:00+09:00";
  report.DimensionKey1 = "project";
  report.DimensionKey2 = "user";
  // The grand total uses scale 370 (kRows), so its figures are much larger than any row's.
  report.Total.WorkTime = Series(0, kRows);
  report.Total.Total = Sum(*report.Total.WorkTime);
  report.Total.WorkBudget = Series(1, kRows);
  report.Total.TotalBudget = Sum(*report.Total.WorkBudget);
  report.Data.emplace();
  for (int i = 0; i < kRows; ++i) {
    entity::WorkReportData row;
    // i / 10 gives ten consecutive rows per project, IDs 1000 to 1036. The user IDs cycle from 50
    // to 59.
    row.Dimension1 = {.ID = 1000 + i / 10,
                      .Name = "基幹システム刷新 <第" + std::to_string(i / 10) + "期>",
                      .Key = "project",
                      .Code = "PRJ-" + std::to_string(1000 + i / 10)};
    row.Dimension2 = entity::Dimension{.ID = 50 + i % 10,
                                       .Name = "メンバー " + std::to_string(i % 10),
                                       .Key = "user",
                                       .Code = "E" + std::to_string(50 + i % 10)};
    row.WorkTime = Series(i, 1.0);
    row.Total = Sum(*row.WorkTime);
    // The budget series is taken from row i + 3 at scale 1.1, so it differs from the work time.
    row.WorkBudget = Series(i + 3, 1.1);
    row.TotalBudget = Sum(*row.WorkBudget);
    report.Data->push_back(std::move(row));
  }
  // The answer is serialized without sorted keys.
  return json::Serialize(json::Encode(response));
}

}  // namespace kmcp::bench
