# Installing and packaging. `cmake --install` puts under the prefix:
#   bin/korvanta-mcp                      stripped with --strip (cpack always strips)
#   share/man/man1/korvanta-mcp.1.gz      made from --help by help2man
#   share/doc/korvanta-mcp/copyright      LICENSE, in Debian's copyright format
#   share/doc/korvanta-mcp/changelog.gz   CHANGELOG.md
#   share/doc/korvanta-mcp/changelog.Debian.gz
#   share/lintian/overrides/korvanta-mcp  what lintian need not say of it
# and `cpack -G DEB` in a build directory makes
# korvanta-mcp_<version>-<revision>_<arch>.deb of them, with the prefix /usr.
#
# The version is project(VERSION) alone: the package's, and (with a leading
# "v") the server's own (shared/config). CHANGELOG.md must have an entry for
# it, whose date the Debian changelog takes.
#
# The runtime dependencies (the Boost.JSON runtime, fmt, the C++ runtime) are
# read off the binary by dpkg-shlibdeps, so they always match what it was
# linked against; libcurl, which the binary opens at its first request
# instead of linking, is named here (7.80 brought curl_url_strerror, the
# newest function it uses).
include_guard(GLOBAL)
include(GNUInstallDirs)

set(kmcp_package_contact "korvanta-mcp developers <korvanta-mcp@users.noreply.invalid>")
set(kmcp_doc_dir ${CMAKE_CURRENT_BINARY_DIR}/doc)
file(MAKE_DIRECTORY ${kmcp_doc_dir})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/CHANGELOG.md)

# gzip -9n: the best compression and no time stamp, as Debian wants.
function(kmcp_gzip file)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endfunction()

# --- copyright: LICENSE as the Expat licence of every file -----------------
file(READ ${PROJECT_SOURCE_DIR}/LICENSE kmcp_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)" kmcp_notice "${kmcp_license}")
set(kmcp_holder "${CMAKE_MATCH_1}")
# The licence text without its title and notice, one space in, "." for an
# empty line.
string(REGEX REPLACE "^.*Copyright \\(c\\) [^\n]+\n\n" "" kmcp_terms "${kmcp_license}")
string(REGEX REPLACE "\n+$" "" kmcp_terms "${kmcp_terms}")
string(REPLACE "\n\n" "\n.\n" kmcp_terms "${kmcp_terms}")
string(REPLACE "\n" "\n " kmcp_terms " ${kmcp_terms}")
file(WRITE ${kmcp_doc_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${kmcp_holder}
License: Expat

License: Expat
${kmcp_terms}
")

# --- changelogs ---------------------------------------------------------------
file(READ ${PROJECT_SOURCE_DIR}/CHANGELOG.md kmcp_changelog)
if(NOT kmcp_changelog MATCHES "\n## ([^ \n]+) - ([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\n")
  message(FATAL_ERROR "CHANGELOG.md: no entry headed \"## <version> - <yyyy-mm-dd>\"")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md: the newest entry is ${CMAKE_MATCH_1}, the project is ${PROJECT_VERSION}")
endif()
set(kmcp_year ${CMAKE_MATCH_2})
math(EXPR kmcp_month "${CMAKE_MATCH_3}")
math(EXPR kmcp_day "${CMAKE_MATCH_4}")
# The weekday (Sakamoto's method) and month names of the RFC 5322 date.
math(EXPR kmcp_index "${kmcp_month} - 1")
set(kmcp_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
list(GET kmcp_offsets ${kmcp_index} kmcp_offset)
set(kmcp_y ${kmcp_year})
if(kmcp_month LESS 3)
  math(EXPR kmcp_y "${kmcp_y} - 1")
endif()
math(EXPR kmcp_weekday "(${kmcp_y} + ${kmcp_y} / 4 - ${kmcp_y} / 100 + ${kmcp_y} / 400 + ${kmcp_offset} + ${kmcp_day}) % 7")
set(kmcp_weekday_names Sun Mon Tue Wed Thu Fri Sat)
list(GET kmcp_weekday_names ${kmcp_weekday} kmcp_weekday_name)
set(kmcp_month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(GET kmcp_month_names ${kmcp_index} kmcp_month_name)
set(kmcp_date "${kmcp_weekday_name}, ${CMAKE_MATCH_4} ${kmcp_month_name} ${kmcp_year} 00:00:00 +0000")

set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(WRITE ${kmcp_doc_dir}/changelog.Debian
"${PROJECT_NAME} (${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}) unstable; urgency=medium

  * Release ${PROJECT_VERSION}; changelog.gz says what it brings.

 -- ${kmcp_package_contact}  ${kmcp_date}
")
configure_file(${PROJECT_SOURCE_DIR}/CHANGELOG.md ${kmcp_doc_dir}/changelog COPYONLY)
kmcp_gzip(${kmcp_doc_dir}/changelog)
kmcp_gzip(${kmcp_doc_dir}/changelog.Debian)
install(FILES ${kmcp_doc_dir}/copyright ${kmcp_doc_dir}/changelog.gz ${kmcp_doc_dir}/changelog.Debian.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME korvanta-mcp)

# --- the man page, from --help and --version ----------------------------------
set(kmcp_man ${CMAKE_CURRENT_BINARY_DIR}/man/korvanta-mcp.1)
add_custom_command(OUTPUT ${kmcp_man}.gz
  COMMAND ${CMAKE_COMMAND} -DBINARY=$<TARGET_FILE:korvanta-mcp> -DOUTPUT=${kmcp_man}
          -P ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
  DEPENDS korvanta-mcp ${PROJECT_SOURCE_DIR}/cmake/make_man_page.cmake
  COMMENT "Making the man page of korvanta-mcp"
  VERBATIM)
add_custom_target(korvanta-mcp-man ALL DEPENDS ${kmcp_man}.gz)
install(FILES ${kmcp_man}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- the binary, stripped -------------------------------------------------------
# strip alone leaves the .comment and .note sections, which a package does not
# need; these are the options Debian's own packaging strips with.
string(CONFIGURE [[
  if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND "@CMAKE_STRIP@" --remove-section=.comment --remove-section=.note --strip-unneeded
                            "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@/korvanta-mcp"
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
]] kmcp_strip_code @ONLY)
install(CODE "${kmcp_strip_code}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvanta-mcp)
set(CPACK_PACKAGE_VENDOR "korvanta-mcp developers")
set(CPACK_PACKAGE_CONTACT "${kmcp_package_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "MCP server for the Korvanta time-tracking and project-management service")
# One line each: Debian wants at most 80 columns.
set(CPACK_PACKAGE_DESCRIPTION [[
korvanta-mcp lets an AI assistant read and change data in Korvanta through
the Model Context Protocol: 17 tools for master data, projects, project
assignments and monthly work reports, served on stdin/stdout.]])
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.80.0)")
set(CPACK_STRIP_FILES ON)
include(CPack)
