#include "shared/config/mcp.h"

namespace kmcp::config {

std::pair<std::string_view, std::string_view> LoadMCPConfig() { return {"korvanta-mcp", KMCP_VERSION}; }

}  // namespace kmcp::config
