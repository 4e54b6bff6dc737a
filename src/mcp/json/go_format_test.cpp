/*
 * Checks the message forms against fixed texts. Quote is tested on quotes, backslashes, control
 * characters, a line separator and an invalid byte, and QuoteList on its spacing. FormatValue is
 * tested for every JSON kind, including nested and unsorted objects. A further test runs
 * FormatValue on the deepest nesting that Parse accepts, on a thread with a small stack.
 */
#include "mcp/json/go_format.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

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

// Nesting as deep as the reader takes, written on a thread whose stack is
// far smaller than a recursive walk of it would need.
TEST(FormatValue, DeepNestingNeedsNoDeepStack) {
  // kMaxDepth - 1 nested empty arrays, one level within what Parse accepts. FormatValue prints
  // each array as [ and ] with no spaces, so the expected output is the input text itself.
  const std::string nested = std::string(kMaxDepth - 1, '[') + std::string(kMaxDepth - 1, ']');
  auto value = Parse(nested);
  ASSERT_TRUE(value);
  struct Job {
    const boost::json::value* value;
    std::string text;
  } job{&*value, {}};
  // A raw pthread is used because std::thread has no way to set a thread's stack size.
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* j = static_cast<Job*>(arg);
                  j->text = FormatValue(*j->value);
                  return nullptr;
                },
                &job),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  // Reaching this comparison at all shows the walk finished within 256 KiB of stack.
  EXPECT_EQ(job.text, nested);
}

// Objects print sorted at every level, and strings lose their quotes, so "x y" inside a list reads
// as two words. 1e400 parses as infinity and prints as +Inf.
TEST(FormatValue, PlainTextForms) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"("x")", "x"}, {"5.5", "5.5"},     {"5", "5"},          {"null", "<nil>"},
      {"true", "true"}, {"[1,\"a\"]", "[1 a]"}, {R"({"b":1,"a":[]})", "map[a:[] b:1]"},
      {"1e400", "+Inf"}, {"1e21", "1e+21"},
      {R"({"b":{"d":[1,{"e":null}],"c":true},"a":[[],[2,"x y"]]})",
       "map[a:[[] [2 x y]] b:map[c:true d:[1 map[e:<nil>]]]]"},
      {"[[[]],{}]", "[[[]] map[]]"},
  };
  for (const auto& c : cases) {
    auto value = Parse(c.json);
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(FormatValue(*value), c.text) << c.json;
  }
}

}  // namespace
}  // namespace kmcp::json
