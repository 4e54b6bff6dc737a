// The identity the fuzz targets' servers announce: the program's own.
#pragma once

#include <string>

#include "mcp/server/server.h"
#include "shared/config/mcp.h"

namespace kmcp::fuzz {

inline mcp::Implementation ServerIdentity() {
  const auto [name, version] = config::LoadMCPConfig();
  return {.name = std::string(name), .version = std::string(version)};
}

}  // namespace kmcp::fuzz
