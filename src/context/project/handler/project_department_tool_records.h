// The input and output records of the department assignment tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::handler {

// project_id is a plain value tagged "required," in its description. The other three are optional,
// so an absent page or per_page stays nullopt into ListParams and the service's defaults (1 and 20
// per the texts) apply.
struct ListProjectDepartmentsInput {
  std::int64_t ProjectID = 0;
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

// Both IDs are plain values, so a missing key would leave 0 rather than nullopt.
struct GetProjectDepartmentInput {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
};

// The four settings are optional so an assign can touch some and leave the rest. For example,
// {"project_id":5,"department_id":9,"settings_access":0} sets SettingsAccess to a present 0 and
// leaves the other three nullopt, so only settings_access is sent.
struct AssignProjectDepartmentInput {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
  std::optional<bool> TimesheetInput;
  // Per the field text, 0 means none, 1 read and 2 edit; the same holds for ProfitAccess and
  // WorkAccess. Nothing here checks the range.
  std::optional<std::int64_t> SettingsAccess;
  std::optional<std::int64_t> ProfitAccess;
  std::optional<std::int64_t> WorkAccess;
};

struct UnassignProjectDepartmentInput {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
};

// Every key always written, zero and false included.
struct ProjectDepartmentOutput {
  std::int64_t ProjectID = 0;
  std::int64_t DepartmentID = 0;
  // An entity copied in overrides these defaults; they matter only for a record built empty.
  bool TimesheetInput = false;
  std::int64_t SettingsAccess = 0;
  std::int64_t ProfitAccess = 0;
  std::int64_t WorkAccess = 0;
};

// A single member, so AssignmentHandler can build it as ListOutput{std::move(items)}. No records
// gives an empty vector under project_departments.
struct ListProjectDepartmentsOutput {
  std::vector<ProjectDepartmentOutput> ProjectDepartments;
};

// Get and assign use the same single-member shape and key, so both answer
// {"project_department":{...}}.
struct GetProjectDepartmentOutput {
  ProjectDepartmentOutput ProjectDepartment;
};

struct AssignProjectDepartmentOutput {
  ProjectDepartmentOutput ProjectDepartment;
};

// Defaults to false, but Unassign only ever builds it with true.
struct UnassignProjectDepartmentOutput {
  bool Success = false;
};

}  // namespace kmcp::project::handler

namespace kmcp::json {

// Each field pairs a JSON key with a member, optionally adding a description text and omit_empty.
// The key strings, not the member names, are what callers send and receive.
template <>
inline constexpr auto fields<project::handler::ListProjectDepartmentsInput> = std::tuple{
    field("project_id", &project::handler::ListProjectDepartmentsInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("page", &project::handler::ListProjectDepartmentsInput::Page,
          "ページ番号。デフォルト: 1。", omit_empty),
    field("per_page", &project::handler::ListProjectDepartmentsInput::PerPage,
          "1 ページあたりの件数。デフォルト: 20、最大: 500。", omit_empty),
    field(
        "search", &project::handler::ListProjectDepartmentsInput::Search,
        "あいまい検索キーワード（部署名に部分一致）。ユーザーが指定した部署名はここに渡して呼び出す。",
        omit_empty),
};

template <>
inline constexpr auto fields<project::handler::GetProjectDepartmentInput> = std::tuple{
    field("project_id", &project::handler::GetProjectDepartmentInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("department_id", &project::handler::GetProjectDepartmentInput::DepartmentID,
          "required,対象の部署 ID。"),
};

// Every optional setting here is tagged omit_empty, matching the partial-update rule that an
// absent setting is left unchanged.
template <>
inline constexpr auto fields<project::handler::AssignProjectDepartmentInput> = std::tuple{
    field("project_id", &project::handler::AssignProjectDepartmentInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("department_id", &project::handler::AssignProjectDepartmentInput::DepartmentID,
          "required,対象の部署 ID。名前から解決するには list_departments を使う。"),
    field(
        "timesheet_input", &project::handler::AssignProjectDepartmentInput::TimesheetInput,
        "true の場合、当該部署所属メンバーはこのプロジェクトのタイムシート入力が可能になる。未指定の場合は変更しない。",
        omit_empty),
    field("settings_access", &project::handler::AssignProjectDepartmentInput::SettingsAccess,
          "プロジェクト設定アクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
    field("profit_access", &project::handler::AssignProjectDepartmentInput::ProfitAccess,
          "損益データアクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
    field("work_access", &project::handler::AssignProjectDepartmentInput::WorkAccess,
          "工数データアクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
};

template <>
inline constexpr auto fields<project::handler::UnassignProjectDepartmentInput> = std::tuple{
    field("project_id", &project::handler::UnassignProjectDepartmentInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("department_id", &project::handler::UnassignProjectDepartmentInput::DepartmentID,
          "required,対象の部署 ID。"),
};

// No member here is tagged omit_empty, which is how every key gets written even at zero or false.
template <>
inline constexpr auto fields<project::handler::ProjectDepartmentOutput> = std::tuple{
    field("project_id", &project::handler::ProjectDepartmentOutput::ProjectID),
    field("department_id", &project::handler::ProjectDepartmentOutput::DepartmentID),
    field("timesheet_input", &project::handler::ProjectDepartmentOutput::TimesheetInput),
    field("settings_access", &project::handler::ProjectDepartmentOutput::SettingsAccess),
    field("profit_access", &project::handler::ProjectDepartmentOutput::ProfitAccess),
    field("work_access", &project::handler::ProjectDepartmentOutput::WorkAccess),
};

// Every output key is snake_case, like the input keys, so a list entry can be read with the same
// names as an assign's arguments.
template <>
inline constexpr auto fields<project::handler::ListProjectDepartmentsOutput> = std::tuple{
    field("project_departments",
          &project::handler::ListProjectDepartmentsOutput::ProjectDepartments),
};

template <>
inline constexpr auto fields<project::handler::GetProjectDepartmentOutput> = std::tuple{
    field("project_department", &project::handler::GetProjectDepartmentOutput::ProjectDepartment),
};

template <>
inline constexpr auto fields<project::handler::AssignProjectDepartmentOutput> = std::tuple{
    field("project_department",
          &project::handler::AssignProjectDepartmentOutput::ProjectDepartment),
};

// The only key in an unassign answer; a failure surfaces as an error, never as false.
template <>
inline constexpr auto fields<project::handler::UnassignProjectDepartmentOutput> = std::tuple{
    field("success", &project::handler::UnassignProjectDepartmentOutput::Success),
};

}  // namespace kmcp::json
