/*
 * Reads and writes projects through the service client: list and get send GET requests with query
 * options, create sends POST and update sends PUT with a JSON body built from only the parameters
 * that are present. Every answer body is decoded into domain entities. A failed request is wrapped
 * with the operation's text, plus the project ID where there is one, and an undecodable body with
 * a decoding text. The body builders and the decoders sit outside the anonymous namespace, unlike
 * putOptional and putFields.
 */
#include "context/project/infrastructure/project_repository.h"

#include <boost/json/array.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/project/infrastructure/query_helpers.h"
#include "mcp/json/decode.h"
#include "shared/infra/korvanta/api.h"

namespace kmcp::project::infrastructure {
namespace {

using repository::FieldInput;

// Writes the key only when the optional holds a value; a present empty string, 0 or false is still
// written.
template <class T>
void putOptional(boost::json::object& body, std::string_view key, const std::optional<T>& value) {
  if (value) body[key] = *value;
}

// Absent fields add no key; a present empty vector writes fields as [], and each entry becomes an
// id and value object, in input order.
void putFields(boost::json::object& body, const std::optional<std::vector<FieldInput>>& fields) {
  if (!fields) return;
  boost::json::array entries;
  entries.reserve(fields->size());
  for (const auto& field : *fields) {
    entries.push_back(boost::json::object{{"id", field.ID}, {"value", field.Value}});
  }
  body["fields"] = std::move(entries);
}

}  // namespace

// Decodes one project or wraps the decoder's message; get, create and update all end here.
Expected<entity::Project> decodeProject(std::string_view body) {
  auto project = json::DecodeJson<entity::Project>(body);
  if (!project) return Unexpected(Wrap(project.error(), "failed to unmarshal project response"));
  return project;
}

Expected<entity::ProjectListResponse> decodeProjectList(std::string_view body) {
  auto list = json::DecodeJson<entity::ProjectListResponse>(body);
  if (!list) return Unexpected(Wrap(list.error(), "failed to unmarshal project list response"));
  return list;
}

// name and start_date are always written, even when empty; every other key only when set.
boost::json::object buildCreateBody(const repository::CreateProjectParams& params) {
  boost::json::object body;
  body["name"] = params.Name;
  body["start_date"] = params.StartDate;
  putOptional(body, "code", params.Code);
  putOptional(body, "end_date", params.EndDate);
  putOptional(body, "type", params.Type);
  putOptional(body, "notes", params.Notes);
  putOptional(body, "active", params.Active);
  putOptional(body, "customer_id", params.CustomerID);
  putOptional(body, "business_id", params.BusinessID);
  putOptional(body, "department_id", params.DepartmentID);
  putOptional(body, "owner_id", params.OwnerID);
  putFields(body, params.Fields);
  return body;
}

// Has no type key and no required keys, so an update with nothing set sends {}.
boost::json::object buildUpdateBody(const repository::UpdateProjectParams& params) {
  boost::json::object body;
  putOptional(body, "code", params.Code);
  putOptional(body, "name", params.Name);
  putOptional(body, "start_date", params.StartDate);
  putOptional(body, "end_date", params.EndDate);
  putOptional(body, "notes", params.Notes);
  putOptional(body, "active", params.Active);
  putOptional(body, "customer_id", params.CustomerID);
  putOptional(body, "business_id", params.BusinessID);
  putOptional(body, "department_id", params.DepartmentID);
  putOptional(body, "owner_id", params.OwnerID);
  putFields(body, params.Fields);
  return body;
}

// Each option enters the query only when set; page 2 with nothing else gives a query holding page
// alone.
Task<entity::ProjectListResponse> ProjectRepository::List(
    const Context& ctx, const repository::ListProjectsParams& params) const {
  korvanta::Query query;
  setOptionalInt(query, "page", params.Page);
  setOptionalInt(query, "per_page", params.PerPage);
  setOptionalString(query, "search", params.Search);
  setOptionalString(query, "order_by", params.OrderBy);
  setOptionalString(query, "sort", params.Sort);
  const std::string path = korvanta::api::kListProjects.Path();
  auto body = co_await client_->Get(ctx, path, query);
  if (!body) co_return Unexpected(Wrap(body.error(), "failed to list projects"));
  co_return decodeProjectList(*body);
}

Task<entity::Project> ProjectRepository::Get(const Context& ctx,
                                             const repository::GetProjectParams& params) const {
  korvanta::Query query;
  // An empty With adds no with key at all.
  if (!params.With.empty()) query["with"] = params.With;  // repeated, never comma-joined
  const std::string path = korvanta::api::kGetProject.Path(params.ProjectID);
  auto body = co_await client_->Get(ctx, path, query);
  // The text carries the project ID, so project 42 gives failed to get project 42.
  if (!body) co_return Unexpected(Wrap(body.error(), "failed to get project {}", params.ProjectID));
  co_return decodeProject(*body);
}

Task<entity::Project> ProjectRepository::Create(
    const Context& ctx, const repository::CreateProjectParams& params) const {
  const std::string path = korvanta::api::kCreateProject.Path();
  const boost::json::object request = buildCreateBody(params);
  auto body = co_await client_->Post(ctx, path, request);
  if (!body) co_return Unexpected(Wrap(body.error(), "failed to create project"));
  co_return decodeProject(*body);
}

Task<entity::Project> ProjectRepository::Update(
    const Context& ctx, const repository::UpdateProjectParams& params) const {
  const std::string path = korvanta::api::kUpdateProject.Path(params.ProjectID);
  const boost::json::object request = buildUpdateBody(params);
  auto body = co_await client_->Put(ctx, path, request);
  if (!body) {
    co_return Unexpected(Wrap(body.error(), "failed to update project {}", params.ProjectID));
  }
  co_return decodeProject(*body);
}

// Returns the repository through its domain interface.
std::shared_ptr<repository::ProjectRepository> NewProjectRepository(
    std::shared_ptr<const korvanta::Client> client) {
  return std::make_shared<ProjectRepository>(std::move(client));
}

}  // namespace kmcp::project::infrastructure
