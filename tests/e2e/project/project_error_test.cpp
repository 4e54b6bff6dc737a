// How the project tools fail: the server's own checks refuse before any
// request, the service's refusals and unreadable answers come back with
// every layer's words (outermost first), and arguments outside the input
// schema are refused by the protocol layer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "tests/e2e/project/project_server.h"

namespace kmcp::testing::project {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

class ProjectErrorTest : public ProjectServerTest {};

// These refusals carry only the tool's prefix and the check's words, with no repository layer
// between them.
TEST_F(ProjectErrorTest, TheServersOwnChecksRefuseWithoutARequest) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view message;
  };
  // Adding with_field_masters does not change the refusal, and when both required strings are
  // empty only the name is reported.
  constexpr Case kCases[] = {
      {"get_project", R"({"project_id":0})", "get_project failed: project_id must be positive"},
      {"get_project", R"({"project_id":-3,"with_field_masters":true})",
       "get_project failed: project_id must be positive"},
      {"update_project", R"({"project_id":0,"name":"N"})",
       "update_project failed: project_id must be positive"},
      // both empty: only the name is reported
      {"create_project", R"({"name":"","start_date":""})",
       "create_project failed: name is required"},
      {"create_project", R"({"name":"","start_date":"2025-04-01"})",
       "create_project failed: name is required"},
      {"create_project", R"({"name":"N","start_date":""})",
       "create_project failed: start_date is required"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    EXPECT_EQ(ErrorText(c.tool, c.arguments), c.message);
  }
  // None of the six refusals may have reached the service.
  EXPECT_TRUE(service().Requests().empty());
}

TEST_F(ProjectErrorTest, ARefusalOfTheServiceCarriesItsStatusAndBodyInsideEachLayer) {
  const std::string body = R"({"errors":[{"message":"invalid"}]})";
  struct Case {
    std::string_view method;
    std::string_view path;
    int status;
    std::string_view tool;
    std::string_view arguments;
    std::string_view prefix;  // the layers above the Client's message
  };
  // The list case shows the repository's words twice because two layers each add "failed to list
  // projects"; the create cases show that even 201 counts as a refusal.
  constexpr Case kCases[] = {
      // the listing's use case repeats the repository's words
      {"GET", "/projects", 500, "list_projects", "{}",
       "list_projects failed: failed to list projects: failed to list projects: "},
      {"GET", "/projects/42", 404, "get_project", R"({"project_id":42})",
       "get_project failed: failed to get project 42: "},
      // a create is accepted with 200 only
      {"POST", "/projects", 201, "create_project", R"({"name":"N","start_date":"2025-04-01"})",
       "create_project failed: failed to create project: "},
      {"POST", "/projects", 422, "create_project", R"({"name":"N","start_date":"2025-04-01"})",
       "create_project failed: failed to create project: "},
      {"PUT", "/projects/5", 404, "update_project", R"({"project_id":5})",
       "update_project failed: failed to update project 5: "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.status));
    service().Answer(c.method, c.path, c.status, body);
    // E.g. get_project expects "get_project failed: failed to get project 42: unexpected status
    // code 404: " followed by the body unchanged.
    EXPECT_EQ(ErrorText(c.tool, c.arguments), std::string(c.prefix) + "unexpected status code " +
                                                  std::to_string(c.status) + ": " + body);
  }
}

TEST_F(ProjectErrorTest, AnAnswerThatDoesNotDecodeIsReportedWithTheDecodersWords) {
  struct Case {
    std::string_view method;
    std::string_view path;
    std::string_view answer;
    std::string_view tool;
    std::string_view arguments;
    std::string_view prefix;
    std::string_view names;  // what the decoder's message must mention, if anything
  };
  // The HTML and empty answers are not JSON, so no key name is required of the decoder; every
  // other case names the key whose value has the wrong type or form.
  constexpr Case kCases[] = {
      {"GET", "/projects", R"({"projects":{"id":1}})", "list_projects", "{}",
       "list_projects failed: failed to list projects: "
       "failed to unmarshal project list response: ",
       "projects"},
      {"GET", "/projects/42", "<html><body>Maintenance</body></html>", "get_project",
       R"({"project_id":42})", "get_project failed: failed to unmarshal project response: ", ""},
      {"GET", "/projects/42", "", "get_project", R"({"project_id":42})",
       "get_project failed: failed to unmarshal project response: ", ""},
      {"GET", "/projects/42", R"({"id":42,"fields":{"id":1}})", "get_project",
       R"({"project_id":42})",
       "get_project failed: failed to unmarshal project response: ", "fields"},
      {"POST", "/projects", R"({"id":"43"})", "create_project",
       R"({"name":"N","start_date":"2025-04-01"})",
       "create_project failed: failed to unmarshal project response: ", "id"},
      // integers are read strictly: no fraction, no exponent
      {"PUT", "/projects/5", R"({"id":5,"owner_id":7.5})", "update_project", R"({"project_id":5})",
       "update_project failed: failed to unmarshal project response: ", "owner_id"},
      {"PUT", "/projects/5", R"({"id":5e0})", "update_project", R"({"project_id":5})",
       "update_project failed: failed to unmarshal project response: ", "id"},
      {"PUT", "/projects/5", R"({"id":5,"active":"true"})", "update_project", R"({"project_id":5})",
       "update_project failed: failed to unmarshal project response: ", "active"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.answer));
    service().Answer(c.method, c.path, 200, std::string(c.answer));
    const std::string text = ErrorText(c.tool, c.arguments);
    EXPECT_THAT(text, StartsWith(c.prefix));
    // Fatal, so that substr below is never called with a position past the end of a text that did
    // not match the prefix.
    ASSERT_GT(text.size(), c.prefix.size()) << "the decoder's message is missing";
    // An empty `names` means only the prefix and the presence of the decoder's message are
    // checked.
    if (!c.names.empty()) {
      EXPECT_THAT(text.substr(c.prefix.size()), HasSubstr(c.names));
    }
  }
}

// These refusals come from schema validation of the arguments, not from the tool, so the test uses
// Call and reads the JSON-RPC error rather than a tool failure text.
TEST_F(ProjectErrorTest, ArgumentsOutsideTheInputSchemaAreRefusedBeforeAnyRequest) {
  struct Case {
    std::string_view tool;
    std::string_view arguments;
    std::string_view message;  // the whole message, or its start where a value is printed
  };
  constexpr Case kCases[] = {
      // the kind of a project cannot be changed
      {"update_project", R"({"project_id":5,"type":1})",
       R"(invalid params: validating "arguments": validating root: unexpected additional properties ["type"])"},
      {"create_project", R"({"name":"N"})",
       R"(invalid params: validating "arguments": validating root: required: missing properties: ["start_date"])"},
      {"get_project", R"({"project_id":"42"})",
       R"(invalid params: validating "arguments": validating root: validating /properties/project_id: type: 42 has type "string", want "integer")"},
      // non-nullable optional members refuse null
      {"get_project", R"({"project_id":42,"with_field_masters":null})",
       R"(invalid params: validating "arguments": validating root: validating /properties/with_field_masters: type: )"},
      {"update_project", R"({"project_id":5,"fields":null})",
       R"(invalid params: validating "arguments": validating root: validating /properties/fields: type: )"},
      {"create_project", R"({"name":"N","start_date":"2025-04-01","fields":[{"id":1}]})",
       R"(invalid params: validating "arguments": validating root: validating /properties/fields: validating /properties/fields/items: required: missing properties: ["value"])"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.tool) + " " + std::string(c.arguments));
    auto answer = Call(c.tool, c.arguments);
    // When no RPC error arrives, the whole response is printed so the failure shows what came back
    // instead.
    ASSERT_NE(answer.RpcError(), nullptr) << boost::json::serialize(answer.response);
    // -32602 is the JSON-RPC code for invalid params.
    EXPECT_EQ(answer.RpcError()->at("code"), -32602);
    // A prefix match, because the null cases end with a printed value whose wording is not fixed
    // here.
    EXPECT_THAT(std::string(answer.RpcError()->at("message").as_string()), StartsWith(c.message));
  }
  // Schema refusals happen before the tool runs, so the service receives nothing in any case.
  EXPECT_TRUE(service().Requests().empty());
}

}  // namespace
}  // namespace kmcp::testing::project
