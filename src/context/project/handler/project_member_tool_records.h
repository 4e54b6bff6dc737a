// The input and output records of the member assignment tools.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::handler {

// Input of list_project_members: only ProjectID is required; Page, PerPage and Search are optional
// and marked omit_empty in the mapping below.
struct ListProjectMembersInput {
  std::int64_t ProjectID = 0;
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
};

struct GetProjectMemberInput {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
};

// Each of the four settings stays optional so that an absent one is not sent and is left
// unchanged, while a present false or 0 is still sent; the access levels are 0 none, 1 read, 2
// edit as the descriptions state.
struct AssignProjectMemberInput {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  std::optional<bool> TimesheetInput;
  std::optional<std::int64_t> SettingsAccess;
  std::optional<std::int64_t> ProfitAccess;
  std::optional<std::int64_t> WorkAccess;
};

// Kept a distinct type from GetProjectMemberInput although the members match, because ToParams is
// chosen by input type.
struct UnassignProjectMemberInput {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
};

// Every key always written, zero and false included.
struct ProjectMemberOutput {
  std::int64_t ProjectID = 0;
  std::int64_t UserID = 0;
  bool TimesheetInput = false;
  std::int64_t SettingsAccess = 0;
  std::int64_t ProfitAccess = 0;
  std::int64_t WorkAccess = 0;
};

struct ListProjectMembersOutput {
  std::vector<ProjectMemberOutput> ProjectMembers;
};

struct GetProjectMemberOutput {
  ProjectMemberOutput ProjectMember;
};

struct AssignProjectMemberOutput {
  ProjectMemberOutput ProjectMember;
};

struct UnassignProjectMemberOutput {
  // Defaults to false until set.
  bool Success = false;
};

}  // namespace kmcp::project::handler

namespace kmcp::json {

// Each entry ties a JSON key to a member and a description; the entries without omit_empty are the
// ones whose description starts with "required,".
template <>
inline constexpr auto fields<project::handler::ListProjectMembersInput> = std::tuple{
    field("project_id", &project::handler::ListProjectMembersInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("page", &project::handler::ListProjectMembersInput::Page, "ページ番号。デフォルト: 1。",
          omit_empty),
    field("per_page", &project::handler::ListProjectMembersInput::PerPage,
          "1 ページあたりの件数。デフォルト: 20、最大: 500。", omit_empty),
    field(
        "search", &project::handler::ListProjectMembersInput::Search,
        "あいまい検索キーワード（メンバー名に部分一致）。ユーザーが指定したメンバー名はここに渡して呼び出す。",
        omit_empty),
};

template <>
inline constexpr auto fields<project::handler::GetProjectMemberInput> = std::tuple{
    field("project_id", &project::handler::GetProjectMemberInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("user_id", &project::handler::GetProjectMemberInput::UserID, "required,対象の user_id。"),
};

// The descriptions send the assistant to list_users to resolve user_id by name, and say that
// settings left out are not changed, which the optional members above make possible.
template <>
inline constexpr auto fields<project::handler::AssignProjectMemberInput> = std::tuple{
    field("project_id", &project::handler::AssignProjectMemberInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("user_id", &project::handler::AssignProjectMemberInput::UserID,
          "required,対象の user_id。名前から解決するには list_users を使う。"),
    field(
        "timesheet_input", &project::handler::AssignProjectMemberInput::TimesheetInput,
        "true の場合、当該メンバーはこのプロジェクトのタイムシート入力が可能になる。未指定の場合は変更しない。",
        omit_empty),
    field("settings_access", &project::handler::AssignProjectMemberInput::SettingsAccess,
          "プロジェクト設定アクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
    field("profit_access", &project::handler::AssignProjectMemberInput::ProfitAccess,
          "損益データアクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
    field("work_access", &project::handler::AssignProjectMemberInput::WorkAccess,
          "工数データアクセス権限。0 はなし、1 は参照、2 は編集。未指定の場合は変更しない。",
          omit_empty),
};

// Same keys and rules as the get input: both identifiers required, nothing optional.
template <>
inline constexpr auto fields<project::handler::UnassignProjectMemberInput> = std::tuple{
    field("project_id", &project::handler::UnassignProjectMemberInput::ProjectID,
          "required,対象のプロジェクト ID。"),
    field("user_id", &project::handler::UnassignProjectMemberInput::UserID,
          "required,対象の user_id。"),
};

// No descriptions and no omit_empty, so the six keys are written in struct order whatever their
// values.
template <>
inline constexpr auto fields<project::handler::ProjectMemberOutput> = std::tuple{
    field("project_id", &project::handler::ProjectMemberOutput::ProjectID),
    field("user_id", &project::handler::ProjectMemberOutput::UserID),
    field("timesheet_input", &project::handler::ProjectMemberOutput::TimesheetInput),
    field("settings_access", &project::handler::ProjectMemberOutput::SettingsAccess),
    field("profit_access", &project::handler::ProjectMemberOutput::ProfitAccess),
    field("work_access", &project::handler::ProjectMemberOutput::WorkAccess),
};

// The list wraps its records under project_members, get and assign each wrap one under
// project_member, and unassign reports only success.
template <>
inline constexpr auto fields<project::handler::ListProjectMembersOutput> = std::tuple{
    field("project_members", &project::handler::ListProjectMembersOutput::ProjectMembers),
};

template <>
inline constexpr auto fields<project::handler::GetProjectMemberOutput> = std::tuple{
    field("project_member", &project::handler::GetProjectMemberOutput::ProjectMember),
};

template <>
inline constexpr auto fields<project::handler::AssignProjectMemberOutput> = std::tuple{
    field("project_member", &project::handler::AssignProjectMemberOutput::ProjectMember),
};

template <>
inline constexpr auto fields<project::handler::UnassignProjectMemberOutput> = std::tuple{
    field("success", &project::handler::UnassignProjectMemberOutput::Success),
};

}  // namespace kmcp::json
