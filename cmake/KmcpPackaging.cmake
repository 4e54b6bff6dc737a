# `cpack -G DEB` in a build directory makes korvanta-mcp_<version>_<arch>.deb
# holding bin/korvanta-mcp. The runtime dependencies (the Boost.JSON runtime,
# fmt, the C++ runtime) are read off the binary by dpkg-shlibdeps, so they
# always match what it was linked against; libcurl, which the binary opens at
# its first request instead of linking, is named here (7.80 brought
# curl_url_strerror, the newest function it uses).
include_guard(GLOBAL)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta-mcp)
set(CPACK_PACKAGE_VENDOR "korvanta-mcp developers")
set(CPACK_PACKAGE_CONTACT "korvanta-mcp developers <korvanta-mcp@users.noreply.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server for the Korvanta time-tracking and project-management service")
set(CPACK_PACKAGE_DESCRIPTION
  "korvanta-mcp lets an AI assistant read and change data in Korvanta through the Model Context Protocol: 17 tools for master data, projects, project assignments and monthly work reports, served on stdin/stdout.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0)")
set(CPACK_STRIP_FILES ON)
include(CPack)
