// The server's identity, announced in the `initialize` answer and printed by
// --version. The version is the project's (project(VERSION) in the top-level
// CMakeLists.txt), written with a leading "v".
#pragma once

#include <string_view>
#include <utility>

namespace kmcp::config {

// The name, then the version.
std::pair<std::string_view, std::string_view> LoadMCPConfig();

}  // namespace kmcp::config
