/*
 * Turns KORVANTA_LOG_LEVEL into a logger level, and builds the callback that writes one info line
 * per tool call, keeping detail notes for debug only.
 */
#include "cmd/mcp/call_log.h"

#include <chrono>
#include <cstdlib>
#include <variant>
#include <vector>

namespace kmcp::cmd {

kvlogger::Level LogLevelFromEnvironment(std::optional<std::string>& unknown, kvlogger::Level fallback) {
  const char* value = std::getenv(kLogLevelVariable);
  if (value == nullptr || *value == '\0') return fallback;
  if (auto level = kvlogger::ParseLevel(value)) return *level;
  unknown = value;
  return fallback;
}

std::function<void(const mcp::CallReport&)> CallLogger(kvlogger::Level level) {
  // Above Info the line would be filtered out anyway, so an empty function lets the caller skip
  // the call altogether.
  if (level > kvlogger::Level::Info) return {};
  const bool details = level <= kvlogger::Level::Debug;
  return [details](const mcp::CallReport& call) {
    std::vector<kvlogger::Attr> attrs;
    attrs.reserve(call.notes.size() + 3);
    attrs.emplace_back("tool", call.tool);
    for (const CallNote& note : call.notes) {
      if (note.detail && !details) continue;
      // Each note holds a variant; visit passes the held value to Attr as its own type.
      std::visit([&](const auto& value) { attrs.emplace_back(note.key, value); }, note.value);
    }
    attrs.emplace_back("duration_ms", std::chrono::duration<double, std::milli>(call.duration).count());
    attrs.emplace_back("outcome", call.outcome);
    kvlogger::Default().Log(kvlogger::Level::Info, "tool call", attrs);
  };
}

}  // namespace kmcp::cmd
