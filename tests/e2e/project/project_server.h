// One korvanta-mcp per test suite for the project and assignment tools, with
// the fake service forgotten between tests.
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tests/support/bench.h"

namespace kmcp::testing::project {

// What the assistant receives for one call.
struct ToolAnswer {
  boost::json::value response;  // the whole JSON-RPC response

  const boost::json::object* Result() const {
    const auto* result = response.as_object().if_contains("result");
    return result ? &result->as_object() : nullptr;
  }
  bool IsError() const {
    const auto* result = Result();
    const auto* flag = result ? result->if_contains("isError") : nullptr;
    return flag != nullptr && *flag == true;
  }
  // The text of the result's single content item.
  std::string Text() const {
    if (Result() == nullptr) {
      ADD_FAILURE() << "no result: " << boost::json::serialize(response);
      return {};
    }
    const auto& content = Result()->at("content").as_array();
    EXPECT_EQ(content.size(), 1u);
    return content.empty() ? std::string() : std::string(content[0].at("text").as_string());
  }
  const boost::json::object* RpcError() const {
    const auto* error = response.as_object().if_contains("error");
    return error ? &error->as_object() : nullptr;
  }
};

class ProjectServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<Bench>();
    session_ = std::make_unique<McpSession>(bench_->StartServer(KMCP_SERVER_BINARY));
    session_->Initialize();
  }
  // The session ends before the bench it runs on.
  static void TearDownTestSuite() {
    session_.reset();
    bench_.reset();
  }
  void SetUp() override { service().Reset(); }

  static FakeService& service() { return bench_->service(); }
  static McpSession& session() { return *session_; }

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

 private:
  static inline std::unique_ptr<Bench> bench_;
  static inline std::unique_ptr<McpSession> session_;
};

}  // namespace kmcp::testing::project
