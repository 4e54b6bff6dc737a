// The project use case: the few checks the server makes itself before a
// project request, then the repository.
//
//   Get, Update  refuse a project_id below 1: "project_id must be positive"
//   Create       refuses an empty name ("name is required"), then an empty
//                start date ("start_date is required"); texts are not trimmed
//   List         checks nothing; a failure is wrapped once more as
//                "failed to list projects: ..." (so the words stand twice)
//
// A refused call makes no request. Otherwise results and errors pass through
// unchanged.
#pragma once

#include <memory>

#include "context/project/domain/repository/project_repository.h"
#include "mcp/base/task.h"

namespace kmcp::project::usecase {

class ProjectUseCase {
 public:
  virtual ~ProjectUseCase() = default;

  virtual Task<entity::Project> Create(const Context& ctx,
                                       const repository::CreateProjectParams& params) const = 0;
  virtual Task<entity::Project> Get(const Context& ctx,
                                    const repository::GetProjectParams& params) const = 0;
  virtual Task<entity::ProjectListResponse> List(
      const Context& ctx, const repository::ListProjectsParams& params) const = 0;
  virtual Task<entity::Project> Update(const Context& ctx,
                                       const repository::UpdateProjectParams& params) const = 0;
};

class ProjectInteractor final : public ProjectUseCase {
 public:
  explicit ProjectInteractor(std::shared_ptr<const repository::ProjectRepository> repo)
      : repo_(std::move(repo)) {}

  Task<entity::Project> Create(const Context& ctx,
                               const repository::CreateProjectParams& params) const override;
  Task<entity::Project> Get(const Context& ctx,
                            const repository::GetProjectParams& params) const override;
  Task<entity::ProjectListResponse> List(
      const Context& ctx, const repository::ListProjectsParams& params) const override;
  Task<entity::Project> Update(const Context& ctx,
                               const repository::UpdateProjectParams& params) const override;

 private:
  std::shared_ptr<const repository::ProjectRepository> repo_;
};

std::shared_ptr<ProjectUseCase> NewProjectInteractor(
    std::shared_ptr<const repository::ProjectRepository> repo);

}  // namespace kmcp::project::usecase
