// How a lookup fails: the service's refusal and an unreadable answer come
// back as the tool's error with every layer's words, outermost first; an
// argument of the wrong type is refused before anything is sent.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/master/master_server.h"

namespace kmcp::testing::master {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Each test runs once for every entry of kLookups.
class ErrorTest : public MasterServerTest, public ::testing::WithParamInterface<Lookup> {};

TEST_P(ErrorTest, ARefusedRequestReportsTheStatusAndTheServiceBody) {
  const Lookup& lookup = GetParam();
  const std::string body = R"({"errors":[{"message":"Not Found"}]})";
  // The service refuses with 404, and its body must come back unchanged at the end of the tool's
  // text.
  service().Answer("GET", lookup.path, 404, body);

  auto result = CallResult(lookup.tool, R"({"page":2})");

  EXPECT_EQ(result.at("isError"), true);
  EXPECT_FALSE(result.contains("structuredContent"));
  // The expected text is the layers outermost first: the lookup's prefix, then the client's status
  // message, then the service's body.
  EXPECT_EQ(Text(result),
            std::string(lookup.requestFailed) + "unexpected status code 404: " + body);
}

TEST_P(ErrorTest, AnAnswerThatDoesNotFitTheRecordsIsReportedWithTheDecodersWords) {
  const Lookup& lookup = GetParam();
  const std::string key(lookup.listKey);
  struct Case {
    std::string answer;
    std::string detail;  // the key the decoder's message must name, if any
  };
  // The cases are a non-integer id, a string id, an object in place of the array, HTML, and an
  // empty body. The last two have no key for the decoder to name.
  const Case cases[] = {
      {R"({")" + key + R"(":[{"id":1},{"id":1.5}]})", key + ".id"},
      {R"({")" + key + R"(":[{"id":"7"}]})", key + ".id"},
      {R"({")" + key + R"(":{"id":7}})", key},
      {"<html><body>Service Unavailable</body></html>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    service().Answer("GET", lookup.path, 200, c.answer);

    auto result = CallResult(lookup.tool, "{}");

    EXPECT_EQ(result.at("isError"), true);
    EXPECT_FALSE(result.contains("structuredContent"));
    const std::string text = Text(result);
    EXPECT_THAT(text, StartsWith(lookup.undecodable));
    // The prefix alone is not enough; the decoder's own words must follow it.
    EXPECT_GT(text.size(), lookup.undecodable.size()) << "the decoder's message is missing";
    if (!c.detail.empty()) {
      // Searches only after the prefix, so the key has to come from the decoder's message.
      EXPECT_THAT(text.substr(lookup.undecodable.size()), HasSubstr(c.detail));
    }
  }
}

TEST_P(ErrorTest, AnArgumentOfTheWrongTypeIsRefusedBeforeAnyRequest) {
  const Lookup& lookup = GetParam();
  struct Case {
    std::string_view arguments;
    std::string_view message;
  };
  // These are the schema validator's exact words, so each one pins the wording, the property path
  // and the allowed types.
  constexpr Case cases[] = {
      {R"({"page":"x"})",
       R"(invalid params: validating "arguments": validating root: validating /properties/page: type: x has type "string", want one of "null, integer")"},
      {R"({"per_page":2.5})",
       R"(invalid params: validating "arguments": validating root: validating /properties/per_page: type: 2.5 has type "number", want one of "null, integer")"},
      {R"({"search":5})",
       R"(invalid params: validating "arguments": validating root: validating /properties/search: type: 5 has type "integer", want one of "null, string")"},
  };
  // Registers an answer so that a request slipping through would succeed quietly and could only be
  // caught by the log check at the end.
  service().Answer("GET", lookup.path, 200, "{}");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);

    auto response = session().CallTool(lookup.tool, c.arguments);

    // CallTool returns the raw JSON-RPC response. Invalid arguments come back as a protocol error
    // with -32602, not as a tool result.
    ASSERT_TRUE(response.as_object().contains("error")) << boost::json::serialize(response);
    EXPECT_EQ(response.at("error").at("code"), -32602);
    EXPECT_EQ(response.at("error").at("message").as_string(), c.message);
  }
  // No case may reach the service.
  EXPECT_TRUE(service().Requests().empty());
}

// LookupName names each instance after its tool.
INSTANTIATE_TEST_SUITE_P(Lookups, ErrorTest, ::testing::ValuesIn(kLookups), LookupName);

}  // namespace
}  // namespace kmcp::testing::master
