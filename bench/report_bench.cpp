// One get_work_report_monthly answer of about 1 MB, from the service's bytes
// to the text the assistant receives, as the server does it per call: decode
// the answer, convert the report, encode the output record, validate it
// against the derived output schema and write it with sorted keys. The
// stages are also measured one by one. Bytes processed are the service's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sample_report.h"
#include "context/report/domain/entity/work_report.h"
#include "context/report/handler/report_handler.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"

namespace {

using namespace kmcp;
namespace entity = report::entity;
using report::handler::GetWorkReportMonthlyOutput;

const std::string& Answer() {
  static const std::string text = bench::MakeSampleReportAnswer();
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
