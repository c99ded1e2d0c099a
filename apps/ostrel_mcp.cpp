// ostrel_mcp: the MCP server answering questions about one project's graph,
// started by an MCP client with the graph's address on its command line and
// serving the protocol on standard input and output until input ends.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "mcp/command_line.h"
#include "mcp/server.h"
#include "mcp/service.h"

namespace {

void say(const std::string& line) { std::fprintf(stderr, "ostrel-mcp: %s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel::mcp;
  // A client that goes away makes writes fail instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Runtime> runtime;
  try {
    runtime = std::make_unique<Runtime>();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    std::abort();
  }

  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto launch = parse_address(args);
  if (!launch) {
    say(launch.error());
    return 2;
  }
  std::fprintf(stderr, "%s\n", startup_line(launch->address).c_str());

  const OstrelMcpServer server(launch->address, launch->checkout, *runtime);
  const ServeResult result = serve(server, *runtime, /*in_fd=*/0, /*out_fd=*/1);
  runtime->join();  // every job ends before the server it answers for
  switch (result.end) {
    case ServeResult::End::Normal: return 0;
    case ServeResult::End::HandshakeFailed: say("failed to start: " + result.message); return 1;
    case ServeResult::End::ServiceFailed: say("server error: " + result.message); return 1;
  }
  return 1;
}
