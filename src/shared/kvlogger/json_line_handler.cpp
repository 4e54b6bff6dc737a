// JSONLineHandler: formatting of one record as a JSON line, and its write.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <string>

#include <pthread.h>
#include <unistd.h>

#include "shared/kvlogger/kvlogger.h"

namespace kmcp::kvlogger {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte
// there does not start one (overlong forms, surrogates and code points above
// U+10FFFF are invalid).
std::size_t validUTF8Length(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  // `left` counts the bytes from i to the end of the string, so every length check runs before
  // `cont` reads a byte; `cont(k)` tests that byte i+k has the 10xxxxxx continuation form.
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k) { return (byte(i + k) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  // 0xC0 and 0xC1 are left out because they could only encode code points below 0x80, an overlong
  // form: C3 A9 yields 2, C1 A9 yields 0.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    // The second byte decides the special cases: E0 80 80 would spell U+0000 in three bytes, and
    // ED A0 80 would spell the surrogate U+D800.
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    // F0 80 80 80 would be an overlong four-byte form, and F4 90 80 80 would be U+110000.
    const unsigned char b1 = byte(i + 1);
    if (b0 == 0xF0 && b1 < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && b1 >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  // Lone continuation bytes (80–BF), C0, C1 and F5–FF all end here.
  return 0;
}

// Appends `s` as a quoted JSON string.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const std::size_t n = validUTF8Length(s, i);
      // Each byte that does not start a valid sequence becomes its own U+FFFD, and the scan
      // resumes at the next byte: a truncated E2 82 at the end of the string gives two escapes.
      if (n == 0) {
        out += "\\ufffd";
        ++i;
      } else {
        // A valid multi-byte sequence is copied unescaped, since JSON strings may hold raw UTF-8.
        out.append(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHexDigits[c >> 4];
          out += kHexDigits[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  out += '"';
}

template <class Number>
void appendNumber(std::string& out, Number value) {
  // 32 bytes hold any 64-bit integer (at most 20 digits and a sign) and the shortest round-trip
  // text that to_chars writes for a double without a format argument, such as "0.1" for 0.1.
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

// JSON has no NaN or infinities; those are written as strings.
void appendDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
  } else if (std::isinf(value)) {
    out += value > 0 ? "\"+Inf\"" : "\"-Inf\"";
  } else {
    appendNumber(out, value);
  }
}

void appendValue(std::string& out, const Attr::Value& value) {
  std::visit(
      [&out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          appendString(out, v);
        } else if constexpr (std::is_same_v<T, bool>) {
          out += v ? "true" : "false";
        } else if constexpr (std::is_same_v<T, double>) {
          appendDouble(out, v);
        } else if constexpr (std::is_same_v<T, Error>) {
          // An Error is written as a JSON string of its message.
          appendString(out, v.message());
        } else {
          // The int64_t and uint64_t alternatives of the variant reach this branch and are written
          // as bare numbers.
          appendNumber(out, v);
        }
      },
      value);
}

// `needComma` only decides the first member; every later one gets a comma. Handle passes
// needComma_, which is false right after an opened group, so {"req":{ is followed by "id":1 and
// not by ,"id":1.
void appendAttrs(std::string& out, std::span<const Attr> attrs, bool needComma) {
  for (const Attr& attr : attrs) {
    if (needComma) out += ',';
    needComma = true;
    appendString(out, attr.key());
    out += ':';
    appendValue(out, attr.value());
  }
}

void appendDigits(std::string& out, long value, int width) {
  char buffer[24];
  // %0*ld pads with zeros to at least `width` digits: 7 at width 2 gives "07", while a year of
  // 12345 at width 4 stays "12345".
  const int n = std::snprintf(buffer, sizeof buffer, "%0*ld", width, value);
  out.append(buffer, static_cast<std::size_t>(n));
}

void appendTime(std::string& out, const struct timespec& ts) {
  struct tm local {};
  const time_t seconds = ts.tv_sec;
  // localtime_r fills the local calendar fields and tm_gmtoff, the zone's offset in seconds east
  // of UTC, which is used below.
  if (localtime_r(&seconds, &local) == nullptr) {
    // Out of range for the calendar; keep the line well-formed anyway.
    out += "0000-01-01T00:00:00Z";
    return;
  }
  appendDigits(out, local.tm_year + 1900L, 4);
  out += '-';
  appendDigits(out, local.tm_mon + 1L, 2);
  out += '-';
  appendDigits(out, local.tm_mday, 2);
  out += 'T';
  appendDigits(out, local.tm_hour, 2);
  out += ':';
  appendDigits(out, local.tm_min, 2);
  out += ':';
  appendDigits(out, local.tm_sec, 2);

  // Zero nanoseconds writes no fraction, and a tv_nsec outside 1–999999999 is skipped, so the
  // value always fits the nine digits.
  if (ts.tv_nsec > 0 && ts.tv_nsec < 1'000'000'000) {
    char fraction[10];
    std::snprintf(fraction, sizeof fraction, "%09ld", static_cast<long>(ts.tv_nsec));
    std::size_t length = 9;
    while (fraction[length - 1] == '0') --length;
    out += '.';
    out.append(fraction, length);
  }

  // RFC 3339 offsets have no seconds; the minutes are truncated.
  long offsetMinutes = local.tm_gmtoff / 60;
  // For example, tm_gmtoff 32400 gives 540 minutes, written "+09:00", and -12600 gives -210,
  // written "-03:30"; integer division drops leftover seconds toward zero.
  if (offsetMinutes == 0) {
    out += 'Z';
    return;
  }
  out += offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0) offsetMinutes = -offsetMinutes;
  appendDigits(out, offsetMinutes / 60, 2);
  out += ':';
  appendDigits(out, offsetMinutes % 60, 2);
}

// Blocks SIGPIPE in this thread for its lifetime, so a write to a closed
// pipe fails with EPIPE instead of ending the process; discards the SIGPIPE
// such a write raised.
class SigpipeGuard {
 public:
  // SIGPIPE is blocked first and the pending set read afterwards, which records whether a SIGPIPE
  // was already waiting before this write.
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previousMask_);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  ~SigpipeGuard() {
    // A zero timeout makes sigtimedwait take one pending SIGPIPE without blocking, retried only on
    // EINTR; a SIGPIPE that was pending before the guard is left for the thread.
    if (raised_ && !wasPending_) {
      const struct timespec noWait {};
      while (sigtimedwait(&pipeSet_, nullptr, &noWait) == -1 && errno == EINTR) {
      }
    }
    // The old mask is restored only when SIGPIPE was unblocked before; if it was already blocked,
    // it stays blocked.
    if (sigismember(&previousMask_, SIGPIPE) != 1) pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
  }

  void raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t previousMask_;
  bool wasPending_ = false;
  bool raised_ = false;
};

// Writes all of `line`, retrying short writes and EINTR; gives up silently on
// any other failure.
void writeLine(int fd, std::string_view line) {
  // errno is saved and restored, so a log call leaves the caller's errno as it was, even after
  // EINTR or EPIPE.
  const int savedErrno = errno;
  SigpipeGuard guard;
  const char* data = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EPIPE means this write raised a SIGPIPE, which is now blocked and pending; marking it lets
      // the guard's destructor consume it.
      if (errno == EPIPE) guard.raised();
      break;
    }
    // A zero-byte write makes no progress, so the loop stops instead of spinning.
    if (n == 0) break;
    data += n;
    left -= static_cast<std::size_t>(n);
  }
  errno = savedErrno;
}

}  // namespace

std::string LevelString(Level level) {
  const int value = static_cast<int>(level);
  // to_string already writes the minus sign, so only a positive offset needs a '+', and zero adds
  // nothing: Level{9} gives "ERROR+1" and Level{-4} gives "DEBUG".
  const auto relative = [](const char* name, int offset) {
    std::string text = name;
    if (offset > 0) text += '+';
    if (offset != 0) text += std::to_string(offset);
    return text;
  };
  if (value < static_cast<int>(Level::Info)) return relative("DEBUG", value - static_cast<int>(Level::Debug));
  if (value < static_cast<int>(Level::Warn)) return relative("INFO", value - static_cast<int>(Level::Info));
  if (value < static_cast<int>(Level::Error)) return relative("WARN", value - static_cast<int>(Level::Warn));
  return relative("ERROR", value - static_cast<int>(Level::Error));
}

std::string FormatTime(const struct timespec& ts) {
  std::string out;
  appendTime(out, ts);
  return out;
}

JSONLineHandler::JSONLineHandler(int fd, HandlerOptions options)
    : fd_(fd), options_(options), mutex_(std::make_shared<std::mutex>()) {}

bool JSONLineHandler::Enabled(Level level) const { return level >= options_.level; }

void JSONLineHandler::Handle(const Record& record) const {
  std::string line;
  // The whole line is built before the lock is taken, so the mutex covers only the write, and
  // lines through handlers that share it do not interleave.
  line.reserve(128 + preformatted_.size() + record.message.size());
  line += "{\"time\":\"";
  appendTime(line, record.time);
  line += "\",\"level\":\"";
  line += LevelString(record.level);
  line += "\",\"msg\":";
  appendString(line, record.message);
  line += preformatted_;
  appendAttrs(line, record.attrs, needComma_);
  // Each group left open by WithGroup is closed here, then the record itself: after
  // WithGroup("req") and an attribute id=1 the line ends ,"req":{"id":1}}.
  line.append(static_cast<std::size_t>(openGroups_), '}');
  line += "}\n";

  std::lock_guard lock(*mutex_);
  writeLine(fd_, line);
}

std::shared_ptr<const Handler> JSONLineHandler::WithAttrs(std::span<const Attr> attrs) const {
  // The copy shares mutex_ through the shared_ptr, so the derived handler serialises its writes
  // with its parent.
  auto derived = std::make_shared<JSONLineHandler>(*this);
  if (!attrs.empty()) {
    // Attributes are turned into JSON text once, here, so the span need not outlive this call and
    // each Handle only appends the text.
    appendAttrs(derived->preformatted_, attrs, needComma_);
    derived->needComma_ = true;
  }
  return derived;
}

std::shared_ptr<const Handler> JSONLineHandler::WithGroup(std::string_view name) const {
  auto derived = std::make_shared<JSONLineHandler>(*this);
  if (!name.empty()) {
    // An empty name returns an unchanged copy; otherwise the group is opened as ,"name":{ and
    // stays open until Handle closes it, with needComma_ reset so its first member gets no comma.
    if (needComma_) derived->preformatted_ += ',';
    appendString(derived->preformatted_, name);
    derived->preformatted_ += ":{";
    ++derived->openGroups_;
    derived->needComma_ = false;
  }
  return derived;
}

}  // namespace kmcp::kvlogger
