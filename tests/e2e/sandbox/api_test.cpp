// The sandbox's API as the server meets it: every operation it calls, state
// that later reads see, JSON refusals, search and paging of the lists.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "tests/e2e/sandbox/sandbox_fixture.h"

namespace kmcp::testing {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;

// Every test gets a fresh temporary directory and a Sandbox built on it, so projects and
// assignments written by one test are never seen by another.
class SandboxApiTest : public ::testing::Test {
 protected:
  // dir_ must be declared before sandbox_, because members are initialized in declaration order
  // and sandbox_'s initializer reads dir_.path().
  TempDir dir_;
  Sandbox sandbox_{dir_.path()};
};

// The seventeen operations, each with the status and answer the server
// relies on; in an order in which each finds what it needs.
TEST_F(SandboxApiTest, AnswersEveryOperationTheServerCalls) {
  // One row of the table: a null body means the call is sent without one, and status is the exact
  // code expected back.
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    long status;
    const char* key;  // a member the answer must have; empty for none
  };
  // Order matters: member 3 and department 7 on project 1 start unassigned (the refusal test gets
  // 404 "not assigned" for member 3), so each PUT creates the assignment that the DELETE right
  // after it removes with 204.
  const Case cases[] = {
      {"GET", "/users", nullptr, 200, "users"},
      {"GET", "/departments", nullptr, 200, "departments"},
      {"GET", "/customers", nullptr, 200, "customers"},
      {"GET", "/businesses", nullptr, 200, "businesses"},
      {"GET", "/projects", nullptr, 200, "projects"},
      {"GET", "/projects/1?with=field_masters", nullptr, 200, "field_masters"},
      {"POST", "/projects", R"({"name":"新規案件","start_date":"2025-04-01"})", 200, "id"},
      {"PUT", "/projects/1", R"({"notes":"更新"})", 200, "id"},
      {"GET", "/projects/1/members", nullptr, 200, "project_members"},
      {"GET", "/projects/1/members/1", nullptr, 200, "user_id"},
      {"PUT", "/projects/1/members/3", R"({"work_access":2})", 200, "user_id"},
      {"DELETE", "/projects/1/members/3", nullptr, 204, ""},
      {"GET", "/projects/1/member_departments", nullptr, 200, "project_member_departments"},
      {"GET", "/projects/1/member_departments/5", nullptr, 200, "department_id"},
      {"PUT", "/projects/1/member_departments/7", R"({"timesheet_input":true})", 200, "department_id"},
      {"DELETE", "/projects/1/member_departments/7", nullptr, 204, ""},
      {"GET", "/reports/work_actual/monthly?dimension_1=project", nullptr, 200, "work_report"},
  };
  // SCOPED_TRACE adds the method and target to any failure, so a failing row can be told apart
  // from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    // A null body becomes std::nullopt, so the GET and DELETE rows go out without a body.
    ApiAnswer answer = sandbox_.Call(c.method, c.target, c.body ? std::optional<std::string>(c.body) : std::nullopt);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    // An empty key marks the 204 rows, which must have an empty body. *c.key reads the first
    // character, so every row must give a string, never nullptr.
    if (*c.key == '\0') {
      EXPECT_EQ(answer.body, "");
      continue;
    }
    // A failed ASSERT returns from the whole test body, not just this row, which suits the table
    // because later rows depend on earlier ones.
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    const json::value* member = answer.json.as_object().if_contains(c.key);
    ASSERT_NE(member, nullptr) << answer.body;
    // A list member must not be empty, so each list route has to serve seeded data. A scalar such
    // as "id" only needs to be present.
    if (member->is_array()) {
      EXPECT_FALSE(member->as_array().empty());
    }
  }
}

// The id must be above 10 because ten projects are seeded, as the refusal test's final count
// shows. "active" is not sent, so true comes from the sandbox's default.
TEST_F(SandboxApiTest, KeepsCreatedAndChangedProjectsForLaterReads) {
  ApiAnswer created = sandbox_.Call("POST", "/projects",
                                    R"({"name":"Sandbox 検証案件","start_date":"2025-04-01","customer_id":2,)"
                                    R"("fields":[{"id":4,"value":"Go\nAWS"}]})");
  ASSERT_EQ(created.status, 200) << created.body;
  // as_int64 throws if "id" is not an integer, and gtest records that as a failure of this test.
  const std::int64_t id = created.json.at("id").as_int64();
  EXPECT_GT(id, 10);
  EXPECT_EQ(created.json.at("active"), json::value(true));  // the service's default
  const std::string path = "/projects/" + std::to_string(id);

  // The PUT sends only notes and business_id. The read below proves that an update merges: name
  // and customer_id from the POST survive.
  ApiAnswer updated = sandbox_.Call("PUT", path, R"({"notes":"PoC 後に本契約","business_id":3})");
  ASSERT_EQ(updated.status, 200) << updated.body;

  ApiAnswer read = sandbox_.Call("GET", path);
  ASSERT_EQ(read.status, 200) << read.body;
  EXPECT_EQ(read.json.at("name"), json::value("Sandbox 検証案件"));  // not sent, kept
  EXPECT_EQ(read.json.at("customer_id"), json::value(2));
  EXPECT_EQ(read.json.at("notes"), json::value("PoC 後に本契約"));
  EXPECT_EQ(read.json.at("business_id"), json::value(3));
  // A field is written as one "value" string and read back as a "values" array split on newlines:
  // "Go\nAWS" becomes ["Go","AWS"].
  EXPECT_EQ(read.json.at("fields"), json::parse(R"([{"id":4,"values":["Go","AWS"]}])"));

  // Exactly one hit means the search word matches the new project and no seeded one.
  ApiAnswer listed = sandbox_.Call("GET", "/projects?search=%E6%A4%9C%E8%A8%BC");  // 検証
  ASSERT_EQ(listed.status, 200);
  ASSERT_EQ(listed.json.at("projects").as_array().size(), 1u) << listed.body;
  EXPECT_EQ(listed.json.at("projects").at(0).at("id"), json::value(id));

  // The new project has assignment routes of its own.
  EXPECT_EQ(sandbox_.Call("PUT", path + "/members/5", "{}").status, 200);
  // The PUT with an empty object created the assignment, so this GET finds it with 200.
  EXPECT_EQ(sandbox_.Call("GET", path + "/members/5").status, 200);
}

// Both assignment kinds go through the same lifecycle on project 2 with id 7: absent, created,
// merged, listed, deleted, absent again.
TEST_F(SandboxApiTest, KeepsAssignmentsUntilTheyAreRemoved) {
  for (const char* kind : {"members", "member_departments"}) {
    SCOPED_TRACE(kind);
    const std::string item = std::string("/projects/2/") + kind + "/7";
    // This is an ASSERT because every later step assumes the assignment did not exist yet.
    ASSERT_EQ(sandbox_.Call("GET", item).status, 404);

    ApiAnswer first = sandbox_.Call("PUT", item, R"({"work_access":2,"profit_access":1})");
    ASSERT_EQ(first.status, 200) << first.body;
    // A second write changes only what it sends.
    ApiAnswer second = sandbox_.Call("PUT", item, R"({"timesheet_input":false})");
    ASSERT_EQ(second.status, 200) << second.body;
    ApiAnswer read = sandbox_.Call("GET", item);
    ASSERT_EQ(read.status, 200);
    // work_access and profit_access come from the first write and timesheet_input from the second,
    // so the second PUT merged rather than replaced.
    EXPECT_EQ(read.json.at("work_access"), json::value(2));
    EXPECT_EQ(read.json.at("profit_access"), json::value(1));
    EXPECT_EQ(read.json.at("timesheet_input"), json::value(false));
    // project_id is never sent in a body; it comes from the path.
    EXPECT_EQ(read.json.at("project_id"), json::value(2));

    // The lambda fetches anew on each call, so it sees the current state. per_page=500 is the
    // largest size allowed (501 is refused), so one page holds every assignment.
    auto listed = [&] {
      std::set<std::int64_t> ids;
      ApiAnswer list = sandbox_.Call("GET", std::string("/projects/2/") + kind + "?per_page=500");
      // Each kind has its own list member and id member: "project_members" with "user_id", and
      // "project_member_departments" with "department_id".
      const char* key = std::string_view(kind) == "members" ? "project_members" : "project_member_departments";
      const char* idKey = std::string_view(kind) == "members" ? "user_id" : "department_id";
      for (const auto& entry : list.json.at(key).as_array()) ids.insert(entry.at(idKey).as_int64());
      return ids;
    };
    EXPECT_TRUE(listed().contains(7));

    // After the delete, a GET is 404 and the list lacks 7. A second DELETE is also 404, so the
    // sandbox reports a repeated removal instead of answering 204 again.
    EXPECT_EQ(sandbox_.Call("DELETE", item).status, 204);
    EXPECT_EQ(sandbox_.Call("GET", item).status, 404);
    EXPECT_FALSE(listed().contains(7));
    EXPECT_EQ(sandbox_.Call("DELETE", item).status, 404);
  }
}

// Every refusal must come back as a JSON object whose error.message holds the expected text.
TEST_F(SandboxApiTest, RefusesWithJsonErrors) {
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    bool authorize;
    long status;
    // Because every string contains the empty string, rows with "" check only the status and that
    // a message exists.
    const char* inMessage;
  };
  // The 422 rows cover a missing name, a name of only spaces, a slash-separated date, a code
  // answered as "taken", an unknown customer, two bad field values and a work_access of 3. The 400
  // rows cover broken JSON, per_page above 500 and an order_by that is not accepted.
  const Case cases[] = {
      {"GET", "/users", nullptr, false, 401, "Authorization"},
      {"GET", "/projects/999", nullptr, true, 404, ""},
      {"PUT", "/projects/1/members/999", "{}", true, 404, ""},
      {"GET", "/projects/1/members/3", nullptr, true, 404, "not assigned"},
      {"DELETE", "/projects/1/member_departments/2", nullptr, true, 404, "not assigned"},
      {"POST", "/projects", R"({"start_date":"2025-04-01"})", true, 422, "name"},
      {"POST", "/projects", R"({"name":"   ","start_date":"2025-04-01"})", true, 422, "name"},
      {"POST", "/projects", R"({"name":"x","start_date":"2025/04/01"})", true, 422, "start_date"},
      {"POST", "/projects", R"({"name":"x","start_date":"2025-04-01","code":"PRJ-101"})", true, 422, "taken"},
      {"PUT", "/projects/1", R"({"customer_id":999})", true, 422, "customer_id"},
      {"PUT", "/projects/1", R"({"fields":[{"id":1,"value":"売買"}]})", true, 422, "field 1"},
      {"PUT", "/projects/1", R"({"fields":[{"id":1,"value":""}]})", true, 422, "required"},
      {"PUT", "/projects/1", "{not json", true, 400, "JSON"},
      {"PUT", "/projects/1/members/3", R"({"work_access":3})", true, 422, "work_access"},
      {"GET", "/users?per_page=501", nullptr, true, 400, "per_page"},
      {"GET", "/projects?order_by=budget", nullptr, true, 400, "order_by"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + (c.body ? c.body : ""));
    // The fourth argument, false only for the first row, makes the call go out without
    // authorization.
    ApiAnswer answer = sandbox_.Call(c.method, c.target, c.body ? std::optional<std::string>(c.body) : std::nullopt,
                                     c.authorize);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    ASSERT_TRUE(answer.json.is_object()) << answer.body;
    // at() throws if error or message is missing, which gtest records as a failure.
    const json::value& message = answer.json.at("error").at("message");
    EXPECT_THAT(std::string(message.as_string()), HasSubstr(c.inMessage));
  }
  // Nothing refused was kept.
  ApiAnswer project = sandbox_.Call("GET", "/projects/1");
  // No refused PUT changed project 1: customer_id is still 1, and field 1 still holds its seeded
  // value.
  EXPECT_EQ(project.json.at("customer_id"), json::value(1));
  EXPECT_EQ(project.json.at("fields").at(0), json::parse(R"({"id":1,"values":["請負"]})"));
  // Still ten projects, so no refused POST created one.
  EXPECT_EQ(sandbox_.Call("GET", "/projects?per_page=500").json.at("projects").as_array().size(), 10u);
}

// Every word of the search must match: "佐藤" alone finds 2 users and adding a second word narrows
// it to 1. ASCII case is ignored, and the ideographic space also separates words. An empty search
// matches everyone, but only the default 20 come back.
TEST_F(SandboxApiTest, SearchesListsByEveryWordIgnoringAsciiCase) {
  struct Case {
    const char* target;
    const char* key;
    std::size_t count;
  };
  const Case cases[] = {
      {"/users?search=%E9%AB%98%E6%A9%8B", "users", 1},                      // 高橋
      {"/users?search=%E4%BD%90%E8%97%A4", "users", 2},                      // 佐藤
      {"/users?search=SATO+misaki", "users", 1},                             // e-mail, any case, two words
      {"/users?search=%E4%BD%90%E8%97%A4%E3%80%80%E5%81%A5", "users", 1},    // 佐藤　健 (ideographic space)
      {"/users?search=", "users", 20},                                       // everyone, first page
      {"/customers?search=north+STAR", "customers", 1},
      {"/departments?search=%E5%96%B6%E6%A5%AD", "departments", 2},          // 営業
      {"/businesses?search=%E9%96%8B%E7%99%BA", "businesses", 3},            // 開発
      {"/projects?search=%E5%9F%BA%E5%B9%B9", "projects", 2},                // 基幹
      {"/projects?search=prj-10", "projects", 8},                            // by code
      {"/projects/1/members?search=sato", "project_members", 2},
      {"/projects/1/member_departments?search=%E3%82%A4%E3%83%B3%E3%83%95%E3%83%A9", "project_member_departments",
       1},                                                                   // インフラ
      {"/users?search=nobody-here", "users", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    ApiAnswer answer = sandbox_.Call("GET", c.target);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json.at(c.key).as_array().size(), c.count) << answer.body;
  }
}

// The seed's 36 users at 10 per page give pages 1 to 3 with 10 each and page 4 with 6. Page 5 lies
// past the end and still answers 200 with an empty array.
TEST_F(SandboxApiTest, PagesListsWithoutGapsOrRepeats) {
  std::set<std::int64_t> seen;
  std::size_t total = 0;
  for (int page = 1; page <= 5; ++page) {
    ApiAnswer answer = sandbox_.Call("GET", "/users?per_page=10&page=" + std::to_string(page));
    ASSERT_EQ(answer.status, 200);
    const auto& users = answer.json.at("users").as_array();
    EXPECT_EQ(users.size(), page < 4 ? 10u : page == 4 ? 6u : 0u) << "page " << page;
    for (const auto& user : users) seen.insert(user.at("id").as_int64());
    total += users.size();
  }
  EXPECT_EQ(total, 36u);
  // Counting 36 distinct ids over 36 rows means no user appeared twice across pages.
  EXPECT_EQ(seen.size(), 36u);
}

}  // namespace
}  // namespace kmcp::testing
