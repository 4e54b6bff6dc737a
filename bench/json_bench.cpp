// The per-call JSON work on a large record (about 1 MB written): encoding the
// output record, validating it against its derived schema, writing it with
// sorted keys, and decoding a service answer of the same shape.
#include <benchmark/benchmark.h>

#include <string>

#include <boost/json/monotonic_resource.hpp>
#include <vector>

#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"

namespace {

// One month of a row; the three members are written under the keys date, hours and mins by the
// fields specialization below.
struct Month {
  std::string Date;
  double Hours = 0;
  std::int64_t Mins = 0;
};
// Note is the one optional member. Its field carries omit_empty, and MakeTable leaves it empty on
// two rows in three.
struct Row {
  std::int64_t ID = 0;
  std::string Name;
  std::string Code;
  bool Active = false;
  std::optional<std::string> Note;
  std::vector<Month> Months;
};
struct Table {
  std::vector<Row> Rows;
};

}  // namespace

// Each field pairs a JSON key with a member pointer, in this order, for the encoding, decoding and
// derived-schema calls below.
template <>
inline constexpr auto kmcp::json::fields<Month> = std::tuple{
    field("date", &Month::Date), field("hours", &Month::Hours), field("mins", &Month::Mins)};
template <>
inline constexpr auto kmcp::json::fields<Row> = std::tuple{
    field("id", &Row::ID),         field("name", &Row::Name),
    field("code", &Row::Code),     field("active", &Row::Active),
    field("note", &Row::Note, omit_empty), field("months", &Row::Months)};
template <>
inline constexpr auto kmcp::json::fields<Table> = std::tuple{field("rows", &Table::Rows)};

namespace {

using namespace kmcp;

// The table is 1,500 rows of 13 months each. Even rows are active, and every third row has a note
// containing angle brackets. Names are non-ASCII. For example, m = 1 gives {"2026-1", 7.6, 450}.
Table MakeTable() {
  Table table;
  for (int i = 0; i < 1500; ++i) {
    Row row{i, "プロジェクト " + std::to_string(i), "P-" + std::to_string(i), i % 2 == 0,
            i % 3 == 0 ? std::optional<std::string>("note <" + std::to_string(i) + ">") : std::nullopt,
            {}};
    for (int m = 1; m <= 13; ++m) {
      row.Months.push_back({"2026-" + std::to_string(m), 7.5 * m + 0.1, 450 * m});
    }
    table.Rows.push_back(std::move(row));
  }
  return table;
}

// The table is built once, on the first call, and shared by every benchmark.
const Table& SampleTable() {
  static const Table table = MakeTable();
  return table;
}

// The sorted-key text is built once. Its size is the byte count that every benchmark reports, and
// BM_Decode reads it as its input.
const std::string& SampleText() {
  static const std::string text = json::Serialize(json::Encode(SampleTable()), {.sortKeys = true});
  return text;
}

void BM_Encode(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh arena each iteration releases the encoded value's memory at the end of that
    // iteration instead of letting it accumulate.
    boost::json::monotonic_resource arena;
    benchmark::DoNotOptimize(json::Encode(SampleTable(), &arena));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SampleText().size()));
}
BENCHMARK(BM_Encode);

void BM_Validate(benchmark::State& state) {
  // The schema and the encoded value are built before the loop, so only Validate is timed.
  const auto schema = schema::Derive<Table>();
  const auto value = json::Encode(SampleTable());
  for (auto _ : state) benchmark::DoNotOptimize(schema::Validate(*schema, value));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SampleText().size()));
}
BENCHMARK(BM_Validate);

void BM_WriteSorted(benchmark::State& state) {
  const auto value = json::Encode(SampleTable());
  for (auto _ : state) benchmark::DoNotOptimize(json::Serialize(value, {.sortKeys = true}));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SampleText().size()));
}
BENCHMARK(BM_WriteSorted);

void BM_Decode(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::DecodeJson<Table>(SampleText()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SampleText().size()));
}
BENCHMARK(BM_Decode);

void BM_EncodeValidateWrite(benchmark::State& state) {
  const auto schema = schema::Derive<Table>();
  for (auto _ : state) {
    boost::json::monotonic_resource arena;
    auto value = json::Encode(SampleTable(), &arena);
    // A truthy result from Validate is a failure, so a record that does not fit stops the
    // benchmark with an error.
    if (schema::Validate(*schema, value)) state.SkipWithError("invalid");
    benchmark::DoNotOptimize(json::Serialize(value, {.sortKeys = true}));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(SampleText().size()));
}
BENCHMARK(BM_EncodeValidateWrite);

}  // namespace
