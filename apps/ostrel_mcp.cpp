// ostrel_mcp: the MCP server answering questions about one project's graph,
// started by an MCP client with the graph's address on its command line and
// serving the protocol on standard input and output until input ends.
#include <malloc.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "repo/git_cmd.h"
#include "history/log_cache.h"
#include "indexer/ensure.h"
#include "mcp/command_line.h"
#include "mcp/server.h"
#include "mcp/service.h"
#include "util/sanitizers.h"

namespace {

void say(const std::string& line) { std::fprintf(stderr, "ostrel-mcp: %s\n", line.c_str()); }

// Ends the process at once: jobs still running (possibly stuck) keep the
// runtime from being joined and the server from being destroyed.
[[noreturn]] void leave(int status) {
  std::fflush(stderr);
  std::_Exit(status);
}

// One allocator arena for the whole process. glibc gives a thread that
// meets contention an arena of its own, up to eight per core, and each
// arena keeps the peak of the calls it served, so a heavy call repeated
// on the pool's threads raised the resident size call after call (29 to
// 173 MB over 30 identical composed queries of a 1 MB answer); with one
// arena it stays at the largest single call's need, at the same speed.
// Freed memory at the top of the heap is kept, up to kKeptFreeBytes, rather
// than given back after each call: giving it back (a brk shrink, whose TLB
// flush interrupts every core the process ran on) and faulting it in again
// on the next call made a search of 18,600 symbols cost 6.6 ms of CPU
// rather than 2.4 (on a loaded machine, where the flushes cost most).
// Blocks below the same size come from the heap too, to be reused rather
// than mapped and unmapped each call.
// Under AddressSanitizer its own allocator serves every call and glibc's
// arenas are never used, so there is nothing to tune (and mallopt refuses).
constexpr int kKeptFreeBytes = 8 << 20;

void tune_allocator() {
  if constexpr (ostrel::kAddressSanitizer) return;
  if (mallopt(M_ARENA_MAX, 1) == 0) say("could not bound the allocator's arenas; memory may grow with each call");
  if (mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes) == 0 || mallopt(M_MMAP_THRESHOLD, kKeptFreeBytes) == 0) {
    say("could not keep freed memory for reuse; calls may cost more CPU");
  }
}

// The bound on history kept in memory: TARVIK_OSTREL_HISTORY_CACHE_MB
// megabytes when set to a number (0 keeps none), else the default.
size_t kept_history_bytes() {
  constexpr uint64_t kMaxMegabytes = uint64_t{1} << 20;  // far beyond any machine, and no overflow below
  const auto megabytes = ostrel::indexer::env_u64("TARVIK_OSTREL_HISTORY_CACHE_MB");
  if (!megabytes) return ostrel::history::kServerLogCacheBytes;
  return static_cast<size_t>(std::min(*megabytes, kMaxMegabytes)) << 20;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ostrel::mcp;
  // A client that goes away makes writes fail instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  tune_allocator();  // before any thread starts
  // Mined history is kept for the server's life: its history tools and code
  // map read the same log call after call.
  ostrel::history::process_log_cache().set_capacity(kept_history_bytes());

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
  // Said once, up front: git refused (a file it would block on) or stopped
  // while the checkout was addressed, which every answer's currency then
  // reflects.
  for (const std::string& told : ostrel::take_git_time_outs()) say(told);

  const OstrelMcpServer server(launch->address, launch->checkout, *runtime);
  const ServeOptions options{.exit_wait = exit_wait_from(std::getenv("TARVIK_OSTREL_EXIT_WAIT_MS"))};
  const ServeResult result = serve(server, *runtime, /*in_fd=*/0, /*out_fd=*/1, options);
  int status = 1;
  switch (result.end) {
    case ServeResult::End::Normal: status = 0; break;
    case ServeResult::End::HandshakeFailed: say("failed to start: " + result.message); break;
    case ServeResult::End::ServiceFailed: say("server error: " + result.message); break;
  }
  if (result.abandoned > 0) leave(status);
  runtime->join();  // every job ends before the server it answers for
  return status;
}
