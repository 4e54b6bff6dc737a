// What the whole-process benchmarks share: medians, memory figures read
// from /proc, the samples the fake service answers with, and the table they
// print (each figure beside its floor).
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kmcp::bench {

inline constexpr std::string_view kUsersBody =
    R"({"users":[{"id":1,"code":"E001","family_name":"山田","first_name":"太郎","email":"yamada@example.com",)"
    R"("department_id":3,"start_date":"2020-04-01"},{"id":2,"code":"E002","family_name":"佐藤","first_name":"花子",)"
    R"("email":"sato@example.com","department_id":4,"start_date":"2021-10-01"}]})";
inline constexpr std::string_view kReportPath = "/reports/work_actual/monthly";

inline double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// A field of /proc/<pid>/status in MB ("VmRSS", "VmHWM").
inline double StatusMegabytes(pid_t pid, std::string_view field) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::strtod(line.c_str() + field.size() + 1, nullptr) / 1024.0;
    }
  }
  throw std::runtime_error(fmt::format("no {} in /proc/{}/status", field, pid));
}

inline void Require(bool ok, std::string_view what) {
  if (!ok) throw std::runtime_error(std::string(what));
}

struct Row {
  std::string measure;
  std::string value;
  std::string floor;
  std::string ratio;
  std::string goal;
};

inline void PrintTable(std::string_view title, const std::vector<Row>& rows) {
  fmt::print("{}\n\n", title);
  fmt::print("| {:<38} | {:<14} | {:<42} | {:<7} | {:<11} |\n", "measure", "korvanta-mcp", "floor", "ratio", "goal");
  fmt::print("|{:-<40}|{:-<16}|{:-<44}|{:-<9}|{:-<13}|\n", "", "", "", "", "");
  for (const Row& r : rows) {
    fmt::print("| {:<38} | {:<14} | {:<42} | {:<7} | {:<11} |\n", r.measure, r.value, r.floor, r.ratio, r.goal);
  }
}

// Runs `body` and reports an exception as the program's failure.
template <class Body>
int RunReporting(std::string_view program, Body body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(program.size()), program.data(), e.what());
    return 1;
  }
  return 0;
}

}  // namespace kmcp::bench
