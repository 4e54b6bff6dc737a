// The monthly work report fetched from the service: one GET of
// /reports/work_actual/monthly with the query built from GetMonthlyParams.
//
//   auto repo = NewWorkReportRepository(client);
//   Expected<entity::WorkReport> report = co_await repo->GetMonthly(ctx, params);
//
// Failures: "failed to get monthly work report: <client message>" when the
// request fails, "failed to unmarshal monthly work report response: <decoder
// message>" when the answer does not fit the records.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "context/report/domain/repository/work_report_repository.h"
#include "mcp/base/task.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::report::infrastructure {

class WorkReportRepository final : public repository::WorkReportRepository {
 public:
  explicit WorkReportRepository(std::shared_ptr<const korvanta::Client> client)
      : client_(std::move(client)) {}

  Task<entity::WorkReport> GetMonthly(const Context& ctx,
                                      const repository::GetMonthlyParams& params) const override;

 private:
  std::shared_ptr<const korvanta::Client> client_;
};

std::shared_ptr<repository::WorkReportRepository> NewWorkReportRepository(
    std::shared_ptr<const korvanta::Client> client);

// The query of one report request: `dimension_1` always, each present
// optional under its own key (integers in decimal, `real_time` as "true" or
// "false"), each list as its key repeated once per element.
korvanta::Query buildMonthlyParams(const repository::GetMonthlyParams& params);

// Appends the decimal text of each element, in order, to the values of `key`;
// an empty list leaves the query as it was (the key is not created).
void addIntSlice(korvanta::Query& query, std::string_view key,
                 const std::vector<std::int64_t>& values);

// The report held in an answer's body, or the decoder's message wrapped as
// described above.
Expected<entity::WorkReport> decodeMonthlyReport(std::string_view body);

}  // namespace kmcp::report::infrastructure
