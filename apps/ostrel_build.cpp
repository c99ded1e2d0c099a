// ostrel-build: indexes a repository into the graph store.
#include <malloc.h>

#include <cstdio>

#include "indexer/command_line.h"
#include "util/sanitizers.h"

namespace {

// Each parse takes a new parser and frees it at the end, so that its
// counted work does not depend on what the thread parsed before. Freed
// memory at the top of a heap is kept, up to kKeptFreeBytes, rather than
// given back after each file and faulted in again for the next (that cost
// a build of redis 3.7% more CPU); blocks below the same size come from the
// heap too, to be reused rather than mapped and unmapped each time. The
// peak resident size is the same either way.
// Under AddressSanitizer its own allocator serves every call and mallopt
// refuses: there is nothing to tune.
constexpr int kKeptFreeBytes = 8 << 20;

void tune_allocator() {
  if constexpr (ostrel::kAddressSanitizer) return;
  if (mallopt(M_TRIM_THRESHOLD, kKeptFreeBytes) == 0 || mallopt(M_MMAP_THRESHOLD, kKeptFreeBytes) == 0) {
    std::fputs("ostrel-build: could not keep freed memory for reuse; the build may cost more CPU\n", stderr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  tune_allocator();  // before any thread starts
  ostrel::indexer::run_cli(argc, argv);
  return 0;
}
