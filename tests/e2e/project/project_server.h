// One korvanta-mcp per test suite for the project and assignment tools, with
// the fake service forgotten between tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tests/e2e/server_suite.h"
#include "tests/e2e/tool_answer.h"
#include "tests/support/bench.h"

namespace kmcp::testing::project {

class ProjectServerTest : public ServerSuite {
 protected:
  static ToolAnswer Call(std::string_view tool, std::string_view argumentsJson) {
    return {session().CallTool(tool, argumentsJson)};
  }

  // The text of a successful call; its structured content must be the same
  // JSON.
  static std::string Output(std::string_view tool, std::string_view argumentsJson) {
    auto answer = Call(tool, argumentsJson);
    if (answer.RpcError() != nullptr || answer.IsError()) {
      ADD_FAILURE() << tool << " failed: " << boost::json::serialize(answer.response);
      return {};
    }
    const std::string text = answer.Text();
    EXPECT_EQ(answer.Result()->at("structuredContent"), boost::json::parse(text));
    return text;
  }

  // The message of a call that fails with an error result (not a JSON-RPC
  // error, and without structured content).
  static std::string ErrorText(std::string_view tool, std::string_view argumentsJson) {
    auto answer = Call(tool, argumentsJson);
    if (!answer.IsError()) {
      ADD_FAILURE() << tool << " did not fail: " << boost::json::serialize(answer.response);
      return {};
    }
    EXPECT_FALSE(answer.Result()->contains("structuredContent"));
    return answer.Text();
  }
};

}  // namespace kmcp::testing::project
