#include "mcp/json/go_format.h"

#include <gtest/gtest.h>

#include "mcp/json/parse.h"

namespace kmcp::json {
namespace {

TEST(Quote, EscapesLikeQuotedTextsInMessages) {
  struct Case {
    std::string_view in;
    const char* out;
  } cases[] = {
      {"list_users", R"("list_users")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\tnl\n", R"("tab\tnl\n")"},
      {"\x01\x7f", R"("\x01\x7f")"},
      {"日本", "\"日本\""},
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"\xff", R"("\xff")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out);
  const std::vector<std::string> keys{"a", "b c"};
  EXPECT_EQ(QuoteList(keys), R"(["a" "b c"])");
}

TEST(FormatValue, PlainTextForms) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("x")", "x"}, {"5.5", "5.5"},     {"5", "5"},          {"null", "<nil>"},
      {"true", "true"}, {"[1,\"a\"]", "[1 a]"}, {R"({"b":1,"a":[]})", "map[a:[] b:1]"},
      {"1e400", "+Inf"}, {"1e21", "1e+21"},
  };
  for (const auto& c : cases) {
    auto value = Parse(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(FormatValue(*value), c.text) << c.json;
  }
}

}  // namespace
}  // namespace kmcp::json
