// Projects read and written through the service API, one request per call:
//
//   List    GET  /projects       page, per_page, search, order_by, sort when present
//   Get     GET  /projects/{id}  `with` once per entry of With
//   Create  POST /projects       buildCreateBody
//   Update  PUT  /projects/{id}  buildUpdateBody
//
// The service must answer 200 (a create answered 201 fails). The answers of
// Get, Create and Update are the project object itself; List's is an object
// with the list under `projects`.
//
// Failures: the Client's message wrapped as "failed to list projects: ...",
// "failed to get project <id>: ...", "failed to create project: ..." or
// "failed to update project <id>: ..."; an answer that does not decode as
// "failed to unmarshal project list response: ..." or "failed to unmarshal
// project response: ...".
#pragma once

#include <boost/json/object.hpp>
#include <memory>
#include <string_view>

#include "context/project/domain/repository/project_repository.h"
#include "mcp/base/task.h"
#include "shared/infra/korvanta/client.h"

namespace kmcp::project::infrastructure {

class ProjectRepository final : public repository::ProjectRepository {
 public:
  explicit ProjectRepository(std::shared_ptr<const korvanta::Client> client)
      : client_(std::move(client)) {}

  Task<entity::Project> Create(const Context& ctx,
                               const repository::CreateProjectParams& params) const override;
  Task<entity::Project> Get(const Context& ctx,
                            const repository::GetProjectParams& params) const override;
  Task<entity::ProjectListResponse> List(
      const Context& ctx, const repository::ListProjectsParams& params) const override;
  Task<entity::Project> Update(const Context& ctx,
                               const repository::UpdateProjectParams& params) const override;

 private:
  std::shared_ptr<const korvanta::Client> client_;
};

std::shared_ptr<repository::ProjectRepository> NewProjectRepository(
    std::shared_ptr<const korvanta::Client> client);

// `name` and `start_date` always, then each present optional under its key;
// `fields` as [{"id":..,"value":..}, ...] in the given order, [] when present
// and empty. The Client writes the keys in ascending order.
boost::json::object buildCreateBody(const repository::CreateProjectParams& params);

// Only the present members; never `type` nor the project identifier (which
// travels in the path). Nothing present gives {}.
boost::json::object buildUpdateBody(const repository::UpdateProjectParams& params);

// The answers' bodies decoded (the project of Get, Create and Update; the
// list of List), or the decoder's message wrapped as described above.
Expected<entity::Project> decodeProject(std::string_view body);
Expected<entity::ProjectListResponse> decodeProjectList(std::string_view body);

}  // namespace kmcp::project::infrastructure
