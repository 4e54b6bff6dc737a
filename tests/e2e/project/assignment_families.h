// The two assignment families side by side: what tells members and
// departments apart, as the assistant and the service see it. The tests of
// assignment_*_test.cpp run once per family.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace kmcp::testing::project {

struct Family {
  std::string_view name;  // for test names
  std::string_view listTool, getTool, assignTool, unassignTool;
  std::string_view idKey;          // user_id or department_id
  std::string_view listPath;       // of project 12
  std::string_view itemPath;       // of project 12 and assignee 34
  std::string_view answerListKey;  // where the service lists them
  std::string_view outputListKey;  // where the tool lists them
  std::string_view outputItemKey;
  std::string_view noun;  // in the repository's messages
};

inline constexpr std::array<Family, 2> kFamilies{{
    {"Members", "list_project_members", "get_project_member", "assign_project_member",
     "unassign_project_member", "user_id", "/projects/12/members", "/projects/12/members/34",
     "project_members", "project_members", "project_member", "member"},
    {"Departments", "list_project_departments", "get_project_department",
     "assign_project_department", "unassign_project_department", "department_id",
     "/projects/12/member_departments", "/projects/12/member_departments/34",
     "project_member_departments", "project_departments", "project_department", "department"},
}};

inline void PrintTo(const Family& family, std::ostream* os) { *os << family.name; }

inline std::string FamilyName(const ::testing::TestParamInfo<Family>& info) {
  return std::string(info.param.name);
}

// `text` with every "{id}" replaced by the family's identifier key, and
// "{noun}" by its noun.
inline std::string ForFamily(std::string_view text, const Family& family) {
  std::string out(text);
  for (auto [from, to] : {std::pair{std::string_view("{id}"), family.idKey},
                          std::pair{std::string_view("{noun}"), family.noun}}) {
    for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size())) {
      out.replace(at, from.size(), to);
    }
  }
  return out;
}

struct Assignment {
  std::int64_t projectID = 0;
  std::int64_t assigneeID = 0;
  bool timesheetInput = false;
  std::int64_t settingsAccess = 0;
  std::int64_t profitAccess = 0;
  std::int64_t workAccess = 0;
};

// The output text of one assignment of the family: every key, in ascending
// byte order (where the identifier key falls differs between the families).
inline std::string OutputText(const Family& family, const Assignment& a) {
  const std::map<std::string, std::string> members{
      {"project_id", std::to_string(a.projectID)},
      {std::string(family.idKey), std::to_string(a.assigneeID)},
      {"timesheet_input", a.timesheetInput ? "true" : "false"},
      {"settings_access", std::to_string(a.settingsAccess)},
      {"profit_access", std::to_string(a.profitAccess)},
      {"work_access", std::to_string(a.workAccess)},
  };
  std::string out = "{";
  for (const auto& [key, value] : members) {
    if (out.size() > 1) out += ',';
    out += '"' + key + "\":" + value;
  }
  return out + '}';
}

}  // namespace kmcp::testing::project
