/*
 * Answers a monthly work report: recorded minutes, and optionally budgets, summed per month and
 * grouped by up to four dimensions. MonthlyWorkReport validates the query and builds a Lookup that
 * indexes the World's records by id. Each work fact within since..until, and each budget fact in
 * one of the report's months, becomes a Fact with a month bucket. Filters drops facts whose
 * project, user or process lie outside the requested ids, and the rest are summed into rows keyed
 * by the ids the dimensions yield. Rows are then sorted, paged and written as JSON with totals
 * over all rows and pagination counts.
 */
#include "sandbox/work_report.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

namespace kmcp::sandbox {
namespace {

using std::int64_t;
namespace json = boost::json;

// Names accepted as they are; for the three tree bases a plain name reports the item at whatever
// depth it sits.
constexpr std::string_view kPlainDimensions[] = {
    "project",      "project_business", "project_customer", "project_department", "project_owner",
    "user",         "user_contract",    "user_customer",    "user_department",    "user_title",
    "process_1",    "process_2",        "process_3",
};
// Tree dimensions that also accept a _level_N suffix, N from 1 to kMaxLevel.
constexpr std::string_view kLeveledDimensions[] = {"project_business", "project_department", "user_department"};
constexpr int kMaxLevel = 10;
// Upper bound for per_page, checked in MonthlyWorkReport.
constexpr int64_t kMaxPerPage = 100;

// A dimension name taken apart: "user_department_level_2" is base
// "user_department" at level 2; a plain name has level 0.
struct DimensionName {
  std::string base;
  int level = 0;
};

// Plain names are matched first; otherwise a name must be a tree base, then _level_, then a number
// from 1 to 10 with no leading zero and nothing after it. "user_department_level_2" gives level 2;
// "_level_02", "_level_0", "_level_11" and "_level_2x" all give nullopt.
std::optional<DimensionName> SplitDimension(std::string_view name) {
  for (std::string_view plain : kPlainDimensions) {
    if (name == plain) return DimensionName{std::string(plain), 0};
  }
  for (std::string_view base : kLeveledDimensions) {
    const std::string prefix = std::string(base) + "_level_";
    if (!name.starts_with(prefix)) continue;
    std::string_view digits = name.substr(prefix.size());
    int level = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), level);
    // The from_chars result is tested first, so digits is known to be non-empty before front() is
    // read.
    if (ec == std::errc() && end == digits.data() + digits.size() && level >= 1 && level <= kMaxLevel &&
        digits.front() != '0') {
      return DimensionName{std::string(base), level};
    }
  }
  return std::nullopt;
}

// True for every base beginning with user, including user_contract, user_customer, user_department
// and user_title.
bool IsUserDimension(const DimensionName& d) { return d.base.starts_with("user"); }

// One value of a dimension in a row.
struct DimValue {
  int64_t id = 0;
  std::string name;
  std::string code;
  // Orders rows: the id for plain items and people, the tree order for departments and businesses,
  // and the largest int64 for unset values so they come after the rest in ascending order.
  int64_t sortKey = 0;
};

// The facts a report adds up, in one form for work and budgets: a budget has
// a level-1 process and no day.
struct Fact {
  int64_t projectId;
  int64_t userId;
  int64_t processId;
  // Index of the report month, 0 for the first month of the period.
  std::size_t bucket;
  int64_t mins;
  bool budget;
};

// Holds pointers into the World's vectors, so a Lookup must not outlive the World or see its
// vectors change. Unknown ids give null, which the value methods turn into the unset value.
class Lookup {
 public:
  explicit Lookup(const World& world) {
    for (const auto& p : world.projects) projects_[p.id] = &p;
    for (const auto& u : world.users) users_[u.id] = &u;
    for (const auto& d : world.departments) departments_[d.id] = &d;
    for (const auto& b : world.businesses) businesses_[b.id] = &b;
    for (const auto& c : world.customers) customers_[c.id] = &c;
    for (const auto& c : world.contracts) contracts_[c.id] = &c;
    for (const auto& t : world.titles) titles_[t.id] = &t;
    for (const auto& p : world.processes) processes_[p.id] = &p;
  }

  const Project* ProjectOf(int64_t id) const { return Find(projects_, id); }
  const User* UserOf(int64_t id) const { return Find(users_, id); }

  // The process of `level` above (or at) `processId`; 0 when there is none.
  int64_t ProcessAt(int64_t processId, int level) const {
    // Walks up parents while the process sits deeper than level: process 308 at level 1 goes 308 →
    // 205 → 103 and returns 103. Asked for a level deeper than the process itself, e.g. level 3
    // for a level-1 process, it returns 0.
    const Process* p = Find(processes_, processId);
    while (p != nullptr && p->level > level) p = Find(processes_, p->parentId);
    return p != nullptr && p->level == level ? p->id : 0;
  }

  // Whether `processId` or one of the processes above it is in `ids`, so a
  // filter on a level-1 or level-2 process keeps the work recorded below it.
  bool ProcessUnder(int64_t processId, const std::set<int64_t>& ids) const {
    // Checks the process and then each ancestor; a level-1 process's parentId of 0 finds nothing
    // and ends the walk.
    for (const Process* p = Find(processes_, processId); p != nullptr; p = Find(processes_, p->parentId)) {
      if (ids.contains(p->id)) return true;
    }
    return false;
  }

  // Picks the dimension's value for a fact by base name; any base not named above is one of
  // process_1 to process_3. Budget facts already carry a level-1 process, so their id is used as
  // it is.
  DimValue Value(const DimensionName& d, const Fact& fact) const {
    const Project* project = ProjectOf(fact.projectId);
    const User* user = UserOf(fact.userId);
    if (d.base == "project") return Named(project != nullptr ? project->id : 0, project);
    if (d.base == "project_owner") return Person(project != nullptr ? project->ownerId : 0);
    if (d.base == "project_customer") return Item(customers_, project ? project->customerId.value_or(0) : 0);
    if (d.base == "project_business") {
      return Tree(businesses_, project ? project->businessId.value_or(0) : 0, d.level);
    }
    if (d.base == "project_department") {
      return Tree(departments_, project ? project->departmentId.value_or(0) : 0, d.level);
    }
    if (d.base == "user") return Person(fact.userId);
    if (d.base == "user_contract") return Item(contracts_, user ? user->contractId : 0);
    if (d.base == "user_customer") return Item(customers_, user ? user->customerId : 0);
    if (d.base == "user_title") return Item(titles_, user ? user->titleId : 0);
    if (d.base == "user_department") return Tree(departments_, user ? user->departmentId : 0, d.level);
    // The last character of process_1, process_2 or process_3 is the level digit.
    const int level = d.base.back() - '0';  // process_1, process_2, process_3
    return Item(processes_, fact.budget ? fact.processId : ProcessAt(fact.processId, level));
  }

 private:
  template <typename T>
  static const T* Find(const std::unordered_map<int64_t, const T*>& map, int64_t id) {
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }

  // One value for anything missing: id 0, so all such facts fall into the same row, and a sort key
  // after every real one.
  static DimValue Unset() { return {0, "（未設定）", "", std::numeric_limits<int64_t>::max()}; }

  // Plain items sort by their own id.
  template <typename T>
  static DimValue Named(int64_t id, const T* item) {
    if (item == nullptr) return Unset();
    return {id, item->name, item->code, id};
  }

  template <typename T>
  DimValue Item(const std::unordered_map<int64_t, const T*>& map, int64_t id) const {
    return Named(id, Find(map, id));
  }

  // Shows the family name, a space, then the first name, with the user's code.
  DimValue Person(int64_t id) const {
    const User* user = UserOf(id);
    if (user == nullptr) return Unset();
    return {id, user->familyName + " " + user->firstName, user->code, id};
  }

  // The ancestor of `id` at `level` (1 = a root); the item itself when it is
  // not that deep, or when no level is asked for.
  DimValue Tree(const std::unordered_map<int64_t, const TreeItem*>& map, int64_t id, int level) const {
    // With level 0 the item itself is returned. Otherwise the path from the root down is built and
    // the entry at level is taken, clamped to the path length: department 5 under 4 gives path [4,
    // 5], so level 1 yields 4 and level 2 or more yields 5.
    const TreeItem* item = Find(map, id);
    if (item == nullptr) return Unset();
    if (level > 0) {
      std::vector<const TreeItem*> path;
      // Stops after 65 entries, which ends the walk should parent links form a cycle.
      for (const TreeItem* i = item; i != nullptr && path.size() <= 64; i = Find(map, i->parentId)) {
        path.push_back(i);
      }
      std::reverse(path.begin(), path.end());
      item = path[std::min<std::size_t>(static_cast<std::size_t>(level), path.size()) - 1];
    }
    return {item->id, item->name, item->code, item->order};
  }

  std::unordered_map<int64_t, const Project*> projects_;
  std::unordered_map<int64_t, const User*> users_;
  std::unordered_map<int64_t, const TreeItem*> departments_;
  std::unordered_map<int64_t, const TreeItem*> businesses_;
  std::unordered_map<int64_t, const NamedItem*> customers_;
  std::unordered_map<int64_t, const NamedItem*> contracts_;
  std::unordered_map<int64_t, const NamedItem*> titles_;
  std::unordered_map<int64_t, const Process*> processes_;
};

// Rounds half away from zero to two decimals.
double Round2(double value) { return std::round(value * 100.0) / 100.0; }

// The four units of an amount: 8 hours a day, 20 days a month.
void PutAmounts(json::object& out, int64_t mins) {
  // The same minutes in four units: 9600 minutes are 160 hours, 20 days and 1 month; 90 minutes
  // give 1.5 hours, 0.19 days and 0.01 months after rounding.
  const double hours = static_cast<double>(mins) / 60.0;
  out["months"] = Round2(hours / 8.0 / 20.0);
  out["days"] = Round2(hours / 8.0);
  out["hours"] = Round2(hours);
  out["mins"] = mins;
}

json::object Amount(int64_t mins) {
  json::object out;
  PutAmounts(out, mins);
  return out;
}

// One entry per month label; mins must be at least as long as labels, which holds for vectors
// sized from labels.
json::array Series(const std::vector<std::string>& labels, const std::vector<int64_t>& mins) {
  json::array out;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    json::object month;
    month["date"] = labels[i];
    PutAmounts(month, mins[i]);
    out.push_back(std::move(month));
  }
  return out;
}

// actual and budget hold minutes per month bucket; the totals sum every fact added to the row.
struct Row {
  std::vector<DimValue> dims;
  std::vector<int64_t> actual;
  std::vector<int64_t> budget;
  int64_t actualTotal = 0;
  int64_t budgetTotal = 0;
};

// The month a day is counted in when months close on `baseDay`: from the
// base day of month M to the day before the base day of M+1 is month M.
std::chrono::year_month MonthOf(Date day, unsigned baseDay) {
  // With base day 25, day 10 of a month belongs to the previous month and day 25 to its own; with
  // base day 1 every day stays in its calendar month.
  const std::chrono::year_month_day ymd(day);
  std::chrono::year_month month = ymd.year() / ymd.month();
  if (static_cast<unsigned>(ymd.day()) < baseDay) month -= std::chrono::months(1);
  return month;
}

// Duplicate ids in the query collapse into one.
std::set<int64_t> IdSet(const Query& query, std::string_view key) {
  const std::vector<int64_t> ids = query.Ints(key);
  return {ids.begin(), ids.end()};
}

// Each set holds the ids one query key asks for; an empty set lets every id through.
struct Filters {
  std::set<int64_t> projects, businesses, customers, projectDepartments, owners;
  std::set<int64_t> users, contracts, userCustomers, userDepartments, titles, processes;

  explicit Filters(const Query& q)
      : projects(IdSet(q, "project_ids")),
        businesses(IdSet(q, "project_business_ids")),
        customers(IdSet(q, "project_customer_ids")),
        projectDepartments(IdSet(q, "project_department_ids")),
        owners(IdSet(q, "project_owner_ids")),
        users(IdSet(q, "user_ids")),
        contracts(IdSet(q, "user_contract_ids")),
        userCustomers(IdSet(q, "user_customer_ids")),
        userDepartments(IdSet(q, "user_department_ids")),
        titles(IdSet(q, "user_title_ids")),
        processes(IdSet(q, "process_ids")) {}

  static bool Pass(const std::set<int64_t>& set, int64_t id) { return set.empty() || set.contains(id); }

  // A fact whose project or user is unknown is dropped. Unset optional project fields compare as
  // 0. The process filter matches the fact's process or any ancestor, so asking for a level-1
  // process keeps all work below it.
  bool Accept(const Lookup& lookup, const Fact& fact) const {
    const Project* project = lookup.ProjectOf(fact.projectId);
    const User* user = lookup.UserOf(fact.userId);
    if (project == nullptr || user == nullptr) return false;
    return Pass(projects, project->id) && Pass(businesses, project->businessId.value_or(0)) &&
           Pass(customers, project->customerId.value_or(0)) &&
           Pass(projectDepartments, project->departmentId.value_or(0)) && Pass(owners, project->ownerId) &&
           Pass(users, user->id) && Pass(contracts, user->contractId) && Pass(userCustomers, user->customerId) &&
           Pass(userDepartments, user->departmentId) && Pass(titles, user->titleId) &&
           (processes.empty() || lookup.ProcessUnder(fact.processId, processes));
  }
};

// Reads dimension_1 to dimension_4 in order, appending each raw name to names and its parsed form
// to the result, so both stay index-aligned. dimension_1 is required; a later missing or empty one
// marks a gap.
std::vector<DimensionName> ReadDimensions(const Query& query, std::vector<std::string>& names) {
  std::vector<DimensionName> dims;
  bool gap = false;
  for (int i = 1; i <= 4; ++i) {
    const std::string key = fmt::format("dimension_{}", i);
    auto value = query.One(key);
    if (!value || value->empty()) {
      if (i == 1) RefuseParameter("dimension_1 is required");
      gap = true;
      continue;
    }
    // A dimension after a gap is refused, e.g. dimension_3 without dimension_2.
    if (gap) RefuseParameter(fmt::format("{} requires dimension_{}", key, i - 1));
    auto dim = SplitDimension(*value);
    if (!dim) RefuseParameter(fmt::format("{} is not a dimension: {}", key, *value));
    // Duplicates compare raw names, so user_department and user_department_level_1 count as
    // different dimensions.
    if (std::find(names.begin(), names.end(), *value) != names.end()) {
      RefuseParameter(fmt::format("{} repeats the dimension {}", key, *value));
    }
    names.push_back(*value);
    dims.push_back(*dim);
  }
  return dims;
}

}  // namespace

// today supplies the default end of the period and now the aggregated_at time.
json::object MonthlyWorkReport(const World& world, const Query& query, Date today,
                               std::chrono::system_clock::time_point now) {
  std::vector<std::string> dimNames;
  const std::vector<DimensionName> dims = ReadDimensions(query, dimNames);

  auto date = [&](std::string_view key) -> std::optional<Date> {
    auto text = query.One(key);
    if (!text) return std::nullopt;
    auto parsed = ParseDate(*text);
    if (!parsed) RefuseParameter(fmt::format("{} must be a date in the form YYYY-MM-DD: {}", key, *text));
    return parsed;
  };
  // until defaults to today and since to three months before until; a key that is present but not
  // a date is refused.
  const std::optional<Date> untilGiven = date("until");
  const Date until = untilGiven.value_or(today);
  const Date since = date("since").value_or(AddMonths(until, -3));
  if (since > until) RefuseParameter("since must not be after until");
  // until may be at most one day short of thirteen months after since.
  if (until >= AddMonths(since, 13)) RefuseParameter("the period from since to until must be 13 months or less");

  const int64_t baseDay = query.Int("base_day").value_or(1);
  // Limited to 28 so that every month contains the base day.
  if (baseDay < 1 || baseDay > 28) RefuseParameter("base_day must be between 1 and 28");
  const int64_t page = query.Int("page").value_or(1);
  const int64_t perPage = query.Int("per_page").value_or(20);
  if (page < 1) RefuseParameter("page must be 1 or more");
  if (perPage < 1 || perPage > kMaxPerPage) RefuseParameter("per_page must be between 1 and 100");
  const std::optional<std::string> orderBy = query.One("order_by");
  // work_time_total is the only accepted order; sort defaults to asc.
  if (orderBy && *orderBy != "work_time_total") RefuseParameter("order_by must be work_time_total");
  const std::string sort = query.One("sort").value_or("asc");
  if (sort != "asc" && sort != "desc") RefuseParameter("sort must be asc or desc");
  const bool realTime = query.Bool("real_time").value_or(false);

  const std::optional<std::string> with = query.One("with");
  if (with && *with != "budget") RefuseParameter("with must be budget");
  // With budgets, process_2 and process_3 dimensions are refused since budget facts carry only a
  // level-1 process; so are a user dimension together with process_1, and process or project id
  // filters in either key form.
  const bool budget = with.has_value();
  if (budget) {
    bool userDim = false, process1 = false;
    for (const DimensionName& d : dims) {
      if (d.base == "process_2" || d.base == "process_3") {
        RefuseParameter("with=budget cannot be combined with the dimension " + d.base);
      }
      userDim = userDim || IsUserDimension(d);
      process1 = process1 || d.base == "process_1";
    }
    if (userDim && process1) RefuseParameter("with=budget cannot combine a user dimension with process_1");
    if (query.Has("process_ids") || query.Has("process_ids[]")) {
      RefuseParameter("with=budget cannot be combined with process_ids");
    }
    if (query.Has("project_ids") || query.Has("project_ids[]")) {
      RefuseParameter("with=budget cannot be combined with project_ids");
    }
  }
  const Filters filters(query);
  const Lookup lookup(world);

  // The months of the period.
  const auto base = static_cast<unsigned>(baseDay);
  // The months run from the month of since to the month of until under the base day; each gets a
  // label and a bucket index.
  const std::chrono::year_month firstMonth = MonthOf(since, base);
  const std::chrono::year_month lastMonth = MonthOf(until, base);
  std::vector<std::string> labels;
  for (auto m = firstMonth; m <= lastMonth; m += std::chrono::months(1)) labels.push_back(FormatMonth(m));
  // Months outside the period have no bucket; otherwise the bucket counts months from firstMonth.
  auto bucketOf = [&](std::chrono::year_month m) -> std::optional<std::size_t> {
    if (m < firstMonth || m > lastMonth) return std::nullopt;
    return static_cast<std::size_t>((m - firstMonth).count());
  };

  // Rows are keyed by the dimension ids in order; facts with the same ids in every dimension share
  // a row.
  std::map<std::vector<int64_t>, Row> rows;
  std::vector<int64_t> totalActual(labels.size()), totalBudget(labels.size());
  auto add = [&](const Fact& fact) {
    if (!filters.Accept(lookup, fact)) return;
    std::vector<DimValue> values;
    std::vector<int64_t> key;
    for (const DimensionName& d : dims) {
      values.push_back(lookup.Value(d, fact));
      key.push_back(values.back().id);
    }
    Row& row = rows[key];
    // A new row takes the first fact's display values and zeroed month vectors.
    if (row.dims.empty()) {
      row.dims = std::move(values);
      row.actual.assign(labels.size(), 0);
      row.budget.assign(labels.size(), 0);
    }
    (fact.budget ? row.budget : row.actual)[fact.bucket] += fact.mins;
    (fact.budget ? row.budgetTotal : row.actualTotal) += fact.mins;
    (fact.budget ? totalBudget : totalActual)[fact.bucket] += fact.mins;
  };
  // Work is cut by day at since and until, so a partial first or last month holds only the days in
  // range.
  for (const WorkFact& work : world.work) {
    if (work.day < since || work.day > until) continue;
    auto bucket = bucketOf(MonthOf(work.day, base));
    if (bucket) add({work.projectId, work.userId, work.processId, *bucket, work.mins, false});
  }
  // Budgets are cut by month only: a month partly inside the period contributes its whole budget.
  if (budget) {
    for (const BudgetFact& plan : world.budgets) {
      auto bucket = bucketOf(plan.month);
      if (bucket) add({plan.projectId, plan.userId, plan.processId, *bucket, plan.mins, true});
    }
  }

  std::vector<const Row*> ordered;
  for (const auto& [key, row] : rows) ordered.push_back(&row);
  // Compares each dimension's sortKey, then id, from the first dimension on.
  auto byDimensions = [](const Row* a, const Row* b) {
    for (std::size_t i = 0; i < a->dims.size(); ++i) {
      if (a->dims[i].sortKey != b->dims[i].sortKey) return a->dims[i].sortKey < b->dims[i].sortKey;
      if (a->dims[i].id != b->dims[i].id) return a->dims[i].id < b->dims[i].id;
    }
    return false;
  };
  std::sort(ordered.begin(), ordered.end(), byDimensions);
  // A stable sort by actual total keeps the dimension order among equal totals; budget totals play
  // no part. Without order_by, desc just reverses the dimension order.
  if (orderBy) {
    std::stable_sort(ordered.begin(), ordered.end(), [&](const Row* a, const Row* b) {
      return sort == "desc" ? a->actualTotal > b->actualTotal : a->actualTotal < b->actualTotal;
    });
  } else if (sort == "desc") {
    std::reverse(ordered.begin(), ordered.end());
  }

  auto sum = [](const std::vector<int64_t>& v) {
    int64_t total = 0;
    for (int64_t m : v) total += m;
    return total;
  };
  // Totals cover every row that passed the filters, not just the current page.
  json::object total;
  total["worktime"] = Series(labels, totalActual);
  total["total"] = Amount(sum(totalActual));
  if (budget) {
    total["workbudget"] = Series(labels, totalBudget);
    total["total_budget"] = Amount(sum(totalBudget));
  }

  json::array data;
  const auto count = static_cast<int64_t>(ordered.size());
  // Takes the slice [(page-1)·perPage, page·perPage); a page past the end yields an empty data
  // array.
  for (int64_t i = (page - 1) * perPage; i < std::min(count, page * perPage); ++i) {
    const Row& row = *ordered[static_cast<std::size_t>(i)];
    json::object out;
    for (std::size_t d = 0; d < row.dims.size(); ++d) {
      const DimValue& v = row.dims[d];
      // key joins the dimension name and the value id, e.g. user_department_level_1-4; unset
      // values get id 0.
      out[fmt::format("dimension_{}", d + 1)] = {
          {"id", v.id}, {"name", v.name}, {"key", fmt::format("{}-{}", dimNames[d], v.id)}, {"code", v.code}};
    }
    out["worktime"] = Series(labels, row.actual);
    out["total"] = Amount(row.actualTotal);
    if (budget) {
      out["workbudget"] = Series(labels, row.budget);
      out["total_budget"] = Amount(row.budgetTotal);
    }
    data.push_back(std::move(out));
  }

  json::object report;
  report["start_date"] = FormatDate(since);
  report["end_date"] = FormatDate(until);
  // Without real_time the service answers from a cache refreshed every ten minutes.
  const auto minute = std::chrono::floor<std::chrono::minutes>(now);
  // Rounds down to a multiple of ten minutes counted from the clock's epoch: 12:37:40 gives 12:30.
  const auto cachedAt = minute - std::chrono::minutes(minute.time_since_epoch().count() % 10);
  report["aggregated_at"] = LocalTimestamp(realTime ? now : std::chrono::system_clock::time_point(cachedAt));
  for (std::size_t d = 0; d < dimNames.size(); ++d) report[fmt::format("dimension_key_{}", d + 1)] = dimNames[d];
  report["total"] = std::move(total);
  report["data"] = std::move(data);

  json::object answer;
  answer["work_report"] = std::move(report);
  // total_pages is count divided by perPage, rounded up: 45 rows at 20 per page give 3, and no
  // rows give 0.
  answer["pagination"] = {{"page", page},
                          {"per_page", perPage},
                          {"total_count", count},
                          {"total_pages", (count + perPage - 1) / perPage}};
  return answer;
}

}  // namespace kmcp::sandbox
