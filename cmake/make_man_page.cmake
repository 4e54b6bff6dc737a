# Makes the gzipped man page of korvanta-mcp from its --help and --version
# with help2man (a build step of the target korvanta-mcp-man):
#   cmake -DBINARY=<korvanta-mcp> -DOUTPUT=<dir>/korvanta-mcp.1 -P make_man_page.cmake
# writes <dir>/korvanta-mcp.1.gz. Looked up here, at build time, so that
# installing help2man after configuring is enough.
find_program(HELP2MAN help2man)
if(NOT HELP2MAN)
  message(FATAL_ERROR "help2man is missing, which the man page is made with: scripts/bootstrap package installs it")
endif()
execute_process(
  COMMAND ${HELP2MAN} --no-info --section=1
          "--name=MCP server for the Korvanta time-tracking and project-management service"
          --output=${OUTPUT} ${BINARY}
  COMMAND_ERROR_IS_FATAL ANY)
execute_process(COMMAND gzip -9nf ${OUTPUT} COMMAND_ERROR_IS_FATAL ANY)
