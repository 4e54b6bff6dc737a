/*
 * Fetches the monthly work report from the service. Params are first turned into a multi-valued
 * query: scalars under one key each, lists as repeated values. One GET goes to the report path,
 * and the body is decoded into WorkReportResponse, whose inner WorkReport is returned. A failed
 * request and a failed decode are wrapped with different prefixes, so a caller can tell them
 * apart.
 */
#include "context/report/infrastructure/work_report_repository.h"

#include <string>
#include <utility>

#include "mcp/json/decode.h"
#include "shared/infra/korvanta/api.h"

namespace kmcp::report::infrastructure {
namespace {

using repository::GetMonthlyParams;

// Setting a key gives it exactly one value.
void set(korvanta::Query& query, std::string_view key, std::string value) {
  // Assignment replaces any earlier values of the key, so calling set twice keeps only the last
  // value, unlike addIntSlice, which appends.
  query[std::string(key)] = {std::move(value)};
}

void setOptionalString(korvanta::Query& query, std::string_view key,
                       const std::optional<std::string>& value) {
  if (value) set(query, key, *value);
}

void setOptionalInt(korvanta::Query& query, std::string_view key,
                    const std::optional<std::int64_t>& value) {
  if (value) set(query, key, std::to_string(*value));
}

void setOptionalBool(korvanta::Query& query, std::string_view key,
                     const std::optional<bool>& value) {
  // A present false is sent as "false"; only an absent value leaves the key out.
  if (value) set(query, key, *value ? "true" : "false");
}

}  // namespace

void addIntSlice(korvanta::Query& query, std::string_view key,
                 const std::vector<std::int64_t>& values) {
  // Returning before operator[] matters: that operator would create the key with an empty value
  // list.
  if (values.empty()) return;
  // Existing values are kept and new ones appended, e.g. {"9"} plus {1, 2} gives {"9", "1", "2"}.
  auto& sent = query[std::string(key)];
  for (std::int64_t value : values) sent.push_back(std::to_string(value));
}

korvanta::Query buildMonthlyParams(const GetMonthlyParams& params) {
  korvanta::Query query;
  // Sent whatever its text: the use case has already refused an empty one.
  set(query, "dimension_1", params.Dimension1);
  setOptionalString(query, "dimension_2", params.Dimension2);
  setOptionalString(query, "dimension_3", params.Dimension3);
  setOptionalString(query, "dimension_4", params.Dimension4);
  setOptionalString(query, "since", params.Since);
  setOptionalString(query, "until", params.Until);
  // Integers go out in decimal with no range check, e.g. 31 becomes "31".
  setOptionalInt(query, "base_day", params.BaseDay);
  addIntSlice(query, "project_ids", params.ProjectIDs);
  addIntSlice(query, "project_business_ids", params.ProjectBusinessIDs);
  addIntSlice(query, "project_customer_ids", params.ProjectCustomerIDs);
  addIntSlice(query, "project_department_ids", params.ProjectDepartmentIDs);
  addIntSlice(query, "project_owner_ids", params.ProjectOwnerIDs);
  addIntSlice(query, "user_ids", params.UserIDs);
  addIntSlice(query, "user_contract_ids", params.UserContractIDs);
  addIntSlice(query, "user_customer_ids", params.UserCustomerIDs);
  addIntSlice(query, "user_department_ids", params.UserDepartmentIDs);
  addIntSlice(query, "user_title_ids", params.UserTitleIDs);
  addIntSlice(query, "process_ids", params.ProcessIDs);
  setOptionalString(query, "work_unit", params.WorkUnit);
  // The service reads `real_time` as a boolean flag that skips its cache.
  setOptionalBool(query, "real_time", params.RealTime);
  setOptionalInt(query, "page", params.Page);
  setOptionalInt(query, "per_page", params.PerPage);
  setOptionalString(query, "order_by", params.OrderBy);
  setOptionalString(query, "sort", params.Sort);
  setOptionalString(query, "with", params.With);
  return query;
}

Task<entity::WorkReport> WorkReportRepository::GetMonthly(const Context& ctx,
                                                          const GetMonthlyParams& params) const {
  const std::string path = korvanta::api::kGetWorkReportMonthly.Path();
  const korvanta::Query query = buildMonthlyParams(params);
  auto body = co_await client_->Get(ctx, path, query);
  // The decoder is not reached when the request fails.
  if (!body) co_return Unexpected(Wrap(body.error(), "failed to get monthly work report"));
  co_return decodeMonthlyReport(*body);
}

Expected<entity::WorkReport> decodeMonthlyReport(std::string_view body) {
  auto response = json::DecodeJson<entity::WorkReportResponse>(body);
  if (!response) {
    return Unexpected(Wrap(response.error(), "failed to unmarshal monthly work report response"));
  }
  // The wrapper is discarded; only its report member is moved out.
  return std::move(response->WorkReport);
}

std::shared_ptr<repository::WorkReportRepository> NewWorkReportRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<WorkReportRepository>(std::move(client));
}

}  // namespace kmcp::report::infrastructure
