// The monthly work report as the service answers it.
//
// Decoded from the body of GET /reports/work_actual/monthly:
//
//   Expected<WorkReportResponse> r = json::DecodeJson<WorkReportResponse>(body);
//
// A key the service leaves out or sends as null leaves a text empty and a
// number at zero; an optional field stays absent, and so does a list, which
// the tool tells apart from an empty one (an empty `workbudget` is dropped,
// a missing `worktime` is not the same as `[]` to the service).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::report::entity {

// The value of one dimension in a row.
struct Dimension {
  std::int64_t ID = 0;
  std::string Name;
  std::string Key;
  std::string Code;
};

// One month of a series: months, days and hours are fractional figures of
// the service, minutes a whole number.
struct WorkActual {
  std::string Date;
  double Months = 0;
  double Days = 0;
  double Hours = 0;
  std::int64_t Mins = 0;
};

// A sum over the whole period, in the same four units.
struct WorkActualTotal {
  double Months = 0;
  double Days = 0;
  double Hours = 0;
  std::int64_t Mins = 0;
};

// Figures over all rows; the budget figures come only when `with` asks for
// them.
struct WorkReportTotal {
  std::optional<std::vector<WorkActual>> WorkTime;
  WorkActualTotal Total;
  std::optional<std::vector<WorkActual>> WorkBudget;
  std::optional<WorkActualTotal> TotalBudget;
};

// One row: a combination of dimension values and its figures.
struct WorkReportData {
  Dimension Dimension1;
  std::optional<Dimension> Dimension2;
  std::optional<Dimension> Dimension3;
  std::optional<Dimension> Dimension4;
  std::optional<std::vector<WorkActual>> WorkTime;
  WorkActualTotal Total;
  std::optional<std::vector<WorkActual>> WorkBudget;
  std::optional<WorkActualTotal> TotalBudget;
};

struct WorkReport {
  std::string StartDate;
  std::string EndDate;
  std::string AggregatedAt;
  std::string DimensionKey1;
  std::optional<std::string> DimensionKey2;
  std::optional<std::string> DimensionKey3;
  std::optional<std::string> DimensionKey4;
  WorkReportTotal Total;
  std::optional<std::vector<WorkReportData>> Data;
};

// The answer's envelope; only `work_report` is read.
struct WorkReportResponse {
  entity::WorkReport WorkReport;
};

}  // namespace kmcp::report::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<report::entity::Dimension> = [] {
  using E = report::entity::Dimension;
  return std::tuple{
      field("id", &E::ID),
      field("name", &E::Name),
      field("key", &E::Key),
      field("code", &E::Code),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkActual> = [] {
  using E = report::entity::WorkActual;
  return std::tuple{
      field("date", &E::Date),
      field("months", &E::Months),
      field("days", &E::Days),
      field("hours", &E::Hours),
      field("mins", &E::Mins),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkActualTotal> = [] {
  using E = report::entity::WorkActualTotal;
  return std::tuple{
      field("months", &E::Months),
      field("days", &E::Days),
      field("hours", &E::Hours),
      field("mins", &E::Mins),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkReportTotal> = [] {
  using E = report::entity::WorkReportTotal;
  return std::tuple{
      field("worktime", &E::WorkTime),
      field("total", &E::Total),
      field("workbudget", &E::WorkBudget, omit_empty),
      field("total_budget", &E::TotalBudget, omit_empty),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkReportData> = [] {
  using E = report::entity::WorkReportData;
  return std::tuple{
      field("dimension_1", &E::Dimension1),
      field("dimension_2", &E::Dimension2, omit_empty),
      field("dimension_3", &E::Dimension3, omit_empty),
      field("dimension_4", &E::Dimension4, omit_empty),
      field("worktime", &E::WorkTime),
      field("total", &E::Total),
      field("workbudget", &E::WorkBudget, omit_empty),
      field("total_budget", &E::TotalBudget, omit_empty),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkReport> = [] {
  using E = report::entity::WorkReport;
  return std::tuple{
      field("start_date", &E::StartDate),
      field("end_date", &E::EndDate),
      field("aggregated_at", &E::AggregatedAt),
      field("dimension_key_1", &E::DimensionKey1),
      field("dimension_key_2", &E::DimensionKey2, omit_empty),
      field("dimension_key_3", &E::DimensionKey3, omit_empty),
      field("dimension_key_4", &E::DimensionKey4, omit_empty),
      field("total", &E::Total),
      field("data", &E::Data),
  };
}();

template <>
inline constexpr auto fields<report::entity::WorkReportResponse> = [] {
  using E = report::entity::WorkReportResponse;
  return std::tuple{
      field("work_report", &E::WorkReport),
  };
}();

}  // namespace kmcp::json
