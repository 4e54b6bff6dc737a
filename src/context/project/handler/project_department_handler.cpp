/*
 * Defines the tool texts and conversions that AssignmentHandler reaches through
 * ProjectDepartmentTools for the department family. The ToParams overloads turn tool input into
 * repository parameters. toProjectDepartmentOutput turns each entity::ProjectDepartment the use
 * case returns into an output record. NewProjectDepartmentHandler wraps one shared use case in a
 * handler.
 */
#include "context/project/handler/project_department_handler.h"

namespace kmcp::project::handler {

// List and get carry the read annotations. Assign and unassign carry the write ones, so a host
// sees those two as destructive but safe to repeat.
const ToolText ProjectDepartmentTools::kListTool{
    "list_project_departments",
    "プロジェクト部署アサイン一覧の取得",
    "コルヴァンタのプロジェクトに部署単位でアサインされている部署一覧を取得する。部署アサインは個別メンバーのアサインとは別軸の仕組みで、部署をアサインするとその部署所属メンバー全員にプロジェクトへのアクセス権が付与される。全体のメンバー構成を把握するには list_project_members と併用すること。",
    kReadAssignmentAnnotations};
const ToolText ProjectDepartmentTools::kGetTool{
    "get_project_department",
    "部署アサインの権限設定の取得",
    "プロジェクトに対する 1 件の部署アサインの権限設定を取得する。",
    kReadAssignmentAnnotations};
// One call grants access to every member of the department, which is why the text asks the caller
// to confirm with the user first.
const ToolText ProjectDepartmentTools::kAssignTool{
    "assign_project_department",
    "部署のアサイン・権限更新",
    "部署（およびその所属メンバー）をプロジェクトにアサインする、または既存アサインの権限を部分更新する。部分更新（upsert）モデル：指定したフィールド（timesheet_input / settings_access / profit_access / work_access）のみが送信される。未指定フィールドは変更されない。部署名から department_id を解決するには list_departments を使う。注意：当該部署所属メンバー全員に一括でアクセス権を付与する操作のため、実行前にユーザーに意図を確認すること。",
    kWriteAssignmentAnnotations};
const ToolText ProjectDepartmentTools::kUnassignTool{
    "unassign_project_department",
    "部署のアサイン解除",
    "プロジェクトから部署のアサインを解除する（元に戻せない）。部署経由でのみアクセス権を持っていたメンバーは、プロジェクトへのアクセスを失う。慎重に扱うこと。ユーザーに意図を確認してから実行すること。",
    kWriteAssignmentAnnotations};

// ToOutput in the header forwards here, so list, get and assign all shape a department record the
// same way.
ProjectDepartmentOutput toProjectDepartmentOutput(const entity::ProjectDepartment& department) {
  return {
      .ProjectID = department.ProjectID,
      .DepartmentID = department.DepartmentID,
      .TimesheetInput = department.TimesheetInput,
      .SettingsAccess = department.SettingsAccess,
      .ProfitAccess = department.ProfitAccess,
      .WorkAccess = department.WorkAccess,
  };
}

// The project and department IDs are all that is needed to name one assignment.
repository::GetProjectDepartmentParams ProjectDepartmentTools::ToParams(const GetInput& in) {
  return {.ProjectID = in.ProjectID, .DepartmentID = in.DepartmentID};
}

// Each optional setting is copied as it stands: an absent one stays absent and a present 0 or
// false stays a value. This lets an assign change only the settings it was given.
repository::AssignProjectDepartmentParams ProjectDepartmentTools::ToParams(const AssignInput& in) {
  return {
      .ProjectID = in.ProjectID,
      .DepartmentID = in.DepartmentID,
      .TimesheetInput = in.TimesheetInput,
      .SettingsAccess = in.SettingsAccess,
      .ProfitAccess = in.ProfitAccess,
      .WorkAccess = in.WorkAccess,
  };
}

repository::UnassignProjectDepartmentParams ProjectDepartmentTools::ToParams(
    const UnassignInput& in) {
  return {.ProjectID = in.ProjectID, .DepartmentID = in.DepartmentID};
}

// Shared ownership lets the registering code keep the handler alive for as long as the server
// holds lambdas that capture it.
std::shared_ptr<ProjectDepartmentHandler> NewProjectDepartmentHandler(
    std::shared_ptr<const usecase::ProjectDepartmentUseCase> useCase) {
  return std::make_shared<ProjectDepartmentHandler>(std::move(useCase));
}

}  // namespace kmcp::project::handler
