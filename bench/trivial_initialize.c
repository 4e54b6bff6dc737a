/* The start-up floor: the least a stdio MCP server can do. It reads the
 * initialize request and answers it with a fixed result, then waits for the
 * end of its input. */
#include <stdio.h>

int main(void) {
  static char line[1 << 16];
  if (fgets(line, sizeof line, stdin) == NULL) return 1;
  fputs("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"protocolVersion\":\"2025-06-18\","
        "\"capabilities\":{\"tools\":{}},\"serverInfo\":{\"name\":\"trivial\",\"version\":\"0\"}}}\n",
        stdout);
  fflush(stdout);
  while (fgets(line, sizeof line, stdin) != NULL) {
  }
  return 0;
}
