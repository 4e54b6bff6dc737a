// The connection pool under strain: a tunnel that black-holes its CONNECT
// holds up no other call and ends at the connect limit, and a second burst of
// as many calls as run at once reuses the connections of the first.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace kmcp::testing::hazard
