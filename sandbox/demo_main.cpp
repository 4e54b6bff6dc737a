// korvanta-demo: plays one short conversation with korvanta-mcp, the way an
// assistant would hold it, and prints every tool call and its answer.
//
//   korvanta-demo scripts/run --sandbox
//   korvanta-demo --modern scripts/run --sandbox   # MCP 2026-07-28, no handshake
//
// The request played: "高橋さんを「基幹システム刷新」にアサインして、今月の
// メンバー別工数を見せて" — find the user by name, find the project by
// name, assign the user, read the month's report for that project by member.
#include <unistd.h>

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "sandbox/calendar.h"
#include "sandbox/json_text.h"
#include "tests/support/mcp_session.h"
#include "tests/support/server_process.h"

namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using kmcp::testing::McpSession;

// Usage text: with no arguments it goes to stderr and the exit status is 2; with --help it goes to
// stdout and the exit status is 0.
constexpr std::string_view kUsage = R"(Usage: korvanta-demo [--modern] SERVER-COMMAND [ARGS...]

Starts SERVER-COMMAND (a path; for example scripts/run --sandbox) as an MCP
server on a pipe and plays a short conversation with it: list_users,
list_projects, assign_project_member and get_work_report_monthly, printing
each call and its answer. With --modern it speaks MCP 2026-07-28: it opens
with server/discover instead of initialize and sends each request's version
and capabilities in _meta.
)";

// Set once in main from isatty, so ANSI styling appears only when stdout is a terminal and piped
// output stays plain text.
bool g_color = false;
// Set by a leading --modern. Params then adds _meta to every request, Play opens with
// server/discover instead of initialize, and tools/list gets params instead of null.
bool g_modern = false;

// The request's params, with the _meta of MCP 2026-07-28 when it is spoken.
json::object Params(json::object params) {
  // In handshake mode the params pass through unchanged. In modern mode the version, client info
  // and capabilities ride in _meta on each request, since no initialize carries them.
  if (g_modern) {
    params["_meta"] = {{"io.modelcontextprotocol/protocolVersion", "2026-07-28"},
                       {"io.modelcontextprotocol/clientInfo", {{"name", "korvanta-demo"}, {"version", "1.0.0"}}},
                       {"io.modelcontextprotocol/clientCapabilities", json::object{}}};
  }
  return params;
}

// `style` is an SGR parameter list such as "1;36" for bold cyan. The flush makes each line appear
// at once even when stdout is block-buffered.
void Say(std::string_view style, const std::string& text) {
  if (g_color) {
    fmt::print("\x1b[{}m{}\x1b[0m\n", style, text);
  } else {
    fmt::print("{}\n", text);
  }
  std::fflush(stdout);
}

// Calls a tool, prints the call and its structured answer; a tool error
// ends the demo.
json::object Call(McpSession& session, std::string_view tool, const json::object& arguments) {
  // The call is printed before the request is sent, so a request that hangs or fails still shows
  // which tool and arguments caused it.
  Say("1;36", fmt::format("\n▶ {} {}", tool, kmcp::sandbox::Compact(arguments)));
  json::value response =
      session.Request("tools/call", Params({{"name", tool}, {"arguments", arguments}}), 30s);
  // A JSON-RPC error response has no "result" member, so `result` stays null and the demo stops
  // with the whole response in the message.
  const json::object* result = response.as_object().if_contains("result")
                                   ? response.at("result").if_object()
                                   : nullptr;
  if (result == nullptr) {
    throw std::runtime_error(fmt::format("{} was answered with an error: {}", tool, json::serialize(response)));
  }
  // A tool failure arrives as a normal result with isError true, unlike a protocol error. Both are
  // thrown and end in main's catch with exit status 1.
  if (result->contains("isError") && result->at("isError").as_bool()) {
    throw std::runtime_error(fmt::format("{} failed: {}", tool, json::serialize(result->at("content"))));
  }
  // at() and as_object() throw if structuredContent is missing or not an object, which also ends
  // the demo through main's catch.
  const json::object& answer = result->at("structuredContent").as_object();
  fmt::print("{}\n", kmcp::sandbox::Pretty(answer));
  return answer;
}

// `serverCommand` is what a client would be configured with, as printed.
int Play(McpSession& session, const std::string& serverCommand) {
  // Server name and version come from either the discover result's _meta or the initialize result,
  // depending on the mode.
  json::value info;
  if (g_modern) {
    json::value discover = session.Request("server/discover", Params({}), 120s);
    info = discover.at("result").at("_meta").at("io.modelcontextprotocol/serverInfo");
  } else {
    json::value init = session.Request(
        "initialize",
        json::object{{"protocolVersion", "2025-06-18"},
                     {"capabilities", json::object{}},
                     {"clientInfo", {{"name", "korvanta-demo"}, {"version", "1.0.0"}}}},
        120s);
    // The initialized notification is sent after the initialize answer and before any other
    // request, as the MCP handshake lifecycle requires.
    session.Notify("notifications/initialized");
    info = init.at("result").at("serverInfo");
  }
  json::value tools = session.Request("tools/list", g_modern ? json::value(Params({})) : json::value(nullptr), 30s);
  Say("1", fmt::format("Connected to {} {} with {} tools.", info.at("name").as_string().c_str(),
                       info.at("version").as_string().c_str(), tools.at("result").at("tools").as_array().size()));
  Say("1;33", "\nユーザー: 高橋さんを「基幹システム刷新」にアサインして、今月のメンバー別工数を見せて");

  Say("2", "\nアシスタント: まず名前から user_id を解決します。");
  // Only the first user found is used; with several people matching "高橋", the demo picks whichever
  // the server lists first.
  json::object users = Call(session, "list_users", {{"search", "高橋"}, {"per_page", 20}});
  const json::array& found = users.at("users").as_array();
  if (found.empty()) throw std::runtime_error("list_users found nobody called 高橋");
  const json::object& user = found.front().as_object();
  // as_int64 throws if the id is not stored as a signed integer, ending the demo.
  const std::int64_t userId = user.at("id").as_int64();
  Say("2", fmt::format("→ {} {} は user_id {}。次にプロジェクトを探します。",
                       user.at("family_name").as_string().c_str(), user.at("first_name").as_string().c_str(),
                       userId));

  json::object projects = Call(session, "list_projects", {{"search", "基幹システム刷新"}, {"per_page", 20}});
  const json::array& matches = projects.at("projects").as_array();
  if (matches.empty()) throw std::runtime_error("list_projects found no 基幹システム刷新");
  const json::object& project = matches.front().as_object();
  const std::int64_t projectId = project.at("id").as_int64();
  Say("2", fmt::format("→ 「{}」は project_id {}。メンバーとしてアサインします（工数入力あり、工数データは閲覧）。",
                       project.at("name").as_string().c_str(), projectId));

  // work_access 1 is read access in the API's 0 (none), 1 (read), 2 (edit) scale. The answer is
  // printed by Call and otherwise unused.
  Call(session, "assign_project_member",
       {{"project_id", projectId}, {"user_id", userId}, {"timesheet_input", true}, {"work_access", 1}});

  // This month; in its first days, from the start of last month, so that
  // there is something to show.
  const kmcp::sandbox::Date today = kmcp::sandbox::LocalToday();
  // Days 1 to 3 count as early. On the 2nd of a month, `since` is the first of the previous month;
  // on the 10th, it is the first of this month. `until` is always today.
  const bool early = static_cast<unsigned>(std::chrono::year_month_day(today).day()) <= 3;
  const std::string since = kmcp::sandbox::FormatDate(kmcp::sandbox::MonthStart(today, early ? -1 : 0));
  Say("2", "→ アサインしました。このプロジェクトの今月の工数をメンバー別に集計します。");
  json::array ids{projectId};
  json::object report = Call(session, "get_work_report_monthly",
                             {{"dimension_1", "user"},
                              {"project_ids", ids},
                              {"since", since},
                              {"until", kmcp::sandbox::FormatDate(today)}});

  // Each row is one member, so the row count is printed as the number of people. Hours go through
  // Compact, so a whole number of hours still prints with ".0".
  const json::array& rows = report.at("data").as_array();
  Say("1;32", fmt::format("\nアシスタント: {} さんをアサインしました。{}〜{} の工数は {} 名で合計 {} 時間です。",
                          user.at("family_name").as_string().c_str(), report.at("start_date").as_string().c_str(),
                          report.at("end_date").as_string().c_str(), rows.size(),
                          kmcp::sandbox::Compact(report.at("total").at("total").at("hours"))));
  for (const json::value& row : rows) {
    fmt::print("  - {}: {} 時間\n", row.at("dimension_1").at("name").as_string().c_str(),
               kmcp::sandbox::Compact(row.at("total").at("hours")));
  }
  Say("2", fmt::format("\n(4 tool calls. Try the other 13 from an MCP client whose command is: {})", serverCommand));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // With no arguments the usage goes to stderr and exits with 2; "--help" as the first argument
  // prints it to stdout and exits with 0.
  if (argc < 2 || std::string_view(argv[1]) == "--help") {
    std::fwrite(kUsage.data(), 1, kUsage.size(), argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  g_color = ::isatty(STDOUT_FILENO) == 1;
  int first = 1;
  // --modern is recognised only as the first argument, and must be followed by a server command.
  if (std::string_view(argv[1]) == "--modern") {
    g_modern = true;
    if (argc < 3) {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stderr);
      return 2;
    }
    first = 2;
  }
  // Everything after the server command is passed to it unchanged.
  std::vector<std::string> args(argv + first + 1, argv + argc);
  try {
    // A client starts the server from a folder of its own: only an absolute
    // path works there.
    std::string serverCommand = std::filesystem::absolute(argv[first]).lexically_normal().string();
    // The arguments are joined with single spaces for display only; an argument containing a blank
    // is not quoted.
    for (const std::string& arg : args) serverCommand += " " + arg;
    // The server is started with the command exactly as given, not with the absolute form built
    // above.
    McpSession session(kmcp::testing::ServerProcess(argv[first], args));
    const int status = Play(session, serverCommand);
    // Stdin is closed first so a stdio server sees end of input and can exit; the wait then bounds
    // shutdown to ten seconds.
    session.process().CloseStdin();
    session.process().WaitForExit(10s);
    return status;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "korvanta-demo: %s\n", e.what());
    return 1;
  }
}
