// The one request each project tool sends: method, path, raw query and raw
// body exactly as the service receives them. Absent arguments send nothing;
// present ones are sent even when zero, false or empty; bodies have their
// keys in ascending order.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

// One row per tool call: the arguments text given to the tool and the request the fake service
// must then record. hasQuery tells a request with no query apart from one whose query is present
// but empty, which rawQuery alone could not show. body is the raw body text and is empty for the
// GET rows.
struct RequestCase {
  std::string_view tool;
  std::string_view arguments;
  std::string_view method;
  std::string_view path;
  bool hasQuery;
  std::string_view rawQuery;
  std::string_view body;
};

constexpr RequestCase kCases[] = {
    // list_projects
    {"list_projects", "{}", "GET", "/projects", false, "", ""},
    {"list_projects", R"({"page":null,"per_page":null,"search":null,"order_by":null,"sort":null})",
     "GET", "/projects", false, "", ""},
    {"list_projects", R"({"page":0})", "GET", "/projects", true, "page=0", ""},
    {"list_projects", R"({"search":""})", "GET", "/projects", true, "search=", ""},
    {"list_projects", R"({"per_page":1000})", "GET", "/projects", true, "per_page=1000", ""},
    {"list_projects",
     R"({"sort":"desc","search":"開発 A&B","per_page":50,"page":2,"order_by":"name"})", "GET",
     "/projects", true,
     "order_by=name&page=2&per_page=50&search=%E9%96%8B%E7%99%BA+A%26B&sort=desc", ""},

    // get_project: `with` only when the definitions are asked for
    {"get_project", R"({"project_id":42})", "GET", "/projects/42", false, "", ""},
    {"get_project", R"({"project_id":42,"with_field_masters":false})", "GET", "/projects/42", false,
     "", ""},
    {"get_project", R"({"project_id":42,"with_field_masters":true})", "GET", "/projects/42", true,
     "with=field_masters", ""},

    // create_project
    {"create_project", R"({"name":"N","start_date":"2025-04-01"})", "POST", "/projects", false, "",
     R"({"name":"N","start_date":"2025-04-01"})"},
    {"create_project", R"({"name":"N","start_date":"2025-04-01","code":null,"fields":[]})", "POST",
     "/projects", false, "", R"({"fields":[],"name":"N","start_date":"2025-04-01"})"},
    // blanks are not trimmed; zero, false and empty texts are sent; fields
    // entries go one for one, equal ids and empty values included
    {"create_project",
     R"({"name":"  ","start_date":"2025-04-01","code":"","end_date":"2025-12-31","type":0,)"
     R"("notes":"<a&b>","active":false,"customer_id":1,"business_id":2,"department_id":3,)"
     R"("owner_id":0,"fields":[{"id":7,"value":"x\ny"},{"id":7,"value":""},{"id":3,"value":"z"}]})",
     "POST", "/projects", false, "",
     R"({"active":false,"business_id":2,"code":"","customer_id":1,"department_id":3,)"
     R"("end_date":"2025-12-31","fields":[{"id":7,"value":"x\ny"},{"id":7,"value":""},)"
     R"({"id":3,"value":"z"}],"name":"  ","notes":"\u003ca\u0026b\u003e","owner_id":0,)"
     R"("start_date":"2025-04-01","type":0})"},

    // update_project: only what is given, never `type` nor the identifier
    {"update_project", R"({"project_id":5})", "PUT", "/projects/5", false, "", "{}"},
    {"update_project", R"({"project_id":5,"code":null,"active":null,"owner_id":null})", "PUT",
     "/projects/5", false, "", "{}"},
    {"update_project", R"({"project_id":5,"fields":[]})", "PUT", "/projects/5", false, "",
     R"({"fields":[]})"},
    {"update_project", R"({"project_id":5,"name":""})", "PUT", "/projects/5", false, "",
     R"({"name":""})"},
    {"update_project",
     R"({"project_id":5,"code":"C","name":"N","start_date":"2025-01-01","end_date":"",)"
     R"("notes":"n","active":true,"customer_id":0,"business_id":2,"department_id":3,)"
     R"("owner_id":4,"fields":[{"id":9,"value":"v"}]})",
     "PUT", "/projects/5", false, "",
     R"({"active":true,"business_id":2,"code":"C","customer_id":0,"department_id":3,)"
     R"("end_date":"","fields":[{"id":9,"value":"v"}],"name":"N","notes":"n","owner_id":4,)"
     R"("start_date":"2025-01-01"})"},
};

// An empty subclass gives these tests their own suite name while using ProjectServerTest's server
// and its Output helper.
class ProjectRequestTest : public ProjectServerTest {};

TEST_F(ProjectRequestTest, EachToolSendsExactlyTheArgumentsGiven) {
  // One answer is registered for each method and path the rows use, so every row's call can
  // succeed. This test reads only the request; the answer bodies matter only in that the call must
  // not fail.
  service().Answer("GET", "/projects", 200, R"({"projects":[]})");
  service().Answer("GET", "/projects/42", 200, R"({"id":42})");
  service().Answer("POST", "/projects", 200, R"({"id":43})");
  service().Answer("PUT", "/projects/5", 200, R"({"id":5})");
  for (const auto& c : kCases) {
    // The rows share one test body, so each failure is labelled with its row's tool and arguments.
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    // Requests from earlier rows stay recorded within this test, so the count before the call is
    // the baseline. Exactly one more afterwards means the tool sent one request and no follow-up.
    const std::size_t before = service().Requests().size();

    // Output turns a failed call into a test failure; its text is not needed here.
    Output(c.tool, c.arguments);

    const auto requests = service().Requests();
    // ASSERT ends the test at the first row that sent no request or more than one, because back()
    // would then be missing or be the wrong entry.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.path, c.path);
    // This is checked apart from rawQuery so that a missing query and an empty one are told apart.
    EXPECT_EQ(request.hasQuery, c.hasQuery);
    EXPECT_EQ(request.rawQuery, c.rawQuery);
    // The body is compared as raw text, so key order, spacing and escaping must all match, not
    // just the parsed JSON.
    EXPECT_EQ(request.body, c.body);
    // Every request must carry the test API token as a bearer credential.
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(kTestApiToken));
  }
}

// The writes answer the project as the service reports it afterwards, not
// what was sent.
TEST_F(ProjectRequestTest, CreateAndUpdateAnswerTheServicesProject) {
  // The answers differ from what is sent ("Served" against "Sent"), so a tool that echoed its
  // arguments back would fail these checks.
  service().Answer("POST", "/projects", 200, R"({"id":43,"name":"Served","active":true})");
  service().Answer("PUT", "/projects/5", 200, R"({"id":5,"name":"Kept","code":"K"})");

  // The tool's text is parsed so single fields can be compared; the service's object appears under
  // the "project" key.
  const auto created =
      boost::json::parse(Output("create_project", R"({"name":"Sent","start_date":"2025-04-01"})"));
  EXPECT_EQ(created.at("project").at("id"), 43);
  EXPECT_EQ(created.at("project").at("name"), "Served");
  EXPECT_EQ(created.at("project").at("active"), true);

  // Only the id is given here, so the body sent is {}. The name and code must still come from the
  // service's answer.
  const auto updated = boost::json::parse(Output("update_project", R"({"project_id":5})"));
  EXPECT_EQ(updated.at("project").at("name"), "Kept");
  EXPECT_EQ(updated.at("project").at("code"), "K");
}

}  // namespace
}  // namespace kmcp::testing::project
