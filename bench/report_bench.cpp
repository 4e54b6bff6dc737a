// One get_work_report_monthly answer of about 1 MB, from the service's bytes
// to the texts of the answer line, as the server does it per call: decode the
// answer, convert the report, write the output record with sorted keys, and
// write that text again as the JSON string of the text item. The stages are
// also measured one by one, and beside them the checked path (encode,
// validate, write) that records not proven to fit their schema take. Bytes
// processed are the service's.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sample_report.h"
#include "context/report/domain/entity/work_report.h"
#include "context/report/handler/report_handler.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/record_writer.h"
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

const entity::WorkReport& Decoded() {
  static const entity::WorkReport report = json::DecodeJson<entity::WorkReportResponse>(Answer())->WorkReport;
  return report;
}

std::string OutputText() {
  std::string text;
  json::WriteRecord(text, report::handler::convertWorkReportToOutput(Decoded()));
  return text;
}

// What a call does between the service's bytes and the answer line.
void BM_ReportToolAnswer(benchmark::State& state) {
  for (auto _ : state) {
    auto response = json::DecodeJson<entity::WorkReportResponse>(Answer());
    if (!response) {
      state.SkipWithError(response.error().message().c_str());
      break;
    }
    std::string text;
    if (!json::WriteRecord(text, report::handler::convertWorkReportToOutput(response->WorkReport))) {
      state.SkipWithError("the output does not fit its schema");
      break;
    }
    std::string escaped;
    json::WriteWrittenTextAsString(escaped, text);
    benchmark::DoNotOptimize(escaped);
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

void BM_Convert(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(report::handler::convertWorkReportToOutput(Decoded()));
  SetBytes(state);
}
BENCHMARK(BM_Convert)->Unit(benchmark::kMillisecond);

void BM_WriteRecord(benchmark::State& state) {
  const auto output = report::handler::convertWorkReportToOutput(Decoded());
  for (auto _ : state) {
    std::string text;
    benchmark::DoNotOptimize(json::WriteRecord(text, output));
    benchmark::DoNotOptimize(text);
  }
  SetBytes(state);
}
BENCHMARK(BM_WriteRecord)->Unit(benchmark::kMillisecond);

// The text item: the output text once more, as a JSON string.
void BM_EscapeText(benchmark::State& state) {
  const std::string text = OutputText();
  for (auto _ : state) {
    std::string escaped;
    json::WriteWrittenTextAsString(escaped, text);
    benchmark::DoNotOptimize(escaped);
  }
  SetBytes(state);
}
BENCHMARK(BM_EscapeText)->Unit(benchmark::kMillisecond);

// The path taken for a record its type does not prove to fit (encode, check
// against the output schema, write with sorted keys), for comparison.
void BM_CheckedPath(benchmark::State& state) {
  const auto output = report::handler::convertWorkReportToOutput(Decoded());
  for (auto _ : state) {
    const auto value = json::Encode(output);
    if (auto failure = schema::Validate(OutputSchema(), value)) {
      state.SkipWithError(failure->c_str());
      break;
    }
    benchmark::DoNotOptimize(json::Serialize(value, {.sortKeys = true}));
  }
  SetBytes(state);
}
BENCHMARK(BM_CheckedPath)->Unit(benchmark::kMillisecond);

}  // namespace
