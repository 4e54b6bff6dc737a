/*
 * Supplies the member family's tool texts and conversions for AssignmentHandler, matching the
 * department family with UserID in place of DepartmentID. The ToParams overloads turn tool input
 * into repository parameters. toProjectMemberOutput turns each entity::ProjectMember the use case
 * returns into an output record. NewProjectMemberHandler wraps one shared use case.
 */
#include "context/project/handler/project_member_handler.h"

namespace kmcp::project::handler {

const ToolText ProjectMemberTools::kListTool{
    "list_project_members",
    "プロジェクトメンバー一覧の取得",
    "コルヴァンタのプロジェクトにアサインされているメンバー一覧を取得する。「プロジェクトメンバー」はプロジェクト ⇄ ユーザーの所属関係を指し、各メンバーの正体は user_id（= list_users が返すユーザー）。プロジェクトの現在のメンバー構成を確認する用途や、プロジェクト所属者のみに絞ってユーザー名から user_id を解決する用途に使う。プロジェクト所属に限定しない名前解決は list_users を使う。",
    kReadAssignmentAnnotations};
const ToolText ProjectMemberTools::kGetTool{
    "get_project_member",
    "プロジェクトメンバーの権限設定の取得",
    "プロジェクトに所属する 1 メンバーの権限設定を取得する。",
    kReadAssignmentAnnotations};
// Write annotations; the text asks for one call per member and no looping without the user's
// explicit confirmation.
const ToolText ProjectMemberTools::kAssignTool{
    "assign_project_member",
    "メンバーのアサイン・権限更新",
    "メンバーをプロジェクトにアサインする、または既存メンバーの権限を部分更新する。部分更新（upsert）モデル：指定したフィールド（timesheet_input / settings_access / profit_access / work_access）のみが送信される。未指定フィールドは変更されない。1 メンバーごとに 1 回呼び出すこと（ユーザーの明示的な確認なくループ呼び出ししない）。",
    kWriteAssignmentAnnotations};
const ToolText ProjectMemberTools::kUnassignTool{
    "unassign_project_member",
    "メンバーのアサイン解除",
    "メンバーをプロジェクトから外す（元に戻せない）。1 メンバーごとに 1 回呼び出すこと。バルク削除はユーザーの明示的な確認後にのみループ呼び出しする。",
    kWriteAssignmentAnnotations};

// Copies all six members one to one, so list, get and assign answer the same shape.
ProjectMemberOutput toProjectMemberOutput(const entity::ProjectMember& member) {
  return {
      .ProjectID = member.ProjectID,
      .UserID = member.UserID,
      .TimesheetInput = member.TimesheetInput,
      .SettingsAccess = member.SettingsAccess,
      .ProfitAccess = member.ProfitAccess,
      .WorkAccess = member.WorkAccess,
  };
}

repository::GetProjectMemberParams ProjectMemberTools::ToParams(const GetInput& in) {
  return {.ProjectID = in.ProjectID, .UserID = in.UserID};
}

// Optional settings pass through unchanged, and only the present ones are sent. Assigning an
// existing member therefore updates just those settings.
repository::AssignProjectMemberParams ProjectMemberTools::ToParams(const AssignInput& in) {
  return {
      .ProjectID = in.ProjectID,
      .UserID = in.UserID,
      .TimesheetInput = in.TimesheetInput,
      .SettingsAccess = in.SettingsAccess,
      .ProfitAccess = in.ProfitAccess,
      .WorkAccess = in.WorkAccess,
  };
}

// The project and user IDs are all that is needed to name the one assignment to remove.
repository::UnassignProjectMemberParams ProjectMemberTools::ToParams(const UnassignInput& in) {
  return {.ProjectID = in.ProjectID, .UserID = in.UserID};
}

// Shared ownership lets the registering code keep the handler alive while the server holds lambdas
// capturing it.
std::shared_ptr<ProjectMemberHandler> NewProjectMemberHandler(
    std::shared_ptr<const usecase::ProjectMemberUseCase> useCase) {
  return std::make_shared<ProjectMemberHandler>(std::move(useCase));
}

}  // namespace kmcp::project::handler
