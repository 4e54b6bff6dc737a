/*
 * Resolves which server binary the end-to-end tests run and whether it is a sanitizer build, both
 * read from the environment. A variable set to the empty string counts as unset.
 */
#include "tests/support/server_binary.h"

#include <cstdlib>

#ifndef KMCP_BUILT_SERVER_BINARY
#error "KMCP_BUILT_SERVER_BINARY must be the path of this build's korvanta-mcp"
#endif

namespace kmcp::testing {
namespace {

const char* NonEmptyEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

const std::filesystem::path& ServerBinary() {
  // Computed once, on the first call. Later changes to KMCP_SERVER_BINARY have no effect, while
  // ServerSanitized reads its variable again on every call.
  static const std::filesystem::path binary = [] {
    const char* chosen = NonEmptyEnv("KMCP_SERVER_BINARY");
    return std::filesystem::path(chosen != nullptr ? chosen : KMCP_BUILT_SERVER_BINARY);
  }();
  return binary;
}

bool ServerSanitized() { return NonEmptyEnv("KMCP_SERVER_SANITIZED") != nullptr; }

}  // namespace kmcp::testing
