// The request each lookup makes: always GET of its resource, with a query
// that carries exactly the arguments given.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/master/master_server.h"

namespace kmcp::testing::master {
namespace {

// Each test runs once for every entry of kLookups.
class RequestTest : public MasterServerTest, public ::testing::WithParamInterface<Lookup> {};

// hasQuery tells a URL with no "?" apart from one whose query is empty.
struct QueryCase {
  std::string_view arguments;
  bool hasQuery;
  // The query as sent: a space becomes "+", UTF-8 bytes are percent-encoded, and "&" and "=" are
  // escaped. Keys come out as page, per_page, search whatever order the arguments were given in.
  std::string_view rawQuery;
};

// The same for every lookup.
constexpr QueryCase kQueryCases[] = {
    {"{}", false, ""},
    {R"({"page":null,"per_page":null,"search":null})", false, ""},
    {R"({"page":0})", true, "page=0"},
    {R"({"page":-1})", true, "page=-1"},
    {R"({"per_page":1000})", true, "per_page=1000"},
    {R"({"search":""})", true, "search="},
    {R"({"search":"山田 太郎"})", true, "search=%E5%B1%B1%E7%94%B0+%E5%A4%AA%E9%83%8E"},
    {R"({"search":"  Sales  "})", true, "search=++Sales++"},
    {R"({"search":"a&b=c","per_page":50,"page":3})", true, "page=3&per_page=50&search=a%26b%3Dc"},
};

TEST_P(RequestTest, SendsOneGetOfItsResourceWithExactlyTheArgumentsGiven) {
  const Lookup& lookup = GetParam();
  service().Answer("GET", lookup.path, 200, "{}");
  for (const auto& c : kQueryCases) {
    SCOPED_TRACE(c.arguments);
    // The request log grows across cases without a reset, so each case counts from where the last
    // one stopped.
    const std::size_t before = service().Requests().size();

    auto result = CallResult(lookup.tool, c.arguments);
    EXPECT_FALSE(result.contains("isError")) << Text(result);

    auto requests = service().Requests();
    // Exactly one new request must appear for each call.
    ASSERT_EQ(requests.size(), before + 1);
    const auto& request = requests.back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, lookup.path);
    // Arguments that are all null send no query at all, not an empty one.
    EXPECT_EQ(request.hasQuery, c.hasQuery);
    EXPECT_EQ(request.rawQuery, c.rawQuery);
    // The token here is the process's own, kTestApiToken.
    EXPECT_EQ(request.Header("Authorization"), "Bearer " + std::string(kTestApiToken));
    EXPECT_EQ(request.body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Lookups, RequestTest, ::testing::ValuesIn(kLookups), LookupName);

}  // namespace
}  // namespace kmcp::testing::master
