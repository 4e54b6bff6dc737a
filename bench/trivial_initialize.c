/* The floors of the process benchmarks: the least a stdio MCP server can do.
 * It answers the initialize request with a fixed result, then every ping with
 * an empty one, and ignores every other line until the end of its input. */
#include <stdio.h>
#include <string.h>

/* The id of the request on `line`, copied as written ("7", "\"a\""), or "1"
 * when the line has none. */
static const char* IdOf(const char* line, char* id, size_t size) {
  const char* at = strstr(line, "\"id\":");
  size_t n = 0;
  if (at == NULL) return "1";
  at += 5;
  while (at[n] != '\0' && at[n] != ',' && at[n] != '}' && at[n] != '\n' && n + 1 < size) ++n;
  memcpy(id, at, n);
  id[n] = '\0';
  return id;
}

int main(void) {
  static char line[1 << 16];
  char id[64];
  if (fgets(line, sizeof line, stdin) == NULL) return 1;
  printf("{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{\"protocolVersion\":\"2025-06-18\","
         "\"capabilities\":{\"tools\":{}},\"serverInfo\":{\"name\":\"trivial\",\"version\":\"0\"}}}\n",
         IdOf(line, id, sizeof id));
  fflush(stdout);
  while (fgets(line, sizeof line, stdin) != NULL) {
    if (strstr(line, "\"method\":\"ping\"") == NULL) continue;
    printf("{\"jsonrpc\":\"2.0\",\"id\":%s,\"result\":{}}\n", IdOf(line, id, sizeof id));
    fflush(stdout);
  }
  return 0;
}
