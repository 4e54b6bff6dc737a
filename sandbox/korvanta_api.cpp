/*
 * Answers REST requests from an in-memory World, standing in for the real service.
 * SandboxApi::Handle takes a mutex, then builds a Handler with the World and one clock reading,
 * and Handler::Dispatch checks the Bearer header and routes by path and method. The routes lead to
 * paged lists, project reads, creates and updates, and project member or department assignments,
 * all read and changed in place. Request bodies are checked through Problems, which gathers every
 * complaint before refusing. A Refusal thrown anywhere becomes a JSON error body with its status;
 * any other exception becomes a 500. Routes lists every method and path pair the API answers.
 */
#include "sandbox/korvanta_api.h"

#include <boost/json.hpp>

#include <algorithm>
#include <charconv>
#include <string_view>

#include <fmt/format.h>

#include "sandbox/calendar.h"
#include "sandbox/json_text.h"
#include "sandbox/request.h"
#include "sandbox/work_report.h"

namespace kmcp::sandbox {
namespace {

using std::int64_t;
namespace json = boost::json;

// Upper bound for per_page, enforced by ReadPaging.
constexpr int64_t kMaxListPerPage = 500;

// Marked noreturn so lookups such as ProjectById may end after their loop without a return.
[[noreturn]] void NotFound(const std::string& message) { throw Refusal(404, "not_found", message); }

json::value Nullable(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value(nullptr);
}

json::value Nullable(const std::optional<int64_t>& id) { return id ? json::value(*id) : json::value(nullptr); }

json::object UserJson(const User& u) {
  return {{"id", u.id},
          {"code", u.code},
          {"email", u.email},
          {"first_name", u.firstName},
          {"family_name", u.familyName},
          {"start_date", u.startDate},
          {"end_date", Nullable(u.endDate)},
          {"department_id", u.departmentId}};
}

// A parent id of 0 marks a top-level item and is written as null.
json::object TreeJson(const TreeItem& t) {
  return {{"id", t.id},
          {"code", t.code},
          {"name", t.name},
          {"parent_id", t.parentId != 0 ? json::value(t.parentId) : json::value(nullptr)},
          {"order", t.order},
          {"active", t.active}};
}

json::object CustomerJson(const NamedItem& c) {
  return {{"id", c.id}, {"code", c.code}, {"name", c.name}, {"active", c.active}};
}

json::object FieldMasterJson(const FieldMaster& m) {
  json::array items;
  for (const auto& item : m.items) items.emplace_back(item);
  return {{"id", m.id},         {"name", m.name},         {"form_type", m.formType},
          {"format", Nullable(m.format)}, {"list_type", Nullable(m.listType)}, {"items", std::move(items)},
          {"required", m.required}, {"order", m.order}};
}

// The field masters are added only for GET /projects/{id} with "with" naming field_masters. Then
// every master in the World is listed, not just those the project uses.
json::object ProjectJson(const Project& p, const World& world, bool withFieldMasters) {
  json::array fields;
  for (const auto& [id, values] : p.fields) {
    json::array texts;
    for (const auto& v : values) texts.emplace_back(v);
    fields.push_back(json::object{{"id", id}, {"values", std::move(texts)}});
  }
  json::object out{{"id", p.id},
                   {"code", p.code},
                   {"name", p.name},
                   {"owner_id", p.ownerId},
                   {"start_date", p.startDate},
                   {"end_date", Nullable(p.endDate)},
                   {"type", p.type},
                   {"notes", p.notes},
                   {"active", p.active},
                   {"process_group_id", p.processGroupId},
                   {"customer_id", Nullable(p.customerId)},
                   {"business_id", Nullable(p.businessId)},
                   {"department_id", Nullable(p.departmentId)},
                   {"task_process_flag", p.taskProcessFlag},
                   {"fields", std::move(fields)},
                   {"created_at", p.createdAt},
                   {"updated_at", p.updatedAt}};
  if (withFieldMasters) {
    json::array masters;
    for (const auto& m : world.fieldMasters) masters.push_back(FieldMasterJson(m));
    out["field_masters"] = std::move(masters);
  }
  return out;
}

json::object AccessJson(std::string_view otherKey, int64_t projectId, int64_t otherId, const Access& a) {
  json::object out;
  out["project_id"] = projectId;
  out[otherKey] = otherId;
  out["timesheet_input"] = a.timesheetInput;
  out["settings_access"] = a.settingsAccess;
  out["profit_access"] = a.profitAccess;
  out["work_access"] = a.workAccess;
  return out;
}

struct Paging {
  int64_t page = 1;
  int64_t perPage = 20;
};

// Page defaults to 1 and per_page to 20. Either one out of range is refused through
// RefuseParameter before any list is built.
Paging ReadPaging(const Query& query) {
  Paging paging{query.Int("page").value_or(1), query.Int("per_page").value_or(20)};
  if (paging.page < 1) RefuseParameter("page must be 1 or more");
  if (paging.perPage < 1 || paging.perPage > kMaxListPerPage) {
    RefuseParameter(fmt::format("per_page must be between 1 and {}", kMaxListPerPage));
  }
  return paging;
}

// One page of `items` under `key`, with the paging figures beside it.
template <typename T, typename ToJson>
ApiResponse ListAnswer(std::string_view key, const std::vector<const T*>& items, const Paging& paging,
                       ToJson toJson) {
  json::array page;
  const auto count = static_cast<int64_t>(items.size());
  // The page runs from (page-1)*perPage up to the smaller of count and page*perPage. With 45 items
  // and per_page 20, page 3 holds indices 40..44 and total_pages is (45+19)/20 = 3. Page 4 starts
  // at 60 and gives an empty array with status 200.
  for (int64_t i = (paging.page - 1) * paging.perPage; i < std::min(count, paging.page * paging.perPage); ++i) {
    page.push_back(toJson(*items[static_cast<std::size_t>(i)]));
  }
  json::object out;
  out[key] = std::move(page);
  out["pagination"] = {{"page", paging.page},
                       {"per_page", paging.perPage},
                       {"total_count", count},
                       {"total_pages", (count + paging.perPage - 1) / paging.perPage}};
  // The third member stays empty for lists; CreateProject is the one place here that fills it with
  // the new project id.
  return {200, Compact(out), std::nullopt};
}

std::string UserSearchText(const User& u) {
  // The name appears both joined without a blank and with one, followed by the email and code, so
  // search text can meet it in either form.
  return fmt::format("{}{} {} {} {} {}", u.familyName, u.firstName, u.familyName, u.firstName, u.email, u.code);
}

std::optional<int64_t> ParseId(std::string_view text) {
  int64_t id = 0;
  // The whole text must be a decimal integer: "", "12x" and an out-of-range number all give
  // nullopt.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return id;
}

json::object ParseBody(const std::string& body) {
  // An empty body counts as an empty object, so a PUT without a body changes nothing. Text that is
  // not JSON gets 400, and JSON that is not an object gets 422.
  if (body.empty()) return {};
  boost::system::error_code ec;
  json::value value = json::parse(body, ec);
  if (ec) throw Refusal(400, "invalid_json", "the request body is not valid JSON: " + ec.message());
  if (!value.is_object()) throw Refusal(422, "validation_failed", "the request body must be a JSON object");
  return std::move(value.as_object());
}

// Collects what is wrong with a request body, to refuse it all at once.
class Problems {
 public:
  void Add(std::string problem) { list_.push_back(std::move(problem)); }
  // All gathered problems are joined with "; " into one 422 validation_failed refusal.
  void ThrowIfAny() const {
    if (list_.empty()) return;
    std::string message;
    for (const auto& p : list_) message += (message.empty() ? "" : "; ") + p;
    throw Refusal(422, "validation_failed", message);
  }

  // A member of the wrong JSON kind is a problem; absent and null give nullopt.
  std::optional<std::string> String(const json::object& body, std::string_view key) {
    const json::value* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_string()) {
      Add(fmt::format("{} must be a string", key));
      return std::nullopt;
    }
    return std::string(v->get_string());
  }
  std::optional<int64_t> Integer(const json::object& body, std::string_view key) {
    const json::value* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (v->is_int64()) return v->get_int64();
    // boost::json stores a positive number above INT64_MAX as uint64; only one that still fits
    // int64 is taken. Doubles such as 1.0 are refused as non-integers.
    if (v->is_uint64() && v->get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<int64_t>(v->get_uint64());
    }
    Add(fmt::format("{} must be an integer", key));
    return std::nullopt;
  }
  std::optional<bool> Boolean(const json::object& body, std::string_view key) {
    const json::value* v = body.if_contains(key);
    if (v == nullptr || v->is_null()) return std::nullopt;
    if (!v->is_bool()) {
      Add(fmt::format("{} must be true or false", key));
      return std::nullopt;
    }
    return v->get_bool();
  }

 private:
  std::vector<std::string> list_;
};

bool Blank(std::string_view text) {
  // An empty text also counts as blank.
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

bool IsNumber(std::string_view text) {
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string Join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// For list type "multiple" the value is split on newlines, with a trailing \r dropped and blank
// lines skipped: "A\r\n\nB" gives {"A","B"}. Other types take the value whole unless it is empty.
// The project's field is replaced only when every value passes; the first bad value adds one
// problem and leaves the field as it was.
void ApplyField(Project& project, const FieldMaster& master, const std::string& value, Problems& problems) {
  std::vector<std::string> values;
  if (master.listType == "multiple") {
    std::string_view rest = value;
    while (!rest.empty()) {
      const std::size_t nl = rest.find('\n');
      std::string line(rest.substr(0, nl));
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!Blank(line)) values.push_back(std::move(line));
      rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    }
  } else if (!value.empty()) {
    values.push_back(value);
  }
  const std::string label = fmt::format("field {} ({})", master.id, master.name);
  // No values left means clearing: refused for a required field, and the field's entry is erased
  // otherwise.
  if (values.empty()) {
    if (master.required) {
      problems.Add(label + " is required");
    } else {
      project.fields.erase(master.id);
    }
    return;
  }
  for (const auto& v : values) {
    if (!master.items.empty() && std::find(master.items.begin(), master.items.end(), v) == master.items.end()) {
      problems.Add(fmt::format("{} must be one of {}: {}", label, Join(master.items), v));
      return;
    }
    if (master.format == "number" && !IsNumber(v)) {
      problems.Add(fmt::format("{} must be a number: {}", label, v));
      return;
    }
  }
  project.fields[master.id] = std::move(values);
}

// Every (project, user) and (project, department) pair has a route, assigned
// or not: a PUT on any of them may create the assignment.
std::vector<Route> ProjectRoutesOf(const World& world, int64_t id) {
  const std::string base = fmt::format("/projects/{}", id);
  std::vector<Route> routes = {{"GET", base},
                               {"PUT", base},
                               {"GET", base + "/members"},
                               {"GET", base + "/member_departments"}};
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    for (const User& u : world.users) routes.emplace_back(method, fmt::format("{}/members/{}", base, u.id));
    for (const TreeItem& d : world.departments) {
      routes.emplace_back(method, fmt::format("{}/member_departments/{}", base, d.id));
    }
  }
  return routes;
}

class Handler {
 public:
  // One Handler lives per request, so `now_` is a single clock reading shared by every timestamp
  // and date the request writes.
  Handler(World& world, std::chrono::system_clock::time_point now) : world_(world), now_(now) {}

  ApiResponse Dispatch(const ApiRequest& request) {
    if (!request.authorization) {
      throw Refusal(401, "unauthorized", "the Authorization header is missing");
    }
    // Any token is taken, but an empty one is refused as the real service
    // refuses it, so a missing KORVANTA_API_TOKEN shows here too.
    const std::string authorization = AsciiLower(*request.authorization);
    if (!authorization.starts_with("bearer ") ||
        authorization.find_first_not_of(' ', std::string_view("bearer ").size()) == std::string::npos) {
      throw Refusal(401, "unauthorized", "the Authorization header must hold a Bearer token");
    }
    const Query query = Query::Parse(request.rawQuery);
    const std::string& m = request.method;
    const std::string& path = request.path;

    // POST /projects is matched first, because "/projects" also belongs to the GET-only group
    // below.
    if (path == "/projects" && m == "POST") return CreateProject(ParseBody(request.body));
    if (path == "/users" || path == "/departments" || path == "/businesses" || path == "/customers" ||
        path == "/projects" || path == "/reports/work_actual/monthly") {
      Only(m, "GET");
      if (path == "/users") return ListUsers(query);
      if (path == "/departments") return ListTree(query, "departments", world_.departments);
      if (path == "/businesses") return ListTree(query, "businesses", world_.businesses);
      if (path == "/customers") return ListCustomers(query);
      if (path == "/projects") return ListProjects(query);
      // The report is computed with the local date of `now_` as today.
      return {200, Compact(MonthlyWorkReport(world_, query, LocalDateOf(now_), now_)), std::nullopt};
    }

    std::vector<std::string_view> segments;
    // The path is split after its leading slash. A trailing slash adds no empty segment, so
    // "/projects/5/" acts as "/projects/5".
    for (std::string_view rest = std::string_view(path).substr(1); !rest.empty();) {
      const std::size_t slash = rest.find('/');
      segments.push_back(rest.substr(0, slash));
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    // Only /projects/{id}, /projects/{id}/{kind} and /projects/{id}/{kind}/{other} are routed
    // here; anything else is 404.
    if (segments.size() < 2 || segments.size() > 4 || segments[0] != "projects") NotFound("no such resource");
    // The project is looked up before the method is checked, so an unknown project gives 404 even
    // for a method that would be refused.
    Project& project = ProjectById(segments[1]);
    if (segments.size() == 2) {
      if (m == "PUT") return UpdateProject(project, ParseBody(request.body));
      Only(m, "GET");
      const std::vector<std::string> with = query.Strings("with");
      const bool masters = std::find(with.begin(), with.end(), "field_masters") != with.end();
      return {200, Compact(ProjectJson(project, world_, masters)), std::nullopt};
    }
    const bool members = segments[2] == "members";
    if (!members && segments[2] != "member_departments") NotFound("no such resource");
    // Both maps are keyed by (project id, user or department id).
    auto& assignments = members ? world_.members : world_.memberDepts;
    const std::string_view otherKey = members ? "user_id" : "department_id";
    if (segments.size() == 3) {
      Only(m, "GET");
      return ListAssignments(query, project, members);
    }
    // The user or department must exist, assigned or not; otherwise 404.
    const int64_t otherId = members ? UserById(segments[3]) : DepartmentById(segments[3]);
    const auto key = std::make_pair(project.id, otherId);
    const std::string what = members ? fmt::format("user {}", otherId) : fmt::format("department {}", otherId);
    if (m == "PUT") {
      // A write creates the assignment or changes only the settings it sends.
      const auto existing = assignments.find(key);
      // A new assignment starts from Access's default settings; an existing one keeps every
      // setting the body leaves out.
      Access access = existing != assignments.end() ? existing->second : Access{};
      // ApplyAccess throws on a bad body before the map is written, so a refused PUT leaves the
      // assignment as it was.
      ApplyAccess(ParseBody(request.body), access);
      assignments[key] = access;
      return {200, Compact(AccessJson(otherKey, project.id, otherId, access)), std::nullopt};
    }
    auto it = assignments.find(key);
    // Any method other than PUT on an unassigned pair gets 404 before its method is checked.
    if (it == assignments.end()) NotFound(fmt::format("{} is not assigned to project {}", what, project.id));
    if (m == "DELETE") {
      assignments.erase(it);
      // DELETE answers 204 with an empty body.
      return {204, "", std::nullopt};
    }
    Only(m, "GET");
    return {200, Compact(AccessJson(otherKey, project.id, otherId, it->second)), std::nullopt};
  }

 private:
  static void Only(const std::string& method, std::string_view allowed) {
    if (method != allowed) throw Refusal(405, "method_not_allowed", method + " is not allowed here");
  }

  // Text that is not an id matches no project, and the not-found message echoes the text as sent.
  Project& ProjectById(std::string_view text) {
    auto id = ParseId(text);
    for (Project& p : world_.projects) {
      if (id && p.id == *id) return p;
    }
    NotFound(fmt::format("project {} not found", text));
  }

  int64_t UserById(std::string_view text) {
    auto id = ParseId(text);
    for (const User& u : world_.users) {
      if (id && u.id == *id) return u.id;
    }
    NotFound(fmt::format("user {} not found", text));
  }

  int64_t DepartmentById(std::string_view text) {
    auto id = ParseId(text);
    for (const TreeItem& d : world_.departments) {
      if (id && d.id == *id) return d.id;
    }
    NotFound(fmt::format("department {} not found", text));
  }

  ApiResponse ListUsers(const Query& query) {
    const Paging paging = ReadPaging(query);
    const SearchText search(query.One("search").value_or(""));
    std::vector<const User*> found;
    for (const User& u : world_.users) {
      if (search.Matches(UserSearchText(u))) found.push_back(&u);
    }
    return ListAnswer("users", found, paging, UserJson);
  }

  ApiResponse ListTree(const Query& query, std::string_view key, const std::vector<TreeItem>& items) {
    const Paging paging = ReadPaging(query);
    const SearchText search(query.One("search").value_or(""));
    std::vector<const TreeItem*> found;
    for (const TreeItem& t : items) {
      if (search.Matches(t.name + " " + t.code)) found.push_back(&t);
    }
    // stable_sort keeps the World's order among items with equal `order`.
    std::stable_sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->order < b->order; });
    return ListAnswer(key, found, paging, TreeJson);
  }

  ApiResponse ListCustomers(const Query& query) {
    const Paging paging = ReadPaging(query);
    const SearchText search(query.One("search").value_or(""));
    std::vector<const NamedItem*> found;
    for (const NamedItem& c : world_.customers) {
      if (search.Matches(c.name + " " + c.code)) found.push_back(&c);
    }
    return ListAnswer("customers", found, paging, CustomerJson);
  }

  ApiResponse ListProjects(const Query& query) {
    const Paging paging = ReadPaging(query);
    const SearchText search(query.One("search").value_or(""));
    const std::string orderBy = query.One("order_by").value_or("id");
    const std::string sort = query.One("sort").value_or("asc");
    static constexpr std::string_view kOrders[] = {"id",       "code",       "name",      "start_date",
                                                   "end_date", "created_at", "updated_at"};
    if (std::find(std::begin(kOrders), std::end(kOrders), orderBy) == std::end(kOrders)) {
      RefuseParameter("order_by must be one of id, code, name, start_date, end_date, created_at, updated_at");
    }
    if (sort != "asc" && sort != "desc") RefuseParameter("sort must be asc or desc");
    std::vector<const Project*> found;
    for (const Project& p : world_.projects) {
      if (search.Matches(p.name + " " + p.code)) found.push_back(&p);
    }
    // Sort keys are compared as text. Ids are zero-padded to 20 digits so that text order follows
    // numeric order for non-negative ids: 7 becomes "00000000000000000007", before 12. A missing
    // end_date sorts as "9999-12-31", after every real date when ascending.
    auto field = [&](const Project* p) -> std::string {
      if (orderBy == "code") return p->code;
      if (orderBy == "name") return p->name;
      if (orderBy == "start_date") return p->startDate;
      if (orderBy == "end_date") return p->endDate.value_or("9999-12-31");
      if (orderBy == "created_at") return p->createdAt;
      if (orderBy == "updated_at") return p->updatedAt;
      return fmt::format("{:020}", p->id);
    };
    std::stable_sort(found.begin(), found.end(), [&](auto* a, auto* b) { return field(a) < field(b); });
    // Descending reverses the stable ascending order, so ties also come out reversed.
    if (sort == "desc") std::reverse(found.begin(), found.end());
    return ListAnswer("projects", found, paging, [&](const Project& p) { return ProjectJson(p, world_, false); });
  }

  ApiResponse ListAssignments(const Query& query, const Project& project, bool members) {
    const Paging paging = ReadPaging(query);
    const SearchText search(query.One("search").value_or(""));
    struct Entry {
      int64_t id;
      Access access;
    };
    std::vector<Entry> entries;
    const auto& assignments = members ? world_.members : world_.memberDepts;
    for (const auto& [key, access] : assignments) {
      // Only this project's assignments are kept; the search runs over the assigned user's or
      // department's text.
      if (key.first != project.id) continue;
      std::string text;
      if (members) {
        for (const User& u : world_.users) {
          if (u.id == key.second) text = UserSearchText(u);
        }
      } else {
        for (const TreeItem& d : world_.departments) {
          if (d.id == key.second) text = d.name + " " + d.code;
        }
      }
      if (search.Matches(text)) entries.push_back({key.second, access});
    }
    std::vector<const Entry*> pointers;
    // Pointers are taken only after `entries` is complete, since a later push_back could
    // reallocate it and leave earlier pointers dangling.
    for (const Entry& e : entries) pointers.push_back(&e);
    const std::string_view otherKey = members ? "user_id" : "department_id";
    return ListAnswer(members ? "project_members" : "project_member_departments", pointers, paging,
                      [&](const Entry& e) { return AccessJson(otherKey, project.id, e.id, e.access); });
  }

  void ApplyAccess(const json::object& body, Access& access) {
    Problems problems;
    if (auto v = problems.Boolean(body, "timesheet_input")) access.timesheetInput = *v;
    // Each setting is reached through a pointer to member, so the three integer settings share one
    // range check of 0 to 2.
    for (auto [key, member] : {std::pair{"settings_access", &Access::settingsAccess},
                               std::pair{"profit_access", &Access::profitAccess},
                               std::pair{"work_access", &Access::workAccess}}) {
      auto v = problems.Integer(body, key);
      if (!v) continue;
      // An out-of-range value adds a problem and leaves that setting unchanged; every key is
      // checked before ThrowIfAny refuses them all together.
      if (*v < 0 || *v > 2) {
        problems.Add(fmt::format("{} must be 0 (none), 1 (read) or 2 (edit)", key));
        continue;
      }
      access.*member = *v;
    }
    problems.ThrowIfAny();
  }

  ApiResponse CreateProject(const json::object& body) {
    Project project;
    project.id = 1;
    // The new id is one more than the largest id in use, or 1 when there are no projects.
    for (const Project& p : world_.projects) project.id = std::max(project.id, p.id + 1);
    Problems problems;
    // Only presence is checked here; ApplyProjectBody checks the content of name and start_date.
    if (!body.contains("name") || body.at("name").is_null()) problems.Add("name can't be blank");
    if (!body.contains("start_date") || body.at("start_date").is_null()) problems.Add("start_date is required");
    if (auto type = problems.Integer(body, "type")) {
      if (*type < 0 || *type > 2) problems.Add("type must be 0 (process), 1 (Gantt) or 2 (both)");
      project.type = *type;
    }
    ApplyProjectBody(body, project, problems);
    problems.ThrowIfAny();
    // A project without a code gets one from its id: id 7 gives "PRJ-107". This default is set
    // after validation and is not checked against other codes.
    if (project.code.empty()) project.code = fmt::format("PRJ-{}", 100 + project.id);
    project.createdAt = project.updatedAt = LocalTimestamp(now_);
    world_.projects.push_back(project);
    return {200, Compact(ProjectJson(project, world_, false)), project.id};
  }

  // Changes go to a copy that replaces the stored project only when every problem check passes, so
  // a refused update changes nothing.
  ApiResponse UpdateProject(Project& stored, const json::object& body) {
    Project project = stored;
    Problems problems;
    ApplyProjectBody(body, project, problems);
    problems.ThrowIfAny();
    project.updatedAt = LocalTimestamp(now_);
    stored = std::move(project);
    return {200, Compact(ProjectJson(stored, world_, false)), std::nullopt};
  }

  // The members of a create or update body that are present, checked and
  // applied to `project`; a create has checked for the required ones.
  void ApplyProjectBody(const json::object& body, Project& project, Problems& problems) {
    if (auto name = problems.String(body, "name")) {
      // A blank name is refused, and a name over 255 characters as counted by CharCount is refused
      // too.
      if (Blank(*name)) {
        problems.Add("name can't be blank");
      } else if (CharCount(*name) > 255) {
        problems.Add("name is too long (at most 255 characters)");
      } else {
        project.name = *name;
      }
    }
    if (auto code = problems.String(body, "code")) {
      // A code clashes only with a different project's equal, non-empty code. An empty code is
      // accepted; on create it is then replaced with the default.
      const bool taken = std::any_of(world_.projects.begin(), world_.projects.end(), [&](const Project& p) {
        return p.id != project.id && !code->empty() && p.code == *code;
      });
      if (CharCount(*code) > 32) {
        problems.Add("code is too long (at most 32 characters)");
      } else if (taken) {
        problems.Add(fmt::format("code {} has already been taken", *code));
      } else {
        project.code = *code;
      }
    }
    if (auto start = problems.String(body, "start_date")) {
      if (!ParseDate(*start)) {
        problems.Add("start_date must be a date in the form YYYY-MM-DD");
      } else {
        project.startDate = *start;
      }
    }
    if (body.contains("end_date")) {
      // A present end_date that is null or "" clears the date.
      auto end = problems.String(body, "end_date");
      if (!end || end->empty()) {
        project.endDate.reset();
      } else if (!ParseDate(*end)) {
        problems.Add("end_date must be a date in the form YYYY-MM-DD");
      } else {
        project.endDate = *end;
      }
    }
    // Dates are compared as text, which orders correctly for valid YYYY-MM-DD values. The check
    // uses the merged result, so it also covers a new end_date against a stored start_date.
    if (project.endDate && !project.startDate.empty() && *project.endDate < project.startDate) {
      problems.Add("end_date must not be before start_date");
    }
    if (auto notes = problems.String(body, "notes")) {
      if (CharCount(*notes) > 255) {
        problems.Add("notes is too long (at most 255 characters)");
      } else {
        project.notes = *notes;
      }
    }
    if (auto active = problems.Boolean(body, "active")) project.active = *active;
    ApplyReference(body, "customer_id", project.customerId, problems, [&](int64_t id) {
      return std::any_of(world_.customers.begin(), world_.customers.end(), [&](auto& c) { return c.id == id; });
    });
    ApplyReference(body, "business_id", project.businessId, problems, [&](int64_t id) {
      return std::any_of(world_.businesses.begin(), world_.businesses.end(), [&](auto& b) { return b.id == id; });
    });
    ApplyReference(body, "department_id", project.departmentId, problems, [&](int64_t id) {
      return std::any_of(world_.departments.begin(), world_.departments.end(), [&](auto& d) { return d.id == id; });
    });
    // The owner can be changed only to an existing user; it cannot be cleared.
    if (auto owner = problems.Integer(body, "owner_id")) {
      if (std::none_of(world_.users.begin(), world_.users.end(), [&](auto& u) { return u.id == *owner; })) {
        problems.Add(fmt::format("owner_id {} is not a user", *owner));
      } else {
        project.ownerId = *owner;
      }
    }
    if (const json::value* fields = body.if_contains("fields")) ApplyFields(*fields, project, problems);
  }

  // An id that may be cleared with null or 0, and must exist otherwise.
  template <typename Exists>
  static void ApplyReference(const json::object& body, std::string_view key, std::optional<int64_t>& target,
                             Problems& problems, Exists exists) {
    // An absent key leaves the target alone. A null value or 0 clears it. A value of the wrong
    // kind adds a problem and leaves the target unchanged, since it is neither null nor an
    // integer.
    if (!body.contains(key)) return;
    auto id = problems.Integer(body, key);
    if (!id || *id == 0) {
      if (body.at(key).is_null() || id) target.reset();
      return;
    }
    if (!exists(*id)) {
      problems.Add(fmt::format("{} {} does not exist", key, *id));
      return;
    }
    target = *id;
  }

  void ApplyFields(const json::value& fields, Project& project, Problems& problems) {
    if (!fields.is_array()) {
      problems.Add("fields must be an array of {id, value}");
      return;
    }
    for (const json::value& entry : fields.get_array()) {
      const json::object* object = entry.if_object();
      const json::value* id = object ? object->if_contains("id") : nullptr;
      const json::value* value = object ? object->if_contains("value") : nullptr;
      // Each entry is checked on its own; a malformed or unknown entry adds a problem and the rest
      // are still checked.
      if (id == nullptr || !id->is_int64() || value == nullptr || !value->is_string()) {
        problems.Add("each entry of fields must be {\"id\": integer, \"value\": string}");
        continue;
      }
      auto master = std::find_if(world_.fieldMasters.begin(), world_.fieldMasters.end(),
                                 [&](const FieldMaster& m) { return m.id == id->get_int64(); });
      if (master == world_.fieldMasters.end()) {
        problems.Add(fmt::format("field {} does not exist", id->get_int64()));
        continue;
      }
      ApplyField(project, *master, std::string(value->get_string()), problems);
    }
  }

  // The Handler works on SandboxApi's World by reference; its changes are the API's state.
  World& world_;
  std::chrono::system_clock::time_point now_;
};

}  // namespace

SandboxApi::SandboxApi(World world, std::function<std::chrono::system_clock::time_point()> clock)
    : world_(std::move(world)), clock_(std::move(clock)) {}

// The mutex serializes requests, so one Handler's in-place changes to the World never overlap
// another's.
ApiResponse SandboxApi::Handle(const ApiRequest& request) {
  std::lock_guard lock(mutex_);
  return Dispatch(request);
}

ApiResponse SandboxApi::Dispatch(const ApiRequest& request) {
  try {
    // The clock is read once per request, when the Handler is built.
    return Handler(world_, clock_()).Dispatch(request);
  } catch (const Refusal& refusal) {
    // A Refusal answers with its own status, and its code and message go under "error"; any other
    // exception becomes a 500 internal_error with its message.
    json::object error{{"error", {{"code", refusal.code}, {"message", refusal.what()}}}};
    return {refusal.status, Compact(error), std::nullopt};
  } catch (const std::exception& e) {
    json::object error{{"error", {{"code", "internal_error"}, {"message", e.what()}}}};
    return {500, Compact(error), std::nullopt};
  }
}

std::vector<Route> SandboxApi::Routes() const {
  std::vector<Route> routes = {
      {"GET", "/users"},      {"GET", "/departments"}, {"GET", "/customers"},
      {"GET", "/businesses"}, {"GET", "/projects"},    {"POST", "/projects"},
      {"GET", "/reports/work_actual/monthly"},
  };
  // The lock is taken only for the project part, since the fixed routes above do not touch the
  // World.
  std::lock_guard lock(mutex_);
  for (const Project& p : world_.projects) {
    for (auto& route : ProjectRoutesOf(world_, p.id)) routes.push_back(std::move(route));
  }
  return routes;
}

std::vector<Route> SandboxApi::ProjectRoutes(std::int64_t projectId) const {
  std::lock_guard lock(mutex_);
  // Routes are built for whatever id is given, without checking that the project exists.
  return ProjectRoutesOf(world_, projectId);
}

}  // namespace kmcp::sandbox
