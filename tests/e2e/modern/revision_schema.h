// Checks of what the server answers in MCP 2026-07-28 against the revision's
// schema (schema.ts of that revision), for the messages the server emits:
// DiscoverResult, ListToolsResult, CallToolResult, JSONRPCResultResponse and
// JSONRPCErrorResponse (UnsupportedProtocolVersionError included). Written by
// hand from the TypeScript interfaces; each check returns the problems found,
// one line each with the JSON path, and nothing when the value fits.
//
//   EXPECT_THAT(CheckResponse(response, CheckDiscoverResult), IsEmpty());
#pragma once

#include <boost/json/value.hpp>

#include <string>
#include <vector>

namespace kmcp::testing::modern {

using Problems = std::vector<std::string>;
using ResultCheck = Problems (*)(const boost::json::value& result);

Problems CheckDiscoverResult(const boost::json::value& result);
Problems CheckListToolsResult(const boost::json::value& result);
Problems CheckCallToolResult(const boost::json::value& result);

// A JSONRPCResultResponse whose result passes `check`, or a
// JSONRPCErrorResponse (with the error codes the revision defines).
Problems CheckResponse(const boost::json::value& response, ResultCheck check);

}  // namespace kmcp::testing::modern
