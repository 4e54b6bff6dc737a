// One korvanta-mcp per test suite, with the fake service forgotten between
// tests, and get_work_report_monthly called through it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>

#include <boost/json.hpp>

#include "tests/support/bench.h"

namespace kmcp::testing {

inline constexpr std::string_view kMonthlyPath = "/reports/work_actual/monthly";

// What the assistant receives for one call.
struct ToolAnswer {
  boost::json::value response;  // the whole JSON-RPC response

  bool IsError() const {
    const auto* result = response.as_object().if_contains("result");
    if (result == nullptr) return false;
    const auto* flag = result->as_object().if_contains("isError");
    return flag != nullptr && flag->is_bool() && flag->get_bool();
  }
  // The text of the result's single content item.
  std::string Text() const {
    const auto& content = response.at("result").at("content").as_array();
    EXPECT_EQ(content.size(), 1u);
    return std::string(content.at(0).at("text").as_string());
  }
  const boost::json::object* RpcError() const {
    const auto* error = response.as_object().if_contains("error");
    return error ? &error->as_object() : nullptr;
  }
};

class ReportToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<Bench>();
    session_ = std::make_unique<McpSession>(bench_->StartServer(KMCP_SERVER_BINARY));
    session_->Initialize();
  }
  static void TearDownTestSuite() {
    session_.reset();
    bench_.reset();
  }
  void SetUp() override { service().Reset(); }

  static FakeService& service() { return bench_->service(); }
  static McpSession& session() { return *session_; }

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

 private:
  static inline std::unique_ptr<Bench> bench_;
  static inline std::unique_ptr<McpSession> session_;
};

}  // namespace kmcp::testing
