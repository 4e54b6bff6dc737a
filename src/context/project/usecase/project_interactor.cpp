/*
 * Implements ProjectUseCase on a shared repository. Each method is a coroutine that may refuse
 * with an early co_return before repo_ is ever touched, and otherwise awaits the repository once
 * and hands its Expected back.
 */
#include "context/project/usecase/project_interactor.h"

namespace kmcp::project::usecase {

Task<entity::ProjectListResponse> ProjectInteractor::List(
    const Context& ctx, const repository::ListProjectsParams& params) const {
  auto list = co_await repo_->List(ctx, params);
  if (!list) co_return Unexpected(Wrap(list.error(), "failed to list projects"));
  co_return list;
}

Task<entity::Project> ProjectInteractor::Get(const Context& ctx,
                                             const repository::GetProjectParams& params) const {
  // The refusal ends the coroutine before the co_await, so an id of 0 or -3 produces no request at
  // all.
  if (params.ProjectID <= 0) co_return Unexpected(Error("project_id must be positive"));
  auto project = co_await repo_->Get(ctx, params);
  co_return project;
}

Task<entity::Project> ProjectInteractor::Create(
    const Context& ctx, const repository::CreateProjectParams& params) const {
  // The name is checked first, so a call with both texts empty reports only the name.
  if (params.Name.empty()) co_return Unexpected(Error("name is required"));
  if (params.StartDate.empty()) co_return Unexpected(Error("start_date is required"));
  auto project = co_await repo_->Create(ctx, params);
  co_return project;
}

Task<entity::Project> ProjectInteractor::Update(
    const Context& ctx, const repository::UpdateProjectParams& params) const {
  // Only the id is checked, so a call with no other member set still reaches the repository, which
  // then sends an empty body.
  if (params.ProjectID <= 0) co_return Unexpected(Error("project_id must be positive"));
  auto project = co_await repo_->Update(ctx, params);
  co_return project;
}

std::shared_ptr<ProjectUseCase> NewProjectInteractor(
    std::shared_ptr<const repository::ProjectRepository> repo) {
  // The repository pointer is moved into the interactor, which keeps it shared for its whole life.
  return std::make_shared<ProjectInteractor>(std::move(repo));
}

}  // namespace kmcp::project::usecase
