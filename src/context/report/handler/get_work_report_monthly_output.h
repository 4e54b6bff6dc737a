// The output record of get_work_report_monthly: the report tree as the
// assistant receives it, mirroring the decoded records field for field.
//
// Written keys: the texts, `total` and `data` always (`data` an empty array
// when there are no rows); `worktime` always, an empty array when the answer
// had none, since a null there would fail the output schema and lose the
// whole report; `workbudget` only when not empty; the optional dimension keys,
// dimensions and `total_budget` only when the answer had them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::report::handler {

struct DimensionOutput {
  std::int64_t ID = 0;
  std::string Name;
  std::string Key;
  std::string Code;
};

struct WorkActualOutput {
  std::string Date;
  double Months = 0;
  double Days = 0;
  double Hours = 0;
  std::int64_t Mins = 0;
};

struct WorkActualTotalOutput {
  double Months = 0;
  double Days = 0;
  double Hours = 0;
  std::int64_t Mins = 0;
};

struct WorkReportTotalOutput {
  std::vector<WorkActualOutput> WorkTime;
  WorkActualTotalOutput Total;
  std::vector<WorkActualOutput> WorkBudget;
  std::optional<WorkActualTotalOutput> TotalBudget;
};

struct WorkReportDataOutput {
  DimensionOutput Dimension1;
  std::optional<DimensionOutput> Dimension2;
  std::optional<DimensionOutput> Dimension3;
  std::optional<DimensionOutput> Dimension4;
  std::vector<WorkActualOutput> WorkTime;
  WorkActualTotalOutput Total;
  std::vector<WorkActualOutput> WorkBudget;
  std::optional<WorkActualTotalOutput> TotalBudget;
};

struct GetWorkReportMonthlyOutput {
  std::string StartDate;
  std::string EndDate;
  std::string AggregatedAt;
  std::string DimensionKey1;
  std::optional<std::string> DimensionKey2;
  std::optional<std::string> DimensionKey3;
  std::optional<std::string> DimensionKey4;
  WorkReportTotalOutput Total;
  std::vector<WorkReportDataOutput> Data;
};

}  // namespace kmcp::report::handler

namespace kmcp::json {

template <>
inline constexpr auto fields<report::handler::DimensionOutput> = [] {
  using Out = report::handler::DimensionOutput;
  return std::tuple{
      field("id", &Out::ID),
      field("name", &Out::Name),
      field("key", &Out::Key),
      field("code", &Out::Code),
  };
}();

template <>
inline constexpr auto fields<report::handler::WorkActualOutput> = [] {
  using Out = report::handler::WorkActualOutput;
  return std::tuple{
      field("date", &Out::Date),
      field("months", &Out::Months),
      field("days", &Out::Days),
      field("hours", &Out::Hours),
      field("mins", &Out::Mins),
  };
}();

template <>
inline constexpr auto fields<report::handler::WorkActualTotalOutput> = [] {
  using Out = report::handler::WorkActualTotalOutput;
  return std::tuple{
      field("months", &Out::Months),
      field("days", &Out::Days),
      field("hours", &Out::Hours),
      field("mins", &Out::Mins),
  };
}();

template <>
inline constexpr auto fields<report::handler::WorkReportTotalOutput> = [] {
  using Out = report::handler::WorkReportTotalOutput;
  return std::tuple{
      field("worktime", &Out::WorkTime),
      field("total", &Out::Total),
      field("workbudget", &Out::WorkBudget, omit_empty),
      field("total_budget", &Out::TotalBudget, omit_empty),
  };
}();

template <>
inline constexpr auto fields<report::handler::WorkReportDataOutput> = [] {
  using Out = report::handler::WorkReportDataOutput;
  return std::tuple{
      field("dimension_1", &Out::Dimension1),
      field("dimension_2", &Out::Dimension2, omit_empty),
      field("dimension_3", &Out::Dimension3, omit_empty),
      field("dimension_4", &Out::Dimension4, omit_empty),
      field("worktime", &Out::WorkTime),
      field("total", &Out::Total),
      field("workbudget", &Out::WorkBudget, omit_empty),
      field("total_budget", &Out::TotalBudget, omit_empty),
  };
}();

template <>
inline constexpr auto fields<report::handler::GetWorkReportMonthlyOutput> = [] {
  using Out = report::handler::GetWorkReportMonthlyOutput;
  return std::tuple{
      field("start_date", &Out::StartDate),
      field("end_date", &Out::EndDate),
      field("aggregated_at", &Out::AggregatedAt),
      field("dimension_key_1", &Out::DimensionKey1),
      field("dimension_key_2", &Out::DimensionKey2, omit_empty),
      field("dimension_key_3", &Out::DimensionKey3, omit_empty),
      field("dimension_key_4", &Out::DimensionKey4, omit_empty),
      field("total", &Out::Total),
      field("data", &Out::Data),
  };
}();

}  // namespace kmcp::json
