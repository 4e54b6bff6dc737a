// One get_work_report_monthly answer of about 1 MB, from the service's bytes
// to the text the assistant receives, as the server does it per call: decode
// the answer, convert the report, encode the output record, validate it
// against the derived output schema and write it with sorted keys. The
// stages are also measured one by one. Bytes processed are the service's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "context/report/domain/entity/work_report.h"
#include "context/report/handler/report_handler.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"

namespace {

using namespace kmcp;
namespace entity = report::domain::entity;
using report::handler::GetWorkReportMonthlyOutput;

constexpr int kRows = 370;
constexpr int kMonths = 13;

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
std::string MakeAnswer() {
  entity::WorkReportResponse response;
  auto& report = response.WorkReport;
  report.StartDate = "2024-04-01";
  report.EndDate = "2025-04-30";
  report.AggregatedAt = "2025-05-01T03:00:00+09:00";
  report.DimensionKey1 = "project";
  report.DimensionKey2 = "user";
  report.Total.WorkTime = Series(0, kRows);
  report.Total.Total = Sum(*report.Total.WorkTime);
  report.Total.WorkBudget = Series(1, kRows);
  report.Total.TotalBudget = Sum(*report.Total.WorkBudget);
  report.Data.emplace();
  for (int i = 0; i < kRows; ++i) {
    entity::WorkReportData row;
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
    row.WorkBudget = Series(i + 3, 1.1);
    row.TotalBudget = Sum(*row.WorkBudget);
    report.Data->push_back(std::move(row));
  }
  return json::Serialize(json::Encode(response));
}

const std::string& Answer() {
  static const std::string text = MakeAnswer();
  return text;
}

const schema::Schema& OutputSchema() {
  static const schema::Schema derived = *schema::Derive<GetWorkReportMonthlyOutput>();
  return derived;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Answer().size()));
  state.counters["answer_bytes"] = static_cast<double>(Answer().size());
}

void BM_ReportToolAnswer(benchmark::State& state) {
  const auto& schema = OutputSchema();
  for (auto _ : state) {
    auto response = json::DecodeJson<entity::WorkReportResponse>(Answer());
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      break;
    }
    auto value = json::Encode(report::handler::convertWorkReportToOutput(response->WorkReport));
    if (auto failure = schema::Validate(schema, value)) {
      state.SkipWithError(failure->c_str());
      break;
    }
    benchmark::DoNotOptimize(json::Serialize(value, {.sortKeys = true}));
  }
  SetBytes(state);
}
BENCHMARK(BM_ReportToolAnswer)->Unit(benchmark::kMillisecond);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::DecodeJson<entity::WorkReportResponse>(Answer()));
  }
  SetBytes(state);
}
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);

void BM_ConvertEncode(benchmark::State& state) {
  const auto report = json::DecodeJson<entity::WorkReportResponse>(Answer())->WorkReport;
  for (auto _ : state) {
    benchmark::DoNotOptimize(json::Encode(report::handler::convertWorkReportToOutput(report)));
  }
  SetBytes(state);
}
BENCHMARK(BM_ConvertEncode)->Unit(benchmark::kMillisecond);

void BM_Validate(benchmark::State& state) {
  const auto report = json::DecodeJson<entity::WorkReportResponse>(Answer())->WorkReport;
  const auto value = json::Encode(report::handler::convertWorkReportToOutput(report));
  for (auto _ : state) benchmark::DoNotOptimize(schema::Validate(OutputSchema(), value));
  SetBytes(state);
}
BENCHMARK(BM_Validate)->Unit(benchmark::kMillisecond);

void BM_WriteSorted(benchmark::State& state) {
  const auto report = json::DecodeJson<entity::WorkReportResponse>(Answer())->WorkReport;
  const auto value = json::Encode(report::handler::convertWorkReportToOutput(report));
  for (auto _ : state) benchmark::DoNotOptimize(json::Serialize(value, {.sortKeys = true}));
  SetBytes(state);
}
BENCHMARK(BM_WriteSorted)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
