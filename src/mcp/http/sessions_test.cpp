/*
 * Tests SessionStore against a fixed clock origin plus offsets, so expiry and eviction are checked
 * without waiting. StartCall registers a stop_source in a session's calls the way the endpoint
 * would, and keeps a copy; because copies of a stop_source share one stop state, each test can see
 * whether eviction, End or expiry requested a stop.
 */
#include "mcp/http/sessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <stop_token>
#include <string>

namespace kmcp::mcp::http {
namespace {

using namespace std::chrono_literals;
using Clock = SessionStore::Clock;

// A default time_point is the clock's epoch; only the offsets from it matter.
const Clock::time_point t0{};

// A call in progress in `session`, as the endpoint registers it.
std::stop_source StartCall(SessionStore::Session& session, std::string key) {
  std::stop_source stop;
  // The stored copy and the returned one share a stop state, so CancelAll on the stored one shows
  // through the returned one.
  session.calls.emplace(std::move(key), stop);
  return stop;
}

TEST(SessionStore, IdsAreUnguessableAndEachFindsItsOwnSession) {
  SessionStore store(100, 60s);
  std::set<std::string> ids;
  for (int i = 0; i < 50; ++i) {
    // Two version strings alternate, 25 sessions each, which the count at the end checks.
    const std::string id = store.Create(i % 2 == 0 ? "2025-11-25" : "2025-03-26", t0);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    ids.insert(id);
  }
  // A repeated id would collapse the set below 50.
  EXPECT_EQ(ids.size(), 50u);
  EXPECT_EQ(store.size(), 50u);
  int newest = 0;
  for (const auto& id : ids) {
    // At 1s, all sessions are well within the 60s timeout.
    const auto* session = store.Find(id, t0 + 1s);
    ASSERT_NE(session, nullptr);
    newest += session->version == "2025-11-25";
  }
  EXPECT_EQ(newest, 25);
  // A well-formed id that was never issued finds nothing.
  EXPECT_EQ(store.Find("0123456789abcdef0123456789abcdef", t0), nullptr);
  EXPECT_EQ(store.Find("", t0), nullptr);
}

// Full, the store drops the session idle longest, and cancels its calls.
TEST(SessionStore, WhenFullTheLongestIdleGoes) {
  SessionStore store(3, 1h);
  const std::string a = store.Create("2025-11-25", t0);
  const std::string b = store.Create("2025-11-25", t0 + 1s);
  const std::string c = store.Create("2025-11-25", t0 + 2s);
  // a was made first but used last: b is now idle longest.
  ASSERT_NE(store.Find(a, t0 + 3s), nullptr);
  // This Find at 1s cannot move b's lastUsed back, since Find keeps the later time; b stays at 1s,
  // older than c (2s) and a (3s).
  const std::stop_source bCall = StartCall(*store.Find(b, t0 + 1s), "1");

  // The store is full, so b is evicted even though its call is in progress, and that call is
  // cancelled.
  const std::string d = store.Create("2025-11-25", t0 + 4s);
  EXPECT_EQ(store.size(), 3u);
  EXPECT_EQ(store.Find(b, t0 + 5s), nullptr);
  EXPECT_TRUE(bCall.stop_requested());
  for (const auto& kept : {a, c, d}) EXPECT_NE(store.Find(kept, t0 + 5s), nullptr);

  // Then c, the one not used since, goes next.
  ASSERT_NE(store.Find(a, t0 + 6s), nullptr);
  ASSERT_NE(store.Find(d, t0 + 6s), nullptr);
  // a and d were just used at 6s while c stays at 2s, so c is evicted.
  store.Create("2025-11-25", t0 + 7s);
  EXPECT_EQ(store.Find(c, t0 + 8s), nullptr);
  EXPECT_NE(store.Find(a, t0 + 8s), nullptr);
  EXPECT_NE(store.Find(d, t0 + 8s), nullptr);
}

TEST(SessionStore, AnUnusedSessionExpiresUnlessACallIsInProgress) {
  SessionStore store(10, 30s);
  const std::string used = store.Create("2025-11-25", t0);
  const std::string idle = store.Create("2025-11-25", t0);
  const std::string busy = store.Create("2025-11-25", t0);
  const std::stop_source call = StartCall(*store.Find(busy, t0), "7");

  // Each use restarts the idle time.
  ASSERT_NE(store.Find(used, t0 + 20s), nullptr);
  ASSERT_NE(store.Find(used, t0 + 40s), nullptr);
  // Created at t0 and never used, 31s exceeds the 30s timeout.
  EXPECT_EQ(store.Find(idle, t0 + 31s), nullptr);
  // Last used at 40s, 70s is exactly 30s idle, not more, so the session is still live.
  EXPECT_NE(store.Find(used, t0 + 70s), nullptr);
  // A call outlasting the idle time keeps its session, and is not cancelled.
  auto* session = store.Find(busy, t0 + 100s);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(call.stop_requested());
  session->calls.clear();
  // With its calls cleared, the session has been idle 100s since its last use at 100s, so it
  // expires.
  EXPECT_EQ(store.Find(busy, t0 + 200s), nullptr);
}

// Creating drops the expired ones, so that the bound counts live sessions.
TEST(SessionStore, ExpiredSessionsMakeRoomBeforeLiveOnesAreDropped) {
  SessionStore store(2, 30s);
  const std::string old = store.Create("2025-11-25", t0);
  const std::string live = store.Create("2025-11-25", t0 + 20s);
  // At 45s, old is 45s idle and is dropped by expiry; live is only 25s idle, so no live session is
  // evicted.
  const std::string fresh = store.Create("2025-11-25", t0 + 45s);
  EXPECT_EQ(store.size(), 2u);
  EXPECT_EQ(store.Find(old, t0 + 45s), nullptr);
  EXPECT_NE(store.Find(live, t0 + 45s), nullptr);
  EXPECT_NE(store.Find(fresh, t0 + 45s), nullptr);
}

TEST(SessionStore, EndCancelsTheSessionsCallsOnly) {
  SessionStore store(10, 30s);
  const std::string ended = store.Create("2025-11-25", t0);
  const std::string other = store.Create("2025-11-25", t0);
  auto* session = store.Find(ended, t0);
  ASSERT_NE(session, nullptr);
  const std::stop_source first = StartCall(*session, "1");
  const std::stop_source second = StartCall(*session, "\"two\"");
  // The same key "1" in another session is untouched: calls are kept per session.
  const std::stop_source elsewhere = StartCall(*store.Find(other, t0), "1");

  EXPECT_TRUE(store.End(ended));
  EXPECT_TRUE(first.stop_requested());
  EXPECT_TRUE(second.stop_requested());
  EXPECT_FALSE(elsewhere.stop_requested());
  EXPECT_EQ(store.Find(ended, t0), nullptr);
  // Ending twice reports false the second time.
  EXPECT_FALSE(store.End(ended));
  EXPECT_FALSE(store.End("unknown"));
  EXPECT_NE(store.Find(other, t0), nullptr);
  EXPECT_EQ(store.size(), 1u);
}

}  // namespace
}  // namespace kmcp::mcp::http
