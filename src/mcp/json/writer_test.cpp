/*
 * Tests the wire writer. WriteDouble is checked against fixed cases and against reference
 * formatters built from snprintf, strtod and to_chars. WriteString is checked on escape cases and
 * on texts long enough to need several pieces. WriteWrittenTextAsString must match WriteString on
 * serialized texts. Write must keep or sort keys and keep integers exact.
 */
#include "mcp/json/writer.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <boost/json.hpp>

#include "mcp/json/parse.h"

namespace kmcp::json {
namespace {

struct NumberCase {
  double number;
  const char* text;
};

TEST(WriteDouble, ShortestFormThatReadsBack) {
  // Negative zero keeps its sign. 1e-6 is still written fixed, but 1e-7 switches to exponent form
  // without the leading zero. 1e20 is written in full, and from 1e21 the exponent carries a "+".
  const NumberCase cases[] = {
      {0, "0"},           {-0.0, "-0"},         {160, "160"},           {7.5, "7.5"},
      {0.1, "0.1"},       {1e-6, "0.000001"},   {1e-7, "1e-7"},         {1.5e-7, "1.5e-7"},
      {1e20, "100000000000000000000"},          {1e21, "1e+21"},        {-2.5e21, "-2.5e+21"},
      {1e-100, "1e-100"}, {123456789.125, "123456789.125"},             {1e308, "1e+308"},
      {0.30000000000000004, "0.30000000000000004"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteDouble(out, c.number);
    EXPECT_EQ(out, c.text) << c.number;
  }
}

// The shortest digits of an integral double from 1e16 up to 1e21, padded
// with zeros: the fewest significant digits printf needs to read back.
std::string PaddedShortest(double number) {
  // Precisions are tried from 0 upward, and the first %.*e text that strtod reads back as the same
  // double gives the fewest digits. For 1.5e17, precision 0 gives "2e+17", which fails. Precision
  // 1 gives "1.5e+17": digits "15", exponent 17, so 17+1-2 = 16 zeros are added.
  for (int precision = 0;; ++precision) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*e", precision, number);
    if (std::strtod(text, nullptr) != number) continue;
    std::string digits;
    const char* p = text;
    for (; *p != 'e'; ++p) {
      if (*p != '.') digits += *p;
    }
    const int exponent = std::atoi(p + 1);
    // The sign is kept in `digits` but is not a significant digit, so -1.5e17 gets the same 16
    // zeros.
    const std::size_t significant = digits.size() - (digits[0] == '-' ? 1 : 0);
    return digits + std::string(static_cast<std::size_t>(exponent) + 1 - significant, '0');
  }
}

TEST(WriteDouble, IntegersFrom1e16To1e21TakeTheShortestDigitsPaddedWithZeros) {
  // These cases cover both edges of the range. 1e16 is padded, and the double just below it,
  // 1e16-2, goes through the plain branch. Plus and minus 1e21 leave the range for exponent form.
  const NumberCase cases[] = {
      {1e16, "10000000000000000"},
      {-1e16, "-10000000000000000"},
      {1e16 + 2, "10000000000000002"},
      {std::nextafter(1e16, 0), "9999999999999998"},
      {123456789012345680000.0, "123456789012345680000"},
      {-123456789012345680000.0, "-123456789012345680000"},
      {1.5e17, "150000000000000000"},
      {9.999999999999999e20, "999999999999999900000"},
      {-9.999999999999999e20, "-999999999999999900000"},
      {1e21, "1e+21"},
      {-1e21, "-1e+21"},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteDouble(out, c.number);
    EXPECT_EQ(out, c.text) << std::hexfloat << c.number;
  }
  // The whole range, spread over its exponents.
  std::mt19937_64 random(16);
  std::uniform_real_distribution<double> exponent(16, 21);
  for (int i = 0; i < 20000; ++i) {
    // The exponent is drawn uniformly from [16, 21), so every decade of the padded range is
    // sampled evenly. Values that come out at 1e21 or more are skipped because they take exponent
    // form.
    const double number = (i % 2 == 0 ? 1 : -1) * std::pow(10.0, exponent(random));
    if (std::fabs(number) >= 1e21) continue;
    std::string out;
    WriteDouble(out, number);
    ASSERT_EQ(out, PaddedShortest(number)) << std::hexfloat << number;
    ASSERT_EQ(std::strtod(out.c_str(), nullptr), number);
  }
}

// Formatters share the work by magnitude; all must give the shortest form
// that reads back, fixed from 1e-6 up to 1e21.
TEST(WriteDouble, AgreesWithTheStandardShortestFormEverywhere) {
  const auto reference = [](double number) {
    char buffer[32];
    const double magnitude = std::fabs(number);
    if (magnitude >= 1e16 && magnitude < 1e21) return PaddedShortest(number);
    // Zero is kept out of exponent form even though its magnitude is below 1e-6, matching
    // WriteDouble's first branch.
    const bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto end = std::to_chars(buffer, buffer + sizeof buffer, number,
                             exponent ? std::chars_format::scientific : std::chars_format::fixed)
                   .ptr;
    std::string text(buffer, end);
    // This mirrors WriteDouble's trim. For "1e-07", "e-0" is found at index 1 and the zero at
    // index 3 is erased, giving "1e-7".
    if (const auto e = text.find("e-0"); e != std::string::npos) text.erase(e + 2, 1);
    return text;
  };
  std::mt19937_64 random(7);
  int compared = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::uint64_t bits = random();
    double number = 0;
    std::memcpy(&number, &bits, sizeof number);
    // Each draw makes three candidates. The raw bits give any exponent; NaN and infinities are
    // skipped below. A 53-bit integer scaled by 2^0 to 2^-89 gives fractional values. A ratio of
    // small integers gives short decimals and repeating fractions.
    const double candidates[] = {number, std::ldexp(static_cast<double>(bits >> 11), -static_cast<int>(bits % 90)),
                                 static_cast<double>(bits % 100000000) / static_cast<double>(bits % 997 + 1)};
    for (const double candidate : candidates) {
      if (!std::isfinite(candidate)) continue;
      std::string out;
      WriteDouble(out, candidate);
      ASSERT_EQ(out, reference(candidate)) << std::hexfloat << candidate;
      ++compared;
    }
  }
  // 200000 draws give up to 600000 candidates. Only non-finite bit patterns are dropped, so more
  // than 500000 must be compared.
  EXPECT_GT(compared, 500000);
}

// Invalid bytes are replaced one at a time. The surrogate ED A0 80 gives three replacements
// because ED is rejected alone and A0 and 80 are stray continuation bytes. 0x7f is printable by
// IsPlainByte's range, so it is copied as is.
TEST(WriteString, EscapesWhatTheProtocolRequires) {
  struct Case {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string_view("\x01\x1f\x00", 3), R"("\u0001\u001f\u0000")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"日本語 ✓", "\"日本語 ✓\""},
      {"bad\xff" "byte", R"("bad\ufffdbyte")"},
      {"\xe6\x97", R"("\ufffd\ufffd")"},           // cut-off sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong slash
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"}, // surrogate
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    WriteString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

// Long texts are escaped in pieces; what crosses a piece's end, and what
// grows sixfold, must come out as in a short text.
TEST(WriteString, LongTextsAsShortOnes) {
  const std::string run(16383, 'q');
  const struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {run + "日本", "\"" + run + "日本\""},
      {run + "\xe2\x80\xa9x", "\"" + run + "\\u2029x\""},
      {run + "\xe6\x97", "\"" + run + "\\ufffd\\ufffd\""},
      {run + "\"\"", "\"" + run + "\\\"\\\"\""},
      {std::string(40000, '\x01'), [] {
         std::string out = "\"";
         for (int i = 0; i < 40000; ++i) out += "\\u0001";
         return out + "\"";
       }()},
  };
  for (const auto& c : cases) {
    // The non-empty start checks that escaped text is appended after the bytes already in `out`,
    // not written from the start of the buffer.
    std::string out = "prefix";
    WriteString(out, c.in);
    EXPECT_EQ(out, "prefix" + c.out);
  }
}

// A text the writer made, written again as a string (the tool result's text
// item), needs only its quotes and backslashes escaped.
TEST(WriteWrittenTextAsString, MatchesWriteStringOnWrittenTexts) {
  boost::json::object object;
  // The key and value hold every kind of escape, U+2028 and an invalid byte. The serialized text
  // therefore holds backslashes that must be escaped in turn.
  object["q\"k\\"] = "a\"b\\c<d>&e\n\x01\xe2\x80\xa8 日本 \xff";
  object["n"] = boost::json::array{1, -0.5, 1e21, nullptr, true, "", "\\\""};
  object["o"] = boost::json::object{{"x", std::string(40000, '"')}};
  std::vector<boost::json::value> values = {object, "plain", 7};
  // Quotes and backslashes at every offset of the sixteen-byte steps.
  std::mt19937 random(3);
  for (int i = 0; i < 2000; ++i) {
    // Lengths run from 0 to 69, and characters are drawn from a, b, quote, backslash and x. This
    // puts quotes and backslashes at every offset of the sixteen-byte loop, and also gives texts
    // short enough to use only the byte loop.
    std::string text(random() % 70, 'a');
    for (char& c : text) c = "ab\"\\x"[random() % 5];
    values.emplace_back(text);
  }
  for (const auto& value : values) {
    const std::string text = Serialize(value, {.sortKeys = true});
    std::string fast = "x";
    std::string full = "x";
    WriteWrittenTextAsString(fast, text);
    WriteString(full, text);
    ASSERT_EQ(fast, full);
  }
}

TEST(Write, KeepsOrderOrSortsKeysAtEveryLevel) {
  auto value = Parse(R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":true},"A":null})");
  ASSERT_TRUE(value);
  EXPECT_EQ(Serialize(*value), R"({"b":1,"a":{"z":[{"y":1,"x":2}],"c":true},"A":null})");
  // Sorting is by bytes, so "A" (0x41) comes before "a". Arrays keep their order, but objects
  // inside them are sorted.
  EXPECT_EQ(Serialize(*value, {.sortKeys = true}),
            R"({"A":null,"a":{"c":true,"z":[{"x":2,"y":1}]},"b":1})");
}

TEST(Write, IntegersStayExact) {
  // These are the int64 extremes, the uint64 maximum and 9007199254740993 (2^53+1), which a double
  // could not hold. All must come out digit for digit.
  auto value = Parse(R"([9223372036854775807,-9223372036854775808,18446744073709551615,9007199254740993])");
  ASSERT_TRUE(value);
  EXPECT_EQ(Serialize(*value),
            "[9223372036854775807,-9223372036854775808,18446744073709551615,9007199254740993]");
}

}  // namespace
}  // namespace kmcp::json
