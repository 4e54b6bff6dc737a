// Reading and writing projects: the parameter records and the repository
// interface. The API-backed implementation is infrastructure::ProjectRepository.
//
// An optional parameter that is absent sends nothing; a present one is sent
// even when it is zero, false or empty. The repository checks no value: the
// few checks the server makes itself are the use case's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "context/project/domain/entity/project.h"
#include "mcp/base/context.h"
#include "mcp/base/error.h"
#include "mcp/base/task.h"

namespace kmcp::project::repository {

struct ListProjectsParams {
  std::optional<std::int64_t> Page;
  std::optional<std::int64_t> PerPage;
  std::optional<std::string> Search;
  std::optional<std::string> OrderBy;
  std::optional<std::string> Sort;
};

struct GetProjectParams {
  std::int64_t ProjectID = 0;
  // Each entry is sent as one more `with` value ("field_masters").
  std::vector<std::string> With;
};

// One custom-field value to write, sent as the text given.
struct FieldInput {
  std::int64_t ID = 0;
  std::string Value;
};

struct CreateProjectParams {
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
  // Absent sends no `fields`; present and empty sends an empty array.
  std::optional<std::vector<FieldInput>> Fields;
};

// No Type: the kind of a project cannot change after its creation.
struct UpdateProjectParams {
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
  std::optional<std::vector<FieldInput>> Fields;
};

class ProjectRepository {
 public:
  virtual ~ProjectRepository() = default;

  virtual Task<entity::Project> Create(const Context& ctx,
                                       const CreateProjectParams& params) const = 0;
  virtual Task<entity::Project> Get(const Context& ctx, const GetProjectParams& params) const = 0;
  virtual Task<entity::ProjectListResponse> List(const Context& ctx,
                                                 const ListProjectsParams& params) const = 0;
  virtual Task<entity::Project> Update(const Context& ctx,
                                       const UpdateProjectParams& params) const = 0;
};

}  // namespace kmcp::project::repository
