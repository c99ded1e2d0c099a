// The whole resolved graph of fixture projects, built by the real
// ostrel-build and compared with a checked-in dump
// (tests/fixtures/golden/<name>.txt; OSTREL_UPDATE_GOLDEN=1 rewrites them).
// Every node, edge, stored reference, declined call site, parse failure and
// annotation is dumped as sorted text with creation times left out, so any
// change to what a build stores shows here as a diff of the dump.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/graph_dump.h"
#include "support/project_build.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::dump_graph;

// Flattens a fixture's path into one file name, so nested fixtures need no subfolders among the
// dumps: "resolve/go_app" gives "resolve-go_app". Two fixtures that differ only by '/' against '-'
// would share one dump.
std::string golden_name(std::string_view fixture) {
  std::string name(fixture);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

fs::path golden_path(std::string_view fixture) {
  return fs::path(OSTREL_FIXTURES) / "golden" / (golden_name(fixture) + ".txt");
}

// ProjectBuildTest supplies the build and WithParamInterface adds GetParam(). The leading :: is
// needed because plain testing means ostrel::testing in this namespace.
class GoldenGraph : public testing::ProjectBuildTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GoldenGraph, BuiltGraphMatchesTheGoldenDump) {
  const std::string fixture = GetParam();
  const fs::path db = build(fixture);
  // Stops before the dump, so a failed build can't overwrite a golden file when the update
  // variable is set.
  ASSERT_FALSE(db.empty());
  const std::string dump = dump_graph(db);
  // Only the variable's presence counts, not its value. In update mode the comparison below reads
  // back the file just written.
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) testing::write_file(golden_path(fixture), dump);
  EXPECT_EQ(dump, testing::read_file(golden_path(fixture)));
}

// Each name is a fixture directory, runs as a test of its own and needs its own dump under golden.
// A new fixture gets one by a run in update mode, and its diff then shows what the build stores.
INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenGraph,
                         ::testing::Values("languages", "same_names", "ts_monorepo", "ts_dist_package", "ts_barrels",
                                           "c_include", "c_headers", "cpp_classes", "resolve/cpp_members",
                                           "resolve/cpp_mocks", "resolve/cpp_free_calls",
                                           "wardline-inline",
                                           "resolve/csharp_app", "resolve/go_app", "resolve/go_calls",
                                           "resolve/go_modules", "resolve/java_app", "resolve/java_overloads",
                                           "resolve/java_static_imports", "resolve/php_app",
                                           "resolve/php_heritage", "resolve/php_namespaces", "resolve/php_psr4_dirs",
                                           "resolve/python_aliases", "resolve/python_app", "resolve/python_heritage",
                                           "resolve/python_imports",
                                           "resolve/recursion_imports",
                                           "resolve/ruby_app", "resolve/rust_paths", "resolve/rust_prelude", "resolve/rust_self",
                                           "resolve/typed_receivers", "resolve/qualified_calls",
                                           "resolve/local_namesakes", "resolve/kotlin_receivers",
                                           "resolve/typed_overloads", "resolve/kotlin_heritage", "resolve/kotlin_packages",
                                           "resolve/csharp_heritage", "resolve/csharp_explicit",
                                           "resolve/csharp_members", "resolve/csharp_inherited", "resolve/java_inherited",
                                           "resolve/kotlin_inherited"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           // gtest takes only letters, digits and underscores in a parameter's
                           // name and refuses duplicates. So "resolve/go_app" becomes
                           // "resolve_go_app" and "wardline-inline" becomes "wardline_inline"; two
                           // fixtures must not come out the same here.
                           std::string name;
                           for (const char c : std::string_view(param_info.param)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace ostrel
