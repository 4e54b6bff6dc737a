// Fuzz target: the `arguments` of a tools/call, checked and read as the
// server does before it calls a handler (validation against the tool's input
// schema, then decoding into the input record), for all seventeen tools.
//
// Input: one byte choosing the tool ('a' the first in `tools/list` order, 'b'
// the second, ...; any byte works, modulo seventeen), then the arguments as
// JSON text, read with the limits of the stdio transport.
//
// Invariants, beyond no crash:
//   - a refusal is a validation message from the top ("validating root: ...");
//   - validated arguments decode, unless they hold an integer outside the
//     64-bit range (the one reading failure the tools admit);
//   - the decoded record, written back, passes the same schema and reads back
//     to the same record.
#include <array>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "context/master/handler/business_handler.h"
#include "context/master/handler/customer_handler.h"
#include "context/master/handler/department_handler.h"
#include "context/master/handler/user_handler.h"
#include "context/project/handler/project_department_handler.h"
#include "context/project/handler/project_handler.h"
#include "context/project/handler/project_member_handler.h"
#include "context/report/handler/get_work_report_monthly_input.h"
#include "fuzz/support/check.h"
#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/parse.h"
#include "mcp/json/writer.h"
#include "mcp/schema/derive.h"
#include "mcp/schema/schema.h"

namespace {

using namespace kmcp;

// Integral and beyond std::int64_t: valid as a schema "integer", yet no
// input record can hold it.
bool HasIntegerBeyondInt64(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::uint64:
      return value.get_uint64() > static_cast<std::uint64_t>(INT64_MAX);
    case boost::json::kind::double_: {
      const double number = value.get_double();
      return std::trunc(number) == number && (number >= 0x1p63 || number < -0x1p63);
    }
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) {
        if (HasIntegerBeyondInt64(element)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        if (HasIntegerBeyondInt64(member.value())) return true;
      }
      return false;
    default: return false;
  }
}

// What tools/call does with a tool's arguments before the handler runs.
template <json::Record In>
void ReadArguments(std::string_view tool, const boost::json::value& arguments) {
  static const schema::Schema input = [] {
    auto derived = schema::Derive<In>();
    fuzz::Check(derived.has_value(), "an input schema cannot be derived");
    return std::move(*derived);
  }();
  const auto fail = [&](std::string_view what) {
    fuzz::Fail(std::string(tool) + ": " + std::string(what));
  };

  if (auto refusal = schema::Validate(input, arguments)) {
    if (!refusal->starts_with("validating root: "))
      fail("refusal without its location: " + *refusal);
    return;
  }
  const json::DecodeOptions options{.integralNumbersAsIntegers = true};
  auto decoded = json::Decode<In>(arguments, options);
  if (!decoded) {
    if (!HasIntegerBeyondInt64(arguments))
      fail("validated arguments did not decode: " + decoded.error().message());
    return;
  }

  const boost::json::value written = json::Encode(*decoded);
  if (auto refusal = schema::Validate(input, written))
    fail("the decoded record, written back, is refused: " + *refusal);
  auto again = json::Decode<In>(written, options);
  if (!again) fail("the decoded record, written back, does not decode: " + again.error().message());
  const std::string first = json::Serialize(written);
  const std::string second = json::Serialize(json::Encode(*again));
  if (first != second) fail("the record changed on a second reading: " + first + " / " + second);
}

using Reader = void (*)(const boost::json::value&);

template <json::Record In, const std::string_view& Name>
void Read(const boost::json::value& arguments) {
  ReadArguments<In>(Name, arguments);
}

namespace ph = project::handler;
namespace mh = master::handler;

// The tools in `tools/list` order, each with its input record.
inline constexpr std::string_view kAssignProjectDepartment = "assign_project_department";
inline constexpr std::string_view kAssignProjectMember = "assign_project_member";
inline constexpr std::string_view kCreateProject = "create_project";
inline constexpr std::string_view kGetProject = "get_project";
inline constexpr std::string_view kGetProjectDepartment = "get_project_department";
inline constexpr std::string_view kGetProjectMember = "get_project_member";
inline constexpr std::string_view kGetWorkReportMonthly = "get_work_report_monthly";
inline constexpr std::string_view kListBusinesses = "list_businesses";
inline constexpr std::string_view kListCustomers = "list_customers";
inline constexpr std::string_view kListDepartments = "list_departments";
inline constexpr std::string_view kListProjectDepartments = "list_project_departments";
inline constexpr std::string_view kListProjectMembers = "list_project_members";
inline constexpr std::string_view kListProjects = "list_projects";
inline constexpr std::string_view kListUsers = "list_users";
inline constexpr std::string_view kUnassignProjectDepartment = "unassign_project_department";
inline constexpr std::string_view kUnassignProjectMember = "unassign_project_member";
inline constexpr std::string_view kUpdateProject = "update_project";

constexpr std::array<Reader, 17> kTools = {
    Read<ph::ProjectDepartmentTools::AssignInput, kAssignProjectDepartment>,
    Read<ph::ProjectMemberTools::AssignInput, kAssignProjectMember>,
    Read<ph::CreateProjectInput, kCreateProject>,
    Read<ph::GetProjectInput, kGetProject>,
    Read<ph::ProjectDepartmentTools::GetInput, kGetProjectDepartment>,
    Read<ph::ProjectMemberTools::GetInput, kGetProjectMember>,
    Read<report::handler::GetWorkReportMonthlyInput, kGetWorkReportMonthly>,
    Read<mh::ListBusinessesInput, kListBusinesses>,
    Read<mh::ListCustomersInput, kListCustomers>,
    Read<mh::ListDepartmentsInput, kListDepartments>,
    Read<ph::ProjectDepartmentTools::ListInput, kListProjectDepartments>,
    Read<ph::ProjectMemberTools::ListInput, kListProjectMembers>,
    Read<ph::ListProjectsInput, kListProjects>,
    Read<mh::ListUsersInput, kListUsers>,
    Read<ph::ProjectDepartmentTools::UnassignInput, kUnassignProjectDepartment>,
    Read<ph::ProjectMemberTools::UnassignInput, kUnassignProjectMember>,
    Read<ph::UpdateProjectInput, kUpdateProject>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Reader read = kTools[static_cast<std::uint8_t>(data[0] - 'a') % kTools.size()];
  auto arguments = json::Parse(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  if (!arguments) return 0;
  // As tools/call: absent or null is {}; anything else but an object is
  // refused before validation.
  if (arguments->is_null()) *arguments = boost::json::object();
  if (!arguments->is_object()) return 0;
  read(*arguments);
  return 0;
}
