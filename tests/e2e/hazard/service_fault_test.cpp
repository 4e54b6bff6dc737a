// A service that fails in every way a network and a server can: an error
// page, a body cut off, TLS that does not verify, redirects that would leak
// the token, and silence. Each row gets a bench and server of its own, so a
// pooled connection never hides a fault; each ends with the exact text the
// assistant reads and a call that proves the server still serves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "tests/e2e/hazard/hazard_bench.h"
#include "tests/support/net_util.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;
using ::testing::StartsWith;

// What list_users {} reads when the request did not get through.
std::string SendFailed(const Bench& bench) {
  return std::string(kUsersFailed) + "failed to send request: GET \"" + bench.BaseUrl() + "/users\": ";
}

// A TCP port that accepts nothing: a client that connects shows up as a
// pending connection.
struct SilentListener {
  std::uint16_t port = 0;
  detail::UniqueFd fd = detail::ListenLoopback(port);

  bool Connected() const {
    detail::StopSignal never;
    return detail::WaitFd(fd.get(), POLLIN, never, 200ms) == detail::WaitResult::kReady;
  }
};

struct FaultCase {
  std::string name;
  // Sets the fault up; returns a check run after the call, if any.
  std::function<std::function<void()>(Bench&)> arrange;
  // The result's text, or its beginning; empty for the send failure of the
  // request list_users makes.
  std::string text;
  bool exact = true;  // else the client's own words follow `text`
  bool isError = true;
  std::string mentions = {};  // in the client's words
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class ServiceFaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ServiceFaultTest, TheAssistantReadsTheFaultAndTheServerGoesOn) {
  const FaultCase& c = GetParam();
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();
  std::function<void()> check = c.arrange(bench);
  const std::string text = c.text.empty() ? SendFailed(bench) : c.text;

  ToolAnswer answer{session.CallTool("list_users", "{}")};

  ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response);
  EXPECT_EQ(answer.IsError(), c.isError);
  if (c.exact) {
    EXPECT_EQ(answer.Text(), text);
  } else {
    EXPECT_THAT(answer.Text(), StartsWith(text));
    EXPECT_GT(answer.Text().size(), text.size()) << "the client's words are missing";
    EXPECT_THAT(answer.Text().substr(text.size()), HasSubstr(c.mentions));
  }
  if (check) check();

  // New connections reach the good service again.
  bench.proxy().Route(bench.ConnectTarget(), bench.service().port());
  ExpectStillServes(session, bench.service());
  session.process().CloseStdin();
  EXPECT_THAT(session.process().WaitForExit(20s), Optional(ExitStatus::Exited(0)));
  EXPECT_EQ(session.process().Stderr(), "");
}

const std::string kHtml =
    "<!DOCTYPE html>\n<html><body><h1>500 Internal Server Error</h1>"
    "<p>nginx &amp; friends</p></body></html>\n";

// A fake service in the API's place presenting `cert`: the server reaches it
// and refuses it before sending a request.
std::function<void()> ImpostorWith(Bench& bench, const CertFiles& cert) {
  FakeService& impostor = bench.AddService(bench.ConnectTarget(), cert);
  impostor.Answer("GET", "/users", 200, R"({"users":[{"id":666}]})");
  return [&impostor] {
    EXPECT_TRUE(Eventually([&] { return impostor.TcpConnections() > 0; }))
        << "the impostor was never reached";
    EXPECT_TRUE(impostor.Requests().empty());
  };
}

const FaultCase kFaults[] = {
    {"ErrorPageWith500",
     [](Bench& bench) -> std::function<void()> {
       bench.service().Answer("GET", "/users", 500, kHtml, {{"Content-Type", "text/html; charset=utf-8"}});
       return nullptr;
     },
     std::string(kUsersFailed) + "unexpected status code 500: " + kHtml},
    {"BodyCutOffMidway",
     [](Bench& bench) -> std::function<void()> {
       bench.service().Route("GET", "/users",
                             Reply::PartialThenDrop(200, R"({"users":[{"id":1},{"id":2},{"id":3}]})", 14));
       return nullptr;
     },
     std::string(kUsersFailed) + "failed to read response body: ", false},
    {"ConnectionDroppedBeforeAnyAnswer",
     [](Bench& bench) -> std::function<void()> {
       bench.service().Route("GET", "/users", Reply::Drop());
       return nullptr;
     },
     "", false},
    {"TlsHandshakeWithAnUntrustedCertificate",
     [](Bench& bench) { return ImpostorWith(bench, bench.pki().SelfSignedCert(HostOf(bench.apiDomain()))); },
     "", false, true, "certificate"},
    {"CertificateForAnotherHostName",
     [](Bench& bench) { return ImpostorWith(bench, bench.pki().ServerCert("elsewhere.korvanta.test")); }, "",
     false, true, "certificate"},
    {"RedirectToPlainHttp",
     [](Bench& bench) -> std::function<void()> {
       auto listener = std::make_shared<SilentListener>();
       bench.service().Answer(
           "GET", "/users", 302, "",
           {{"Location", "http://127.0.0.1:" + std::to_string(listener->port) + "/users"}});
       return
           [listener] { EXPECT_FALSE(listener->Connected()) << "the redirect to plain HTTP was followed"; };
     },
     "", false},
    // Followed, as the client follows redirects, but without the token.
    {"RedirectToAnotherHost",
     [](Bench& bench) -> std::function<void()> {
       FakeService& other = bench.AddService("files.korvanta-cdn.test");
       other.Answer("GET", "/users", 200, R"({"users":[{"id":9}]})");
       bench.service().Answer("GET", "/users", 302, "",
                              {{"Location", "https://files.korvanta-cdn.test/users"}});
       return [&other, &bench] {
         ASSERT_EQ(bench.service().Requests().size(), 1u);
         EXPECT_EQ(bench.service().Requests()[0].Header("Authorization"),
                   "Bearer " + std::string(kTestApiToken));
         const auto requests = other.Requests();
         ASSERT_EQ(requests.size(), 1u);
         EXPECT_EQ(requests[0].Header("Authorization"), std::nullopt);
         const std::string token(kTestApiToken);
         for (const auto& [name, value] : requests[0].headers) {
           EXPECT_THAT(value, Not(HasSubstr(token))) << name;
         }
         EXPECT_THAT(requests[0].target, Not(HasSubstr(token)));
       };
     },
     R"({"users":[{"code":"","department_id":0,"email":"","family_name":"","first_name":"","id":9,"start_date":""}]})",
     true, false},
};

INSTANTIATE_TEST_SUITE_P(Faults, ServiceFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return info.param.name; });

// A service that takes the request and never answers: the assistant cancels,
// the request is abandoned at once, and the cancelled call gets no answer.
TEST(SilentServiceTest, ACancelledCallAbandonsItsRequestAndIsNotAnswered) {
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();
  bench.service().Route("GET", "/users", Reply::Hang());

  const std::int64_t id = session.SendRequest(
      "tools/call", boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}});
  ASSERT_TRUE(bench.service().WaitForRequests(1, 10s));
  session.Notify("notifications/cancelled",
                 boost::json::object{{"requestId", id}, {"reason", "user gave up"}});

  EXPECT_TRUE(bench.service().WaitForClientClosed(10s)) << "the request was not abandoned";
  ExpectStillServes(session, bench.service());
  // An answer that came meanwhile was kept by the session.
  EXPECT_THROW(session.AwaitResponse(id, 1s), std::runtime_error) << "the cancelled call was answered";

  // Calls in progress finish before the process exits, so everything the
  // server would ever write for the cancelled call is on stdout by then.
  session.process().CloseStdin();
  EXPECT_THAT(session.process().WaitForExit(20s), Optional(ExitStatus::Exited(0)));
  std::istringstream rest(session.process().ReadAllStdout(2s));
  for (std::string line; std::getline(rest, line);) {
    const auto message = boost::json::parse(line);
    const auto* answered = message.as_object().if_contains("id");
    EXPECT_FALSE(answered != nullptr && *answered == id) << "the cancelled call was answered: " << line;
  }
  EXPECT_EQ(session.process().Stderr(), "");
}

}  // namespace
}  // namespace kmcp::testing::hazard
