// The connection pool under strain: a tunnel that black-holes its CONNECT
// holds up no other call and ends at the connect limit, a second burst of as
// many calls as run at once reuses the connections of the first, and an
// HTTP/2 connection that went silent is not used again after a call on it
// timed out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/hazard/hazard_bench.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using ::testing::ContainsRegex;
using ::testing::StartsWith;

// Calls the server runs at once.
constexpr std::size_t kConcurrentCalls = 64;

std::int64_t SendListUsers(McpSession& session) {
  return session.SendRequest("tools/call",
                             boost::json::object{{"name", "list_users"}, {"arguments", boost::json::object{}}});
}

TEST(StalledConnectTest, OtherCallsGoAheadAndTheStuckOneEndsAtTheConnectLimit) {
  Bench bench;
  // Not pinged: the row may outlast a keep-alive interval on a slow machine.
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize("2025-06-18", /*sendInitialized=*/false);
  bench.service().Answer("GET", "/users", 200, R"({"users":[]})");
  bench.proxy().HoldConnects(1);

  const std::int64_t stuck = SendListUsers(session);
  ASSERT_TRUE(bench.proxy().WaitForConnects(1, 30s));
  std::set<std::int64_t> others;
  for (int i = 0; i < 4; ++i) others.insert(SendListUsers(session));

  // Every other call is answered, and answered first: the stuck one is still
  // waiting for its tunnel.
  std::vector<std::int64_t> order;
  while (order.size() < others.size() + 1) {
    auto message = session.ReadMessage(90s);
    ASSERT_TRUE(message.has_value()) << "answered so far: " << order.size();
    const std::int64_t id = message->at("id").to_number<std::int64_t>();
    order.push_back(id);
    ToolAnswer answer{*message};
    if (id == stuck) {
      std::string sendFailed(kUsersFailed);  // not `+`: g++ 12 warns falsely on it
      sendFailed.append("failed to send request: GET \"").append(bench.BaseUrl()).append("/users\": ");
      EXPECT_THAT(answer.Text(), StartsWith(sendFailed));
      EXPECT_THAT(answer.Text(), ContainsRegex("[Tt]ime(d)? ?out"));
    } else {
      EXPECT_TRUE(others.contains(id));
      EXPECT_EQ(answer.Text(), R"({"users":[]})");
    }
  }
  EXPECT_EQ(order.back(), stuck) << "the stalled call held the others up";
  // The client gave the black-holed tunnel up itself.
  EXPECT_TRUE(bench.proxy().WaitForHeldClosed(1, 10s));
  ExpectStillServes(session, bench.service());
}

// 64 list_users calls written at once, each answered only once all 64 are at
// the service, so that every one has a connection of its own.
void Burst(McpSession& session, FakeService& service, std::size_t requestsBefore) {
  service.Handle("GET", "/users", [&service, requestsBefore](const RecordedRequest&) {
    service.WaitForRequests(requestsBefore + kConcurrentCalls, 60s);
    return Reply::Status(200, R"({"users":[]})");
  });
  std::vector<std::int64_t> ids;
  for (std::size_t i = 0; i < kConcurrentCalls; ++i) ids.push_back(SendListUsers(session));
  for (const auto id : ids) {
    ToolAnswer answer{session.AwaitResponse(id, 120s)};
    EXPECT_EQ(answer.Text(), R"({"users":[]})");
  }
}

TEST(ConnectionPoolTest, ASecondBurstOverHttp11OpensNoConnection) {
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();

  Burst(session, bench.service(), 0);
  const std::size_t opened = bench.service().TlsConnections();
  ASSERT_EQ(opened, kConcurrentCalls) << "the first burst did not run all its calls at once";

  Burst(session, bench.service(), kConcurrentCalls);
  EXPECT_EQ(bench.service().TlsConnections() - opened, 0u);
}


// A fake Korvanta service that speaks HTTP/2 only (TLS, ALPN h2), in Node:
// on its first connection it answers one request and then nothing more, as
// a peer behind a tunnel that stopped forwarding would; every later
// connection is served. Prints "port <n>" once listening, then
// "connection <n>" for each connection and "request <connection> <path>".
//   node <script> CERT KEY BODY
constexpr std::string_view kHttp2Service = R"js('use strict';
const fs = require('fs');
const http2 = require('http2');

const [certFile, keyFile, body] = process.argv.slice(2);
let connections = 0;
const server = http2.createSecureServer({
  cert: fs.readFileSync(certFile),
  key: fs.readFileSync(keyFile),
  allowHTTP1: false,
});
server.on('session', (session) => {
  session.number = ++connections;
  process.stdout.write(`connection ${session.number}\n`);
});
server.on('stream', (stream, headers) => {
  const session = stream.session;
  process.stdout.write(`request ${session.number} ${headers[':path']}\n`);
  if (session.number === 1 && session.answered) return;  // silent from now on
  session.answered = true;
  stream.respond({ ':status': 200, 'content-type': 'application/json' });
  stream.end(body);
});
server.listen(0, '127.0.0.1', () => process.stdout.write(`port ${server.address().port}\n`));
)js";

// `program` as found in PATH.
std::optional<std::filesystem::path> InPath(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path == nullptr ? "" : path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const auto candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// Call 1 is answered on an HTTP/2 connection that then goes silent; call 2
// times out on it (120 s, so only the plain build's run carries this row);
// call 3 must not be sent on it again but on a new connection.
TEST(SilentHttp2ConnectionTest, IsNotReusedAfterACallOnItTimedOut) {
  if (kSanitized) GTEST_SKIP() << "two minutes of waiting; the plain build's run covers it";
  const auto node = InPath("node");
  ASSERT_TRUE(node.has_value()) << "node (Debian package nodejs) is needed";
  Bench bench;
  const CertFiles cert = bench.pki().ServerCert(HostOf(bench.apiDomain()));
  const auto script = std::filesystem::temp_directory_path() / ("kmcp_h2_service_" + std::to_string(::getpid()) + ".js");
  std::ofstream(script) << kHttp2Service;
  ServerProcess service(*node, {script.string(), cert.cert.string(), cert.key.string(), R"({"users":[]})"});
  const auto listening = service.ReadLine(30s);
  ASSERT_TRUE(listening.has_value() && listening->starts_with("port ")) << service.Stderr();
  bench.proxy().Route(bench.ConnectTarget(), static_cast<std::uint16_t>(std::stoi(listening->substr(5))));

  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize("2025-06-18", /*sendInitialized=*/false);  // no keep-alive pings
  EXPECT_EQ(ToolAnswer{session.AwaitResponse(SendListUsers(session), 60s)}.Text(), R"({"users":[]})");

  const ToolAnswer timedOut{session.AwaitResponse(SendListUsers(session), 200s)};
  EXPECT_THAT(timedOut.Text(), StartsWith(std::string(kUsersFailed)));
  EXPECT_THAT(timedOut.Text(), ContainsRegex("[Tt]ime(d)? ?out"));

  EXPECT_EQ(ToolAnswer{session.AwaitResponse(SendListUsers(session), 60s)}.Text(), R"({"users":[]})");
  const std::string log = service.ReadAllStdout(1s);
  std::filesystem::remove(script);
  EXPECT_THAT(log, ::testing::HasSubstr("connection 2\nrequest 2 /users\n"));
}

}  // namespace
}  // namespace kmcp::testing::hazard
