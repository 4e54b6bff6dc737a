// Answers too large to hold: a compressed body that inflates past the limit,
// a chunked body that never ends, an error page of megabytes. The server
// stops reading at 64 MiB of decoded body, quotes at most 64 KiB of an error
// body, stays within bounded memory, and goes on serving; an answer of 50 MB
// is still served.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/hazard/hazard_bench.h"
#include "tests/support/gzip.h"

namespace kmcp::testing::hazard {
namespace {

using namespace std::chrono_literals;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kMostQuoted = 64 * 1024;
// What the gzip bomb inflates to: smaller under sanitizers, whose shadow
// memory would multiply it in both processes.
const std::size_t kBombMiB = kSanitized ? 80 : 256;

// Joins texts (not with `+`: g++ 12 warns falsely on it).
template <class... Parts>
std::string Cat(const Parts&... parts) {
  std::string text;
  (text.append(parts), ...);
  return text;
}

const std::string kTooLarge = Cat(kUsersFailed, "failed to read response body: body exceeds the 64 MiB limit");

// A user list the decoder accepts, padded with a member it drops to `size`
// bytes, so that only the client's limit decides the outcome.
std::string PaddedUserList(std::size_t size) {
  std::string body = R"({"users":[],"padding":")";
  body.append(size - body.size() - 2, 'x');
  body += "\"}";
  return body;
}

// Peak resident memory of a process, in MiB.
double PeakMiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024;
  }
  return -1;
}

// Bytes of `unit` repeated to `size` (a multiple of its length).
std::string Repeated(std::string_view unit, std::size_t size) {
  std::string text;
  text.reserve(size);
  while (text.size() < size) text += unit;
  return text;
}

std::string Unexpected500(std::string_view quoted) { return Cat(kUsersFailed, "unexpected status code 500: ", quoted); }

struct SizeCase {
  std::string name;
  // Made when the row runs: some take a while to compress.
  std::function<Reply()> reply;
  // Checks the text the assistant reads.
  std::function<void(const ToolAnswer&)> check;
  bool boundsMemory = false;
};

void PrintTo(const SizeCase& c, std::ostream* out) { *out << c.name; }

std::vector<SizeCase> Cases() {
  const std::string page = Repeated("0123456789abcdef", 300 * 1024);
  const std::string kana = Repeated("あ", 3 * 30000);  // 65536 is not a multiple of 3
  return {
      {"GzipBomb",
       [] { return Reply::Status(200, Gzip(PaddedUserList(kBombMiB * kMiB)), {{"Content-Encoding", "gzip"}}); },
       [](const ToolAnswer& a) { EXPECT_EQ(a.Text(), kTooLarge); }, true},
      {"EndlessChunkedAnswer", [] { return Reply::Endless(200, std::string(64 * 1024, ' ')); },
       [](const ToolAnswer& a) { EXPECT_EQ(a.Text(), kTooLarge); }, true},
      {"FiftyMegabytesCompressed",
       [] { return Reply::Status(200, Gzip(PaddedUserList(50'000'000)), {{"Content-Encoding", "gzip"}}); },
       [](const ToolAnswer& a) {
         EXPECT_FALSE(a.IsError()) << a.Text().substr(0, 300);
         EXPECT_EQ(a.Text(), R"({"users":[]})");
       }},
      {"FiftyMegabytesPlain", [] { return Reply::Status(200, PaddedUserList(50'000'000)); },
       [](const ToolAnswer& a) { EXPECT_EQ(a.Text(), R"({"users":[]})"); }},
      {"ErrorPageOf64KiBWhole", [page] { return Reply::Status(500, page.substr(0, kMostQuoted)); },
       [page](const ToolAnswer& a) { EXPECT_EQ(a.Text(), Unexpected500(page.substr(0, kMostQuoted))); }},
      {"LargeErrorPageCut", [page] { return Reply::Status(500, page); },
       [page](const ToolAnswer& a) {
         EXPECT_EQ(a.Text(), Unexpected500(Cat(page.substr(0, kMostQuoted), " … [",
                                               std::to_string(page.size() - kMostQuoted), " bytes cut]")));
       }},
      {"LargeErrorPageCutAtACharacter", [kana] { return Reply::Status(500, kana); },
       [kana](const ToolAnswer& a) {
         EXPECT_EQ(a.Text(), Unexpected500(Cat(kana.substr(0, kMostQuoted - 1), " … [",
                                               std::to_string(kana.size() - kMostQuoted + 1), " bytes cut]")));
       }},
      {"EndlessErrorPage", [page] { return Reply::Endless(500, page.substr(0, 4096)); },
       [page](const ToolAnswer& a) {
         const std::string quoted = Unexpected500(page.substr(0, kMostQuoted));
         EXPECT_THAT(a.Text(), StartsWith(quoted));
         EXPECT_THAT(a.Text().substr(quoted.size()), MatchesRegex(R"( … \[more than [0-9]+ bytes cut\])"));
       },
       true},
  };
}

class AnswerSizeTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AnswerSizeTest, TheServerReadsABoundedAnswerAndGoesOn) {
  const SizeCase& c = GetParam();
  Bench bench;
  McpSession session = bench.StartServer(ServerBinary());
  session.Initialize();
  bench.service().Route("GET", "/users", c.reply());

  ToolAnswer answer{session.CallTool("list_users", "{}", 60s)};

  ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response).substr(0, 500);
  c.check(answer);
  // The server held at most the 64 MiB limit (with the copies of its growth
  // and the allocator's leftovers, some 110 to 210 MiB at its peak), never
  // the 256 MiB the bomb inflates to. Sanitizers keep freed memory in
  // quarantine, so they are left out.
  if (c.boundsMemory && !kSanitized) {
    EXPECT_LT(PeakMiB(session.process().pid()), 256);
  }
  ExpectStillServes(session, bench.service());
}

INSTANTIATE_TEST_SUITE_P(Answers, AnswerSizeTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kmcp::testing::hazard
