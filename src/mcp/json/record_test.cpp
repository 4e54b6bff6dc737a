/*
 * Tests the record machinery end to end on record types declared here. Sample covers every member
 * kind, Strict covers an optional list that is not omitted, and OddKeys covers a key that needs
 * escapes. Encode is checked for key order and omission. WriteRecord is compared byte for byte
 * with Encode plus a sorted Serialize, and both writers are checked for stopping soon after a size
 * limit. The decode tests cover missing and null keys, wrong kinds with their messages, agreement
 * between the direct and tree roads, exact integral numbers for arguments, invalid UTF-8, and
 * nesting that is too deep.
 */
#include <gtest/gtest.h>

#include "mcp/json/decode.h"
#include "mcp/json/encode.h"
#include "mcp/json/record_writer.h"
#include "mcp/json/writer.h"

namespace kmcp::json {
namespace {

struct Item {
  std::int64_t ID = 0;
  std::vector<std::string> Values;
};

// One member of each kind a record allows: scalars, an optional scalar, a list, a nested record,
// an optional record, a list of records and an optional list, each starting at its zero value.
struct Sample {
  std::int64_t Count = 0;
  double Ratio = 0;
  bool Active = false;
  std::string Name;
  std::optional<std::string> Note;
  std::optional<std::int64_t> Page;
  std::vector<std::int64_t> IDs;
  Item Main;
  std::optional<Item> Extra;
  std::vector<Item> Items;
  std::optional<std::vector<Item>> Maybe;
};

// An optional list that is not omitted: absent, it is null, which its
// schema ("array") refuses.
struct Strict {
  std::optional<std::vector<std::int64_t>> List;
};
struct StrictHolder {
  std::vector<Strict> Entries;
};
// Keys that must be escaped when written.
struct OddKeys {
  std::int64_t Plain = 1;
  std::string Odd = "v";
};

}  // namespace

// These specializations sit outside the anonymous namespace, because a variable template must be
// specialized in its own namespace or one enclosing it.
template <>
inline constexpr auto fields<Item> = std::tuple{
    field("id", &Item::ID),
    field("values", &Item::Values),
};

// Only note, ids, extra and maybe may be omitted. page has no omit_empty, so when it is absent it
// is written as null.
template <>
inline constexpr auto fields<Sample> = std::tuple{
    field("count", &Sample::Count),
    field("ratio", &Sample::Ratio),
    field("active", &Sample::Active),
    field("name", &Sample::Name),
    field("note", &Sample::Note, omit_empty),
    field("page", &Sample::Page),
    field("ids", &Sample::IDs, omit_empty),
    field("main", &Sample::Main),
    field("extra", &Sample::Extra, omit_empty),
    field("items", &Sample::Items),
    field("maybe", &Sample::Maybe, omit_empty),
};

template <>
inline constexpr auto fields<Strict> = std::tuple{field("list", &Strict::List)};
template <>
inline constexpr auto fields<StrictHolder> = std::tuple{field("entries", &StrictHolder::Entries)};
template <>
inline constexpr auto fields<OddKeys> = std::tuple{field("plain", &OddKeys::Plain),
                                                   field("a<\"b\"", &OddKeys::Odd)};

namespace {

TEST(Encode, WritesFieldsInKeyOrderAndOmitsOnlyEmptyOmittable) {
  // In a default Sample, note, extra and maybe are absent and ids is empty, so all four are
  // omitted; page is absent without omit_empty and appears as null. Keys come out sorted, so
  // active comes first although count is declared first.
  Sample empty;
  EXPECT_EQ(Serialize(Encode(empty)),
            R"({"active":false,"count":0,"items":[],"main":{"id":0,"values":[]},"name":"",)"
            R"("page":null,"ratio":0})");

  Sample full;
  full.Count = 9007199254740993;  // above 2^53: must stay exact
  full.Ratio = 0.1;
  full.Active = true;
  full.Name = "x";
  full.Note = "";  // present though empty: still written
  full.Page = 0;
  // A list keeps its duplicates and its order as given.
  full.IDs = {3, 1, 3};
  full.Extra = Item{7, {"a"}};
  full.Maybe = std::vector<Item>{};  // empty: omitted like absent
  EXPECT_EQ(Serialize(Encode(full)),
            R"({"active":true,"count":9007199254740993,"extra":{"id":7,"values":["a"]},"ids":[3,1,3],)"
            R"("items":[],"main":{"id":0,"values":[]},"name":"x","note":"","page":0,"ratio":0.1})");
}

// The direct writer must give the very bytes of Encode and a sorted Write.
TEST(WriteRecord, WritesWhatEncodeAndSortedWriteWrite) {
  Sample full;
  // INT64_MIN has to be spelled this way, because 9223372036854775808 alone does not fit in int64.
  full.Count = -9223372036854775807 - 1;
  // Negative zero checks that both writers keep or drop its sign the same way.
  full.Ratio = -0.0;
  full.Active = true;
  // A quote, a backslash, angle brackets, a newline, a control byte, an invalid byte, a line
  // separator and non-ASCII text, so the two writers' escaping must agree on each.
  full.Name = "<\"a\\b\">\n\x01\xff\xe2\x80\xa8 高橋 &";
  full.Note = "";
  full.Page = 0;
  full.IDs = {3, 1, 3};
  full.Main = Item{1, {"", "x"}};
  full.Extra = Item{7, {"a"}};
  full.Items = {Item{2, {}}, Item{3, {"b", "c"}}};
  full.Maybe = std::vector<Item>{Item{4, {"d"}}};
  Sample numbers;
  // 1e-7 needs exponent form. 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must
  // stay an integer throughout.
  numbers.Ratio = 1e-7;
  numbers.Count = 9007199254740993;
  Sample large;
  large.Ratio = 1e21;
  // An empty list in Maybe must be omitted by both writers, just as an absent one is.
  large.Maybe = std::vector<Item>{};
  // Texts longer than the writer's pieces, with sequences across a piece's end.
  large.Items = {Item{5, {std::string(16383, 'q') + "高\"" + std::string(20000, '<'),
                          std::string(16382, 'q') + "\xe2\x80\xa9\xf0\x9f", std::string(40000, '\x02')}}};

  // The default Sample is included, so omission and nulls are compared as well.
  for (const Sample& sample : {Sample{}, full, numbers, large}) {
    std::string direct;
    ASSERT_TRUE(WriteRecord(direct, sample));
    EXPECT_EQ(direct, Serialize(Encode(sample), {.sortKeys = true}));
  }
  std::string odd;
  ASSERT_TRUE(WriteRecord(odd, OddKeys{}));
  // The escaped key sorts before plain because 'a' comes before 'p'.
  EXPECT_EQ(odd, R"({"a\u003c\"b\"":"v","plain":1})");
  EXPECT_EQ(odd, Serialize(Encode(OddKeys{}), {.sortKeys = true}));
}

TEST(WriteRecord, StopsAtAnAbsentListThatIsNotOmitted) {
  std::string out;
  // The absent list would have to be written as null, which its array schema refuses, so
  // WriteRecord reports failure.
  EXPECT_FALSE(WriteRecord(out, Strict{}));
  out.clear();
  // A list that is present but empty is written as [].
  EXPECT_TRUE(WriteRecord(out, Strict{std::vector<std::int64_t>{}}));
  EXPECT_EQ(out, R"({"list":[]})");
  out.clear();
  // One bad entry in a list fails the whole record, even after a good entry.
  EXPECT_FALSE(WriteRecord(out, StrictHolder{{Strict{std::vector<std::int64_t>{1}}, Strict{}}}));
}

// Both writers of tool output stop soon after passing a limit rather than
// writing a huge output whole; up to it they write everything.
TEST(WriteRecord, StopsEarlyOncePastTheLimit) {
  Sample many;
  many.Items.assign(100000, Item{123, {"abc"}});  // about 3 MB written
  std::string whole;
  ASSERT_TRUE(WriteRecord(whole, many));
  // One item and its comma come to 28 bytes, the most that either writer may run past the limit.
  const std::size_t item = std::string(R"({"id":123,"values":["abc"]},)").size();
  const boost::json::value tree = Encode(many);

  // Every limit from 0 up to one byte short of the whole output must stop early with kTooLarge.
  for (const std::size_t limit : {std::size_t{0}, std::size_t{1000}, std::size_t{65536}, whole.size() - 1}) {
    SCOPED_TRACE(limit);
    std::string out;
    EXPECT_EQ(WriteRecordWithin(out, many, limit), Written::kTooLarge);
    EXPECT_GT(out.size(), limit);
    EXPECT_LE(out.size(), limit + item) << "wrote on past the limit";
    const std::string text = Serialize(tree, {.sortKeys = true, .limit = limit});
    EXPECT_GT(text.size(), limit);
    EXPECT_LE(text.size(), limit + item) << "wrote on past the limit";
  }
  // At exactly the whole size the output fits and must equal the unlimited write.
  for (const std::size_t limit : {whole.size(), whole.size() + 1}) {
    std::string out;
    EXPECT_EQ(WriteRecordWithin(out, many, limit), Written::kWhole);
    EXPECT_EQ(out, whole);
    EXPECT_EQ(Serialize(tree, {.sortKeys = true, .limit = limit}), whole);
  }
  std::string out;
  // An absent list that is not omitted yields kNeedsCheck here, while plain WriteRecord returns
  // false for the same record.
  EXPECT_EQ(WriteRecordWithin(out, Strict{}, 1000), Written::kNeedsCheck);
}

TEST(Decode, ReadsKnownKeysAndLeavesMissingOrNullAtZero) {
  // The unknown key and its object are skipped. A null note stays absent, and null values leaves
  // Main.Values empty. extra has no values key, so its list stays empty.
  auto sample = DecodeJson<Sample>(
      R"({"count":-3,"ratio":2,"active":true,"name":"n","note":null,"page":0,"unknown":{"x":1},)"
      R"("ids":[1,2],"main":{"id":5,"values":null},"extra":{"id":6},"items":[{"id":1,"values":["v"]}],)"
      R"("maybe":[]})");
  ASSERT_TRUE(sample) << sample.error().message();
  EXPECT_EQ(sample->Count, -3);
  EXPECT_EQ(sample->Ratio, 2.0);
  EXPECT_TRUE(sample->Active);
  EXPECT_EQ(sample->Name, "n");
  EXPECT_FALSE(sample->Note);
  EXPECT_EQ(sample->Page, 0);
  EXPECT_EQ(sample->IDs, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(sample->Main.ID, 5);
  EXPECT_TRUE(sample->Main.Values.empty());
  ASSERT_TRUE(sample->Extra);
  EXPECT_EQ(sample->Extra->ID, 6);
  ASSERT_EQ(sample->Items.size(), 1u);
  EXPECT_EQ(sample->Items[0].Values, std::vector<std::string>{"v"});
  ASSERT_TRUE(sample->Maybe);  // an empty array is present
  EXPECT_TRUE(sample->Maybe->empty());

  // Null resets an optional to absent and leaves a plain record or string at its zero value.
  auto nulls = DecodeJson<Sample>(R"({"maybe":null,"extra":null,"main":null,"name":null})");
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->Maybe);
  EXPECT_FALSE(nulls->Extra);
  EXPECT_EQ(nulls->Name, "");

  // A top-level null gives a default record, not an error.
  auto top = DecodeJson<Sample>("null");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->Count, 0);
}

TEST(Decode, RefusesWrongKindsAndInexactIntegersNamingTheKey) {
  // Without integralNumbersAsIntegers, 1.0 and 1e2 are refused for int64, and the message shows
  // the number as the double that was read, so 1e2 appears as 100.0. 9223372036854775808 is one
  // past INT64_MAX. Errors inside lists name the path, as in items.id.
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {R"({"count":"1"})", "json: cannot unmarshal string into field count of type int64"},
      {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field count of type int64"},
      {R"({"count":1.0})", "json: cannot unmarshal number 1.0 into field count of type int64"},
      {R"({"count":1e2})", "json: cannot unmarshal number 100.0 into field count of type int64"},
      {R"({"count":9223372036854775808})",
       "json: cannot unmarshal number 9223372036854775808 into field count of type int64"},
      {R"({"ratio":1e400})", "json: cannot unmarshal number +Inf into field ratio of type float64"},
      {R"({"active":1})", "json: cannot unmarshal number into field active of type bool"},
      {R"({"ids":{}})", "json: cannot unmarshal object into field ids of type array"},
      {R"({"items":[{"id":true}]})", "json: cannot unmarshal bool into field items.id of type int64"},
      {R"({"maybe":"x"})", "json: cannot unmarshal string into field maybe of type array"},
      {R"([])", "json: cannot unmarshal array into value of type object"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto sample = DecodeJson<Sample>(c.body);
    ASSERT_FALSE(sample) << c.body;
    EXPECT_EQ(sample.error().message(), c.message) << c.body;
  }
  // Only failure is required here: text that is not JSON, and a value followed by more text.
  EXPECT_FALSE(DecodeJson<Sample>("<html>"));
  EXPECT_FALSE(DecodeJson<Sample>(R"({"count":1} x)"));
}

// Service answers are read straight into the record where that is plain
// sailing, and through the tree otherwise; both roads must give one result.
TEST(Decode, TheDirectRoadGivesWhatTheTreeGives) {
  // direct says whether detail::DecodeDirect handles the body alone; when it is false, only the
  // tree road may decide the result.
  struct Case {
    std::string body;
    bool direct;  // taken without giving up
  } cases[] = {
      {R"({"count":-3,"ratio":2,"active":true,"name":"n","note":null,"page":0,"ids":[1,2],)"
       R"("main":{"id":5,"values":null},"extra":{"id":6},"items":[{"id":1,"values":["v","w"]},{"id":2}],)"
       R"("maybe":[]})",
       true},
      // unknown keys holding anything, keys out of order, nulls everywhere
      {R"({"u":{"x":[1,{"y":[]}],"z":"s"},"maybe":null,"items":null,"v":[[],{}],"extra":null,"main":null,)"
       R"("name":null,"ids":null,"count":null,"ratio":null,"active":null,"page":null,"w":null})",
       true},
      {R"({"ratio":-0,"count":0,"page":-9223372036854775808,"note":"","extra":{"values":[]}})", true},
      {R"({"ratio":1e-7,"note":"<\u00e9\n\ud83d\ude00 esc\"aped>","main":{"values":["a\\b"]},"name":"bad)"
       "\xff\"}",
       true},
      {R"({"maybe":[{"id":1,"values":[]}],"items":[]} )", true},
      {"null", true},
      {" {} ", true},
      // off the plain road: the tree decides, with its messages
      {R"({"count":1,"count":2})", false},
      {R"({"main":{"id":1},"main":{"values":["x"]}})", false},
      {R"({"count":5.0})", false},
      {R"({"count":9223372036854775808})", false},
      {R"({"ratio":18446744073709551615})", false},
      {R"({"ratio":1e400})", false},
      {R"({"name":1})", false},
      {R"({"maybe":{}})", false},
      {R"({"extra":[1]})", false},
      {R"([1])", false},
      {R"({"count":1} x)", false},
      {"", false},
      {std::string(20000, '[') + std::string(20000, ']'), false},
  };
  // For each body, the direct attempt must succeed exactly when expected. DecodeJson must match
  // Parse plus Decode in success and in error message, and every decoded record must re-encode to
  // the same text.
  for (const auto& c : cases) {
    const auto direct = detail::DecodeDirect<Sample>(c.body);
    EXPECT_EQ(direct.has_value(), c.direct) << c.body.substr(0, 80);
    auto parsed = Parse(c.body);
    // A parse error is carried into tree, so it can be compared with the message from DecodeJson.
    const auto tree = parsed ? Decode<Sample>(*parsed) : Expected<Sample>(Unexpected(parsed.error()));
    const auto viaDecodeJson = DecodeJson<Sample>(c.body);
    ASSERT_EQ(viaDecodeJson.has_value(), tree.has_value()) << c.body.substr(0, 80);
    if (!tree) {
      EXPECT_EQ(viaDecodeJson.error().message(), tree.error().message());
      continue;
    }
    const std::string want = Serialize(Encode(*tree));
    EXPECT_EQ(Serialize(Encode(*viaDecodeJson)), want) << c.body.substr(0, 80);
    if (direct) {
      EXPECT_EQ(Serialize(Encode(*direct)), want) << c.body.substr(0, 80);
    }
  }
}

TEST(Decode, ArgumentsTakeIntegralNumbersExactly) {
  // With this option, a double with no fraction, such as 5.0 or 1e17, is taken as an int64 if it
  // lies in range; nullopt below means the decode must fail.
  const DecodeOptions arguments{.integralNumbersAsIntegers = true};
  struct Case {
    const char* body;
    std::optional<std::int64_t> count;
  } cases[] = {
      {R"({"count":5.0})", 5},
      {R"({"count":5e0})", 5},
      {R"({"count":-0})", 0},
      {R"({"count":9223372036854775807})", INT64_MAX},
      {R"({"count":9007199254740992.0})", 9007199254740992},
      {R"({"count":9007199254740994.0})", 9007199254740994},  // the double's own value
      {R"({"count":1e17})", 100000000000000000},
      {R"({"count":-9223372036854775808.0})", INT64_MIN},
      {R"({"count":9223372036854775808.0})", std::nullopt},  // 2^63, out of range
      {R"({"count":5.5})", std::nullopt},
      {R"({"count":9223372036854775808})", std::nullopt},
      {R"({"count":1e400})", std::nullopt},
  };
  // The integer literal 9223372036854775808 exceeds int64 and is refused even with the option;
  // 1e400 is infinite and is refused too.
  for (const auto& c : cases) {
    auto value = Parse(c.body);
    ASSERT_TRUE(value);
    auto sample = Decode<Sample>(*value, arguments);
    EXPECT_EQ(sample.has_value(), c.count.has_value()) << c.body;
    if (sample && c.count) {
      EXPECT_EQ(sample->Count, *c.count) << c.body;
    }
  }
}

TEST(Decode, InvalidUtf8BecomesReplacementCharacter) {
  // The literal is split so that \xff does not take the following b as another hex digit.
  auto sample = DecodeJson<Sample>("{\"name\":\"a\xff" "b\"}");
  ASSERT_TRUE(sample);
  // EF BF BD is U+FFFD in UTF-8.
  EXPECT_EQ(sample->Name, "a\xEF\xBF\xBD" "b");
}

TEST(Decode, DeepNestingIsRefusedNotCrashing) {
  // 100000 levels, ten times kMaxDepth. Parse refuses it, and DecodeJson refuses it even under a
  // key it would otherwise skip.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_FALSE(Parse(deep));
  auto sample = DecodeJson<Sample>("{\"unknown\":" + deep + "}");
  EXPECT_FALSE(sample);
}

}  // namespace
}  // namespace kmcp::json
