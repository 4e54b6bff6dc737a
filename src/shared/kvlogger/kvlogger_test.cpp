/*
 * Exercises the kvlogger loggers and handlers by pointing them at temporary files and pipes, then
 * parsing each written line as JSON to check routing, level filtering, member order, escaping,
 * number formatting and time stamps. captureStdio swaps descriptors 1 and 2 around a body so that
 * handlers bound to the standard streams can be observed. levelsOf and afterTime reduce the
 * written text to the parts a test compares, because the time member changes on every run.
 * ScopedTimeZone fixes TZ so that FormatTime's local offset is predictable. Threaded, signal and
 * death tests check that lines stay whole and that Fatal and broken pipes end the process as
 * expected.
 */
#include "shared/kvlogger/kvlogger.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <regex.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kmcp::kvlogger {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An anonymous temporary file; its descriptor stands in for stdout/stderr.
class TempFile {
 public:
  // std::tmpfile creates a file opened for update that the system deletes once it is closed, so
  // nothing is left on disk after a test.
  TempFile() : file_(std::tmpfile()) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() { std::fclose(file_); }

  // Handlers write straight to this descriptor, not through the FILE buffer, so contents() sees
  // their bytes without any flush.
  int fd() const { return fileno(file_); }

  // Reads with pread from offset 0 in 4096-byte chunks, so the descriptor's own file offset, which
  // writers share, is left untouched; the loop stops when pread returns 0 at end of file or -1 on
  // error.
  std::string contents() const {
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      const ssize_t n = pread(fd(), buffer, sizeof buffer, offset);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
  }

 private:
  // Owned by this object and closed once in the destructor; copying is deleted so that two objects
  // never close the same stream.
  std::FILE* file_;
};

struct Captured {
  std::string out;
  std::string err;
};

// Runs `body` with descriptors 1 and 2 pointing at temporary files. `body`
// must not use gtest assertions (their output would be captured too).
template <class Body>
Captured captureStdio(Body&& body) {
  // Flushes pending C stdio output first, so text buffered before the swap goes to the real
  // streams and not into the capture.
  std::fflush(stdout);
  std::fflush(stderr);
  TempFile out, err;
  // The duplicates keep the original streams open so that they can be put back on descriptors 1
  // and 2 once body returns.
  const int savedOut = dup(STDOUT_FILENO);
  const int savedErr = dup(STDERR_FILENO);
  dup2(out.fd(), STDOUT_FILENO);
  dup2(err.fd(), STDERR_FILENO);
  body();
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  // Read after the originals are restored; the temporary files are still open here because out and
  // err are destroyed only after the return value is built.
  return {out.contents(), err.contents()};
}

// Sets TZ for the lifetime of the object.
class ScopedTimeZone {
 public:
  // Records the previous TZ only when it was set, so that the destructor can tell "unset" apart
  // from "set" and restore either one.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* previous = std::getenv("TZ")) previous_ = previous;
    setenv("TZ", zone, 1);
    // tzset makes the C library reread TZ; without it, local-time conversion could keep using the
    // previous zone.
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
  ~ScopedTimeZone() {
    if (previous_) {
      setenv("TZ", previous_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// Splits on '\n'; a final piece with no line feed is kept, marked with "<no line feed>", so that a
// missing terminator shows in comparisons. For example "a\nb" gives {"a", "b<no line feed>"},
// "a\n" gives {"a"}, and "" gives an empty vector.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start != text.size()) lines.push_back(text.substr(start) + "<no line feed>");
  return lines;
}

// The "level" member of each line (empty when a line is not a JSON object).
std::vector<std::string> levelsOf(const std::string& text) {
  std::vector<std::string> levels;
  for (const std::string& line : splitLines(text)) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(line, ec);
    // A line that fails to parse, or parses to something other than an object, yields an empty
    // entry, so the vector still has one entry per line and lines up with the expected list.
    levels.push_back(!ec && value.is_object() && value.as_object().contains("level")
                         ? std::string(value.as_object().at("level").as_string())
                         : std::string());
  }
  return levels;
}

// Everything after the time member of a single written line.
std::string afterTime(const std::string& line) {
  // rfind with position 0 tests only for the prefix at the start. For {"time":"T","level":...} the
  // closing quote after T is found and the result is ,"level":..., which does not depend on the
  // clock.
  const std::string prefix = "{\"time\":\"";
  if (line.rfind(prefix, 0) != 0) return "<no leading time member> " + line;
  const std::size_t end = line.find('"', prefix.size());
  return end == std::string::npos ? line : line.substr(end + 1);
}

// Nine levels in ascending order, from below Debug to above Error, including values between the
// named ones; the LevelString test below shows their names, e.g. Level{-6} is DEBUG-2 and Level{5}
// is WARN+1.
constexpr Level kLevels[] = {Level{-6}, Level::Debug, Level::Info, Level{2}, Level{3},
                             Level::Warn, Level{5}, Level::Error, Level{10}};

TEST(ModeAwareHandlerTest, RoutesByModeAndLevel) {
  // The names of kLevels split at Warn, in the same order as kLevels, so they match the lines in
  // the order they are logged.
  const std::vector<std::string> below = {"DEBUG-2", "DEBUG", "INFO", "INFO+2", "INFO+3"};
  const std::vector<std::string> above = {"WARN", "WARN+1", "ERROR", "ERROR+2"};
  std::vector<std::string> all = below;
  all.insert(all.end(), above.begin(), above.end());

  struct Case {
    Mode mode;
    std::vector<std::string> out, err;
  };
  // In console mode records below Warn go to stdout and the rest to stderr; in MCP stdio mode
  // nothing reaches stdout.
  const Case cases[] = {
      {kModeConsole, below, above},
      {kModeMCPStdio, {}, all},
      {2, below, above},   // any other value behaves as console
      {-1, below, above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    const auto handler = newModeAwareHandler(c.mode);
    EXPECT_EQ(handler->mode, c.mode);
    // A handler made with no minimum enables every level, even Level{-100}, which lies far below
    // anything in kLevels.
    for (Level level : kLevels) EXPECT_TRUE(handler->Enabled(level));
    EXPECT_TRUE(handler->Enabled(Level{-100}));

    // The handler was made before the capture yet its output is captured, which shows that it
    // writes to descriptors 1 and 2 at the time each record is logged.
    const Captured captured = captureStdio([&] {
      const Logger logger(handler);
      for (Level level : kLevels) logger.Log(level, "routed");
    });
    EXPECT_EQ(levelsOf(captured.out), c.out);
    EXPECT_EQ(levelsOf(captured.err), c.err);
  }
}

TEST(ModeAwareHandlerTest, DropsRecordsBelowItsMinimumAndKeepsItWhenDerived) {
  for (const Level minimum : {kEveryLevel, Level::Debug, Level::Info, Level::Warn, Level::Error}) {
    SCOPED_TRACE(static_cast<int>(minimum));
    const auto handler = newModeAwareHandler(kModeMCPStdio, minimum);
    EXPECT_EQ(handler->minimum, minimum);
    // A handler derived through WithAttrs and WithGroup must keep the minimum of the handler it
    // came from.
    const auto derived = handler->WithAttrs({})->WithGroup("call");
    for (const Level level : kLevels) {
      // Enabled is expected to match the Level ordering exactly: for a Warn minimum, Warn,
      // Level{5}, Error and Level{10} pass and the five lower levels do not.
      EXPECT_EQ(handler->Enabled(level), level >= minimum) << LevelString(level);
      EXPECT_EQ(derived->Enabled(level), level >= minimum) << LevelString(level);
    }
    const Captured captured = captureStdio([&] {
      const Logger logger(handler);
      for (Level level : kLevels) logger.Log(level, "filtered");
    });
    // Built from the same filter with LevelString, so a Warn minimum expects WARN, WARN+1, ERROR,
    // ERROR+2. Only stderr is checked because MCP stdio mode writes nothing to stdout.
    std::vector<std::string> expected;
    for (const Level level : kLevels) {
      if (level >= minimum) expected.push_back(LevelString(level));
    }
    EXPECT_EQ(levelsOf(captured.err), expected);
  }
}

// Names match without regard to case, and "warning" is accepted as Warn; the empty string, unknown
// names, a trailing space and numbers all give std::nullopt.
TEST(ParseLevelTest, NamesInAnyCase) {
  EXPECT_EQ(ParseLevel("debug"), Level::Debug);
  EXPECT_EQ(ParseLevel("INFO"), Level::Info);
  EXPECT_EQ(ParseLevel("Warn"), Level::Warn);
  EXPECT_EQ(ParseLevel("warning"), Level::Warn);
  EXPECT_EQ(ParseLevel("error"), Level::Error);
  for (const char* name : {"", "trace", "verbose", "info ", "0", "-4"}) {
    EXPECT_EQ(ParseLevel(name), std::nullopt) << '"' << name << '"';
  }
}

TEST(ModeAwareHandlerTest, WithAttrsAndGroupKeepRoutingAndReachBothHandlers) {
  TempFile info, warn;
  // Built directly with two descriptors, so that the test can read them as files without
  // redirecting the standard streams.
  const auto base = std::make_shared<modeAwareHandler>(kModeMCPStdio, info.fd(), warn.fd());
  // Attributes added before WithGroup("call") stay at the top level; those added after it, and the
  // attributes of each call, are nested inside the "call" object.
  const Logger logger = Logger(base).With({{"request", 7}}).WithGroup("call").With({{"tool", "search"}});

  // Deriving must produce a modeAwareHandler again, with the same mode, so that routing survives
  // With and WithGroup.
  const auto* derived = dynamic_cast<const modeAwareHandler*>(logger.handler().get());
  ASSERT_NE(derived, nullptr);
  EXPECT_EQ(derived->mode, kModeMCPStdio);

  // With these two descriptors the Info record is expected in the first file and the Error record
  // in the second, even in MCP stdio mode.
  logger.Info("started", {{"attempt", 1}});
  logger.Error("failed");
  // Matched with EndsWith because the line begins with a changing time; the "call" object closes
  // before the outer brace.
  EXPECT_THAT(splitLines(info.contents()),
              ElementsAre(testing::EndsWith(
                  R"("msg":"started","request":7,"call":{"tool":"search","attempt":1}})")));
  EXPECT_THAT(splitLines(warn.contents()),
              ElementsAre(testing::EndsWith(R"("msg":"failed","request":7,"call":{"tool":"search"}})")));
}

TEST(InitTest, LoadTimeConsoleThenReplacedEverywhere) {
  // Tests that call Init end in console mode, so this holds in any order.
  const auto* atLoad = dynamic_cast<const modeAwareHandler*>(Default().handler().get());
  ASSERT_NE(atLoad, nullptr);
  EXPECT_EQ(atLoad->mode, kModeConsole);

  // Init replaces the handler behind Default() for every later call; the Debug record shows that
  // the handler Init installs for MCP stdio mode lets Debug records through.
  const Captured captured = captureStdio([] {
    Default().Info("console");
    Init(kModeMCPStdio);
    Default().Info("serving");
    Default().Debug("serving debug");
    // Returning to console mode is what keeps the load-time check at the top of this test true no
    // matter what order the tests run in.
    Init(kModeConsole);
    Default().Info("console again");
  });
  EXPECT_THAT(splitLines(captured.out),
              ElementsAre(testing::HasSubstr(R"("msg":"console")"), testing::HasSubstr(R"("msg":"console again")")));
  EXPECT_THAT(splitLines(captured.err), ElementsAre(testing::HasSubstr(R"("msg":"serving")"),
                                                    testing::HasSubstr(R"("msg":"serving debug")")));
}

TEST(InitTest, ConcurrentInitAndLogging) {
  const Captured captured = captureStdio([] {
    // The jthreads join when this vector is destroyed at the end of body, so every tick has been
    // written before captureStdio restores the descriptors.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 3; ++t) {
      // Three threads each log 200 Warn records while the main thread switches modes 50 times;
      // Warn goes to stderr in both modes, so all 600 records must arrive there, each a whole
      // line, whichever handler each call finds.
      threads.emplace_back([] {
        for (int i = 0; i < 200; ++i) Default().Warn("tick", {{"i", i}});
      });
    }
    for (int i = 0; i < 50; ++i) Init(i % 2 == 0 ? kModeMCPStdio : kModeConsole);
    Init(kModeConsole);
  });
  EXPECT_THAT(captured.out, IsEmpty());
  const std::vector<std::string> levels = levelsOf(captured.err);
  EXPECT_EQ(levels, std::vector<std::string>(600, "WARN"));
}

// The four named levels sit at -4, 0, 4 and 8; any other value is named after the nearest named
// level below it plus the difference, e.g. 7 is WARN+3 and 100 is ERROR+92. Values below DEBUG
// take a negative offset, e.g. -6 is DEBUG-2.
TEST(LevelStringTest, NamesAndOffsets) {
  const std::pair<int, const char*> cases[] = {
      {-4, "DEBUG"}, {0, "INFO"},    {4, "WARN"},     {8, "ERROR"},     {2, "INFO+2"},  {-2, "DEBUG+2"},
      {10, "ERROR+2"}, {-6, "DEBUG-2"}, {7, "WARN+3"}, {-3, "DEBUG+1"}, {100, "ERROR+92"},
  };
  for (const auto& [level, name] : cases) EXPECT_EQ(LevelString(Level{level}), name) << "level " << level;
}

// Times are written in the local zone with trailing zeros of the fraction removed and no fraction
// at all when it is zero: 500'000'000 ns gives ".5" and 120 ns gives ".00000012". A zero offset is
// written as Z, even in Europe/London in winter; any other offset is written as ±hh:mm.
TEST(FormatTimeTest, LocalRFC3339WithTrimmedFraction) {
  constexpr time_t kMay1 = 1714557600;  // 2024-05-01T10:00:00Z
  constexpr time_t kJan1 = 1704067200;  // 2024-01-01T00:00:00Z
  struct Case {
    const char* zone;
    time_t seconds;
    long nanos;
    const char* expected;
  };
  const Case cases[] = {
      {"UTC", kMay1, 0, "2024-05-01T10:00:00Z"},
      {"UTC", kMay1, 500'000'000, "2024-05-01T10:00:00.5Z"},
      {"UTC", kMay1, 123'456'789, "2024-05-01T10:00:00.123456789Z"},
      {"UTC", kMay1, 1'000, "2024-05-01T10:00:00.000001Z"},
      {"UTC", kMay1, 120, "2024-05-01T10:00:00.00000012Z"},
      {"UTC", 0, 1, "1970-01-01T00:00:00.000000001Z"},
      {"Asia/Tokyo", kMay1, 0, "2024-05-01T19:00:00+09:00"},
      {"Asia/Tokyo", kJan1 - 30'600, 10'000'000, "2024-01-01T00:30:00.01+09:00"},
      {"America/New_York", kJan1, 0, "2023-12-31T19:00:00-05:00"},
      {"America/New_York", kMay1, 0, "2024-05-01T06:00:00-04:00"},
      {"Asia/Kolkata", kMay1, 0, "2024-05-01T15:30:00+05:30"},
      {"America/St_Johns", kJan1, 0, "2023-12-31T20:30:00-03:30"},
      {"Europe/London", kJan1, 0, "2024-01-01T00:00:00Z"},
  };
  for (const Case& c : cases) {
    // A fresh ScopedTimeZone for each case; the previous TZ is restored at the end of each loop
    // pass.
    const ScopedTimeZone zone(c.zone);
    const struct timespec ts {.tv_sec = c.seconds, .tv_nsec = c.nanos};
    EXPECT_EQ(FormatTime(ts), c.expected) << c.zone << " " << c.seconds << "." << c.nanos;
  }
}

TEST(JSONLineHandlerTest, WritesMembersInOrder) {
  const ScopedTimeZone zone("UTC");
  TempFile file;
  // The Debug minimum lets the Info record through; the record's own time is used, not the clock.
  const JSONLineHandler handler(file.fd(), {.level = Level::Debug});
  // One attribute of each value kind. The Error value is written as its message string, the
  // largest uint64 is written exactly, and the repeated key "i" is written twice.
  const Attr attrs[] = {
      {"s", "text"},
      {"i", -42},
      {"u", std::numeric_limits<std::uint64_t>::max()},
      {"d", 0.5},
      {"b", true},
      {"f", false},
      {"error", Error("list projects: unexpected status code 503")},
      {"i", 1},  // keys are not deduplicated
  };
  // Handle is called directly with a fixed time so that the whole line can be compared; under UTC,
  // 250'000'000 ns is written as ".25Z".
  handler.Handle({.time = {.tv_sec = 1714557600, .tv_nsec = 250'000'000},
                  .level = Level::Info,
                  .message = "hello",
                  .attrs = attrs});
  // Members come in the order time, level, msg, then the attributes as given, and one line feed
  // ends the record.
  EXPECT_EQ(file.contents(),
            R"({"time":"2024-05-01T10:00:00.25Z","level":"INFO","msg":"hello","s":"text","i":-42,)"
            R"("u":18446744073709551615,"d":0.5,"b":true,"f":false,)"
            R"("error":"list projects: unexpected status code 503","i":1})"
            "\n");
}

TEST(JSONLineHandlerTest, DropsLevelsBelowItsMinimum) {
  TempFile file;
  const Logger logger(std::make_shared<JSONLineHandler>(file.fd(), HandlerOptions{.level = Level::Warn}));
  for (Level level : kLevels) logger.Log(level, "m");
  // With a Warn minimum only the four levels at or above Warn reach the file, in the order they
  // were logged.
  EXPECT_EQ(levelsOf(file.contents()), (std::vector<std::string>{"WARN", "WARN+1", "ERROR", "ERROR+2"}));
}

TEST(JSONLineHandlerTest, StampsCurrentLocalTime) {
  const ScopedTimeZone zone("Asia/Tokyo");
  TempFile file;
  const Logger logger(std::make_shared<JSONLineHandler>(file.fd(), HandlerOptions{}));
  struct timespec before {}, after {};
  clock_gettime(CLOCK_REALTIME, &before);
  logger.Info("now");
  clock_gettime(CLOCK_REALTIME, &after);

  const auto lines = splitLines(file.contents());
  ASSERT_EQ(lines.size(), 1u);
  // POSIX regex: g++ 12 warns falsely inside std::regex under the sanitizers.
  regex_t pattern;
  ASSERT_EQ(regcomp(&pattern,
                    R"re(^\{"time":"([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2})(\.[0-9]{0,8}[1-9])?(\+09:00)")re",
                    REG_EXTENDED),
            0);
  // Four slots: the whole match plus the three groups.
  regmatch_t groups[4];
  const bool matched = regexec(&pattern, lines[0].c_str(), 4, groups, 0) == 0;
  // Freed before the assertion, so that a failed match does not return early and leak the compiled
  // pattern.
  regfree(&pattern);
  ASSERT_TRUE(matched) << lines[0];
  const auto group = [&](int i) {
    return lines[0].substr(static_cast<std::size_t>(groups[i].rm_so),
                           static_cast<std::size_t>(groups[i].rm_eo - groups[i].rm_so));
  };
  // Drops the fraction and compares the rest with the times formatted at the seconds read before
  // and after the call; either may match if the clock crossed a second in between.
  const std::string written = group(1) + group(3);
  EXPECT_THAT(written, testing::AnyOf(FormatTime({.tv_sec = before.tv_sec, .tv_nsec = 0}),
                                      FormatTime({.tv_sec = after.tv_sec, .tv_nsec = 0})));
}

TEST(JSONLineHandlerTest, EscapesStrings) {
  struct Case {
    std::string input;
    std::string json;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {R"(C:\dir\)", R"("C:\\dir\\")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0x\x01\x1f\x7f", 8), R"("nul\u0000x\u0001\u001f)" "\x7f\""},
      {"\b\f", R"("\u0008\u000c")"},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80\""},
      {"</script>&", R"("</script>&")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"cut\xc3", R"("cut\ufffd")"},
      {"\xc3(", R"("\ufffd(")"},
      {"\xc0\xaf", R"("\ufffd\ufffd")"},                  // overlong '/'
      {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},        // overlong, 3 bytes
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},        // surrogate U+D800
      {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},         // U+10FFFF itself
      {"\xe2\x82", R"("\ufffd\ufffd")"},                  // truncated 3-byte sequence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    TempFile file;
    const Logger logger(std::make_shared<JSONLineHandler>(file.fd(), HandlerOptions{}));
    // The input is used as the message, as a key and as a value, so all three string positions
    // must be escaped the same way.
    logger.Info(c.input, {{c.input, c.input}});
    const std::string line = file.contents();
    EXPECT_EQ(afterTime(line), R"(,"level":"INFO","msg":)" + c.json + "," + c.json + ":" + c.json + "}\n");

    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Where bytes were replaced, the parsed message can no longer equal the input, so the round
    // trip is checked only for valid input; the line must parse in every case.
    const bool validInput = c.json.find("\\ufffd") == std::string::npos;
    if (validInput) {
      EXPECT_EQ(parsed.at("msg").as_string(), c.input);
    }
  }
}

// Doubles are written in a short form, e.g. 0.1, -2.5e-07, 1e+21 and 3 for a float; NaN and the
// infinities become strings because JSON has no literal for them; the smallest int64 is written
// exactly; an unsigned char is written as a number, not a character.
TEST(JSONLineHandlerTest, WritesNumbersAsValidJSON) {
  const std::pair<Attr, const char*> cases[] = {
      {{"v", 0.1}, "0.1"},
      {{"v", -2.5e-7}, "-2.5e-07"},
      {{"v", 1e21}, "1e+21"},
      {{"v", 3.0f}, "3"},
      {{"v", std::numeric_limits<double>::quiet_NaN()}, R"("NaN")"},
      {{"v", std::numeric_limits<double>::infinity()}, R"("+Inf")"},
      {{"v", -std::numeric_limits<double>::infinity()}, R"("-Inf")"},
      {{"v", std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808"},
      {{"v", static_cast<unsigned char>(200)}, "200"},
  };
  for (const auto& [attr, json] : cases) {
    TempFile file;
    const Logger logger(std::make_shared<JSONLineHandler>(file.fd(), HandlerOptions{}));
    logger.Log(Level::Info, "n", std::span<const Attr>(&attr, 1));
    const std::string line = file.contents();
    EXPECT_EQ(afterTime(line), std::string(R"(,"level":"INFO","msg":"n","v":)") + json + "}\n");
    boost::system::error_code ec;
    boost::json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
  }
}

TEST(JSONLineHandlerTest, ConcurrentLongLinesStayWhole) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
  });
  constexpr int kThreads = 4;
  constexpr int kLinesPerThread = 40;
  {
    // Scoped so that the writers join and the logger is destroyed before the write end is closed;
    // closing it gives the reader end of file.
    const Logger logger(std::make_shared<JSONLineHandler>(fds[1], HandlerOptions{}));
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&logger, t] {
        // Far above PIPE_BUF, so the kernel may split each write.
        const std::string message(100'000, static_cast<char>('a' + t));
        for (int i = 0; i < kLinesPerThread; ++i) logger.Info(message, {{"thread", t}});
      });
    }
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);

  const auto lines = splitLines(received);
  // 4 threads times 40 lines is 160 lines. Each line must parse and carry only its own thread's
  // letter, so no other line's bytes were mixed into it.
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLinesPerThread));
  for (const std::string& line : lines) {
    boost::system::error_code ec;
    const boost::json::value value = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << line.substr(0, 200);
    const auto thread = value.at("thread").as_int64();
    EXPECT_EQ(value.at("msg").as_string(), std::string(100'000, static_cast<char>('a' + thread)));
  }
}

// Global because the signal handler is a lambda without captures, turned into a plain function
// pointer; relaxed order is enough since the count is read only after the writer has joined.
std::atomic<int> interruptions{0};

TEST(JSONLineHandlerTest, LongLineSurvivesSignalInterruptions) {
  // A handler without SA_RESTART: a blocked write() returns early, with a
  // short count or EINTR, each time the signal arrives.
  struct sigaction action {};
  struct sigaction previous {};
  // sa_flags stays zero, so SA_RESTART is not set and each signal can interrupt a blocked write.
  action.sa_handler = [](int) { interruptions.fetch_add(1, std::memory_order_relaxed); };
  sigemptyset(&action.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);

  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::string received;
  std::thread reader([&] {
    char buffer[16384];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<std::size_t>(n));
      // The pause keeps the pipe full, so the 4 MB write blocks often and the signals find it in
      // progress.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  const std::string message(4'000'000, 'x');
  std::atomic<bool> done{false};
  {
    const Logger logger(std::make_shared<JSONLineHandler>(fds[1], HandlerOptions{}));
    std::jthread writer([&] {
      logger.Info(message);
      done = true;
    });
    // Signals the writer thread every 200 microseconds until its single Info call returns.
    while (!done) {
      pthread_kill(writer.native_handle(), SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  close(fds[1]);
  reader.join();
  close(fds[0]);
  // Puts back the SIGUSR1 action that was in place before, so that later tests see it unchanged.
  sigaction(SIGUSR1, &previous, nullptr);

  // At least one signal must have arrived; otherwise the test would not have shown anything about
  // interrupted writes.
  EXPECT_GT(interruptions.load(), 0);
  // Compared as a bool: a 4 MB diff helps nobody.
  const std::string expected = R"(,"level":"INFO","msg":")" + message + "\"}\n";
  // The exact line arrives only if the handler resumed after every short count or EINTR and wrote
  // each byte once.
  EXPECT_TRUE(afterTime(received) == expected) << "received " << received.size() << " bytes";
}

// Logs to a pipe nobody reads, with SIGPIPE at its default (fatal) action;
// exits 0 when the process survives with SIGPIPE neither pending nor blocked.
[[noreturn]] void logToClosedPipeAndExit() {
  // With the read end closed, a write to the pipe raises SIGPIPE, whose default action would end
  // the child with a signal rather than an exit code.
  std::signal(SIGPIPE, SIG_DFL);
  int fds[2];
  // Exit code 3 marks a failed pipe(), so that it cannot be mistaken for the 0 the test expects.
  if (pipe(fds) != 0) std::_Exit(3);
  close(fds[0]);
  const Logger logger(std::make_shared<JSONLineHandler>(fds[1], HandlerOptions{}));
  logger.Error("nobody reads this");
  logger.Info("nor this");
  sigset_t pending;
  sigset_t mask;
  sigpending(&pending);
  // A null set only reads the current mask; nothing is changed.
  pthread_sigmask(SIG_BLOCK, nullptr, &mask);
  // std::_Exit skips atexit handlers and stdio flushing, so the exit code is the child's only
  // result.
  std::_Exit(sigismember(&pending, SIGPIPE) == 1 || sigismember(&mask, SIGPIPE) == 1 ? 2 : 0);
}

TEST(JSONLineHandlerDeathTest, WriteToClosedPipeDoesNotStopTheProcess) {
  // The "threadsafe" style re-runs the test binary for the child instead of forking the current
  // process, which may hold threads from earlier tests.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(logToClosedPipeAndExit(), testing::ExitedWithCode(0), "");
}

// The stderr of a Fatal("MCP server error", error) child: exactly one line
// with time, level, msg and error, in that order.
bool isFatalLine(const std::string& err) {
  // Accepts exactly one line: the text must end in its only line feed.
  if (err.empty() || err.back() != '\n' || err.find('\n') != err.size() - 1) return false;
  boost::system::error_code ec;
  const boost::json::value value = boost::json::parse(err, ec);
  if (ec || !value.is_object()) return false;
  const boost::json::object& object = value.as_object();
  std::vector<std::string> keys;
  // boost::json::object keeps members in the order parsed, so this order is the order in which
  // they were written.
  for (const auto& member : object) keys.emplace_back(member.key());
  const auto textIs = [&](const char* key, std::string_view expected) {
    // if_string gives null for a non-string value, so a wrong type returns false instead of
    // throwing.
    const boost::json::string* text = object.at(key).if_string();
    return text != nullptr && *text == expected;
  };
  // The key list is compared first; && stops there, so the at() calls only run once all four keys
  // are known to exist.
  return keys == std::vector<std::string>{"time", "level", "msg", "error"} && object.at("time").is_string() &&
         textIs("level", "ERROR") && textIs("msg", "MCP server error") &&
         textIs("error", "serve stdio: read stdin: broken pipe");
}

TEST(FatalDeathTest, WritesOneErrorLineAndExitsWithOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Because stderr must hold exactly one line, a passing test shows that Fatal exits with code 1
  // without running atexit handlers, which would add "atexit handler ran".
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("atexit handler ran\n", stderr); });
        Fatal("MCP server error", {{"error", Error("serve stdio: read stdin: broken pipe")}});
      },
      testing::ExitedWithCode(1), testing::Truly(isFatalLine));
}

// Even with descriptor 2 closed, so that the line cannot be written, Fatal must still exit with
// code 1.
TEST(FatalDeathTest, ExitsWithOneWhenTheLineCannotBeWritten) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        close(STDERR_FILENO);
        Fatal("MCP server error", {{"error", Error("unwritable")}});
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace kmcp::kvlogger
