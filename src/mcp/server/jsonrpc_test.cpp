/*
 * Checks the JSON-RPC layer from outside. A parameterised table feeds raw text through
 * ParseMessage and compares either the kind it was classified as or the exact error text. Single
 * tests then pin down how a response's failure is read, how ids keep their JSON kind, and the
 * exact bytes the line writers produce. Expected strings are compared whole, so a change to an
 * error message or to member order in the writers must be made here as well.
 */
#include "mcp/server/jsonrpc.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace kmcp::mcp::jsonrpc {
namespace {

// One table row: the JSON text and what it must become. The kind names and the error texts share
// the `want` field, and which branch of the test compares it depends on whether parsing fails.
struct Kind {
  std::string_view input;
  // "request", "notification" or "response"; or the error message.
  std::string_view want;
};

class ParseMessageTest : public ::testing::TestWithParam<Kind> {};

TEST_P(ParseMessageTest, Classifies) {
  const auto& c = GetParam();
  // boost::json::parse throws on text that is not JSON, so every input in the table must be valid
  // JSON; only JSON-RPC shape errors are meant to reach the error branch below.
  auto message = ParseMessage(boost::json::parse(c.input));
  if (!message) {
    EXPECT_EQ(message.error().message(), c.want);
    return;
  }
  // A Request with a null id counts as a notification, so the row without an id and the row with
  // "id":null both expect "notification".
  if (const auto* request = std::get_if<Request>(&*message)) {
    EXPECT_EQ(request->IsNotification() ? "notification" : "request", c.want);
  } else {
    EXPECT_EQ("response", c.want);
  }
}

// The rows accept ids of three kinds (an integer, a string, and 2.0), and reject 1.5 and true. The
// version tag is rejected when it is missing, a wrong string or a number; the method when it is a
// number; and a result without an id is neither a request nor a response.
INSTANTIATE_TEST_SUITE_P(
    Messages, ParseMessageTest,
    ::testing::Values(
        Kind{R"({"jsonrpc":"2.0","id":1,"method":"ping"})", "request"},
        Kind{R"({"jsonrpc":"2.0","id":"a","method":"ping","params":{}})", "request"},
        Kind{R"({"jsonrpc":"2.0","id":2.0,"method":"ping"})", "request"},
        Kind{R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "notification"},
        Kind{R"({"jsonrpc":"2.0","id":null,"method":"notifications/initialized"})", "notification"},
        Kind{R"({"jsonrpc":"2.0","id":3,"result":{}})", "response"},
        Kind{R"({"jsonrpc":"2.0","id":3,"error":{"code":1,"message":"x"}})", "response"},
        Kind{R"([1])", "invalid JSON-RPC message: got array, want an object"},
        Kind{R"("ping")", "invalid JSON-RPC message: got string, want an object"},
        Kind{R"({"id":1,"method":"ping"})", R"(invalid message version tag ""; expected "2.0")"},
        Kind{R"({"jsonrpc":"1.0","id":1,"method":"ping"})", R"(invalid message version tag "1.0"; expected "2.0")"},
        Kind{R"({"jsonrpc":2,"id":1,"method":"ping"})", R"(invalid message version tag 2; expected "2.0")"},
        Kind{R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", "invalid JSON-RPC message: invalid id 1.5"},
        Kind{R"({"jsonrpc":"2.0","id":true,"method":"ping"})", "invalid JSON-RPC message: invalid id true"},
        Kind{R"({"jsonrpc":"2.0","id":1,"method":7})", "invalid JSON-RPC message: method is a number, want a string"},
        Kind{R"({"jsonrpc":"2.0","result":{}})", "invalid JSON-RPC message: neither a request nor a response"}));

// An error member that is null leaves failed false, even beside a result; only a non-null error
// sets it.
TEST(JsonRpcTest, ResponseFailureIsAnErrorMember) {
  auto ok = ParseMessage(boost::json::parse(R"({"jsonrpc":"2.0","id":1,"result":{},"error":null})"));
  auto failed = ParseMessage(boost::json::parse(R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})"));
  ASSERT_TRUE(ok && failed);
  EXPECT_FALSE(std::get<Response>(*ok).failed);
  EXPECT_TRUE(std::get<Response>(*failed).failed);
}

// 18446744073709551615 does not fit an int64, so the parser keeps it as an unsigned integer, and
// the line must echo the same digits.
TEST(JsonRpcTest, IdsKeepTheirKind) {
  EXPECT_NE(IdKey(boost::json::value(1)), IdKey(boost::json::value("1")));
  EXPECT_EQ(ResultLine(boost::json::value("1"), "{}"), R"({"jsonrpc":"2.0","id":"1","result":{}})");
  EXPECT_EQ(ResultLine(boost::json::value(1), "{}"), R"({"jsonrpc":"2.0","id":1,"result":{}})");
  EXPECT_EQ(ResultLine(boost::json::parse("18446744073709551615"), "{}"),
            R"({"jsonrpc":"2.0","id":18446744073709551615,"result":{}})");
}

TEST(JsonRpcTest, Lines) {
  EXPECT_EQ(ErrorLine(boost::json::value(7), 0, "a <b> & \"c\""),
            R"({"jsonrpc":"2.0","id":7,"error":{"code":0,"message":"a \u003cb\u003e \u0026 \"c\""}})");
  EXPECT_EQ(ErrorLine(boost::json::value("x"), kInvalidParams, "invalid params"),
            R"({"jsonrpc":"2.0","id":"x","error":{"code":-32602,"message":"invalid params"}})");
  EXPECT_EQ(RequestLine(3, "ping"), R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
}

}  // namespace
}  // namespace kmcp::mcp::jsonrpc
