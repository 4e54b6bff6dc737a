/*
 * Keeps sessions in a hash map keyed by random hex ids, each holding its version, last-use time
 * and the stop sources of its calls in progress. Create first drops expired sessions, then evicts
 * the longest idle ones until there is room, cancelling their calls. Find expires a session lazily
 * and refreshes its use time; End cancels and erases. A session with a call in progress never
 * expires by time, but can still be evicted when the store is full.
 */
#include "mcp/http/sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace kmcp::mcp::http {
namespace {

std::string RandomId() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may fill fewer bytes than asked, so the loop adds up what it got; EINTR is
    // retried, any other failure throws.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("getrandom failed");
    filled += static_cast<std::size_t>(got);
  }
  constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  for (const auto byte : bytes) {
    // Each byte gives two hex digits, high half first: 0xA7 becomes "a7", so 16 bytes give 32
    // characters.
    id += kHex[byte >> 4];
    id += kHex[byte & 15];
  }
  return id;
}

void CancelAll(SessionStore::Session& session) {
  for (auto& [key, stop] : session.calls) stop.request_stop();
}

}  // namespace

std::string SessionStore::Create(std::string version, Clock::time_point now) {
  DropExpired(now);
  // With a bound of zero no session can be kept, and the eviction loop below would search an empty
  // map.
  if (maxSessions_ == 0) return {};
  while (sessions_.size() >= maxSessions_) {
    // A linear scan for the smallest lastUsed; busy sessions are not spared.
    const auto oldest = std::min_element(sessions_.begin(), sessions_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUsed < b.second.lastUsed;
    });
    CancelAll(oldest->second);
    sessions_.erase(oldest);
  }
  std::string id = RandomId();
  sessions_.emplace(id, Session{.version = std::move(version), .lastUsed = now, .calls = {}});
  return id;
}

SessionStore::Session* SessionStore::Find(std::string_view id, Clock::time_point now) {
  const auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  // With a 30s timeout, a session last used at t0 and found at t0+31s with no calls is erased
  // here.
  if (now - it->second.lastUsed > idleTimeout_ && it->second.calls.empty()) {
    sessions_.erase(it);
    return nullptr;
  }
  // max keeps lastUsed from moving back when a caller passes an earlier time.
  it->second.lastUsed = std::max(it->second.lastUsed, now);
  return &it->second;
}

bool SessionStore::End(std::string_view id) {
  const auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return false;
  CancelAll(it->second);
  sessions_.erase(it);
  return true;
}

void SessionStore::DropExpired(Clock::time_point now) {
  std::erase_if(sessions_, [&](const auto& entry) {
    return entry.second.calls.empty() && now - entry.second.lastUsed > idleTimeout_;
  });
}

}  // namespace kmcp::mcp::http
