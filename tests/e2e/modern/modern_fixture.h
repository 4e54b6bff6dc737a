// A bench shared by a suite and a fresh korvanta-mcp per test, left
// uninitialised: each test decides whether and when the handshake happens.
// Requests of MCP 2026-07-28 are built with Modern().
#pragma once

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <memory>
#include <string>
#include <string_view>

#include "tests/support/bench.h"

namespace kmcp::testing::modern {

inline constexpr std::string_view kModernVersion = "2026-07-28";

// What discover answers, and what every modern result adds before its
// closing brace (tools/list and discover also the caching hints).
inline constexpr std::string_view kDiscoverResult =
    R"({"supportedVersions":["2026-07-28","2025-11-25","2025-06-18","2025-03-26","2024-11-05"],)"
    R"("capabilities":{"tools":{}},"resultType":"complete",)"
    R"("_meta":{"io.modelcontextprotocol/serverInfo":{"name":"korvanta-mcp","version":"v1.1.0"}},)"
    R"("ttlMs":3600000,"cacheScope":"public"})";
inline constexpr std::string_view kAddedFields =
    R"(,"resultType":"complete","_meta":{"io.modelcontextprotocol/serverInfo":{"name":"korvanta-mcp","version":"v1.1.0"}})";
inline constexpr std::string_view kCacheHints = R"(,"ttlMs":3600000,"cacheScope":"public")";

// The _meta of a modern request.
inline boost::json::object Meta(std::string_view version = kModernVersion) {
  return {{"io.modelcontextprotocol/protocolVersion", version},
          {"io.modelcontextprotocol/clientInfo", {{"name", "kmcp-e2e"}, {"version", "1.0.0"}}},
          {"io.modelcontextprotocol/clientCapabilities", boost::json::object{}}};
}

// `params` with the _meta of a modern request.
inline boost::json::object Modern(boost::json::object params = {}, boost::json::object meta = Meta()) {
  params["_meta"] = std::move(meta);
  return params;
}

// One request line as a client writes it.
inline std::string RequestLine(const boost::json::value& id, std::string_view method,
                               const boost::json::object& params) {
  return boost::json::serialize(
      boost::json::object{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}});
}

class ModernTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bench_ = std::make_unique<Bench>(); }
  static void TearDownTestSuite() { bench_.reset(); }
  void SetUp() override { service().Reset(); }

  static FakeService& service() { return bench_->service(); }
  static McpSession Start() { return bench_->StartServer(ServerBinary()); }

 private:
  static inline std::unique_ptr<Bench> bench_;
};

}  // namespace kmcp::testing::modern
