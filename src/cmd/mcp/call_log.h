// The log a user can turn on: KORVANTA_LOG_LEVEL picks the lowest level
// written to standard error ("debug", "info", "warn" or "error"; "warn" when
// unset, which writes nothing but failures). At "info" each tool call gets
// one line:
//
//   {"time":"…","level":"INFO","msg":"tool call","tool":"get_project",
//    "method":"GET","path":"/projects/42","status":200,"duration_ms":12.5,
//    "outcome":"ok"}
//
// and at "debug" also the query keys of the service request and the size of
// its answer. Only names, codes and sizes: never the token, an argument value
// or a body.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "mcp/server/server.h"
#include "shared/kvlogger/kvlogger.h"

namespace kmcp::cmd {

inline constexpr char kLogLevelVariable[] = "KORVANTA_LOG_LEVEL";
inline constexpr kvlogger::Level kDefaultLogLevel = kvlogger::Level::Warn;

// The level KORVANTA_LOG_LEVEL names, `fallback` when it is unset or empty;
// `unknown` gets the text of a value that names no level (then the fallback
// applies too).
kvlogger::Level LogLevelFromEnvironment(std::optional<std::string>& unknown,
                                        kvlogger::Level fallback = kDefaultLogLevel);

// What the server calls after each tool call to write its line through the
// current logger; empty when `level` leaves the line out anyway.
std::function<void(const mcp::CallReport&)> CallLogger(kvlogger::Level level);

}  // namespace kmcp::cmd
