// One korvanta-mcp per test suite, started and initialized on a test bench of
// its own, with the fake service's routes and records forgotten before each
// test. End-to-end fixtures derive from it and add their own helpers.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/bench.h"

namespace kmcp::testing {

class ServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    bench_ = std::make_unique<Bench>();
    session_ = std::make_unique<McpSession>(bench_->StartServer(ServerBinary()));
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

 private:
  static inline std::unique_ptr<Bench> bench_;
  static inline std::unique_ptr<McpSession> session_;
};

}  // namespace kmcp::testing
