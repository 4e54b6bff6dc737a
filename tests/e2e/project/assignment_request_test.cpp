// The one request each assignment tool sends, for both families: method,
// path, raw query and raw body as the service receives them. Absent options
// send nothing; present ones are sent even when zero, false or empty.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/project/assignment_families.h"
#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

class AssignmentRequestTest : public ProjectServerTest,
                              public ::testing::WithParamInterface<Family> {};

// Each instance runs the cases below against one family, so every tool of both families is checked
// against the same table.
enum class Tool { kList, kGet, kAssign, kUnassign };

// One call and the single request it must cause; hasQuery tells a request with no query apart from
// one whose query is present but empty, as in the "search=" case.
struct RequestCase {
  Tool tool;
  std::string_view arguments;  // "{id}" stands for the family's identifier key
  bool hasQuery;
  std::string_view rawQuery;
  std::string_view body;
};

// An option given as null sends nothing, like an absent one, while page 0 and an empty search are
// still sent; query and body keys come out in ascending order, and the Japanese search text is
// percent-encoded as UTF-8 bytes with its space written as '+'.
constexpr RequestCase kCases[] = {
    {Tool::kList, R"({"project_id":12})", false, "", ""},
    {Tool::kList, R"({"project_id":12,"page":null,"per_page":null,"search":null})", false, "", ""},
    {Tool::kList, R"({"project_id":12,"page":0})", true, "page=0", ""},
    {Tool::kList, R"({"project_id":12,"search":""})", true, "search=", ""},
    {Tool::kList, R"({"project_id":12,"search":"営業 部","per_page":1000,"page":2})", true,
     "page=2&per_page=1000&search=%E5%96%B6%E6%A5%AD+%E9%83%A8", ""},
    {Tool::kGet, R"({"project_id":12,"{id}":34})", false, "", ""},
    {Tool::kAssign, R"({"project_id":12,"{id}":34})", false, "", "{}"},
    {Tool::kAssign, R"({"project_id":12,"{id}":34,"timesheet_input":false})", false, "",
     R"({"timesheet_input":false})"},
    {Tool::kAssign, R"({"project_id":12,"{id}":34,"work_access":null})", false, "", "{}"},
    // no range is checked: 9 goes to the service as given
    {Tool::kAssign,
     R"({"project_id":12,"{id}":34,"work_access":null,"timesheet_input":true,"settings_access":9,)"
     R"("profit_access":0})",
     false, "", R"({"profit_access":0,"settings_access":9,"timesheet_input":true})"},
    {Tool::kAssign,
     R"({"project_id":12,"{id}":34,"work_access":2,"timesheet_input":true,"settings_access":1,)"
     R"("profit_access":0})",
     false, "",
     R"({"profit_access":0,"settings_access":1,"timesheet_input":true,"work_access":2})"},
    {Tool::kUnassign, R"({"project_id":12,"{id}":34})", false, "", ""},
};

TEST_P(AssignmentRequestTest, EachToolSendsExactlyTheArgumentsGiven) {
  const Family& family = GetParam();
  const std::string list(family.listPath), item(family.itemPath);
  // The answers are registered once for all cases; the DELETE answer is 204, so the unassign case
  // reaches the service without a refused status.
  service().Answer("GET", list, 200, "{}");
  service().Answer("GET", item, 200, "{}");
  service().Answer("PUT", item, 200, "{}");
  service().Answer("DELETE", item, 204, "");
  for (const auto& c : kCases) {
    // The path is held by reference to `list` or `item`, which are declared before the loop and
    // outlive every Target built in it.
    struct Target {
      std::string_view tool, method;
      const std::string& path;
    };
    const Target want = c.tool == Tool::kList     ? Target{family.listTool, "GET", list}
                        : c.tool == Tool::kGet    ? Target{family.getTool, "GET", item}
                        : c.tool == Tool::kAssign ? Target{family.assignTool, "PUT", item}
                                                  : Target{family.unassignTool, "DELETE", item};
    // For members, {"project_id":12,"{id}":34} becomes {"project_id":12,"user_id":34}; for
    // departments the key is department_id.
    const std::string arguments = ForFamily(c.arguments, family);
    SCOPED_TRACE(std::string(want.tool) + " " + arguments);
    // The request log grows across cases, so the count is taken before each call and exactly one
    // new request is expected after it.
    const std::size_t before = service().Requests().size();

    Output(want.tool, arguments);

    const auto requests = service().Requests();
    // A fatal assertion, so that back() is never read as if it were this call's request when none,
    // or more than one, was sent.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, want.method);
    EXPECT_EQ(request.path, want.path);
    EXPECT_EQ(request.hasQuery, c.hasQuery);
    EXPECT_EQ(request.rawQuery, c.rawQuery);
    EXPECT_EQ(request.body, c.body);
    // Every request, whatever the tool, carries the test token as a bearer token.
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(kTestApiToken));
  }
}

// FamilyName names the two instances after Family::name, giving Members and Departments.
INSTANTIATE_TEST_SUITE_P(Families, AssignmentRequestTest, ::testing::ValuesIn(kFamilies),
                         FamilyName);

}  // namespace
}  // namespace kmcp::testing::project
