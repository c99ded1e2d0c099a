/*
 * Prepares the fixture in a fixed order: copy, commit, then build, so the indexer finds a
 * committed repository. A failing build is recorded with its output, and the constructor still
 * returns.
 */
#include "support/indexed_checkout.h"

#include <gtest/gtest.h>

#include "util/process.h"

namespace ostrel::testing {

namespace fs = std::filesystem;

IndexedCheckout::IndexedCheckout(const fs::path& fixture) {
  fs::copy(fs::path(OSTREL_FIXTURES) / fixture, checkout.path(), fs::copy_options::recursive);
  init_repo(checkout.path());
  commit_all(checkout.path());
  const ProcessResult built = run_process({OSTREL_BUILD_BIN, "--project-path", checkout.path().string()});
  EXPECT_TRUE(built.ok()) << built.out << built.err;
}

}  // namespace ostrel::testing
