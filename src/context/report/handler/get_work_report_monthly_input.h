// The input record of get_work_report_monthly: the fields of a report query
// under its query keys, each with the text the assistant reads. Only
// `dimension_1` is required; a null optional counts as left out, and the
// lists admit no null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json/record.h"
#include "mcp/server/tool_entry.h"

namespace kmcp::report::handler {

// The name the assistant calls the tool by; the title and every description in this file are
// Japanese text.
inline constexpr std::string_view kGetWorkReportMonthlyName = "get_work_report_monthly";
inline constexpr std::string_view kGetWorkReportMonthlyTitle = "月次工数レポートの取得";
// The report only reads, from the service outside the server.
inline constexpr mcp::ToolAnnotations kGetWorkReportMonthlyAnnotations{.readOnlyHint = true,
                                                                       .openWorldHint = true};
// Names dimension_1 as the one required input and only outlines the rest; the per-field texts
// carry the limits and defaults.
inline constexpr std::string_view kGetWorkReportMonthlyDescription =
    "コルヴァンタの月次工数レポートを、指定した集計軸ごとに取得する。dimension_1 は必須（project / user / process_1 など）。期間指定、各種 ID フィルタ、ページング、ソートに対応。";

// Mirrors GetMonthlyParams member for member, with the same names, order and types.
struct GetWorkReportMonthlyInput {
  // The only member without omit_empty and the only one whose text opens with "required,".
  std::string Dimension1;
  // The texts ask for dimensions 2 to 4 in order and without repeats; this record itself enforces
  // neither rule.
  std::optional<std::string> Dimension2;
  std::optional<std::string> Dimension3;
  std::optional<std::string> Dimension4;
  // Dates stay as text; the texts give the service's defaults as three months back and today, with
  // at most 13 months between them.
  std::optional<std::string> Since;
  std::optional<std::string> Until;
  // Closing day from 1 to 28, default 1; with 25, a month runs from the 25th to the 24th, so 10
  // March falls in the month beginning 25 February.
  std::optional<std::int64_t> BaseDay;
  // Lists are plain vectors, so a missing key and [] both leave them empty; the texts forbid
  // project_ids and process_ids together with with=budget.
  std::vector<std::int64_t> ProjectIDs;
  std::vector<std::int64_t> ProjectBusinessIDs;
  std::vector<std::int64_t> ProjectCustomerIDs;
  std::vector<std::int64_t> ProjectDepartmentIDs;
  std::vector<std::int64_t> ProjectOwnerIDs;
  std::vector<std::int64_t> UserIDs;
  std::vector<std::int64_t> UserContractIDs;
  std::vector<std::int64_t> UserCustomerIDs;
  std::vector<std::int64_t> UserDepartmentIDs;
  std::vector<std::int64_t> UserTitleIDs;
  std::vector<std::int64_t> ProcessIDs;
  std::optional<std::string> WorkUnit;
  // Optional so that an explicit false stays distinct from leaving the key out.
  std::optional<bool> RealTime;
  // The texts give page 1 and 20 per page as defaults, with at most 100 per page; nothing here
  // limits a larger value.
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  // order_by accepts only work_time_total; sort takes asc or desc and defaults to asc.
  std::optional<std::string> OrderBy;
  std::optional<std::string> Sort;
  // Only budget is accepted; it bars process_2 and process_3 as axes, user axes together with
  // process_1, and process_ids.
  std::optional<std::string> With;
};

}  // namespace kmcp::report::handler

namespace kmcp::json {

// Binds each member to its query key and the text the assistant reads, in the struct's order.
template <>
inline constexpr auto fields<report::handler::GetWorkReportMonthlyInput> = [] {
  using Input = report::handler::GetWorkReportMonthlyInput;
  return std::tuple{
      field("dimension_1", &Input::Dimension1,
            "required,主集計軸（必須）。許容値: project / project_business / project_customer / project_department / project_owner / user / user_contract / user_customer / user_department / user_title / process_1 / process_2 / process_3 / project_business_level_{1-10} / project_department_level_{1-10} / user_department_level_{1-10}。dimension_1〜4 で同じ軸を重複指定することはできない。"),
      field("dimension_2", &Input::Dimension2,
            "第 2 集計軸。許容値は dimension_1 と同じ。dimension_3 を指定する場合は必須。dimension_1〜4 で同じ軸を重複指定することはできない。", omit_empty),
      field("dimension_3", &Input::Dimension3,
            "第 3 集計軸。許容値は dimension_1 と同じ。dimension_2 が必要。dimension_4 を指定する場合は必須。dimension_1〜4 で同じ軸を重複指定することはできない。", omit_empty),
      field("dimension_4", &Input::Dimension4,
            "第 4 集計軸。許容値は dimension_1 と同じ。dimension_3 が必要。dimension_1〜4 で同じ軸を重複指定することはできない。", omit_empty),
      field("since", &Input::Since,
            "集計開始日（YYYY-MM-DD 形式）。デフォルト: 現在日から 3 ヶ月前。until との期間は最大 13 ヶ月。", omit_empty),
      field("until", &Input::Until,
            "集計終了日（YYYY-MM-DD 形式）。デフォルト: 現在日。since との期間は最大 13 ヶ月。", omit_empty),
      field("base_day", &Input::BaseDay,
            "月次の締め日（1〜28）。デフォルト: 1。月の区切り方を決定する（例: base_day が 25 の場合、25 日〜翌 24 日を 1 ヶ月とする）。", omit_empty),
      field("project_ids", &Input::ProjectIDs,
            "プロジェクト ID で絞り込み。with に budget を指定した の場合は使用不可。", omit_empty),
      field("project_business_ids", &Input::ProjectBusinessIDs,
            "プロジェクトカテゴリマスタ ID で絞り込み。", omit_empty),
      field("project_customer_ids", &Input::ProjectCustomerIDs,
            "プロジェクト取引先マスタ ID で絞り込み。", omit_empty),
      field("project_department_ids", &Input::ProjectDepartmentIDs,
            "プロジェクト部署マスタ ID で絞り込み。", omit_empty),
      field("project_owner_ids", &Input::ProjectOwnerIDs,
            "プロジェクト責任者の user_id で絞り込み。", omit_empty),
      field("user_ids", &Input::UserIDs,
            "メンバーの user_id で絞り込み。", omit_empty),
      field("user_contract_ids", &Input::UserContractIDs,
            "雇用形態マスタ ID で絞り込み。", omit_empty),
      field("user_customer_ids", &Input::UserCustomerIDs,
            "メンバー所属の取引先マスタ ID で絞り込み。", omit_empty),
      field("user_department_ids", &Input::UserDepartmentIDs,
            "メンバー所属の部署マスタ ID で絞り込み。", omit_empty),
      field("user_title_ids", &Input::UserTitleIDs,
            "役職マスタ ID で絞り込み。", omit_empty),
      field("process_ids", &Input::ProcessIDs,
            "工程 ID で絞り込み。with に budget を指定した の場合は使用不可。", omit_empty),
      field("work_unit", &Input::WorkUnit,
            "エクスポート時の工数単位。", omit_empty),
      field("real_time", &Input::RealTime,
            "true の場合、キャッシュを使わずリアルタイムで集計する。デフォルト: false。", omit_empty),
      field("page", &Input::Page,
            "ページ番号。デフォルト: 1。", omit_empty),
      field("per_page", &Input::PerPage,
            "1 ページあたりの件数。デフォルト: 20、最大: 100。", omit_empty),
      field("order_by", &Input::OrderBy,
            "ソートキー。許容値: work_time_total のみ。", omit_empty),
      field("sort", &Input::Sort,
            "ソート方向。asc / desc のいずれか。デフォルト: asc。", omit_empty),
      field("with", &Input::With,
            "追加データの取得指定。許容値: budget（工数予算データを含める）。budget 指定時の制約: process_2 / process_3 を集計軸に指定不可、user 系集計軸と process_1 の併用不可、process_ids フィルタ使用不可。", omit_empty),
  };
}();

}  // namespace kmcp::json
