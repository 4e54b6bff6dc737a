// One korvanta-mcp process per test suite, driven against the fake service,
// for the master lookup tools; and the four tools side by side.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <boost/json.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "tests/e2e/server_suite.h"
#include "tests/support/bench.h"

namespace kmcp::testing::master {

// What tells the four lookups apart, as the assistant and the service see it.
struct Lookup {
  std::string_view tool;
  std::string_view path;
  std::string_view listKey;  // in the answer and in the output
  // The message of a failed request, before the client's own words.
  std::string_view requestFailed;
  // The message of an answer that cannot be read, before the decoder's words.
  std::string_view undecodable;
};

inline constexpr std::array<Lookup, 4> kLookups{{
    {"list_users", "/users", "users", "list_users failed: failed to list users: ",
     "list_users failed: failed to unmarshal user list response: "},
    {"list_departments", "/departments", "departments",
     "list_departments failed: failed to list departments: ",
     "list_departments failed: failed to unmarshal department list response: "},
    {"list_customers", "/customers", "customers",
     "list_customers failed: failed to list customers: ",
     "list_customers failed: failed to unmarshal customer list response: "},
    {"list_businesses", "/businesses", "businesses",
     "list_businesses failed: failed to list businesses: ",
     "list_businesses failed: failed to unmarshal business list response: "},
}};

inline std::string LookupName(const ::testing::TestParamInfo<Lookup>& info) {
  return std::string(info.param.tool);
}

class MasterServerTest : public ServerSuite {
 protected:
  // The `result` of a tools/call answer; fails the test on a JSON-RPC error.
  static boost::json::object CallResult(std::string_view tool, std::string_view arguments) {
    auto response = session().CallTool(tool, arguments);
    EXPECT_FALSE(response.as_object().contains("error")) << boost::json::serialize(response);
    if (!response.as_object().contains("result")) return {};
    return response.at("result").as_object();
  }

  // The single text item of a result.
  static std::string Text(const boost::json::object& result) {
    const auto& content = result.at("content").as_array();
    EXPECT_EQ(content.size(), 1u);
    if (content.empty()) return {};
    return std::string(content[0].at("text").as_string());
  }
};

}  // namespace kmcp::testing::master
