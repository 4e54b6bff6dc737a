// One korvanta-mcp per test suite, with the fake service forgotten between
// tests, and get_work_report_monthly called through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "tests/e2e/server_suite.h"
#include "tests/e2e/tool_answer.h"
#include "tests/support/bench.h"

namespace kmcp::testing {

inline constexpr std::string_view kMonthlyPath = "/reports/work_actual/monthly";

class ReportToolTest : public ServerSuite {
 protected:
  static ToolAnswer Call(std::string_view argumentsJson) {
    return {session().CallTool("get_work_report_monthly", argumentsJson)};
  }

  // A call answered by the service with `body`; the tool's text on success.
  static std::string OutputFor(std::string_view body) {
    service().Answer("GET", kMonthlyPath, 200, std::string(body));
    auto answer = Call(R"({"dimension_1":"project"})");
    if (answer.RpcError() != nullptr || answer.IsError()) {
      ADD_FAILURE() << "the call failed: " << boost::json::serialize(answer.response);
      return {};
    }
    // The structured content carries the same JSON as the text.
    EXPECT_EQ(answer.response.at("result").at("structuredContent"),
              boost::json::parse(answer.Text()));
    return answer.Text();
  }
};

}  // namespace kmcp::testing
