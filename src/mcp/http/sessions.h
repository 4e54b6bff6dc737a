// The sessions of handshake-era clients (MCP 2025-03-26 to 2025-11-25 over
// HTTP): made by `initialize`, named by the Mcp-Session-Id header, ended by
// DELETE. They live in this process only, so such clients need sticky
// routing; modern clients need none.
//
// Bounded: at most `maxSessions`, each dropped after `idleTimeout` without a
// request; when full, the session idle longest goes first. Used on the event
// loop's thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kmcp::mcp::http {

class SessionStore {
 public:
  using Clock = std::chrono::steady_clock;

  struct Session {
    std::string version;  // negotiated by `initialize`
    Clock::time_point lastUsed;
    // The requests in progress, by JSON-RPC id key, for notifications/cancelled
    // and DELETE. Entries live only while their request is served.
    std::map<std::string, std::stop_source, std::less<>> calls;
  };

  SessionStore(std::size_t maxSessions, std::chrono::seconds idleTimeout)
      : maxSessions_(maxSessions), idleTimeout_(idleTimeout) {}

  // A new session with an unguessable id (128 random bits, in hex).
  std::string Create(std::string version, Clock::time_point now);
  // The live session `id` names, marked used at `now`; nullptr when unknown,
  // ended or expired.
  Session* Find(std::string_view id, Clock::time_point now);
  // Ends the session: its requests in progress are cancelled. False when
  // there was none.
  bool End(std::string_view id);

  std::size_t size() const { return sessions_.size(); }

 private:
  void DropExpired(Clock::time_point now);

  std::size_t maxSessions_;
  std::chrono::seconds idleTimeout_;
  std::unordered_map<std::string, Session> sessions_;
};

}  // namespace kmcp::mcp::http
