// Projects as the service returns them.
//
// Decoding follows the ordinary JSON reading rules (json/decode.h): unknown
// keys are ignored, a missing or null key leaves its member at zero or absent,
// and the two optional lists of Project are present exactly when the service
// sends an array there, so "no custom fields" and "an empty list of them" stay
// apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/json/record.h"

namespace kmcp::project::entity {

// One custom-field value of a project.
struct SubField {
  std::int64_t ID = 0;
  std::vector<std::string> Values;
};

// One custom-field definition; its identifier is common to the organisation.
struct ProjectField {
  std::int64_t ID = 0;
  std::string Name;
  std::string FormType;
  std::optional<std::string> Format;
  std::optional<std::string> ListType;
  std::vector<std::string> Items;
  bool Required = false;
  std::int64_t Order = 0;
};

struct Project {
  std::int64_t ID = 0;
  std::string Code;
  std::string Name;
  std::int64_t OwnerID = 0;
  std::string StartDate;  // YYYY-MM-DD as the service writes it, never parsed
  std::string EndDate;
  std::int64_t Type = 0;  // 0 process, 1 Gantt, 2 both
  std::string Notes;
  bool Active = false;
  std::int64_t ProcessGroupID = 0;
  std::int64_t CustomerID = 0;
  std::int64_t BusinessID = 0;
  std::int64_t DepartmentID = 0;
  std::int64_t TaskProcessFlag = 0;
  std::optional<std::vector<SubField>> Fields;
  // Sent only when the read asks for them with `with=field_masters`.
  std::optional<std::vector<ProjectField>> FieldMasters;
};

struct ProjectListResponse {
  std::vector<Project> Projects;
};

}  // namespace kmcp::project::entity

namespace kmcp::json {

template <>
inline constexpr auto fields<project::entity::SubField> = std::tuple{
    field("id", &project::entity::SubField::ID),
    field("values", &project::entity::SubField::Values),
};

template <>
inline constexpr auto fields<project::entity::ProjectField> = std::tuple{
    field("id", &project::entity::ProjectField::ID),
    field("name", &project::entity::ProjectField::Name),
    field("form_type", &project::entity::ProjectField::FormType),
    field("format", &project::entity::ProjectField::Format),
    field("list_type", &project::entity::ProjectField::ListType),
    field("items", &project::entity::ProjectField::Items),
    field("required", &project::entity::ProjectField::Required),
    field("order", &project::entity::ProjectField::Order),
};

template <>
inline constexpr auto fields<project::entity::Project> = std::tuple{
    field("id", &project::entity::Project::ID),
    field("code", &project::entity::Project::Code),
    field("name", &project::entity::Project::Name),
    field("owner_id", &project::entity::Project::OwnerID),
    field("start_date", &project::entity::Project::StartDate),
    field("end_date", &project::entity::Project::EndDate),
    field("type", &project::entity::Project::Type),
    field("notes", &project::entity::Project::Notes),
    field("active", &project::entity::Project::Active),
    field("process_group_id", &project::entity::Project::ProcessGroupID),
    field("customer_id", &project::entity::Project::CustomerID),
    field("business_id", &project::entity::Project::BusinessID),
    field("department_id", &project::entity::Project::DepartmentID),
    field("task_process_flag", &project::entity::Project::TaskProcessFlag),
    field("fields", &project::entity::Project::Fields),
    field("field_masters", &project::entity::Project::FieldMasters),
};

template <>
inline constexpr auto fields<project::entity::ProjectListResponse> = std::tuple{
    field("projects", &project::entity::ProjectListResponse::Projects),
};

}  // namespace kmcp::json
