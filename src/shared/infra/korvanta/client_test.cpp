// Encoding and the failures that happen before anything is sent; the
// exchanges with the service are in client_e2e_test.cpp.
#include "shared/infra/korvanta/client.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "mcp/base/run_task.h"
#include "shared/infra/korvanta/api.h"

namespace kmcp::korvanta {
namespace {

// One row: the query and the exact string EncodeQuery must return; name labels a failing row.
struct QueryCase {
  std::string name;
  Query query;
  std::string want;
};

// Keys sort by byte, not alphabetically: 'B' is 0x42, '_' 0x5F, 'a' 0x61 and 'é' begins with 0xC3,
// hence B, _, a, é. A blank becomes '+', so a literal '+' must be escaped as %2B to stay distinct.
TEST(EncodeQuery, FormEncoding) {
  const QueryCase cases[] = {
      {"empty", {}, ""},
      {"japanese text with a blank",
       {{"search", {"山田 太郎"}}},
       "search=%E5%B1%B1%E7%94%B0+%E5%A4%AA%E9%83%8E"},
      {"keys sorted", {{"search", {"x"}}, {"per_page", {"50"}}, {"page", {"2"}}},
       "page=2&per_page=50&search=x"},
      {"keys in byte order", {{"a", {"1"}}, {"_", {"2"}}, {"B", {"3"}}, {"é", {"4"}}},
       "B=3&_=2&a=1&%C3%A9=4"},
      {"one pair per value in list order", {{"ids", {"3", "1", "2"}}, {"a", {"x"}}},
       "a=x&ids=3&ids=1&ids=2"},
      {"key without values gives no pair", {{"a", {}}, {"b", {"1"}}, {"c", {}}}, "b=1"},
      {"only keys without values", {{"a", {}}}, ""},
      {"empty value kept", {{"a", {""}}}, "a="},
      {"unreserved bytes kept", {{"k", {"AZaz09-_.~"}}}, "k=AZaz09-_.~"},
      {"delimiters escaped", {{"k", {"a+b&c=d/e?f%g#h:i,j"}}},
       "k=a%2Bb%26c%3Dd%2Fe%3Ff%25g%23h%3Ai%2Cj"},
      {"control and high bytes", {{"k", {std::string("\t\x7f\xff\0", 4)}}}, "k=%09%7F%FF%00"},
      {"key escaped like a value", {{"a b&", {"1"}}}, "a+b%26=1"},
  };
  // Every row is checked even after one fails, and the row's name is printed with the mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeQuery(c.query), c.want) << c.name;
  }
}

TEST(MarshalBody, CompactSortedAndEscaped) {
  struct Case {
    std::string name;
    boost::json::object body;
    std::string want;
  };
  const Case cases[] = {
      {"empty", {}, "{}"},
      {"keys sorted at every level",
       {{"b", 1}, {"a", {{"d", true}, {"c", nullptr}}}, {"list", {{{"z", 1}, {"y", 2}}}}},
       R"({"a":{"c":null,"d":true},"b":1,"list":[{"y":2,"z":1}]})"},
      {"html characters escaped", {{"name", "<b>R&D</b>"}},
       R"({"name":"\u003cb\u003eR\u0026D\u003c/b\u003e"})"},
      {"numbers", {{"f", 1.5}, {"i", -3}, {"u", std::uint64_t{18446744073709551615u}}},
       R"({"f":1.5,"i":-3,"u":18446744073709551615})"},
      {"japanese text unescaped", {{"name", "開発"}}, R"({"name":"開発"})"},
  };
  for (const auto& c : cases) {
    auto got = MarshalBody(c.body);
    // ASSERT rather than EXPECT: dereferencing got below needs a value, so a marshalling error
    // ends the test with its message.
    ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

// NaN and the infinities have no JSON form; the error names the value with its sign, and an
// infinity nested in a list inside an object is still found.
TEST(MarshalBody, RefusesNumbersJsonCannotHold) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    boost::json::object body;
    std::string want;
  };
  const Case cases[] = {
      {{{"a", 1}, {"x", std::nan("")}}, "json: unsupported value: NaN"},
      {{{"outer", {{"list", {1, inf}}}}}, "json: unsupported value: +Inf"},
      {{{"x", -inf}}, "json: unsupported value: -Inf"},
  };
  for (const auto& c : cases) {
    auto got = MarshalBody(c.body);
    ASSERT_FALSE(got.has_value()) << c.want;
    EXPECT_EQ(got.error().message(), c.want);
  }
}

TEST(Client, FailuresBeforeSending) {
  const Context ctx;
  // Nothing here reaches the network: each request fails while it is built.
  struct Case {
    std::string name;
    std::string domain;
    std::string token;
    std::string want;
  };
  const Case cases[] = {
      {"address that does not parse", "bad host", "t",
       R"(failed to create request: parse "https://bad host/users?page=1": Bad hostname)"},
      {"no host", "", "t",
       R"(failed to send request: GET "https:///users?page=1": no Host in request URL)"},
      {"token that would break the header", "api.example.test", "abc\r\nX-Injected: 1",
       R"(failed to send request: GET "https://api.example.test/users?page=1": )"
       R"(invalid header field value for "Authorization")"},
  };
  // One io_context serves every client, and RunTask runs each request on it to completion.
  asio::io_context io;
  const Query query{{"page", {"1"}}};
  for (const auto& c : cases) {
    auto client = NewClient(io, c.domain, [&] { return c.token; });
    auto got = RunTask(io, client->Get(ctx, "/users", query));
    ASSERT_FALSE(got.has_value()) << c.name;
    EXPECT_EQ(got.error().message(), c.want) << c.name;
  }

  // A NaN in the body fails the POST at marshalling, with MarshalBody's message behind the request
  // prefix.
  auto client = NewClient(io, "api.example.test", [] { return "t"; });
  const boost::json::object body{{"budget", std::nan("")}};
  auto got = RunTask(io, client->Post(ctx, "/projects", body));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "failed to marshal request body: json: unsupported value: NaN");
}

// True only when Op.Path accepts these argument types, which lets static_assert show that a wrong
// call fails to compile instead of failing at run time.
template <const auto& Op, class... Args>
concept PathTakes = requires(Args... args) { Op.Path(args...); };

TEST(Operation, PathFillsIdentifiersInDecimal) {
  EXPECT_EQ(api::kListUsers.Path(), "/users");
  EXPECT_EQ(api::kGetProject.Path(42), "/projects/42");
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so the exact digits show the
  // identifier is formatted as an integer.
  EXPECT_EQ(api::kGetProjectMember.Path(std::int64_t{9007199254740993}, 7),
            "/projects/9007199254740993/members/7");
  EXPECT_EQ(api::kUnassignProjectDepartment.Path(1, std::numeric_limits<std::int64_t>::max()),
            "/projects/1/member_departments/9223372036854775807");
  EXPECT_EQ(api::kGetWorkReportMonthly.Path(), "/reports/work_actual/monthly");
  // The number of identifiers is checked when the caller compiles.
  static_assert(PathTakes<api::kGetProjectMember, int, long>);
  static_assert(!PathTakes<api::kGetProjectMember, int>);
  static_assert(!PathTakes<api::kListUsers, int>);
  // A string is not accepted where an identifier number is expected.
  static_assert(!PathTakes<api::kGetProject, const char*>);
}

}  // namespace
}  // namespace kmcp::korvanta
