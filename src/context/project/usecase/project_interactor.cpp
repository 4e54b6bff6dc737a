#include "context/project/usecase/project_interactor.h"

namespace kmcp::project::usecase {

Expected<entity::ProjectListResponse> ProjectInteractor::List(
    const Context& ctx, const repository::ListProjectsParams& params) const {
  auto list = repo_->List(ctx, params);
  if (!list) return Unexpected(Wrap(list.error(), "failed to list projects"));
  return list;
}

Expected<entity::Project> ProjectInteractor::Get(const Context& ctx,
                                                 const repository::GetProjectParams& params) const {
  if (params.ProjectID <= 0) return Unexpected(Error("project_id must be positive"));
  return repo_->Get(ctx, params);
}

Expected<entity::Project> ProjectInteractor::Create(
    const Context& ctx, const repository::CreateProjectParams& params) const {
  if (params.Name.empty()) return Unexpected(Error("name is required"));
  if (params.StartDate.empty()) return Unexpected(Error("start_date is required"));
  return repo_->Create(ctx, params);
}

Expected<entity::Project> ProjectInteractor::Update(
    const Context& ctx, const repository::UpdateProjectParams& params) const {
  if (params.ProjectID <= 0) return Unexpected(Error("project_id must be positive"));
  return repo_->Update(ctx, params);
}

std::shared_ptr<ProjectUseCase> NewProjectInteractor(
    std::shared_ptr<const repository::ProjectRepository> repo) {
  return std::make_shared<ProjectInteractor>(std::move(repo));
}

}  // namespace kmcp::project::usecase
