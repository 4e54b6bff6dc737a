// The input and output records of the project tools. The tools' schemas are
// derived from these declarations: a field without omit_empty is required, an
// optional one admits null, and each description reaches the assistant as is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::handler {

// Every member is optional, so an empty call lists with the service defaults the descriptions
// name: page 1, 20 per page, ascending.
struct ListProjectsInput {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
  std::optional<std::string> OrderBy;
  std::optional<std::string> Sort;
};

// A plain bool rather than optional: left out and false both mean no field masters in the answer.
struct GetProjectInput {
  std::int64_t ProjectID = 0;
  bool WithFieldMasters = false;
};

// One custom-field value to write (an entry of `fields`).
struct FieldUpdate {
  // ID is a custom-field definition ID, found with get_project and with_field_masters; Value is
  // always a string, lines joined by newlines for a multi-line value.
  std::int64_t ID = 0;
  std::string Value;
};

// `fields` is a list that may be left out: absent sends no `fields` member,
// [] sends an empty array (null is refused by the schema).
struct CreateProjectInput {
  // Name and StartDate are the only required members; every other member is optional, and an
  // absent one is left out of the create body.
  std::string Name;
  std::string StartDate;
  std::optional<std::string> Code;
  std::optional<std::string> EndDate;
  std::optional<std::int64_t> Type;
  std::optional<std::string> Notes;
  std::optional<bool> Active;
  std::optional<std::int64_t> CustomerID;
  std::optional<std::int64_t> BusinessID;
  std::optional<std::int64_t> DepartmentID;
  std::optional<std::int64_t> OwnerID;
  std::optional<std::vector<FieldUpdate>> Fields;
};

// No `type`: the kind of a project cannot change after its creation.
struct UpdateProjectInput {
  // Every member but ProjectID is optional, so an update changes only what is present; Name,
  // required on create, is optional here.
  std::int64_t ProjectID = 0;
  std::optional<std::string> Code;
  std::optional<std::string> Name;
  std::optional<std::string> StartDate;
  std::optional<std::string> EndDate;
  std::optional<std::string> Notes;
  std::optional<bool> Active;
  std::optional<std::int64_t> CustomerID;
  std::optional<std::int64_t> BusinessID;
  std::optional<std::int64_t> DepartmentID;
  std::optional<std::int64_t> OwnerID;
  std::optional<std::vector<FieldUpdate>> Fields;
};

// A list row: a subset of ProjectOutput without type, notes, process group, task process flag or
// custom fields.
struct ProjectSummary {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t OwnerID = 0;
  std::string StartDate;
  std::string EndDate;
  bool Active = false;
  std::int64_t CustomerID = 0;
  std::int64_t BusinessID = 0;
  std::int64_t DepartmentID = 0;
};

struct ListProjectsOutput {
  std::vector<ProjectSummary> Projects;
};

// One custom-field value of a project, ID naming the field definition.
struct SubFieldOutput {
  std::int64_t ID = 0;
  std::vector<std::string> Values;  // always a list, [] when the service sent none
};

// The definition of one custom field, as carried in field_masters; Format and ListType are
// optional and dropped from the output when unset.
struct ProjectFieldOutput {
  std::int64_t ID = 0;
  std::string Name;
  std::string FormType;
  std::optional<std::string> Format;
  std::optional<std::string> ListType;
  std::vector<std::string> Items;  // always a list, [] when the service sent none
  bool Required = false;
  std::int64_t Order = 0;
};

// The full project record, shared by the get, create and update outputs.
struct ProjectOutput {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t OwnerID = 0;
  std::string StartDate;
  std::string EndDate;
  std::int64_t Type = 0;
  std::string Notes;
  bool Active = false;
  std::int64_t ProcessGroupID = 0;
  std::int64_t CustomerID = 0;
  std::int64_t BusinessID = 0;
  std::int64_t DepartmentID = 0;
  std::int64_t TaskProcessFlag = 0;
  // Both lists are written only when non-empty (omit_empty in the mapping), so a project without
  // custom fields has neither key.
  std::vector<SubFieldOutput> Fields;
  std::vector<ProjectFieldOutput> FieldMasters;
};

struct GetProjectOutput {
  ProjectOutput Project;
};

struct CreateProjectOutput {
  ProjectOutput Project;
};

struct UpdateProjectOutput {
  ProjectOutput Project;
};

}  // namespace kmcp::project::handler

namespace kmcp::json {

// All five entries carry omit_empty, so none is required; the allowed order_by values are left to
// the service.
template <>
inline constexpr auto fields<project::handler::ListProjectsInput> = std::tuple{
    field("page", &project::handler::ListProjectsInput::Page, "ページ番号。デフォルト: 1。",
          omit_empty),
    field("per_page", &project::handler::ListProjectsInput::PerPage,
          "1 ページあたりの件数。デフォルト: 20、最大: 500。", omit_empty),
    field(
        "search", &project::handler::ListProjectsInput::Search,
        "あいまい検索キーワード（プロジェクト名やコードに部分一致）。ユーザーが指定したプロジェクト名はここに渡して呼び出す。",
        omit_empty),
    field("order_by", &project::handler::ListProjectsInput::OrderBy,
          "ソートキー。許容値は korvanta API（find_option）の仕様に従う。", omit_empty),
    field("sort", &project::handler::ListProjectsInput::Sort,
          "ソート方向。asc / desc のいずれか。デフォルト: asc。", omit_empty),
};

// with_field_masters is what an update_project caller needs first, to learn the IDs that fields
// entries must use.
template <>
inline constexpr auto fields<project::handler::GetProjectInput> = std::tuple{
    field("project_id", &project::handler::GetProjectInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field(
        "with_field_masters", &project::handler::GetProjectInput::WithFieldMasters,
        "true を指定するとレスポンスにプロジェクト項目（カスタム項目）定義マスタを含める。update_project でカスタム項目を編集する際の項目 ID 解決に必要。",
        omit_empty),
};

// Neither member carries omit_empty, so each element of a fields array must give both id and
// value.
template <>
inline constexpr auto fields<project::handler::FieldUpdate> = std::tuple{
    field("id", &project::handler::FieldUpdate::ID,
          "required,プロジェクト項目（カスタム項目）の定義 ID。"),
    field("value", &project::handler::FieldUpdate::Value,
          "required,項目値（文字列）。複数行の値は改行区切りで表現する。"),
};

// Only name and start_date are required; the limits in the descriptions (name 1 to 255 characters,
// code up to 32, notes up to 255, dates as YYYY-MM-DD, type 0, 1 or 2 with 0 by default, active
// true by default) reach the assistant only as text.
template <>
inline constexpr auto fields<project::handler::CreateProjectInput> = std::tuple{
    field("name", &project::handler::CreateProjectInput::Name,
          "required,プロジェクト名（1〜255 文字）。"),
    field("start_date", &project::handler::CreateProjectInput::StartDate,
          "required,開始日（YYYY-MM-DD 形式）。"),
    field("code", &project::handler::CreateProjectInput::Code,
          "プロジェクトコード（最大 32 文字）。", omit_empty),
    field("end_date", &project::handler::CreateProjectInput::EndDate, "終了日（YYYY-MM-DD 形式）。",
          omit_empty),
    field("type", &project::handler::CreateProjectInput::Type,
          "プロジェクトの種類。0 は工程、1 はガント、2 は両方。デフォルト: 0。", omit_empty),
    field("notes", &project::handler::CreateProjectInput::Notes, "メモ（最大 255 文字）。",
          omit_empty),
    field("active", &project::handler::CreateProjectInput::Active,
          "有効フラグ。作成時のデフォルト: true。", omit_empty),
    field("customer_id", &project::handler::CreateProjectInput::CustomerID,
          "取引先マスタ ID。名前から ID を解決するには list_customers を使う。", omit_empty),
    field("business_id", &project::handler::CreateProjectInput::BusinessID,
          "プロジェクトカテゴリマスタ ID。名前から ID を解決するには list_businesses を使う。",
          omit_empty),
    field("department_id", &project::handler::CreateProjectInput::DepartmentID,
          "部署マスタ ID。名前から ID を解決するには list_departments を使う。", omit_empty),
    field("owner_id", &project::handler::CreateProjectInput::OwnerID,
          "プロジェクト責任者の user_id。名前から ID を解決するには list_users を使う。",
          omit_empty),
    field(
        "fields", &project::handler::CreateProjectInput::Fields,
        "プロジェクト項目（カスタム項目）の初期値。各要素は {id, value}。項目 ID は組織全体で共通のため、既存プロジェクトに対する get_project（with_field_masters に true を指定）で取得すること。",
        omit_empty),
};

// The create keys minus type, with project_id added and name and start_date no longer required.
template <>
inline constexpr auto fields<project::handler::UpdateProjectInput> = std::tuple{
    field("project_id", &project::handler::UpdateProjectInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("code", &project::handler::UpdateProjectInput::Code,
          "プロジェクトコード（最大 32 文字）。未指定フィールドは変更されない。", omit_empty),
    field("name", &project::handler::UpdateProjectInput::Name,
          "プロジェクト名（1〜255 文字）。未指定フィールドは変更されない。", omit_empty),
    field("start_date", &project::handler::UpdateProjectInput::StartDate,
          "開始日（YYYY-MM-DD 形式）。", omit_empty),
    field("end_date", &project::handler::UpdateProjectInput::EndDate, "終了日（YYYY-MM-DD 形式）。",
          omit_empty),
    field("notes", &project::handler::UpdateProjectInput::Notes, "メモ（最大 255 文字）。",
          omit_empty),
    field("active", &project::handler::UpdateProjectInput::Active, "有効フラグ。", omit_empty),
    field("customer_id", &project::handler::UpdateProjectInput::CustomerID,
          "取引先マスタ ID。名前から ID を解決するには list_customers を使う。", omit_empty),
    field("business_id", &project::handler::UpdateProjectInput::BusinessID,
          "プロジェクトカテゴリマスタ ID。名前から ID を解決するには list_businesses を使う。",
          omit_empty),
    field("department_id", &project::handler::UpdateProjectInput::DepartmentID,
          "部署マスタ ID。名前から ID を解決するには list_departments を使う。", omit_empty),
    field("owner_id", &project::handler::UpdateProjectInput::OwnerID,
          "プロジェクト責任者の user_id。名前から ID を解決するには list_users を使う。",
          omit_empty),
    field(
        "fields", &project::handler::UpdateProjectInput::Fields,
        "プロジェクト項目（カスタム項目）の更新。各要素は {id, value}。項目 ID は get_project（with_field_masters に true を指定）で取得する。",
        omit_empty),
};

// No omit_empty here, so every summary key is written even when zero, empty or false.
template <>
inline constexpr auto fields<project::handler::ProjectSummary> = std::tuple{
    field("id", &project::handler::ProjectSummary::ID),
    field("code", &project::handler::ProjectSummary::Code),
    field("name", &project::handler::ProjectSummary::Name),
    field("owner_id", &project::handler::ProjectSummary::OwnerID),
    field("start_date", &project::handler::ProjectSummary::StartDate),
    field("end_date", &project::handler::ProjectSummary::EndDate),
    field("active", &project::handler::ProjectSummary::Active),
    field("customer_id", &project::handler::ProjectSummary::CustomerID),
    field("business_id", &project::handler::ProjectSummary::BusinessID),
    field("department_id", &project::handler::ProjectSummary::DepartmentID),
};

template <>
inline constexpr auto fields<project::handler::ListProjectsOutput> = std::tuple{
    field("projects", &project::handler::ListProjectsOutput::Projects),
};

// values is always written, as [] when empty.
template <>
inline constexpr auto fields<project::handler::SubFieldOutput> = std::tuple{
    field("id", &project::handler::SubFieldOutput::ID),
    field("values", &project::handler::SubFieldOutput::Values),
};

// format and list_type are dropped when unset; items is always written, as [] when it holds
// nothing.
template <>
inline constexpr auto fields<project::handler::ProjectFieldOutput> = std::tuple{
    field("id", &project::handler::ProjectFieldOutput::ID),
    field("name", &project::handler::ProjectFieldOutput::Name),
    field("form_type", &project::handler::ProjectFieldOutput::FormType),
    field("format", &project::handler::ProjectFieldOutput::Format, omit_empty),
    field("list_type", &project::handler::ProjectFieldOutput::ListType, omit_empty),
    field("items", &project::handler::ProjectFieldOutput::Items),
    field("required", &project::handler::ProjectFieldOutput::Required),
    field("order", &project::handler::ProjectFieldOutput::Order),
};

// Keys follow the struct order; fields and field_masters are the only ones that can be left out.
template <>
inline constexpr auto fields<project::handler::ProjectOutput> = std::tuple{
    field("id", &project::handler::ProjectOutput::ID),
    field("code", &project::handler::ProjectOutput::Code),
    field("name", &project::handler::ProjectOutput::Name),
    field("owner_id", &project::handler::ProjectOutput::OwnerID),
    field("start_date", &project::handler::ProjectOutput::StartDate),
    field("end_date", &project::handler::ProjectOutput::EndDate),
    field("type", &project::handler::ProjectOutput::Type),
    field("notes", &project::handler::ProjectOutput::Notes),
    field("active", &project::handler::ProjectOutput::Active),
    field("process_group_id", &project::handler::ProjectOutput::ProcessGroupID),
    field("customer_id", &project::handler::ProjectOutput::CustomerID),
    field("business_id", &project::handler::ProjectOutput::BusinessID),
    field("department_id", &project::handler::ProjectOutput::DepartmentID),
    field("task_process_flag", &project::handler::ProjectOutput::TaskProcessFlag),
    field("fields", &project::handler::ProjectOutput::Fields, omit_empty),
    field("field_masters", &project::handler::ProjectOutput::FieldMasters, omit_empty),
};

// Get, create and update each wrap the record under the key project.
template <>
inline constexpr auto fields<project::handler::GetProjectOutput> = std::tuple{
    field("project", &project::handler::GetProjectOutput::Project),
};

template <>
inline constexpr auto fields<project::handler::CreateProjectOutput> = std::tuple{
    field("project", &project::handler::CreateProjectOutput::Project),
};

template <>
inline constexpr auto fields<project::handler::UpdateProjectOutput> = std::tuple{
    field("project", &project::handler::UpdateProjectOutput::Project),
};

}  // namespace kmcp::json
