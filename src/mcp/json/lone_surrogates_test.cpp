/*
 * Tests lone surrogate mending on whole texts, on every way of cutting them into pieces, and
 * through Parse and the record decoders. MendsWholeTexts and AnyCutGivesTheSameText share
 * kMendCases. The first requires MendLoneSurrogates to return nullopt exactly when a case's text
 * is unchanged. The second feeds each case through MendInPieces at one cut, at every pair of cuts
 * and one byte at a time, and requires the same output each way. The last two tests check that
 * mended escapes read as U+FFFD and that malformed escapes still fail with the reader's own
 * messages.
 */
#include "mcp/json/lone_surrogates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mcp/json/decode.h"
#include "mcp/json/parse.h"

namespace kmcp::json {
namespace {

struct MendCase {
  const char* name;
  std::string in;
  std::string out;  // == in: nothing to mend
};

// Cases whose in and out are equal must come back as nullopt from MendLoneSurrogates, not as an
// unchanged copy.
const MendCase kMendCases[] = {
    {"a lone high surrogate", R"(["\ud800"])", R"(["\ufffd"])"},
    {"a lone low surrogate", R"(["\udc00"])", R"(["\ufffd"])"},
    {"between characters", R"(["a\ud800b"])", R"(["a\ufffdb"])"},
    {"upper-case digits", R"(["\uDBFF!"])", R"(["\ufffd!"])"},
    {"a pair stays", R"(["\ud83d\ude00"])", R"(["\ud83d\ude00"])"},
    {"an upper-case pair stays", R"(["\uD83D\uDE00"])", R"(["\uD83D\uDE00"])"},
    {"high then another escape", R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},
    {"high then a short escape", R"(["\ud800\n"])", R"(["\ufffd\n"])"},
    {"high then high then low", R"(["\ud800\ud800\udc00"])", R"(["\ufffd\ud800\udc00"])"},
    {"low then high", R"(["\udc00\ud800"])", R"(["\ufffd\ufffd"])"},
    {"at the end of a string", R"({"k":"x\ud800","n":1})", R"({"k":"x\ufffd","n":1})"},
    {"in a key", R"({"k\udfff":1})", R"({"k\ufffd":1})"},
    {"after an escaped quote", R"(["\"\ud800"])", R"(["\"\ufffd"])"},
    {"an escaped backslash is no escape", R"(["\\ud800"])", R"(["\\ud800"])"},
    {"outside any string: left to the reader", R"([\ud800])", R"([\ud800])"},
    {"not hex: left to the reader", R"(["\uZZZZ"])", R"(["\uZZZZ"])"},
    {"cut off at the end", R"(["\ud800)", R"(["\ufffd)"},
    {"not a surrogate", R"(["\ud7ff\ue000"])", R"(["\ud7ff\ue000"])"},
};

// Feeds `text` in pieces cut at `cuts`, as a reader would: the undecided
// rest of a piece comes again at the front of the next one.
std::string MendInPieces(const std::string& text, const std::vector<std::size_t>& cuts) {
  // One mender serves all pieces, because it carries whether the scan is inside a string from one
  // piece to the next.
  LoneSurrogateMender mender;
  std::string out;
  std::string pending;
  std::size_t from = 0;
  for (const std::size_t cut : cuts) {
    pending += text.substr(from, cut - from);
    from = cut;
    const std::size_t decided = mender.Mend(pending.data(), pending.size(), false);
    // The most that can be held back is a high surrogate's six bytes plus five bytes of a low
    // escape that is not yet complete.
    EXPECT_LE(pending.size() - decided, 11u) << "holds back more than one escape pair";
    out += pending.substr(0, decided);
    pending.erase(0, decided);
  }
  pending += text.substr(from);
  // With final set, the mender must decide everything, including an escape cut off at the very
  // end.
  EXPECT_EQ(mender.Mend(pending.data(), pending.size(), true), pending.size());
  return out + pending;
}

TEST(LoneSurrogates, MendsWholeTexts) {
  for (const auto& c : kMendCases) {
    SCOPED_TRACE(c.name);
    const auto mended = MendLoneSurrogates(c.in);
    if (c.in == c.out) {
      // *mended is evaluated only when the expectation fails, so it prints the unexpected text
      // rather than dereferencing an empty optional.
      EXPECT_FALSE(mended.has_value()) << *mended;
    } else {
      EXPECT_EQ(mended, c.out);
    }
  }
}

TEST(LoneSurrogates, AnyCutGivesTheSameText) {
  for (const auto& c : kMendCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t cut = 0; cut <= c.in.size(); ++cut) {
      // A cut at 0 gives an empty first piece, and a cut at size gives an empty last one; both
      // must produce the same text.
      EXPECT_EQ(MendInPieces(c.in, {cut}), c.out) << "cut at " << cut;
      for (std::size_t second = cut; second <= c.in.size(); ++second) {
        EXPECT_EQ(MendInPieces(c.in, {cut, second}), c.out) << "cuts at " << cut << ", " << second;
      }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t cut = 1; cut < c.in.size(); ++cut) everyByte.push_back(cut);
    EXPECT_EQ(MendInPieces(c.in, everyByte), c.out) << "a byte at a time";
  }
}

struct Named {
  std::string name;
  std::string note;
};

}  // namespace

// Specialized in kmcp::json, outside the anonymous namespace that declares Named, because a
// variable template's specialization must be declared in its own namespace or one enclosing it.
template <>
inline constexpr auto fields<Named> = std::tuple{
    field("name", &Named::name),
    field("note", &Named::note),
};

namespace {

TEST(LoneSurrogates, ReadAsReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  const auto value = Parse(R"({"a\ud800b":"\udc00\ud83d\ude00"})");
  ASSERT_TRUE(value) << value.error().message();
  // The key's lone high surrogate and the value's lone low one each become U+FFFD, while the pair
  // after them stays one four-byte character.
  EXPECT_EQ(value->at("a" + fffd + "b").as_string(), fffd + "\xF0\x9F\x98\x80");

  // Straight into a record, in a field it reads and in a key it skips.
  const auto named = DecodeJson<Named>(R"({"name":"a\ud800b","x\udc00":"\ud800","note":"n"})");
  ASSERT_TRUE(named) << named.error().message();
  EXPECT_EQ(named->name, "a" + fffd + "b");
  EXPECT_EQ(named->note, "n");
  // Through the tree, where the direct reader gives up (a number in a text).
  const auto viaTree = DecodeJson<Named>(R"({"name":7,"skip":"\ud800"})");
  ASSERT_FALSE(viaTree);
  // The only error is the type mismatch on name; the lone surrogate in the skipped "skip" value
  // causes none.
  EXPECT_EQ(viaTree.error().message(), "json: cannot unmarshal number into field name of type string");
}

TEST(LoneSurrogates, MalformedTextFailsAsBefore) {
  const char* const texts[] = {R"(["\uZZZZ"])", R"(["\ud80"])", R"(["\q"])", R"(["\ud800)"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    const auto value = Parse(text);
    ASSERT_FALSE(value);
    EXPECT_TRUE(value.error().message().starts_with("invalid JSON: ")) << value.error().message();
  }
  // The reader's own message passes through after the "invalid JSON: " prefix.
  EXPECT_EQ(Parse(R"(["\uZZZZ"])").error().message(), "invalid JSON: expected hex digit");
}

}  // namespace
}  // namespace kmcp::json
