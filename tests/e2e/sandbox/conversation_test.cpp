// korvanta-mcp, unchanged, against the sandbox: every tool answers without
// an error, and the conversation a newcomer plays (find a user and a project
// by name, assign the user, read the project's report) holds together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include <fmt/format.h>

#include "tests/e2e/sandbox/sandbox_fixture.h"
#include "tests/support/mcp_session.h"
#include "tests/support/server_binary.h"

namespace kmcp::testing {
namespace {

namespace json = boost::json;
using namespace std::chrono;

// Each test runs a fresh sandbox and a fresh server process whose environment points at it.
// Members are built in declaration order, so session_ can use sandbox_.ServerEnvironment(), and
// sandbox_ can use dir_.
class SandboxConversationTest : public ::testing::Test {
 protected:
  // The MCP session is initialized before any test calls a tool.
  void SetUp() override { session_.Initialize(); }

  // The structured answer of a tool call that must succeed.
  json::value Call(std::string_view tool, const std::string& arguments) {
    // This helper is for calls that must succeed. A JSON-RPC error or a tool error is reported as
    // a failure, and the caller gets the structured content.
    json::value response = session_.CallTool(tool, arguments);
    // This assumes the response is an object. A missing or non-object "result" is treated as a
    // failed call.
    const json::object* result = response.as_object().if_contains("result")
                                     ? response.at("result").if_object()
                                     : nullptr;
    if (result == nullptr) {
      ADD_FAILURE() << tool << " " << arguments << ": " << json::serialize(response);
      // The null return makes the caller's later at() calls throw, which gtest turns into a
      // failure instead of a crash.
      return nullptr;
    }
    // A missing isError counts as success; only an isError of true fails.
    const json::value* isError = result->if_contains("isError");
    EXPECT_FALSE(isError != nullptr && isError->as_bool()) << tool << " " << arguments << ": "
                                                           << json::serialize(*result);
    const json::value* structured = result->if_contains("structuredContent");
    // A tool answer without structuredContent comes back as JSON null.
    return structured != nullptr ? *structured : json::value(nullptr);
  }

  TempDir dir_;
  Sandbox sandbox_{dir_.path()};
  McpSession session_{ServerProcess(ServerBinary(), {}, sandbox_.ServerEnvironment())};
};

// The steps chain: the user and project ids found by name feed the assignment, the member list
// checks it, and the report is limited to that project.
TEST_F(SandboxConversationTest, ResolvesAssignsAndReportsLikeAnAssistant) {
  json::value users = Call("list_users", R"({"search":"高橋","per_page":20})");
  ASSERT_EQ(users.at("users").as_array().size(), 1u) << users;
  const json::value& user = users.at("users").at(0);
  EXPECT_EQ(user.at("family_name"), json::value("高橋"));
  const std::int64_t userId = user.at("id").as_int64();

  json::value projects = Call("list_projects", R"({"search":"基幹システム刷新"})");
  ASSERT_EQ(projects.at("projects").as_array().size(), 1u) << projects;
  const std::int64_t projectId = projects.at("projects").at(0).at("id").as_int64();

  // The doubled braces are fmt's escape for the literal braces of the JSON object.
  json::value assigned =
      Call("assign_project_member",
           fmt::format(R"({{"project_id":{},"user_id":{},"timesheet_input":true,"work_access":1}})", projectId,
                       userId));
  EXPECT_EQ(assigned.at("project_member").at("user_id"), json::value(userId));
  EXPECT_EQ(assigned.at("project_member").at("timesheet_input"), json::value(true));

  // per_page 500 is used so that every member comes back on one page; memberIds is checked against
  // the report's rows later.
  json::value members = Call("list_project_members", fmt::format(R"({{"project_id":{},"per_page":500}})", projectId));
  std::set<std::int64_t> memberIds;
  for (const auto& m : members.at("project_members").as_array()) memberIds.insert(m.at("user_id").as_int64());
  EXPECT_TRUE(memberIds.contains(userId));

  // since is the first day of last month and until is today. For example, a today of 2025-03-15
  // gives since 2025-02-01.
  const sys_days today = LocalToday();
  const year_month_day ymd(today);
  const std::string since = FormatDate(sys_days((ymd.year() / ymd.month() - months(1)) / 1));
  json::value report =
      Call("get_work_report_monthly",
           fmt::format(R"({{"dimension_1":"user","project_ids":[{}],"since":"{}","until":"{}"}})", projectId, since,
                       FormatDate(today)));
  EXPECT_EQ(report.at("dimension_key_1"), json::value("user"));
  EXPECT_EQ(report.at("start_date"), json::value(since));
  const auto& rows = report.at("data").as_array();
  ASSERT_FALSE(rows.empty()) << report;
  std::int64_t sum = 0;
  for (const auto& row : rows) {
    // Only the project's members recorded work on it.
    EXPECT_TRUE(memberIds.contains(row.at("dimension_1").at("id").as_int64())) << row;
    // The row totals must add up to the report's grand total at total.total.mins. The sum must
    // also be positive, so the period has recorded work.
    sum += row.at("total").at("mins").as_int64();
  }
  EXPECT_EQ(sum, report.at("total").at("total").at("mins").as_int64());
  EXPECT_GT(sum, 0);
}

// Each of the seventeen tools, in an order where each finds what it needs,
// with the optional parts that change the answer's shape.
TEST_F(SandboxConversationTest, EveryToolAnswersWithoutAnError) {
  struct Case {
    const char* tool;
    const char* arguments;
    const char* key;  // a member the structured answer must have
  };
  // Order matters: create_project makes project 11 after ten seeded ones, and update_project then
  // changes it. User 3 and department 7 are assigned to it before they are unassigned.
  const Case cases[] = {
      {"list_users", R"({"search":"sato","per_page":5})", "users"},
      {"list_departments", R"({})", "departments"},
      {"list_customers", R"({"search":"株式会社"})", "customers"},
      {"list_businesses", R"({"page":1,"per_page":50})", "businesses"},
      {"list_projects", R"({"order_by":"start_date","sort":"desc"})", "projects"},
      {"get_project", R"({"project_id":1,"with_field_masters":true})", "project"},
      {"create_project",
       R"({"name":"サンドボックス案件","start_date":"2025-04-01","type":1,"customer_id":3,"fields":[{"id":3,"value":"A"}]})",
       "project"},
      {"update_project", R"({"project_id":11,"notes":"更新テスト","fields":[{"id":4,"value":"Go\nReact"}]})",
       "project"},
      {"list_project_members", R"({"project_id":1})", "project_members"},
      {"get_project_member", R"({"project_id":1,"user_id":1})", "project_member"},
      {"assign_project_member", R"({"project_id":11,"user_id":3,"settings_access":2})", "project_member"},
      {"unassign_project_member", R"({"project_id":11,"user_id":3})", "success"},
      {"list_project_departments", R"({"project_id":1})", "project_departments"},
      {"get_project_department", R"({"project_id":1,"department_id":5})", "project_department"},
      {"assign_project_department", R"({"project_id":11,"department_id":7,"timesheet_input":false})",
       "project_department"},
      {"unassign_project_department", R"({"project_id":11,"department_id":7})", "success"},
      {"get_work_report_monthly",
       R"({"dimension_1":"project","dimension_2":"user_department","dimension_3":"project_business_level_1",)"
       R"("dimension_4":"project_customer","with":"budget","base_day":25,"real_time":true})",
       "data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    json::value answer = Call(c.tool, c.arguments);
    ASSERT_TRUE(answer.is_object()) << answer;
    EXPECT_TRUE(answer.as_object().contains(c.key)) << answer;
  }
  // Project 11 shows the update merged into the creation. The notes are new, field 3 from
  // create_project is kept, and field 4's "Go\nReact" is split into two values.
  json::value project = Call("get_project", R"({"project_id":11})");
  EXPECT_EQ(project.at("project").at("notes"), json::value("更新テスト"));
  EXPECT_EQ(project.at("project").at("fields"), json::parse(R"([{"id":3,"values":["A"]},{"id":4,"values":["Go","React"]}])"));
  json::value masters = Call("get_project", R"({"project_id":1,"with_field_masters":true})");
  // Project 1 has five field masters.
  EXPECT_EQ(masters.at("project").at("field_masters").as_array().size(), 5u);
  // with "budget" adds total_budget under total.
  json::value report = Call("get_work_report_monthly", R"({"dimension_1":"project","with":"budget"})");
  EXPECT_TRUE(report.at("total").as_object().contains("total_budget")) << report;
}

// A 404 from the sandbox reaches the client as a successful JSON-RPC result with isError true. Its
// text names the tool and the status, instead of being a protocol error.
TEST_F(SandboxConversationTest, RefusalsReachTheAssistantAsToolErrors) {
  json::value response = session_.CallTool("get_project", R"({"project_id":999})");
  const json::value& result = response.at("result");
  EXPECT_EQ(result.at("isError"), json::value(true));
  EXPECT_THAT(std::string(result.at("content").at(0).at("text").as_string()),
              ::testing::AllOf(::testing::HasSubstr("get_project failed"), ::testing::HasSubstr("404")));
}

// An unset token goes out as "Bearer " with nothing after it; the sandbox
// refuses it as the service does.
TEST(SandboxTokenTest, AnEmptyTokenIsRefusedWith401) {
  // A plain TEST gets no fixture, so its directory, sandbox and session are built locally.
  TempDir dir;
  Sandbox sandbox(dir.path());
  EnvChanges env = sandbox.ServerEnvironment();
  // Setting the entry to std::nullopt leaves KORVANTA_API_TOKEN without a value in the server's
  // environment.
  env["KORVANTA_API_TOKEN"] = std::nullopt;
  McpSession session(ServerProcess(ServerBinary(), {}, env));
  session.Initialize();
  const json::value response = session.CallTool("list_users");
  EXPECT_EQ(response.at("result").at("isError"), json::value(true));
  EXPECT_THAT(std::string(response.at("result").at("content").at(0).at("text").as_string()),
              ::testing::StartsWith("list_users failed: failed to list users: unexpected status code 401: "));
}

}  // namespace
}  // namespace kmcp::testing
