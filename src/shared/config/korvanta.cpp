#include "shared/config/korvanta.h"

#include <cstdlib>

namespace kmcp::config {
namespace {
constexpr std::string_view apiDomain = KMCP_API_DOMAIN;
}  // namespace

std::string_view korvantaEnvConfig::APIDomain() const { return apiDomain; }

std::string korvantaEnvConfig::APIToken() const {
  const char* token = std::getenv("KORVANTA_API_TOKEN");
  return token == nullptr ? std::string() : std::string(token);
}

}  // namespace kmcp::config
