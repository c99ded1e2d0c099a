// ostrel-build: indexes a repository into the graph store.
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* kUsage =
    "usage: ostrel-build --project-path <dir> [--mode auto|build|reuse] [--json]\n"
    "\n"
    "Indexes a repository into the Ostrel that `ostrel-mcp` reads.\n"
    "\n"
    "options:\n"
    "  --project-path <dir>  repository root to index\n"
    "  --mode <mode>         auto (build when missing or stale, the default),\n"
    "                        build (always reindex), reuse (never build; exit 1\n"
    "                        when nothing is there)\n"
    "  --json                emit one JSON object instead of a report\n"
    "  --graph-format        print the graph format version this binary writes,\n"
    "                        as a bare integer, and exit\n"
    "  --version             print the version and exit\n";

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      std::printf("%s\n", kUsage);
      return 0;
    }
  }
  std::fprintf(stderr, "ostrel-build: indexing is not available in this build yet\n\n%s", kUsage);
  return 2;
}
