// ostrel-build: indexes a repository into the graph store.
#include "indexer/command_line.h"

int main(int argc, char** argv) {
  ostrel::indexer::run_cli(argc, argv);
  return 0;
}
