// The server's identity, announced in the `initialize` answer.
#pragma once

#include <string_view>
#include <utility>

namespace kmcp::config {

// The name, then the version.
constexpr std::pair<std::string_view, std::string_view> LoadMCPConfig() {
  return {"korvanta-mcp", "v1.1.0"};
}

}  // namespace kmcp::config
