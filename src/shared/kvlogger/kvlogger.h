// The process's structured logger: one JSON object per line.
//
// Each record goes to standard output or standard error by its level and by
// the process-wide mode. While the process serves MCP on stdin/stdout the
// transport owns standard output, so in that mode every line goes to standard
// error:
//
//   kvlogger::Init(kvlogger::kModeMCPStdio);          // first step of start-up
//   kvlogger::Default().Info("listening", {{"tools", 12}});
//   kvlogger::Fatal("MCP server error", {{"error", err}});   // exits with 1
//
// A line reads
//   {"time":"2024-05-01T10:00:00.5+09:00","level":"INFO","msg":"listening","tools":12}
// A line that cannot be written is dropped silently; logging never stops the
// process (Fatal aside).
#pragma once

#include <concepts>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "mcp/base/error.h"

namespace kmcp::kvlogger {

// Severity. Any int is a level; the named ones are 4 apart, so a level in
// between is written relative to the named one below it ("INFO+2").
enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// The lowest level there is: a minimum that lets every record through.
inline constexpr Level kEveryLevel = Level{std::numeric_limits<int>::min()};

// "DEBUG", "INFO", "WARN", "ERROR", or the lower of these plus a signed
// offset: Level{2} -> "INFO+2", Level{-6} -> "DEBUG-2".
std::string LevelString(Level level);

// Where records go. Any value other than kModeMCPStdio behaves as kModeConsole.
using Mode = int;
// Records below Warn to standard output, Warn and above to standard error.
inline constexpr Mode kModeConsole = 0;
// MCP on stdin/stdout: every record to standard error.
inline constexpr Mode kModeMCPStdio = 1;

// One key/value pair of a record. The value is text, a 64-bit integer, a
// double, a bool or an error (written as its message).
class Attr {
 public:
  using Value = std::variant<std::string, std::int64_t, std::uint64_t, double, bool, Error>;

  Attr(std::string key, std::string value) : key_(std::move(key)), value_(std::move(value)) {}
  Attr(std::string key, std::string_view value) : key_(std::move(key)), value_(std::string(value)) {}
  Attr(std::string key, const char* value) : key_(std::move(key)), value_(std::string(value)) {}
  Attr(std::string key, bool value) : key_(std::move(key)), value_(value) {}
  Attr(std::string key, Error value) : key_(std::move(key)), value_(std::move(value)) {}
  template <std::signed_integral T>
    requires(!std::is_same_v<T, char>)
  Attr(std::string key, T value) : key_(std::move(key)), value_(static_cast<std::int64_t>(value)) {}
  template <std::unsigned_integral T>
    requires(!std::is_same_v<T, bool> && !std::is_same_v<T, char>)
  Attr(std::string key, T value) : key_(std::move(key)), value_(static_cast<std::uint64_t>(value)) {}
  template <std::floating_point T>
  Attr(std::string key, T value) : key_(std::move(key)), value_(static_cast<double>(value)) {}

  const std::string& key() const noexcept { return key_; }
  const Value& value() const noexcept { return value_; }

 private:
  std::string key_;
  Value value_;
};

// One log event, as handed to a Handler. The message and attributes are
// views: valid only during the Handle call.
struct Record {
  struct timespec time {};  // wall-clock time (CLOCK_REALTIME)
  Level level = Level::Info;
  std::string_view message;
  std::span<const Attr> attrs;
};

// Receives records from a Logger. Implementations are immutable after
// construction and safe to use from any thread.
class Handler {
 public:
  virtual ~Handler() = default;

  virtual bool Enabled(Level level) const = 0;
  // Writes the record; a failure is not reported.
  virtual void Handle(const Record& record) const = 0;
  // A handler that adds `attrs` to every record it handles.
  virtual std::shared_ptr<const Handler> WithAttrs(std::span<const Attr> attrs) const = 0;
  // A handler that nests every later attribute in an object named `name`
  // (an empty name changes nothing).
  virtual std::shared_ptr<const Handler> WithGroup(std::string_view name) const = 0;
};

struct HandlerOptions {
  // Enabled is false below this level (a Logger then drops the record;
  // Handle itself writes whatever it is given).
  Level level = Level::Info;
};

// Writes each record as one JSON line to a file descriptor it does not own,
// with one write() of the whole line under its own mutex (handlers derived by
// WithAttrs/WithGroup share that mutex).
class JSONLineHandler final : public Handler {
 public:
  JSONLineHandler(int fd, HandlerOptions options);

  bool Enabled(Level level) const override;
  void Handle(const Record& record) const override;
  std::shared_ptr<const Handler> WithAttrs(std::span<const Attr> attrs) const override;
  std::shared_ptr<const Handler> WithGroup(std::string_view name) const override;

  int fd() const noexcept { return fd_; }

 private:
  int fd_;
  HandlerOptions options_;
  std::shared_ptr<std::mutex> mutex_;
  // Attributes and groups added by WithAttrs/WithGroup, already as JSON text
  // (each member preceded by a comma when one is due).
  std::string preformatted_;
  int openGroups_ = 0;
  // Whether the next member needs a leading comma (false right after an
  // opened group).
  bool needComma_ = true;
};

// The process's handler: drops records below its minimum level, routes those
// below Warn to infoHandler and the rest to warnHandler.
class modeAwareHandler final : public Handler {
 public:
  // JSON line handlers (minimum level Debug) on the two descriptors; the
  // descriptors are not owned.
  modeAwareHandler(Mode mode, int infoFd, int warnFd, Level minimum = kEveryLevel);
  modeAwareHandler(Mode mode, std::shared_ptr<const Handler> info, std::shared_ptr<const Handler> warn,
                   Level minimum = kEveryLevel);

  // True from the minimum level up (for every level by default).
  bool Enabled(Level level) const override;
  // Level below Warn -> infoHandler, otherwise warnHandler; record unchanged.
  void Handle(const Record& record) const override;
  std::shared_ptr<const Handler> WithAttrs(std::span<const Attr> attrs) const override;
  std::shared_ptr<const Handler> WithGroup(std::string_view name) const override;

  const Mode mode;  // the mode it was built for
  const Level minimum;
  const std::shared_ptr<const Handler> infoHandler;
  const std::shared_ptr<const Handler> warnHandler;
};

// Opens nothing: in kModeMCPStdio both handlers write to standard error;
// otherwise infoHandler writes to standard output and warnHandler to
// standard error.
std::shared_ptr<const modeAwareHandler> newModeAwareHandler(Mode mode, Level minimum = kEveryLevel);

// "debug", "info", "warn" (or "warning") and "error", in any case; nullopt
// for anything else.
std::optional<Level> ParseLevel(std::string_view name);

// Front end over a Handler. Cheap to copy; safe to use from any thread.
class Logger {
 public:
  explicit Logger(std::shared_ptr<const Handler> handler);

  void Log(Level level, std::string_view msg, std::span<const Attr> attrs) const;
  void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {}) const {
    Log(level, msg, std::span<const Attr>(attrs.begin(), attrs.size()));
  }
  void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Debug, msg, attrs); }
  void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Info, msg, attrs); }
  void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Warn, msg, attrs); }
  void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) const { Log(Level::Error, msg, attrs); }

  // A logger adding `attrs` to every record / nesting later attributes in `name`.
  Logger With(std::initializer_list<Attr> attrs) const;
  Logger WithGroup(std::string_view name) const;

  const std::shared_ptr<const Handler>& handler() const noexcept { return handler_; }

 private:
  std::shared_ptr<const Handler> handler_;
};

// Replaces the current logger with one on newModeAwareHandler(mode, minimum),
// under the exclusive side of the package lock. Runs with kModeConsole when
// the program is loaded; start-up calls it again with the serving mode and
// the level the user chose.
void Init(Mode mode, Level minimum = kEveryLevel);

// The current logger.
Logger Default();

// Logs `msg` with `attrs` at level Error through the current logger, then
// ends the process at once with status 1 (no atexit handlers, no static
// destructors), whether or not the line could be written.
[[noreturn]] void Fatal(std::string_view msg, std::initializer_list<Attr> attrs = {});

// `ts` as local time in RFC 3339 form: "2024-05-01T10:00:00.123+09:00", the
// fraction without trailing zeros (none when zero), "Z" for a zero offset.
std::string FormatTime(const struct timespec& ts);

}  // namespace kmcp::kvlogger
