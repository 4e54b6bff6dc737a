// The Korvanta service operations the server calls, in one place: method,
// path and the one status that counts as success. Each is named after the
// tool that calls it.
//
//   auto body = client.Get(ctx, api::kGetProjectMember.Path(projectID, userID), {});
//   auto gone = client.Delete(ctx, api::kUnassignProjectMember.Path(projectID, userID), {});
//
// A path template holds one "{}" per identifier; Path() takes exactly that
// many integers and writes them in decimal, so a wrong count does not compile.
// The Client enforces the success statuses listed here (200, and 204 for the
// two deletions).
#pragma once

#include <array>
#include <charconv>
#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

namespace kmcp::korvanta::api {

enum class Method { kGet, kPost, kPut, kDelete };

template <std::size_t IDs>
class Operation {
 public:
  consteval Operation(Method method, std::string_view pathTemplate, int successStatus)
      : method_(method), pathTemplate_(pathTemplate), successStatus_(successStatus) {
    if (CountPlaceholders(pathTemplate) != IDs) throw "the path template needs one {} per identifier";
  }

  constexpr Method method() const { return method_; }
  constexpr std::string_view pathTemplate() const { return pathTemplate_; }
  constexpr int successStatus() const { return successStatus_; }

  // The path with the identifiers filled in, e.g. "/projects/42/members/7".
  template <std::integral... T>
    requires(sizeof...(T) == IDs)
  std::string Path(T... ids) const {
    std::array<std::string, IDs> texts{Decimal(ids)...};
    std::string path;
    std::size_t next = 0;
    for (std::size_t i = 0; i < pathTemplate_.size(); ++i) {
      if (pathTemplate_.compare(i, 2, "{}") == 0) {
        path += texts[next++];
        ++i;
      } else {
        path += pathTemplate_[i];
      }
    }
    return path;
  }

 private:
  static constexpr std::size_t CountPlaceholders(std::string_view text) {
    std::size_t count = 0;
    for (auto at = text.find("{}"); at != std::string_view::npos; at = text.find("{}", at + 2)) {
      ++count;
    }
    return count;
  }

  template <std::integral T>
  static std::string Decimal(T id) {
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, id).ptr;
    return std::string(buffer, end);
  }

  Method method_;
  std::string_view pathTemplate_;
  int successStatus_;
};

// Master data (each answer holds a list under the resource's name).
inline constexpr Operation<0> kListUsers{Method::kGet, "/users", 200};
inline constexpr Operation<0> kListDepartments{Method::kGet, "/departments", 200};
inline constexpr Operation<0> kListCustomers{Method::kGet, "/customers", 200};
inline constexpr Operation<0> kListBusinesses{Method::kGet, "/businesses", 200};

// Projects.
inline constexpr Operation<0> kListProjects{Method::kGet, "/projects", 200};
inline constexpr Operation<1> kGetProject{Method::kGet, "/projects/{}", 200};
inline constexpr Operation<0> kCreateProject{Method::kPost, "/projects", 200};
inline constexpr Operation<1> kUpdateProject{Method::kPut, "/projects/{}", 200};

// Members assigned to a project: (project ID, user ID).
inline constexpr Operation<1> kListProjectMembers{Method::kGet, "/projects/{}/members", 200};
inline constexpr Operation<2> kGetProjectMember{Method::kGet, "/projects/{}/members/{}", 200};
inline constexpr Operation<2> kAssignProjectMember{Method::kPut, "/projects/{}/members/{}", 200};
inline constexpr Operation<2> kUnassignProjectMember{Method::kDelete, "/projects/{}/members/{}", 204};

// Departments assigned to a project: (project ID, department ID).
inline constexpr Operation<1> kListProjectDepartments{Method::kGet,
                                                      "/projects/{}/member_departments", 200};
inline constexpr Operation<2> kGetProjectDepartment{Method::kGet,
                                                    "/projects/{}/member_departments/{}", 200};
inline constexpr Operation<2> kAssignProjectDepartment{Method::kPut,
                                                       "/projects/{}/member_departments/{}", 200};
inline constexpr Operation<2> kUnassignProjectDepartment{
    Method::kDelete, "/projects/{}/member_departments/{}", 204};

// Work reports.
inline constexpr Operation<0> kGetWorkReportMonthly{Method::kGet, "/reports/work_actual/monthly",
                                                    200};

}  // namespace kmcp::korvanta::api
