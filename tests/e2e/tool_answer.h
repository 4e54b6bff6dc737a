// What the assistant receives for one tools/call, and the parts tests read.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include <boost/json.hpp>

namespace kmcp::testing {

// Helpers assume response is a JSON object; as_object throws otherwise.
struct ToolAnswer {
  boost::json::value response;  // the whole JSON-RPC response

  const boost::json::object* Result() const {
    const auto* result = response.as_object().if_contains("result");
    return result ? result->if_object() : nullptr;
  }
  const boost::json::object* RpcError() const {
    const auto* error = response.as_object().if_contains("error");
    return error ? error->if_object() : nullptr;
  }
  bool IsError() const {
    const auto* result = Result();
    const auto* flag = result ? result->if_contains("isError") : nullptr;
    // Only a literal true counts; a missing flag or any other value means success.
    return flag != nullptr && *flag == true;
  }
  // The text of the result's single content item.
  std::string Text() const {
    const auto* result = Result();
    if (result == nullptr) {
      // ADD_FAILURE records a non-fatal failure, and returning empty lets the test go on.
      ADD_FAILURE() << "no result: " << boost::json::serialize(response);
      return {};
    }
    const auto& content = result->at("content").as_array();
    // A count other than one fails the test, but the first item's text is still returned. A
    // missing content array throws from at.
    EXPECT_EQ(content.size(), 1u);
    return content.empty() ? std::string() : std::string(content[0].at("text").as_string());
  }
  std::string ErrorMessage() const {
    const auto* error = RpcError();
    if (error == nullptr) {
      ADD_FAILURE() << "no JSON-RPC error: " << boost::json::serialize(response);
      return {};
    }
    // A message that is missing or not a string throws.
    return std::string(error->at("message").as_string());
  }
};

}  // namespace kmcp::testing
