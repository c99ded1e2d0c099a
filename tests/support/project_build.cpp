/*
 * Runs the real build program with the store variable redirected and hands back its JSON report or
 * the graph path named in it. The fixture class redirects the variable in this process as well, so
 * code under test and the child program use the same store.
 */
#include "support/project_build.h"

#include <string>
#include <vector>

#include "util/json.h"
#include "util/process.h"

namespace ostrel::testing {

namespace {

constexpr std::string_view kStoreVariable = "TARVIK_OSTREL_DIR";

}  // namespace

std::vector<std::string> environment_with_store(const fs::path& store) {
  const std::string prefix = std::string(kStoreVariable) + "=";
  std::vector<std::string> env;
  for (auto& entry : current_environment()) {
    // The prefix includes "=", so a variable whose name merely starts with the store variable's
    // name is kept. Dropping the old entry leaves the child a single value to find.
    if (!entry.starts_with(prefix)) env.push_back(std::move(entry));
  }
  env.push_back(prefix + store.string());
  return env;
}

Json run_ostrel_build_report(const fs::path& project, const fs::path& store, std::optional<uint32_t> jobs) {
  ProcessOptions options;
  options.env = environment_with_store(store);
  std::vector<std::string> command{OSTREL_BUILD_BIN, "--project-path", project.string(), "--mode", "build", "--json"};
  if (jobs) {
    command.push_back("--jobs");
    command.push_back(std::to_string(*jobs));
  }
  const auto result = run_process(command, options);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return json::parse_or_discarded(result.out);
}

fs::path run_ostrel_build(const fs::path& project, const fs::path& store, std::optional<uint32_t> jobs) {
  const Json report = run_ostrel_build_report(project, store, jobs);
  // Discarded JSON is not an object, so unreadable output gives an empty path, as does a report
  // without db_path.
  return report.is_object() ? fs::path(report.value("db_path", "")) : fs::path();
}

// store_env_ reads store_.path(), so store_ must stay declared before it in the class: members are
// initialised in declaration order.
ProjectBuildTest::ProjectBuildTest() : store_env_(std::string(kStoreVariable), store_.path().string()) {}

void ProjectBuildTest::copy_fixture(std::string_view fixture) const {
  // The project directory already exists, so the fixture's contents land directly in it. Without
  // an overwrite option, copying a file that is already there throws.
  fs::copy(fs::path(OSTREL_FIXTURES) / fixture, project(), fs::copy_options::recursive);
}

}  // namespace ostrel::testing
