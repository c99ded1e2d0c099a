// ostrel_mcp: the MCP server answering questions about one project's graph.
#include <cstdio>

int main() {
  std::fprintf(stderr, "ostrel-mcp: the server is not available in this build yet\n");
  return 2;
}
