// The korvanta-mcp binary that the end-to-end tests drive.
//
// The tests are built once, in the plain build, and run against the binary
// of any build: scripts/test points KMCP_SERVER_BINARY at the binary of a
// sanitizer build and sets KMCP_SERVER_SANITIZED, so that the rows that
// measure volume can send less to a binary that is many times slower.
//
//   McpSession session = bench.StartServer(ServerBinary());
#pragma once

#include <filesystem>

namespace kmcp::testing {

// KMCP_SERVER_BINARY when set, else the korvanta-mcp of this build.
const std::filesystem::path& ServerBinary();

// True when KMCP_SERVER_SANITIZED is set to a non-empty value.
bool ServerSanitized();

}  // namespace kmcp::testing
