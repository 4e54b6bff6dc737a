// What the hazard rows share: raw request lines for input a JSON library
// would tidy up, and the proof that a server still serves after a row.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "tests/e2e/tool_answer.h"
#include "tests/support/bench.h"

namespace kmcp::testing::hazard {

// The layers in front of every client message of list_users.
inline constexpr std::string_view kUsersFailed = "list_users failed: failed to list users: ";
inline constexpr std::string_view kUsersUndecodable =
    "list_users failed: failed to unmarshal user list response: ";

// A sanitizer build's binary runs the same rows, some of them smaller or with
// looser bounds.
inline const bool kSanitized = ServerSanitized();

// A tools/call request line with `argumentsJson` pasted in as is, so that
// invalid UTF-8, huge numbers and deep nesting reach the server unchanged.
inline std::string ToolCallLine(std::int64_t id, std::string_view tool, std::string_view argumentsJson) {
  std::string line =
      R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":)";
  line += boost::json::serialize(boost::json::string_view(tool.data(), tool.size()));
  line += R"(,"arguments":)";
  line += argumentsJson;
  line += "}}";
  return line;
}

// Ids for raw request lines, far above those McpSession hands out.
inline std::int64_t RawId() {
  static std::int64_t next = 1'000'000;
  return ++next;
}

// Sends a raw tools/call and waits for its answer.
inline ToolAnswer CallRaw(McpSession& session, std::string_view tool, std::string_view argumentsJson,
                      std::chrono::milliseconds timeout = McpSession::kDefaultTimeout) {
  const std::int64_t id = RawId();
  EXPECT_TRUE(session.SendLine(ToolCallLine(id, tool, argumentsJson)));
  return {session.AwaitResponse(id, timeout)};
}

inline std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Polls `done` until it holds or the timeout passes.
inline bool Eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A whole tool call through the service, answered exactly: the server is
// still reading, dispatching, reaching the service and writing.
inline void ExpectStillServes(McpSession& session, FakeService& service) {
  SCOPED_TRACE("the server still serves");
  service.Answer("GET", "/departments", 200, R"({"departments":[{"id":4242,"name":"まだ動く"}]})");
  ToolAnswer answer{session.CallTool("list_departments", "{}")};
  ASSERT_NE(answer.Result(), nullptr) << boost::json::serialize(answer.response);
  EXPECT_FALSE(answer.IsError()) << answer.Text();
  const auto& departments = answer.Result()->at("structuredContent").at("departments").as_array();
  ASSERT_EQ(departments.size(), 1u);
  EXPECT_EQ(departments[0].at("id"), 4242);
  EXPECT_EQ(departments[0].at("name"), "まだ動く");
}

}  // namespace kmcp::testing::hazard
