// Fixture projects indexed by the real ostrel-build program: the project is
// copied into a temp dir (outside any git repository) and built with HOME
// and the graph store isolated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/git_repo.h"
#include "support/temp_dir.h"
#include "util/json.h"

namespace ostrel::testing {

// This process's environment with TARVIK_OSTREL_DIR (the graph store)
// replaced by `store`, for a child program.
std::vector<std::string> environment_with_store(const fs::path& store);

// Runs `ostrel-build --mode build --json` over `project` with its graphs
// stored under `store`, and with `--jobs <jobs>` when given; returns the
// report it printed (discarded JSON, with the failure recorded in the test,
// when the build fails).
Json run_ostrel_build_report(const fs::path& project, const fs::path& store,
                             std::optional<uint32_t> jobs = std::nullopt);
// The same; returns the graph file the report names (empty when the build
// fails).
fs::path run_ostrel_build(const fs::path& project, const fs::path& store, std::optional<uint32_t> jobs = std::nullopt);

// A test with its own home, graph store and project directory.
class ProjectBuildTest : public ::testing::Test {
 protected:
  ProjectBuildTest();

  const fs::path& project() const { return project_.path(); }
  const fs::path& store() const { return store_.path(); }

  // Copies tests/fixtures/<fixture> into the project directory.
  void copy_fixture(std::string_view fixture) const;
  // Builds the project directory as it stands; returns the graph file.
  fs::path build_project() const { return run_ostrel_build(project(), store()); }
  // Copies the fixture, then builds it.
  fs::path build(std::string_view fixture) const {
    copy_fixture(fixture);
    return build_project();
  }

 private:
  IsolatedHome home_;
  TempDir store_;
  ScopedEnv store_env_;
  TempDir project_;
};

}  // namespace ostrel::testing
