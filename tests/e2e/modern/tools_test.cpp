// The tools in MCP 2026-07-28: listed and called with no handshake at all,
// answered byte for byte as after the handshake apart from the fields the
// revision adds, cancelled like any call, and titled and annotated the same
// in both eras.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/modern/modern_fixture.h"
#include "tests/e2e/modern/revision_schema.h"

namespace kmcp::testing::modern {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using ::testing::IsEmpty;

// ModernTest resets the fake service before each test, and every Start() launches its own server.
class ToolsTest : public ModernTest {};

// One row per tool, in tools/list order: the expected title, the annotations as JSON text, and
// arguments for tools/call.
struct ToolCase {
  std::string_view tool;
  std::string_view title;
  std::string_view annotations;
  std::string_view arguments;  // enough for the schema
};

// Annotation strings are parsed before comparison, so they are matched as JSON values rather than
// as text.
constexpr std::string_view kRead = R"({"openWorldHint":true,"readOnlyHint":true})";
// Shared by the tools that change or remove assignments and projects. create_project has its own
// annotations, with no idempotentHint.
constexpr std::string_view kWrite =
    R"({"destructiveHint":true,"idempotentHint":true,"openWorldHint":true,"readOnlyHint":false})";

// In the order of tools/list.
constexpr ToolCase kTools[] = {
    {"assign_project_department", "部署のアサイン・権限更新", kWrite, R"({"project_id":1,"department_id":3})"},
    {"assign_project_member", "メンバーのアサイン・権限更新", kWrite, R"({"project_id":1,"user_id":2})"},
    {"create_project", "プロジェクトの新規作成", R"({"destructiveHint":false,"openWorldHint":true,"readOnlyHint":false})",
     R"({"name":"基幹システム刷新","start_date":"2026-07-01"})"},
    {"get_project", "プロジェクト詳細の取得", kRead, R"({"project_id":1})"},
    {"get_project_department", "部署アサインの権限設定の取得", kRead, R"({"project_id":1,"department_id":3})"},
    {"get_project_member", "プロジェクトメンバーの権限設定の取得", kRead, R"({"project_id":1,"user_id":2})"},
    {"get_work_report_monthly", "月次工数レポートの取得", kRead, R"({"dimension_1":"user"})"},
    {"list_businesses", "プロジェクトカテゴリ一覧の取得", kRead, "{}"},
    {"list_customers", "取引先一覧の取得", kRead, "{}"},
    {"list_departments", "部署一覧の取得", kRead, "{}"},
    {"list_project_departments", "プロジェクト部署アサイン一覧の取得", kRead, R"({"project_id":1})"},
    {"list_project_members", "プロジェクトメンバー一覧の取得", kRead, R"({"project_id":1})"},
    {"list_projects", "プロジェクト一覧の取得", kRead, "{}"},
    {"list_users", "ユーザー一覧の取得", kRead, R"({"search":"高橋"})"},
    {"unassign_project_department", "部署のアサイン解除", kWrite, R"({"project_id":1,"department_id":3})"},
    {"unassign_project_member", "メンバーのアサイン解除", kWrite, R"({"project_id":1,"user_id":2})"},
    {"update_project", "プロジェクトの部分更新", kWrite, R"({"project_id":1,"name":"新名称"})"},
};

TEST_F(ToolsTest, BothErasListTheSameToolsWithTheirTitlesAndAnnotations) {
  auto session = Start();
  // This tools/list is sent before any `initialize` and must pass the revision checks; the legacy
  // list after the handshake must give an equal array.
  const auto modern = session.Request("tools/list", Modern());
  EXPECT_THAT(CheckResponse(modern, CheckListToolsResult), IsEmpty());
  session.Initialize("2025-11-25", false);
  const auto legacy = session.Request("tools/list");

  const auto& tools = modern.at("result").at("tools").as_array();
  EXPECT_EQ(tools, legacy.at("result").at("tools").as_array());
  // Asserting the size first stops kTools[i] from being indexed past its end.
  ASSERT_EQ(tools.size(), std::size(kTools));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const ToolCase& c = kTools[i];
    SCOPED_TRACE(c.tool);
    const auto& tool = tools[i].as_object();
    EXPECT_EQ(tool.at("name").as_string(), c.tool);
    EXPECT_EQ(tool.at("title").as_string(), c.title);
    EXPECT_EQ(tool.at("annotations"), json::parse(c.annotations));
    std::vector<std::string> keys;
    // Keys are gathered in the order the server wrote them. ElementsAre then demands exactly these
    // six, in this order, so an extra, missing or reordered key fails.
    for (const auto& member : tool) keys.emplace_back(member.key());
    EXPECT_THAT(keys, ::testing::ElementsAre("annotations", "description", "inputSchema", "name", "outputSchema",
                                             "title"));
  }
}

// The service answers {} to everything, users with text that the writer
// escapes, and 500 for the customers: successes, isError results and the
// argument refusals all occur.
void ServeEverything(FakeService& service) {
  // Every route without its own answer gets 200 with an empty object.
  service.SetDefault(Reply::Status(200, "{}"));
  service.Answer("GET", "/users", 200,
                 R"({"users":[{"id":7,"code":"u<7>","email":"a&b@example.com","first_name":"一郎",)"
                 R"("family_name":"高橋","start_date":"2020-04-01","end_date":null,"department_id":3}]})");
  // The customers route fails with 500 and a message body.
  service.Answer("GET", "/customers", 500, R"({"message":"boom"})");
}

// One request, sent on the interleaved session both as legacy and as modern, and on the
// modern-only session as modern.
struct Exchange {
  std::string method;
  json::object params;
};

// tools/list comes first, then one call per kTools row with its arguments. Four malformed calls
// follow: a missing user_id, a page given as text, arguments given as a string, and an unknown
// tool with no arguments.
std::vector<Exchange> Exchanges() {
  std::vector<Exchange> out{{"tools/list", {}}};
  for (const auto& c : kTools) {
    out.push_back({"tools/call", {{"name", c.tool}, {"arguments", json::parse(c.arguments)}}});
  }
  out.push_back({"tools/call", {{"name", "get_project_member"}, {"arguments", {{"project_id", 1}}}}});
  out.push_back({"tools/call", {{"name", "list_users"}, {"arguments", {{"page", "x"}}}}});
  out.push_back({"tools/call", {{"name", "list_users"}, {"arguments", "x"}}});
  out.push_back({"tools/call", {{"name", "no_such_tool"}}});
  return out;
}

// The modern line is the legacy one with the added fields before the
// result's closing brace; an error line is the same.
std::string ExpectedModern(const std::string& legacy, std::string_view method) {
  // A line with no "result" is returned unchanged.
  if (!json::parse(legacy).as_object().contains("result")) return legacy;
  std::string added(kAddedFields);
  if (method == "tools/list") added += kCacheHints;
  // Relies on result being the response's last member, so the line ends with result's brace and
  // then the response's. Both are cut, the fields are added, and both are restored, turning
  // `...{"tools":[...]}}` into `...{"tools":[...],"resultType":...}}`.
  return legacy.substr(0, legacy.size() - 2) + added + "}}";
}

TEST_F(ToolsTest, ModernAnswersAreTheHandshakesWithTheAddedFields) {
  ServeEverything(service());
  auto interleaved = Start();
  // This session has done the handshake, so legacy and modern requests alternate on it.
  interleaved.Initialize("2025-06-18", false);
  auto modernOnly = Start();  // never sees `initialize`

  // Ids run from 101 upward, one per exchange. Each id is reused for the modern requests only
  // after the previous answer has been read.
  std::int64_t id = 100;
  int successes = 0, toolErrors = 0, refusals = 0;
  for (const auto& exchange : Exchanges()) {
    SCOPED_TRACE(json::serialize(exchange.params));
    ++id;
    // The same id each time, the earlier request being answered.
    ASSERT_TRUE(interleaved.SendLine(RequestLine(id, exchange.method, exchange.params)));
    const auto legacy = interleaved.process().ReadLine(20s);
    ASSERT_TRUE(legacy.has_value());
    const std::string expected = ExpectedModern(*legacy, exchange.method);
    const auto answer = json::parse(*legacy).as_object();
    // An error is a refusal, isError is a tool error, and structuredContent is a success. A result
    // with neither, such as tools/list, is not counted.
    if (answer.contains("error")) {
      ++refusals;
    } else if (answer.at("result").as_object().contains("isError")) {
      ++toolErrors;
    } else if (answer.at("result").as_object().contains("structuredContent")) {
      ++successes;
    }
    for (auto* session : {&interleaved, &modernOnly}) {
      // A log level asks for log notifications; the server sends none, so
      // the answer is still the next line.
      auto meta = Meta();
      // Only the session that never sees `initialize` gets a log level in its _meta.
      if (session == &modernOnly) meta["io.modelcontextprotocol/logLevel"] = "debug";
      ASSERT_TRUE(session->SendLine(RequestLine(id, exchange.method, Modern(exchange.params, meta))));
      const auto modern = session->process().ReadLine(20s);
      ASSERT_TRUE(modern.has_value());
      // The whole modern line must match the legacy line plus the added fields, byte for byte.
      EXPECT_EQ(*modern, expected);
      // tools/list answers get the list check; every call, including refusals, gets the call
      // check, which refusals pass.
      EXPECT_THAT(CheckResponse(json::parse(*modern),
                                exchange.method == "tools/list" ? CheckListToolsResult : CheckCallToolResult),
                  IsEmpty());
    }
  }
  // Every kind of answer came up.
  EXPECT_GT(successes, 0);
  EXPECT_GT(toolErrors, 0);
  // Of all the exchanges, exactly four must be refused.
  EXPECT_EQ(refusals, 4);
  // Closing stdin must make each server exit with 0 and leave stderr empty.
  for (auto* session : {&interleaved, &modernOnly}) {
    session->process().CloseStdin();
    EXPECT_EQ(session->process().WaitForExit(20s), ExitStatus::Exited(0));
    EXPECT_EQ(session->process().Stderr(), "");
  }
}

TEST_F(ToolsTest, CancellingAModernCallBeforeAnyHandshakeAbandonsIt) {
  // Hang keeps the report request open, so the call is still in flight when it is cancelled.
  service().Route("GET", "/reports/work_actual/monthly", Reply::Hang());
  auto session = Start();
  const auto id = session.SendRequest(
      "tools/call", Modern({{"name", "get_work_report_monthly"}, {"arguments", {{"dimension_1", "user"}}}}));
  // Waiting until the service has the request makes sure the cancellation reaches a call that is
  // already running.
  ASSERT_TRUE(service().WaitForRequests(1, 20s));
  session.Notify("notifications/cancelled", json::object{{"requestId", id}, {"reason", "user stopped it"}});
  // The server closing its connection to the service shows that the call was dropped.
  EXPECT_TRUE(service().WaitForClientClosed(20s));

  // The cancelled call is never answered; the next request is.
  ASSERT_TRUE(session.SendLine(RequestLine("after", "server/discover", Modern())));
  const auto next = session.process().ReadLine(20s);
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(json::parse(*next).at("id"), "after");
  session.process().CloseStdin();
  // Nothing more is written after stdin closes, so the cancelled call stays unanswered even at
  // shutdown.
  const std::string rest = session.process().ReadAllStdout(20s);
  EXPECT_EQ(rest, "");
  EXPECT_EQ(session.process().WaitForExit(20s), ExitStatus::Exited(0));
}

}  // namespace
}  // namespace kmcp::testing::modern
