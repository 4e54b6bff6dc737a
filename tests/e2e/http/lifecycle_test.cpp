// The life of connections and calls: a call given up (its client gone, its
// session ended, or cancelled in it) is cancelled at the service too; quiet
// and slow connections are closed after --idle-timeout; SIGTERM answers the
// calls in flight and takes no new connection; one access log line per
// request, never with the token.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <csignal>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/http/http_fixture.h"
#include "tests/support/net_util.h"

namespace kmcp::testing::http {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using Clock = std::chrono::steady_clock;

// Adds nothing to HttpTest; the service's records are reset before each test.
class HttpLifecycleTest : public HttpTest {};

// `call` as bytes on the wire, for a client that needs its own socket.
std::string Wire(const HttpCall& call) {
  const std::string target = call.url.substr(call.url.find('/', std::string_view("http://").size()));
  std::string out = call.method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& header : call.headers) out += header + "\r\n";
  // Content-Length is written only when the call has a body, so a GET goes out with no body
  // headers.
  if (call.body) out += "Content-Length: " + std::to_string(call.body->size()) + "\r\n";
  out += "\r\n";
  if (call.body) out += *call.body;
  return out;
}

// Loops until every byte is written, since send may take only part. MSG_NOSIGNAL turns a write to
// a closed peer into an error, not a SIGPIPE that ends the test process. Returns false on error or
// a zero write.
bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

struct Received {
  std::string bytes;
  bool closed = false;  // end of stream or reset
};

// What arrives on `fd` until `done(bytes)`, the peer closes, or `timeout`.
template <class Done>
Received ReadUntil(int fd, std::chrono::milliseconds timeout, Done done) {
  Received received;
  const auto deadline = Clock::now() + timeout;
  while (!done(received.bytes)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      received.closed = true;
      break;
    }
    received.bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return received;
}

// `done` never holds, so this returns only when the peer closes or time runs out. With a short
// timeout it serves as a brief read.
Received ReadUntilClosed(int fd, std::chrono::milliseconds timeout) {
  return ReadUntil(fd, timeout, [](const std::string&) { return false; });
}

// Stops once the blank line ending the response head has arrived. Any body bytes that came in the
// same recv stay in `bytes`.
Received ReadResponseHead(int fd, std::chrono::milliseconds timeout) {
  return ReadUntil(fd, timeout, [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
}

// Returns an empty id when the answer has no Mcp-Session-Id header.
std::string Initialize(CurlClient& client, const std::string& url) {
  const HttpResult init = client.Perform(Post(url, Message(0, "initialize",
                                                           {{"protocolVersion", "2025-11-25"},
                                                            {"capabilities", json::object{}},
                                                            {"clientInfo", {{"name", "e2e"}, {"version", "1"}}}})));
  return Header(init, "Mcp-Session-Id").value_or("");
}

// Until `condition` holds, polling; false after a generous deadline.
template <class Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(HttpLifecycleTest, ACallGivenUpIsCancelledAtTheService) {
  enum class GiveUp { kClose, kDeleteSession, kCancelNotification };
  const struct {
    std::string_view name;
    bool inSession;
    GiveUp how;
  } cases[] = {
      {"modern call, client closes", false, GiveUp::kClose},
      {"session call, client closes", true, GiveUp::kClose},
      {"session call, session deleted", true, GiveUp::kDeleteSession},
      {"session call, notifications/cancelled", true, GiveUp::kCancelNotification},
  };
  // One server serves all cases, so the service is reset at the top of each case.
  HttpServerProcess server(bench());
  CurlClient client = DirectClient();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service().Reset();
    // The service never answers /users, so the tool call stays in flight until the client gives it
    // up.
    service().Route("GET", "/users", Reply::Hang());
    const std::string session = c.inSession ? Initialize(client, server.url()) : "";
    ASSERT_EQ(session.empty(), !c.inSession);
    const HttpCall call =
        c.inSession ? Post(server.url(), Message(7, "tools/call", ListUsers()), {"Mcp-Session-Id: " + session})
                    : ModernCall(server.url(), 7, "tools/call", ListUsers());

    // A raw socket, so the test decides when the call's connection closes.
    detail::UniqueFd socket = detail::ConnectLoopback(server.port());
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(SendAll(socket.get(), Wire(call)));
    // The call is given up only after it has reached the service, so there is something in flight
    // to cancel.
    ASSERT_TRUE(service().WaitForRequests(1, 30s));
    switch (c.how) {
      case GiveUp::kClose:
        socket.Reset();
        break;
      case GiveUp::kDeleteSession: {
        HttpCall end(server.url());
        end.method = "DELETE";
        end.headers = {"Authorization: Bearer " + std::string(kToken), "Mcp-Session-Id: " + session};
        EXPECT_EQ(client.Perform(end).status, 204);
        break;
      }
      case GiveUp::kCancelNotification:
        EXPECT_EQ(client
                      .Perform(Post(server.url(), Message(nullptr, "notifications/cancelled", {{"requestId", 7}}),
                                    {"Mcp-Session-Id: " + session}))
                      .status,
                  202);
        break;
    }
    // The server must close its own pending request to the service, whichever way the call was
    // given up.
    EXPECT_TRUE(service().WaitForClientClosed(30s));
    // The socket is still open only in the delete and cancel cases.
    if (socket.valid()) {
      // The call's own request is answered without a message, and its
      // connection stays usable.
      const Received answer = ReadResponseHead(socket.get(), 30s);
      EXPECT_THAT(answer.bytes, StartsWith("HTTP/1.1 204 ")) << answer.bytes;
      ASSERT_TRUE(SendAll(socket.get(), Wire(Get(server.At("/healthz")))));
      EXPECT_THAT(ReadResponseHead(socket.get(), 30s).bytes, StartsWith("HTTP/1.1 200 "));
    }
    // Nothing is left in flight.
    EXPECT_TRUE(Eventually([&] {
      // Matching the whole line, with the leading newline and " 0\n", means a gauge of 10 does not
      // count as 0.
      return client.Perform(Get(server.At("/metrics"))).body.find("\nkorvanta_mcp_tool_calls_in_flight 0\n") !=
             std::string::npos;
    }));
  }
}

TEST_F(HttpLifecycleTest, QuietAndSlowConnectionsAreClosedAfterTheIdleTimeout) {
  // An idle timeout of one second, so each case should close after at least 1 s and well within
  // the 30 s cap.
  HttpServerProcess server(bench(), {"--idle-timeout", "1"});
  // A header line that never ends. At one byte per 100 ms round, its 10000 bytes would take far
  // longer than 30 s, so only the server can end this case.
  const std::string slowHeader = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + std::string(10000, 's');
  const struct {
    std::string_view name;
    std::string_view dribble;  // sent a byte at a time until the server closes
    std::string_view first;    // sent at once first
  } cases[] = {
      {"sends nothing", "", ""},
      {"sends half a header, slowly", slowHeader, ""},
      {"idle after an answered request", "", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Timing starts before connect, so `took` covers the whole life of the connection.
    const auto start = Clock::now();
    detail::UniqueFd socket = detail::ConnectLoopback(server.port());
    ASSERT_TRUE(socket.valid());
    ASSERT_TRUE(SendAll(socket.get(), c.first));
    Received received;
    // Each round sends at most one byte of `dribble`, then listens for 100 ms. The loop stops at
    // close or after 30 s.
    for (std::size_t sent = 0; !received.closed && Clock::now() - start < 30s;) {
      if (sent < c.dribble.size() && !SendAll(socket.get(), c.dribble.substr(sent++, 1))) {
        received.closed = true;  // refused: the server has closed
        break;
      }
      Received more = ReadUntilClosed(socket.get(), 100ms);
      received.bytes += more.bytes;
      received.closed = more.closed;
    }
    // Closed, and not before the idle timeout (a timer never fires early).
    const auto took = Clock::now() - start;
    EXPECT_TRUE(received.closed) << "still open after 30 s";
    EXPECT_GE(took, 1s);
    // A connection that never finished a request gets no bytes at all. The idle one got its
    // /healthz answer before going quiet.
    if (c.first.empty()) {
      EXPECT_EQ(received.bytes, "");
    } else {
      EXPECT_THAT(received.bytes, StartsWith("HTTP/1.1 200 "));
    }
  }
  CurlClient client = DirectClient();
  // Closing idle connections leaves the server serving new ones.
  EXPECT_EQ(client.Perform(Get(server.At("/healthz"))).status, 200);
}

TEST_F(HttpLifecycleTest, SigtermAnswersTheCallsInFlightAndTakesNoNewConnection) {
  SharedGate gate;
  // The handler keeps its own shared_ptr to the Gate, so it stays valid if the test ends first. A
  // gate that never opens within Pass's timeout gives 503.
  service().Handle("GET", "/users", [gate = gate.gate](const RecordedRequest&) {
    return gate->Pass() ? Reply::Status(200, std::string(kUsers)) : Reply::Status(503, "{}");
  });
  // A long drain deadline: the process must not need it.
  HttpServerProcess server(bench(), {"--drain-timeout", "120"});

  // A keep-alive connection waiting for its next request.
  detail::UniqueFd idle = detail::ConnectLoopback(server.port());
  ASSERT_TRUE(idle.valid());
  ASSERT_TRUE(SendAll(idle.get(), Wire(Get(server.At("/healthz")))));
  ASSERT_THAT(ReadResponseHead(idle.get(), 30s).bytes, StartsWith("HTTP/1.1 200 "));

  // Ids 0 to 2. The 120 s timeout replaces Post's 20 s, so the callers outlast the drain and get
  // their answers.
  constexpr std::size_t kCalls = 3;
  std::vector<HttpCall> calls;
  for (std::size_t i = 0; i < kCalls; ++i) {
    calls.push_back(ModernCall(server.url(), static_cast<std::int64_t>(i), "tools/call", ListUsers()));
    calls.back().timeout = 120s;
  }
  std::vector<HttpResult> results;
  // PerformConcurrently blocks until all answers arrive, which needs the gate this thread opens
  // later, so it runs on its own thread.
  std::thread callers([&] { results = DirectClient().PerformConcurrently(calls); });
  // SIGTERM is sent only once all three calls are held at the service, so each is truly in flight.
  const bool arrived = gate->WaitForArrivals(kCalls);
  EXPECT_TRUE(arrived);
  if (arrived) {
    EXPECT_TRUE(server.process().Kill(SIGTERM));
    // Checks on new connections only make sense after the server logs that it is draining.
    EXPECT_TRUE(server.process().WaitForStderr(R"("msg":"draining")", 30s));
    // The waiting connection is closed; a new one is refused, or closed
    // unanswered, or at most told the server is draining.
    EXPECT_TRUE(ReadUntilClosed(idle.get(), 30s).closed);
    detail::UniqueFd late = detail::ConnectLoopback(server.port());
    // A refused connect or send skips the check: refusal is one of the allowed outcomes.
    if (late.valid() && SendAll(late.get(), Wire(Get(server.At("/healthz"))))) {
      const Received answer = ReadUntilClosed(late.get(), 30s);
      EXPECT_TRUE(answer.closed);
      EXPECT_THAT(answer.bytes, Not(StartsWith("HTTP/1.1 200 ")));
      if (!answer.bytes.empty()) {
        EXPECT_THAT(answer.bytes, StartsWith("HTTP/1.1 503 "));
      }
    }
  }
  // Opened on every path, so the held handlers return and join does not hang.
  gate->Open();
  callers.join();
  ASSERT_EQ(results.size(), kCalls);
  for (const HttpResult& result : results) {
    EXPECT_EQ(result.code, CURLE_OK) << result.error;
    EXPECT_EQ(result.status, 200) << result.body;
    EXPECT_THAT(result.body, HasSubstr("ichiro@example.com"));
    // Answers given while draining close their connection.
    EXPECT_EQ(Header(result, "Connection"), "close");
  }
  // The 60 s wait is shorter than the 120 s drain timeout, so the process must exit when its calls
  // finish, not at the deadline.
  EXPECT_EQ(server.process().WaitForExit(60s), ExitStatus::Exited(0));
  EXPECT_THAT(server.process().Stderr(), HasSubstr(R"("msg":"stopped")"));
}

TEST_F(HttpLifecycleTest, AtTheDrainDeadlineCallsStillInFlightAreCut) {
  // The call never finishes, so only the one-second drain deadline can end it.
  service().Route("GET", "/users", Reply::Hang());
  HttpServerProcess server(bench(), {"--drain-timeout", "1"});
  detail::UniqueFd socket = detail::ConnectLoopback(server.port());
  ASSERT_TRUE(socket.valid());
  ASSERT_TRUE(SendAll(socket.get(), Wire(ModernCall(server.url(), 1, "tools/call", ListUsers()))));
  ASSERT_TRUE(service().WaitForRequests(1, 30s));
  ASSERT_TRUE(server.process().Kill(SIGTERM));

  // The cut call gets no response bytes; its connection is just closed.
  const Received answer = ReadUntilClosed(socket.get(), 60s);
  EXPECT_TRUE(answer.closed);
  EXPECT_EQ(answer.bytes, "");
  EXPECT_TRUE(service().WaitForClientClosed(30s));
  EXPECT_EQ(server.process().WaitForExit(60s), ExitStatus::Exited(0)) << server.process().Stderr();
}

TEST_F(HttpLifecycleTest, TheAccessLogHasALinePerRequestAndNeverTheToken) {
  constexpr std::string_view kSecret = "kvt_http_log_SECRET_5b9e02";
  service().Answer("GET", "/users", 200, std::string(kUsers));
  HttpServerProcess server(bench());
  const std::string& url = server.url();
  // ModernCall's last header is Mcp-Name, since ListUsers has a name. Replacing it makes the
  // header disagree with the body, which gives 400 with no tool logged.
  HttpCall mismatch = ModernCall(url, 3, "tools/call", ListUsers(), kSecret);
  mismatch.headers.back() = "Mcp-Name: list_projects";

  const struct {
    HttpCall call;
    std::string_view http, path, method, tool;  // empty method, tool: not logged
    std::int64_t status;
  } cases[] = {
      {ModernCall(url, 1, "tools/call", ListUsers("secret-search"), kSecret), "POST", "/mcp", "tools/call",
       "list_users", 200},
      {ModernCall(url, 2, "tools/list", {}, kSecret), "POST", "/mcp", "tools/list", "", 200},
      {mismatch, "POST", "/mcp", "tools/call", "", 400},
      {Post(url, "{}", {"Authorization: Basic " + std::string(kSecret)}, ""), "POST", "/mcp", "", "", 401},
      {Post(url, "{", {}, kSecret), "POST", "/mcp", "", "", 400},
      {Get(server.At("/healthz?from=probe")), "GET", "/healthz", "", "", 200},
  };
  CurlClient client = DirectClient();
  // Calls run one at a time, so the log lines come in the order of `cases`.
  for (const auto& c : cases) EXPECT_EQ(client.Perform(c.call).status, c.status) << c.path << " " << c.method;
  // Waiting for exit means stderr holds every line the server wrote.
  ASSERT_TRUE(server.process().Kill(SIGTERM));
  ASSERT_EQ(server.process().WaitForExit(60s), ExitStatus::Exited(0));

  const std::string text = server.process().Stderr();
  // Not even the Basic header or the rejected requests may leak the secret anywhere in stderr.
  EXPECT_THAT(text, Not(HasSubstr(kSecret)));
  std::vector<json::object> requests;
  // Other lines, such as listening or draining, are skipped; only "request" lines count.
  for (auto& line : LogLines(text)) {
    if (line.at("msg") == "request") requests.push_back(std::move(line));
  }
  // Exactly one line per request, matched to the cases by position.
  ASSERT_EQ(requests.size(), std::size(cases)) << text;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& c = cases[i];
    const auto& line = requests[i];
    SCOPED_TRACE(json::serialize(line));
    EXPECT_EQ(line.at("level"), "INFO");
    EXPECT_EQ(line.at("http").as_string(), c.http);
    // The logged path excludes the query, so "/healthz?from=probe" appears as "/healthz".
    EXPECT_EQ(line.at("path").as_string(), c.path);
    EXPECT_EQ(line.at("status"), c.status);
    EXPECT_GE(line.at("duration_ms").to_number<double>(), 0.0);
    if (c.method.empty()) {
      EXPECT_FALSE(line.contains("method"));
    } else {
      EXPECT_EQ(line.at("method").as_string(), c.method);
    }
    if (c.tool.empty()) {
      EXPECT_FALSE(line.contains("tool"));
    } else {
      EXPECT_EQ(line.at("tool").as_string(), c.tool);
    }
  }
}

}  // namespace
}  // namespace kmcp::testing::http
