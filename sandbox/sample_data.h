// The sandbox's organisation: masters, projects with custom fields, member and
// department assignments, and thirteen months of recorded work with budgets.
// Every date is placed relative to "today", so the data always looks current.
//
//   World world = MakeSampleWorld(LocalToday());
//   world.users.size();  // a few dozen people with Japanese names
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sandbox/calendar.h"

namespace kmcp::sandbox {

// Departments and businesses (project categories) form trees by parentId.
struct TreeItem {
  std::int64_t id = 0;
  std::string code;
  std::string name;
  std::int64_t parentId = 0;  // 0 for a root
  std::int64_t order = 0;
  bool active = true;
};

// Customers, contract kinds and job titles.
struct NamedItem {
  std::int64_t id = 0;
  std::string code;
  std::string name;
  bool active = true;
};

struct User {
  std::int64_t id = 0;
  std::string code;
  std::string email;
  std::string firstName;
  std::string familyName;
  std::string startDate;
  std::optional<std::string> endDate;
  std::int64_t departmentId = 0;
  std::int64_t contractId = 0;
  std::int64_t titleId = 0;
  std::int64_t customerId = 0;  // the agency or partner a non-employee comes from; 0 for none
};

// Processes in three levels: level 1 has no parent, level 2 a level-1
// parent, level 3 a level-2 parent. Identifiers are unique across levels.
struct Process {
  std::int64_t id = 0;
  std::string code;
  std::string name;
  std::int64_t parentId = 0;
  int level = 1;
};

struct FieldMaster {
  std::int64_t id = 0;
  std::string name;
  std::string formType;  // "text", "textarea", "select" or "checkbox"
  std::optional<std::string> format;
  std::optional<std::string> listType;  // "single" or "multiple" for lists
  std::vector<std::string> items;
  bool required = false;
  std::int64_t order = 0;
};

struct Project {
  std::int64_t id = 0;
  std::string code;
  std::string name;
  std::int64_t ownerId = 0;
  std::string startDate;
  std::optional<std::string> endDate;
  std::int64_t type = 0;  // 0 process, 1 Gantt, 2 both
  std::string notes;
  bool active = true;
  std::int64_t processGroupId = 1;
  std::optional<std::int64_t> customerId;
  std::optional<std::int64_t> businessId;
  std::optional<std::int64_t> departmentId;
  std::int64_t taskProcessFlag = 0;
  std::map<std::int64_t, std::vector<std::string>> fields;  // by field master id
  std::string createdAt;
  std::string updatedAt;
};

struct Access {
  bool timesheetInput = true;
  std::int64_t settingsAccess = 0;
  std::int64_t profitAccess = 0;
  std::int64_t workAccess = 1;
};

// Work recorded by one user on one day, on one project and level-3 process.
struct WorkFact {
  Date day;
  std::int64_t projectId = 0;
  std::int64_t userId = 0;
  std::int64_t processId = 0;
  std::int64_t mins = 0;
};

// Budgeted work of one user on one project and level-1 process in one month.
struct BudgetFact {
  std::chrono::year_month month;
  std::int64_t projectId = 0;
  std::int64_t userId = 0;
  std::int64_t processId = 0;
  std::int64_t mins = 0;
};

struct World {
  std::vector<TreeItem> departments;
  std::vector<TreeItem> businesses;
  std::vector<NamedItem> customers;
  std::vector<NamedItem> contracts;
  std::vector<NamedItem> titles;
  std::vector<User> users;
  std::vector<Process> processes;
  std::vector<FieldMaster> fieldMasters;
  std::vector<Project> projects;
  std::map<std::pair<std::int64_t, std::int64_t>, Access> members;      // (project, user)
  std::map<std::pair<std::int64_t, std::int64_t>, Access> memberDepts;  // (project, department)
  std::vector<WorkFact> work;       // up to and including `today`
  std::vector<BudgetFact> budgets;  // whole months
};

World MakeSampleWorld(Date today);

}  // namespace kmcp::sandbox
