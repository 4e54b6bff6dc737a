#include "mcp/server/stdio_transport.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include "mcp/base/run_task.h"

namespace kmcp::mcp {
namespace {

using namespace std::chrono_literals;

struct Framing {
  std::string name;
  // Each chunk reaches the reader only after it has taken in the one before,
  // so a chunk boundary is a boundary of "what has arrived so far".
  std::vector<std::string> chunks;
  // The values read (compact JSON), then "EOF" or "error: <message>".
  std::vector<std::string> want;
};

// Reads values until the end or an error while another thread feeds `chunks`.
std::vector<std::string> ReadAll(const std::vector<std::string>& chunks) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  boost::asio::io_context io;
  auto transport = StdioTransport::Open(io, in[0], out[1]);
  EXPECT_TRUE(transport.has_value());
  ::close(out[0]);
  ::close(out[1]);

  std::atomic<bool> stopped{false};
  std::thread writer([&] {
    for (const auto& chunk : chunks) {
      EXPECT_EQ(::write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
      // Until the reader has taken the chunk out of the pipe.
      for (int unread = 1; unread > 0 && !stopped;) {
        ::ioctl(in[0], FIONREAD, &unread);
        if (unread > 0) std::this_thread::sleep_for(1ms);
      }
    }
    ::close(in[1]);
  });

  std::vector<std::string> got;
  for (;;) {
    auto value = RunTask(io, (*transport)->Read());
    if (!value) {
      got.push_back("error: " + value.error().message());
      break;
    }
    if (!*value) {
      got.push_back("EOF");
      break;
    }
    got.push_back(boost::json::serialize(**value));
  }
  stopped = true;
  writer.join();
  ::close(in[0]);
  return got;
}

class FramingTest : public ::testing::TestWithParam<Framing> {};

TEST_P(FramingTest, Reads) { EXPECT_EQ(ReadAll(GetParam().chunks), GetParam().want); }

const std::string kTrailing = "error: invalid trailing data at the end of stream";

INSTANTIATE_TEST_SUITE_P(
    Stdio, FramingTest,
    ::testing::Values(
        Framing{"Empty", {}, {"EOF"}},
        Framing{"OnlyBlankLines", {"\n\r\n  \t\n"}, {"EOF"}},
        Framing{"OneLine", {"{\"a\":1}\n"}, {"{\"a\":1}", "EOF"}},
        Framing{"TwoLinesInOneRead", {"{\"a\":1}\n[2]\r\n"}, {"{\"a\":1}", "[2]", "EOF"}},
        Framing{"BlankLinesBetween", {"\n\n{\"a\":1}\n\n\n  {\"b\":2}\n\n"}, {"{\"a\":1}", "{\"b\":2}", "EOF"}},
        Framing{"ValueAcrossLines", {"{\n \"a\":\n [1,\n 2]\n}\n"}, {"{\"a\":[1,2]}", "EOF"}},
        Framing{"ValueAcrossReads", {"{\"a\":\"x", "yz\",", "\"b\":1}", "\n"}, {"{\"a\":\"xyz\",\"b\":1}", "EOF"}},
        Framing{"NoFinalLineBreak", {"{\"a\":1}"}, {"{\"a\":1}", "EOF"}},
        Framing{"TwoValuesOnOneLine", {"{\"a\":1} {\"b\":2}\n"}, {kTrailing}},
        Framing{"TwoValuesAdjacent", {"{\"a\":1}{\"b\":2}\n"}, {kTrailing}},
        Framing{"BlankBeforeLineBreak", {"{\"a\":1} \n"}, {kTrailing}},
        Framing{"ExtraBracket", {"[1,2]]\n"}, {kTrailing}},
        // What follows in a later read is not "directly after" the value.
        Framing{"NextValueInLaterRead", {"{\"a\":1}", " {\"b\":2}\n"}, {"{\"a\":1}", "{\"b\":2}", "EOF"}},
        Framing{"GarbageInLaterRead", {"{\"a\":1}", "x\n"}, {"{\"a\":1}", "error: invalid JSON: syntax error"}},
        Framing{"InvalidJson", {"{\"a\":}\n"}, {"error: invalid JSON: syntax error"}},
        Framing{"EndInsideValue", {"{\"a\":1}\n{\"b\":"}, {"{\"a\":1}", "error: unexpected EOF"}},
        Framing{"InvalidUtf8Accepted", {"[\"\xff\"]\n"}, {"[\"\xff\"]", "EOF"}},
        // Lone surrogate escapes read as U+FFFD, also when a read ends inside
        // one; a pair stays a pair.
        Framing{"LoneSurrogate", {"[\"a\\ud800b\"]\n"}, {"[\"a\xEF\xBF\xBD" "b\"]", "EOF"}},
        Framing{"SurrogatesAcrossReads", {"[\"\\ud8", "00\\udc", "00\",\"\\ud800", "\"]\n"},
                {"[\"\xF0\x90\x80\x80\",\"\xEF\xBF\xBD\"]", "EOF"}},
        Framing{"EndInsideEscape", {"[\"\\ud800"}, {"error: unexpected EOF"}},
        Framing{"BadEscapeStillFails", {"[\"\\uZZZZ\"]\n"}, {"error: invalid JSON: expected hex digit"}},
        Framing{"DeepNesting", {std::string(500, '[') + std::string(500, ']') + "\n"},
                {std::string(500, '[') + std::string(500, ']'), "EOF"}}),
    [](const auto& info) { return info.param.name; });

TEST(StdioTransportTest, ValueLargerThanOneRead) {
  const std::string big(300 * 1024, 'x');
  const std::string json = "[\"" + big + "\"]";
  EXPECT_EQ(ReadAll({json + "\n" + json + "\n"}), (std::vector<std::string>{json, json, "EOF"}));
}

// A lone surrogate and a pair, with a read ending at each byte of them.
TEST(StdioTransportTest, SurrogatesMendedWhereverAReadEnds) {
  const std::string line = "{\"id\":\"\\udc00\",\"k\":\"\\ud83d\\ude00\"}\n";
  const std::vector<std::string> want = {"{\"id\":\"\xEF\xBF\xBD\",\"k\":\"\xF0\x9F\x98\x80\"}", "EOF"};
  for (std::size_t cut = 1; cut < line.size(); ++cut) {
    EXPECT_EQ(ReadAll({line.substr(0, cut), line.substr(cut)}), want) << "cut at " << cut;
  }
}

// Lines longer than a pipe's buffer, from many coroutines at once, each
// waiting for room in the middle of a line: each must arrive whole.
TEST(StdioTransportTest, ConcurrentLinesStayWhole) {
  std::signal(SIGPIPE, SIG_IGN);
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  boost::asio::io_context io;
  auto transport = StdioTransport::Open(io, in[0], out[1]);
  ASSERT_TRUE(transport.has_value());
  ::close(out[1]);

  constexpr int kWriters = 8;
  constexpr int kLines = 40;
  constexpr std::size_t kLength = 100000;
  std::string received;
  std::thread reader([&] {
    char chunk[65536];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(got));
  });
  int written = 0;
  for (int t = 0; t < kWriters; ++t) {
    boost::asio::co_spawn(
        io,
        [](StdioTransport& transport, int t, int& written) -> boost::asio::awaitable<void> {
          const std::string line(kLength, static_cast<char>('a' + t));
          for (int i = 0; i < kLines; ++i) {
            if ((co_await transport.WriteLine(line)).has_value()) ++written;
          }
        }(**transport, t, written),
        boost::asio::detached);
  }
  io.run();
  EXPECT_EQ(written, kWriters * kLines);
  (*transport)->CloseOutput();
  EXPECT_FALSE(RunTask(io, (*transport)->WriteLine("late")).has_value());
  transport->reset();  // the last copy of the output: the reader sees the end
  reader.join();

  std::size_t lines = 0;
  for (std::size_t start = 0; start < received.size(); ++lines) {
    const auto end = received.find('\n', start);
    ASSERT_NE(end, std::string::npos);
    const std::string_view line(received.data() + start, end - start);
    ASSERT_EQ(line.size(), kLength);
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string_view::npos) << "interleaved line";
    start = end + 1;
  }
  EXPECT_EQ(lines, static_cast<std::size_t>(kWriters * kLines));
  ::close(out[0]);
  ::close(in[0]);
  ::close(in[1]);
}

// A client that does not read: lines beyond the bound hold up the reader
// (WaitForRoom) until the client takes them, instead of piling up.
TEST(StdioTransportTest, UnreadLinesHoldUpTheReader) {
  int in[2];
  int out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  boost::asio::io_context io;
  auto transport = StdioTransport::Open(io, in[0], out[1]);
  ASSERT_TRUE(transport.has_value());
  ::close(out[1]);

  const std::string line(100000, 'x');
  const std::size_t lines = StdioTransport::kMaxUnwrittenBytes / line.size() + 2;
  for (std::size_t i = 0; i < lines; ++i) (*transport)->PostLine(line);
  bool room = false;
  boost::asio::co_spawn(io, (*transport)->WaitForRoom(), [&](std::exception_ptr) { room = true; });
  io.run_for(200ms);
  EXPECT_FALSE(room) << "the reader went on while the client read nothing";

  std::size_t received = 0;
  std::thread client([&] {
    char chunk[65536];
    for (ssize_t got; (got = ::read(out[0], chunk, sizeof chunk)) > 0;) received += static_cast<std::size_t>(got);
  });
  while (!room && io.run_one() > 0) {
  }
  EXPECT_TRUE(room);
  io.run();  // the rest of the lines
  transport->reset();
  client.join();
  EXPECT_EQ(received, lines * (line.size() + 1));
  ::close(out[0]);
  ::close(in[0]);
  ::close(in[1]);
}

}  // namespace
}  // namespace kmcp::mcp
