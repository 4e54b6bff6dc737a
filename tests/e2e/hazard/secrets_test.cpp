// The API token never shows: whatever fails, and even when the service
// echoes the token back, neither stdout, stderr nor any answer carries it.
// Each row runs a server of its own with a distinctive token and ends it, so
// every byte it wrote is looked at.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/hazard/hazard_bench.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A distinctive token, so any occurrence in an answer, stdout or stderr is a leak and not a chance
// match; rows that don't set their own token use it.
constexpr std::string_view kSecret = "kvt_SECRET_hazard_5f0c9a7e3b1d";

std::string Bearer() { return "Bearer " + std::string(kSecret); }

// What a careless service writes back: the Authorization header it got.
Reply Echo(int status, const RecordedRequest& request) {
  const std::string got = request.Header("Authorization").value_or("(none)");
  // The echoed header is pasted into the JSON unescaped; a request without the header echoes
  // "(none)".
  return Reply::Status(status, R"({"message":"bad credentials","authorization":")" + got + R"("})");
}

// Wraps the single answer in a vector, so it matches what a row's run returns and can be checked
// with the session's other answers.
std::vector<boost::json::value> CallUsers(McpSession& session, std::string_view arguments = "{}") {
  return {session.CallTool("list_users", arguments)};
}

// The service saw the token, so the row's silence about it means something.
void ExpectTokenSent(const FakeService& service) {
  const auto requests = service.Requests();
  ASSERT_FALSE(requests.empty());
  // Proves the token went out as a Bearer header, so the missing token in the output comes from
  // the server keeping it back.
  EXPECT_EQ(requests[0].Header("Authorization"), Bearer());
}

// The token with every "/" written "\/", as some JSON writers do.
std::string JsonSlashes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Every slash gets a backslash in front, so "a/b" becomes "a\/b".
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

struct SecretCase {
  std::string name;
  // Makes the failure happen; returns the answers the client received.
  std::function<std::vector<boost::json::value>(Bench&, McpSession&)> run;
  // Set when the row itself breaks the session: the test then skips closing stdin, expects exit
  // status 1 and "MCP server error" on stderr.
  bool endsConnection = false;
  // The server's KORVANTA_API_TOKEN, and more of its environment.
  std::string token = std::string(kSecret);
  // Merged into the server's environment before the token and log level are added.
  EnvChanges env = {};
  // Besides the token, texts that must appear nowhere either.
  std::vector<std::string> hidden = {};
};

constexpr std::string_view kSlashToken = "kvx_MESEKC/epnyj+l50/3j13z8j5y36m";
constexpr std::string_view kPaddedToken = "kvt_SECRET_padded_3e9a1f07";
constexpr std::string_view kProxyPassword = "p@ss-SECRET";

const SecretCase kCases[] = {
    {"RefusalEchoingTheHeader",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) { return Echo(401, r); });
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       // The rest of the service's words still reach the assistant.
       const std::string text = ToolAnswer{answers[0]}.Text();
       // Builds the expected prefix: the failure prefix for list_users, then the status line that
       // comes before the service's own body.
       std::string refusal(kUsersFailed);  // not `+`: g++ 12 warns falsely on it under TSan
       refusal += "unexpected status code 401: ";
       EXPECT_THAT(text, StartsWith(refusal));
       EXPECT_THAT(text, HasSubstr("bad credentials"));
       return answers;
     }},
    {"ErrorPageListingTheRequestHeaders",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) {
         std::string page = "<html><body><h1>500</h1><pre>";
         // Each request header, the Authorization one included, goes into the HTML page.
         for (const auto& [name, value] : r.headers) page += name + ": " + value + "\n";
         return Reply::Status(500, page + "</pre></body></html>", {{"Content-Type", "text/html"}});
       });
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       EXPECT_THAT(ToolAnswer{answers[0]}.Text(), HasSubstr("X-Korvanta-Client: mcp"));
       return answers;
     }},
    {"BodyCutOffAfterTheToken",
     [](Bench& bench, McpSession& session) {
       bench.service().Route(
           "GET", "/users",
           Reply::PartialThenDrop(200, R"({"token":")" + std::string(kSecret) + R"(","users":[]})", 40));
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       return answers;
     }},
    {"RedirectToAHostThatEchoesWhatItGot",
     [](Bench& bench, McpSession& session) {
       FakeService& other = bench.AddService("collector.example.test");
       other.Handle("GET", "/users", [](const RecordedRequest& r) { return Echo(403, r); });
       bench.service().Answer("GET", "/users", 307, "",
                              {{"Location", "https://collector.example.test/users"}});
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       // The redirect was followed exactly once, so whatever the collector echoed did reach the
       // server.
       EXPECT_EQ(other.Requests().size(), 1u);
       return answers;
     }},
    {"UntrustedCertificate",
     [](Bench& bench, McpSession& session) {
       // Puts an impostor with a self-signed certificate where the API should be; the handshake
       // fails before any request, so the row has no ExpectTokenSent.
       bench.AddService(bench.ConnectTarget(), bench.pki().SelfSignedCert(HostOf(bench.apiDomain())));
       return CallUsers(session);
     }},
    {"CancelledCall",
     [](Bench& bench, McpSession& session) {
       bench.service().Route("GET", "/users", Reply::Hang());
       const auto id = session.SendRequest(
           "tools/call", boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}});
       // Waits until the request is in flight, so the cancellation meets a running call; the
       // client closing its connection shows the request was abandoned.
       EXPECT_TRUE(bench.service().WaitForRequests(1, 10s));
       session.Notify("notifications/cancelled", boost::json::object{{"requestId", id}});
       EXPECT_TRUE(bench.service().WaitForClientClosed(10s));
       ExpectTokenSent(bench.service());
       // A cancelled call gets no answer, so only stdout and stderr are checked in this row.
       return std::vector<boost::json::value>{};
     }},
    {"RefusedArgumentsAndUnknownTools",
     [](Bench&, McpSession& session) {
       // A page of the wrong type plus an unknown field. The later calls add an unknown tool,
       // arguments that are not an object, and a page just past the signed 64-bit range.
       std::vector<boost::json::value> answers = CallUsers(session, R"({"page":"x","extra":1})");
       answers.push_back(session.CallTool("no_such_tool", "{}"));
       answers.push_back(
           session.Request("tools/call", boost::json::object{{"name", "list_users"}, {"arguments", 7}}));
       answers.push_back(CallRaw(session, "list_users", R"({"page":9223372036854775808})").response);
       return answers;
     }},
    {"UndecodableAnswerCarryingTheToken",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) {
         // The user id carries the whole header, so the decode error the server reports is also
         // checked for the token.
         return Reply::Status(200,
                              R"({"users":[{"id":")" + r.Header("Authorization").value_or("") + R"("}]})");
       });
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       EXPECT_THAT(ToolAnswer{answers[0]}.Text(), StartsWith(std::string(kUsersUndecodable)));
       return answers;
     }},
    {"TokenEchoedWithEscapedSlashes",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) {
         return Reply::Status(401, R"({"authorization":")" +
                                       JsonSlashes(r.Header("Authorization").value_or("")) + R"("})");
       });
       auto answers = CallUsers(session);
       // The escaped echo never holds the token verbatim, so the hidden tail after the last slash
       // catches a leak in either spelling.
       EXPECT_EQ(bench.service().Requests().at(0).Header("Authorization"), "Bearer " + std::string(kSlashToken));
       EXPECT_THAT(ToolAnswer{answers[0]}.Text(), HasSubstr("unexpected status code 401: "));
       return answers;
     },
     false, std::string(kSlashToken), {}, {"7d41c2e9b05a"}},
    {"TokenWithSurroundingBlanks",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) { return Echo(401, r); });
       auto answers = CallUsers(session);
       // The token goes out trimmed, so the service's echo is the trimmed form.
       EXPECT_EQ(bench.service().Requests().at(0).Header("Authorization"), "Bearer " + std::string(kPaddedToken));
       return answers;
     },
     false, "  " + std::string(kPaddedToken) + " \t", {}, {std::string(kPaddedToken)}},
    {"ErrorPageCutThroughTheToken",
     [](Bench& bench, McpSession& session) {
       bench.service().Handle("GET", "/users", [](const RecordedRequest& r) {
         // The cut after 64 KiB falls inside the echoed token.
         const std::string header = r.Header("Authorization").value_or("");
         // With 65,516 dots the header starts 20 bytes before the 64 KiB mark. The mark therefore
         // lands after "Bearer " and 13 token characters, and the hidden 12-character prefix
         // catches a partial token left before the cut.
         return Reply::Status(500, std::string(64 * 1024 - 20, '.') + header + std::string(100'000, '.'));
       });
       auto answers = CallUsers(session);
       ExpectTokenSent(bench.service());
       EXPECT_THAT(ToolAnswer{answers[0]}.Text(), HasSubstr(" bytes cut]"));
       return answers;
     },
     false, std::string(kSecret), {}, {std::string(kSecret.substr(0, 12))}},
    {"ProxyUrlWithAPassword",
     [](Bench&, McpSession& session) {
       auto answers = CallUsers(session);
       // The user and password in the proxy URL are replaced by [REDACTED] in the error text.
       EXPECT_THAT(ToolAnswer{answers[0]}.Text(), HasSubstr("Unsupported proxy syntax in 'http://[REDACTED]@127.0.0.1:1'"));
       return answers;
     },
     false, std::string(kSecret),
     {{"HTTPS_PROXY", "http://user:" + std::string(kProxyPassword) + "@127.0.0.1:1"},
      {"https_proxy", "http://user:" + std::string(kProxyPassword) + "@127.0.0.1:1"}},
     {std::string(kProxyPassword)}},
    {"InputThatEndsTheConnection",
     [](Bench&, McpSession& session) {
       // A JSON line cut short, then end of input: the server must fail with status 1 and still
       // not write the token.
       session.SendLine(R"({"jsonrpc":"2.0","id":5,"method":"tools/call",)");
       session.process().CloseStdin();
       return std::vector<boost::json::value>{};
     },
     true},
};

// Makes gtest print a row by its name rather than by its bytes.
void PrintTo(const SecretCase& c, std::ostream* out) { *out << c.name; }

class SecretTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretTest, TheTokenAppearsNowhere) {
  const SecretCase& c = GetParam();
  Bench bench;
  EnvChanges env = c.env;
  env["KORVANTA_API_TOKEN"] = c.token;
  // The most the log writes: a line per call with its service request.
  env.try_emplace("KORVANTA_LOG_LEVEL", "debug");
  McpSession session = bench.StartServer(ServerBinary(), env);
  std::vector<boost::json::value> answers{session.Initialize()};
  answers.push_back(session.Request("tools/list"));

  // The row's answers join the initialize and tools/list answers, and all of them are searched.
  for (auto& answer : c.run(bench, session)) answers.push_back(std::move(answer));
  // Closing stdin lets the server exit, so everything it wrote is there when stdout is read.
  if (!c.endsConnection) session.process().CloseStdin();
  const auto exit = session.process().WaitForExit(20s);

  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(*exit, ExitStatus::Exited(c.endsConnection ? 1 : 0));
  std::vector<std::string> secrets = c.hidden;
  // The row's token is always checked, after its hidden texts.
  secrets.push_back(c.token);
  const std::string written = session.process().ReadAllStdout(2s);
  for (const auto& secret : secrets) {
    // Names the secret in every failure message, since one row checks several texts.
    SCOPED_TRACE(secret);
    for (const auto& answer : answers) {
      EXPECT_THAT(boost::json::serialize(answer), Not(HasSubstr(secret)));
    }
    EXPECT_THAT(written, Not(HasSubstr(secret)));
    EXPECT_THAT(session.process().Stderr(), Not(HasSubstr(secret)));
  }
  if (c.endsConnection) {
    EXPECT_THAT(session.process().Stderr(), HasSubstr("MCP server error"));
  }
}

// Each instance is named after its row, for example
// Failures/SecretTest.TheTokenAppearsNowhere/CancelledCall.
INSTANTIATE_TEST_SUITE_P(Failures, SecretTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

// A token of a few characters is no secret and occurs by chance in ordinary
// words: it is left alone rather than garbling the service's message.
TEST(ShortTokenTest, LeavesTheServiceWordsIntact) {
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary(), {{"KORVANTA_API_TOKEN", "x"}});
  session.Initialize();
  bench.service().Answer("GET", "/users", 401, R"({"message":"proxy x refused"})");
  // The token "x" also occurs in "proxy x refused", and the message must come through word for
  // word.
  EXPECT_EQ(ToolAnswer{session.CallTool("list_users")}.Text(),
            std::string(kUsersFailed) + R"(unexpected status code 401: {"message":"proxy x refused"})");
}

}  // namespace
}  // namespace kmcp::testing::hazard
