/*
 * Implements the four project tools. Each method copies its input record into a repository
 * parameter record, awaits the shared use case, wraps a failure with the tool's name and converts
 * the returned data into an output record. get, create and update all pass through
 * toProjectOutput, so they answer the same full shape. list_projects instead builds a slimmer
 * entry per project inline. RegisterTools binds each method to its tool name with a title,
 * description and annotations. It captures this, so the handler must outlive the server.
 */
#include "context/project/handler/project_handler.h"

#include <optional>
#include <string_view>
#include <vector>

#include "mcp/server/tool.h"

namespace kmcp::project::handler {
namespace {

// The titles name the tools in a host's interface; the annotations tell it
// which calls change data in the service (all of them reach it).
constexpr std::string_view kListProjectsTitle = "プロジェクト一覧の取得";
// Shared by list_projects and get_project, which only read.
constexpr mcp::ToolAnnotations kReadAnnotations{.readOnlyHint = true, .openWorldHint = true};
constexpr std::string_view kListProjectsDescription =
    "コルヴァンタのプロジェクト一覧を取得する（あいまい検索対応）。主に「プロジェクト名から project_id を解決する」用途で使う（get_project / update_project / *_project_member などの起点）。ページング対応（per_page は最大 500）。";
constexpr std::string_view kGetProjectTitle = "プロジェクト詳細の取得";
constexpr std::string_view kGetProjectDescription =
    "コルヴァンタのプロジェクト詳細を ID で取得する。with_field_masters に true を指定 を指定すると、プロジェクト項目（カスタム項目）の定義マスタも併せて取得できる。update_project でカスタム項目を編集する前に、項目 ID を解決する目的で使う。";
constexpr std::string_view kCreateProjectTitle = "プロジェクトの新規作成";
// Adds a project and loses nothing; a second call adds another one.
constexpr mcp::ToolAnnotations kCreateProjectAnnotations{
    .readOnlyHint = false, .destructiveHint = false, .openWorldHint = true};
// Create is marked neither destructive nor idempotent: it removes nothing, but each repeat adds
// one more project.
constexpr std::string_view kCreateProjectDescription =
    "コルヴァンタのプロジェクトを新規作成する。必須は name と start_date（YYYY-MM-DD）のみ。他のフィールドは省略時コルヴァンタ既定値が適用される。ID 参照フィールド（customer_id / business_id / department_id / owner_id）は、対応する list_* ツールで名前から ID を事前解決すること。新規リソースを作成する操作のため、プロジェクト名と主要フィールドをユーザーに確認してから実行すること。";
constexpr std::string_view kUpdateProjectTitle = "プロジェクトの部分更新";
// Overwrites the values it is given; the same call again changes nothing more.
constexpr mcp::ToolAnnotations kUpdateProjectAnnotations{
    .readOnlyHint = false, .destructiveHint = true, .idempotentHint = true, .openWorldHint = true};
constexpr std::string_view kUpdateProjectDescription =
    "コルヴァンタのプロジェクト情報を部分更新する。指定したフィールドのみ送信され、未指定フィールドは変更されない。プロジェクト項目（カスタム項目）の値を変更する場合は fields パラメータを使い、項目 ID は get_project（with_field_masters に true を指定）で事前に取得する。ID 参照フィールド（customer_id / business_id / department_id / owner_id）は、対応する list_* ツールで名前から ID を事前解決すること。";

// Each custom-field value to write, in order; an absent list stays absent.
std::optional<std::vector<repository::FieldInput>> fieldInputs(
    const std::optional<std::vector<FieldUpdate>>& fields) {
  // An absent list maps to nullopt, so no fields key is sent. A present empty list maps to an
  // empty vector, which the repository sends as an empty array. For example, [{id:3,value:"x"}]
  // becomes one FieldInput{3,"x"}, order kept.
  if (!fields) return std::nullopt;
  std::vector<repository::FieldInput> inputs;
  inputs.reserve(fields->size());
  for (const auto& field : *fields) inputs.push_back({.ID = field.ID, .Value = field.Value});
  return inputs;
}

}  // namespace

// Copies the plain members directly and rebuilds both optional lists element by element into the
// output's own record types.
ProjectOutput toProjectOutput(const entity::Project& project) {
  ProjectOutput out{
      .ID = project.ID,
      .Code = project.Code,
      .Name = project.Name,
      .OwnerID = project.OwnerID,
      .StartDate = project.StartDate,
      .EndDate = project.EndDate,
      .Type = project.Type,
      .Notes = project.Notes,
      .Active = project.Active,
      .ProcessGroupID = project.ProcessGroupID,
      .CustomerID = project.CustomerID,
      .BusinessID = project.BusinessID,
      .DepartmentID = project.DepartmentID,
      .TaskProcessFlag = project.TaskProcessFlag,
      .Fields = {},
      .FieldMasters = {},
  };
  // A nullopt list and an empty one both leave out.Fields empty, so the output cannot tell them
  // apart.
  if (project.Fields) {
    out.Fields.reserve(project.Fields->size());
    for (const auto& field : *project.Fields) {
      out.Fields.push_back({.ID = field.ID, .Values = field.Values});
    }
  }
  // Filled only when the entity carries masters, which GetProject requests through the
  // field_masters with value.
  if (project.FieldMasters) {
    out.FieldMasters.reserve(project.FieldMasters->size());
    for (const auto& master : *project.FieldMasters) {
      out.FieldMasters.push_back({
          .ID = master.ID,
          .Name = master.Name,
          .FormType = master.FormType,
          .Format = master.Format,
          .ListType = master.ListType,
          .Items = master.Items,
          .Required = master.Required,
          .Order = master.Order,
      });
    }
  }
  return out;
}

// Unlike toProjectOutput, this copies only ten members. It leaves out Type, Notes, ProcessGroupID,
// TaskProcessFlag and both custom-field lists.
Task<ListProjectsOutput> ProjectHandler::ListProjects(const Context& ctx,
                                                      const mcp::CallToolRequest&,
                                                      const ListProjectsInput& in) const {
  const repository::ListProjectsParams params{
      .Page = in.Page,
      .PerPage = in.PerPage,
      .Search = in.Search,
      .OrderBy = in.OrderBy,
      .Sort = in.Sort,
  };
  auto list = co_await useCase_->List(ctx, params);
  // The tool name in the message is a literal, so renaming the tool in RegisterTools means
  // changing it here too; the same holds in the other three methods.
  if (!list) co_return Unexpected(Wrap(list.error(), "list_projects failed"));
  ListProjectsOutput out;
  // Keeps the service's order; an empty page gives an empty Projects list.
  out.Projects.reserve(list->Projects.size());
  for (const auto& project : list->Projects) {
    out.Projects.push_back({
        .ID = project.ID,
        .Code = project.Code,
        .Name = project.Name,
        .OwnerID = project.OwnerID,
        .StartDate = project.StartDate,
        .EndDate = project.EndDate,
        .Active = project.Active,
        .CustomerID = project.CustomerID,
        .BusinessID = project.BusinessID,
        .DepartmentID = project.DepartmentID,
    });
  }
  co_return out;
}

Task<GetProjectOutput> ProjectHandler::GetProject(const Context& ctx, const mcp::CallToolRequest&,
                                                  const GetProjectInput& in) const {
  // With starts empty, and field_masters is added only when in.WithFieldMasters tests true.
  // Otherwise no with value is sent and the project comes back without masters.
  repository::GetProjectParams params{.ProjectID = in.ProjectID, .With = {}};
  if (in.WithFieldMasters) params.With.emplace_back("field_masters");
  auto project = co_await useCase_->Get(ctx, params);
  if (!project) co_return Unexpected(Wrap(project.error(), "get_project failed"));
  co_return GetProjectOutput{toProjectOutput(*project)};
}

Task<CreateProjectOutput> ProjectHandler::CreateProject(const Context& ctx,
                                                        const mcp::CallToolRequest&,
                                                        const CreateProjectInput& in) const {
  // Name and StartDate are always sent. Every other member passes through as optional, so an
  // absent one is not sent and the service applies its own default.
  const repository::CreateProjectParams params{
      .Name = in.Name,
      .StartDate = in.StartDate,
      .Code = in.Code,
      .EndDate = in.EndDate,
      .Type = in.Type,
      .Notes = in.Notes,
      .Active = in.Active,
      .CustomerID = in.CustomerID,
      .BusinessID = in.BusinessID,
      .DepartmentID = in.DepartmentID,
      .OwnerID = in.OwnerID,
      .Fields = fieldInputs(in.Fields),
  };
  // Nothing is checked before the call; a value the service rejects comes back as the error
  // wrapped below.
  auto project = co_await useCase_->Create(ctx, params);
  if (!project) co_return Unexpected(Wrap(project.error(), "create_project failed"));
  co_return CreateProjectOutput{toProjectOutput(*project)};
}

Task<UpdateProjectOutput> ProjectHandler::UpdateProject(const Context& ctx,
                                                        const mcp::CallToolRequest&,
                                                        const UpdateProjectInput& in) const {
  // No Type is carried, since UpdateProjectParams has none. Only present members are sent, so an
  // input holding just ProjectID and Name changes the name alone.
  const repository::UpdateProjectParams params{
      .ProjectID = in.ProjectID,
      .Code = in.Code,
      .Name = in.Name,
      .StartDate = in.StartDate,
      .EndDate = in.EndDate,
      .Notes = in.Notes,
      .Active = in.Active,
      .CustomerID = in.CustomerID,
      .BusinessID = in.BusinessID,
      .DepartmentID = in.DepartmentID,
      .OwnerID = in.OwnerID,
      .Fields = fieldInputs(in.Fields),
  };
  auto project = co_await useCase_->Update(ctx, params);
  if (!project) co_return Unexpected(Wrap(project.error(), "update_project failed"));
  co_return UpdateProjectOutput{toProjectOutput(*project)};
}

// Each lambda returns the method's Task without awaiting it, and the captured this must stay valid
// while the server can call the tool.
void ProjectHandler::RegisterTools(mcp::Server& server) const {
  mcp::AddTool<ListProjectsInput, ListProjectsOutput>(
      server, "list_projects",
      {.title = kListProjectsTitle, .description = kListProjectsDescription, .annotations = kReadAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request, const ListProjectsInput& in) {
        return ListProjects(ctx, request, in);
      });
  mcp::AddTool<GetProjectInput, GetProjectOutput>(
      server, "get_project",
      {.title = kGetProjectTitle, .description = kGetProjectDescription, .annotations = kReadAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request, const GetProjectInput& in) {
        return GetProject(ctx, request, in);
      });
  mcp::AddTool<CreateProjectInput, CreateProjectOutput>(
      server, "create_project",
      {.title = kCreateProjectTitle, .description = kCreateProjectDescription, .annotations = kCreateProjectAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const CreateProjectInput& in) { return CreateProject(ctx, request, in); });
  mcp::AddTool<UpdateProjectInput, UpdateProjectOutput>(
      server, "update_project",
      {.title = kUpdateProjectTitle, .description = kUpdateProjectDescription, .annotations = kUpdateProjectAnnotations},
      [this](const Context& ctx, const mcp::CallToolRequest& request,
             const UpdateProjectInput& in) { return UpdateProject(ctx, request, in); });
}

// Shared ownership lets the registering code keep the handler alive while the server holds lambdas
// capturing it.
std::shared_ptr<ProjectHandler> NewProjectHandler(
    std::shared_ptr<const usecase::ProjectUseCase> useCase) {
  return std::make_shared<ProjectHandler>(std::move(useCase));
}

}  // namespace kmcp::project::handler
