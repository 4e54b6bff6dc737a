// The mode-aware handler, the Logger front end and the package state.
#include "shared/kvlogger/kvlogger.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <shared_mutex>
#include <utility>

#include <unistd.h>

namespace kmcp::kvlogger {
namespace {

// The line handlers pass everything from Debug up; filtering is left to the minimum of
// modeAwareHandler.
constexpr HandlerOptions kLineHandlerOptions{.level = Level::Debug};

struct PackageState {
  // The current logger. Atomic so that Fatal may read it without the lock.
  std::atomic<std::shared_ptr<const Logger>> current;
  // Guards Init.
  std::shared_mutex mutex;
};

// Built on first use, so a static initialiser of another translation unit
// may log before this one's initialiser has run.
PackageState& state() {
  static PackageState instance;
  return instance;
}

// The load-time Init(kModeConsole), run exactly once: from this file's static
// initialiser, or earlier by whichever first needs a logger.
void initAtLoad() {
  // A function-local static initialiser runs once even when first callers race, so this path calls
  // Init(kModeConsole) at most once.
  [[maybe_unused]] static const bool done = (Init(kModeConsole), true);
}

// This namespace-scope initialiser calls initAtLoad during this unit's static initialisation,
// unless an earlier caller already has.
[[maybe_unused]] const bool initialisedAtLoad = (initAtLoad(), true);

std::shared_ptr<const Logger> currentLogger() {
  auto logger = state().current.load();
  // A null logger means this unit's static initialiser has not run yet; initAtLoad installs the
  // console logger before the load is repeated.
  if (logger == nullptr) {
    initAtLoad();
    logger = state().current.load();
  }
  return logger;
}

}  // namespace

modeAwareHandler::modeAwareHandler(Mode mode, int infoFd, int warnFd, Level minimum)
    : modeAwareHandler(mode, std::make_shared<JSONLineHandler>(infoFd, kLineHandlerOptions),
                       std::make_shared<JSONLineHandler>(warnFd, kLineHandlerOptions), minimum) {}

modeAwareHandler::modeAwareHandler(Mode mode, std::shared_ptr<const Handler> info,
                                   std::shared_ptr<const Handler> warn, Level minimum)
    : mode(mode), minimum(minimum), infoHandler(std::move(info)), warnHandler(std::move(warn)) {}

bool modeAwareHandler::Enabled(Level level) const { return level >= minimum; }

void modeAwareHandler::Handle(const Record& record) const {
  if (record.level < Level::Warn) {
    infoHandler->Handle(record);
  } else {
    warnHandler->Handle(record);
  }
}

std::shared_ptr<const Handler> modeAwareHandler::WithAttrs(std::span<const Attr> attrs) const {
  // Both routes derive from the same attrs, so records carry them whichever stream they go to;
  // mode and minimum are kept.
  return std::make_shared<modeAwareHandler>(mode, infoHandler->WithAttrs(attrs), warnHandler->WithAttrs(attrs),
                                            minimum);
}

std::shared_ptr<const Handler> modeAwareHandler::WithGroup(std::string_view name) const {
  return std::make_shared<modeAwareHandler>(mode, infoHandler->WithGroup(name), warnHandler->WithGroup(name),
                                            minimum);
}

std::shared_ptr<const modeAwareHandler> newModeAwareHandler(Mode mode, Level minimum) {
  // In MCP stdio mode, standard output carries the protocol, so info records move to standard
  // error as well; warn records always go there.
  const int infoFd = mode == kModeMCPStdio ? STDERR_FILENO : STDOUT_FILENO;
  return std::make_shared<modeAwareHandler>(mode, infoFd, STDERR_FILENO, minimum);
}

std::optional<Level> ParseLevel(std::string_view name) {
  std::string lower(name);
  // The cast to unsigned char is needed because tolower on a negative char value is undefined.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error") return Level::Error;
  return std::nullopt;
}

Logger::Logger(std::shared_ptr<const Handler> handler) : handler_(std::move(handler)) {}

void Logger::Log(Level level, std::string_view msg, std::span<const Attr> attrs) const {
  // Checking Enabled first skips the clock read and the record for a dropped level.
  if (!handler_->Enabled(level)) return;
  Record record;
  clock_gettime(CLOCK_REALTIME, &record.time);
  record.level = level;
  // The record only views msg and attrs, which the caller keeps alive until Handle returns.
  record.message = msg;
  record.attrs = attrs;
  handler_->Handle(record);
}

Logger Logger::With(std::initializer_list<Attr> attrs) const {
  return Logger(handler_->WithAttrs(std::span<const Attr>(attrs.begin(), attrs.size())));
}

Logger Logger::WithGroup(std::string_view name) const { return Logger(handler_->WithGroup(name)); }

void Init(Mode mode, Level minimum) {
  PackageState& s = state();
  std::unique_lock lock(s.mutex);
  auto handler = newModeAwareHandler(mode, minimum);
  // The atomic store lets Fatal and currentLogger read the new logger without the lock; Logger
  // copies already handed out keep their old handler alive.
  s.current.store(std::make_shared<const Logger>(std::move(handler)));
}

Logger Default() {
  {
    PackageState& s = state();
    std::shared_lock lock(s.mutex);
    // The shared lock is released before the fallback, because currentLogger may call Init, which
    // takes the exclusive side and would block on this same lock.
    if (auto logger = s.current.load()) return *logger;
  }
  return *currentLogger();
}

void Fatal(std::string_view msg, std::initializer_list<Attr> attrs) {
  // currentLogger reads the atomic without the package lock, so Fatal does not wait on an Init in
  // progress; _Exit then ends the process whatever the write did.
  if (const auto logger = currentLogger()) logger->Error(msg, attrs);
  std::_Exit(1);
}

}  // namespace kmcp::kvlogger
