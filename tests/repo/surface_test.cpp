// The indexed surface: which files a build indexes, with build-output
// folders left out only where they are output (untracked by git, or outside
// git beside a project manifest).
#include "repo/surface.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "repo/walk.h"
#include "support/git_repo.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::TempDir;
using testing::write_file;

std::vector<std::string> kept(const fs::path& root, const OstrelConfig& config = OstrelConfig::oss()) {
  std::vector<std::string> out;
  for (const auto& f : repo::kept_source_files(root, config)) out.push_back(f.relative);
  return out;
}

TEST(IndexedSurface, FollowsTheBuildsRules) {
  TempDir dir;
  write_file(dir / "f", std::string(10, 'x'));
  OstrelConfig config = OstrelConfig::oss();
  config.max_file_size = 10;
  OstrelConfig only_go = config;
  only_go.languages = {"go"};
  struct Case {
    const char* relative;
    const OstrelConfig* config;
    bool on_surface;
  };
  const Case cases[] = {
      {"src/a.ts", &config, true},         {"src/A.TSX", &config, true},
      {"./src/../a.py", &config, true},    {".github/a.ts", &config, false},
      {"src/.cache/a.ts", &config, false}, {"win\\.hidden\\a.ts", &config, false},
      {"README", &config, false},          {"a.txt", &config, false},
      {"a.ts", &only_go, false},           {"node_modules/x/a.js", &config, false},
  };
  for (const auto& c : cases) {
    const repo::IndexedSurface surface(dir.path(), *c.config);
    EXPECT_EQ(surface.contains(c.relative, dir / "f"), c.on_surface) << c.relative;
  }
  write_file(dir / "big", std::string(11, 'x'));
  const repo::IndexedSurface surface(dir.path(), config);
  EXPECT_FALSE(surface.contains("big.ts", dir / "big"));
  EXPECT_FALSE(surface.contains("gone.ts", dir / "gone"));
}

TEST(IndexedSurface, ProjectManifests) {
  for (const char* name : {"package.json", "Cargo.toml", "pom.xml", "build.gradle.kts", "go.mod", "pyproject.toml",
                           "setup.py", "composer.json", "Gemfile", "CMakeLists.txt", "Makefile", "App.csproj"}) {
    EXPECT_TRUE(repo::is_project_manifest(name)) << name;
  }
  for (const char* name : {".csproj", "package.json.bak", "README.md", "makefile.py"}) {
    EXPECT_FALSE(repo::is_project_manifest(name)) << name;
  }
}

TEST(IndexedSurface, TrackedOutputDirsFromLsFiles) {
  using namespace std::string_literals;
  const std::vector<std::string> names = {"build", "dist", "out", "target"};
  EXPECT_THAT(repo::detail::tracked_output_dirs("src/build/x.py\0build.py\0a/dist/b/out/c.ts\0target\0"s, names),
              ElementsAre("a/dist", "a/dist/b/out", "src/build"));
  EXPECT_TRUE(repo::detail::tracked_output_dirs("", names).empty());
}

// Inside git, a build-output folder is source exactly when git tracks a
// file in it, whatever lies beside it.
TEST(IndexedSurface, InsideGitTrackedOutputFoldersAreSource) {
  testing::IsolatedHome home;
  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "package.json", "{}\n");
  write_file(repo / "src/build/x.py", "def x():\n    pass\n");
  write_file(repo / "src/main.py", "def main():\n    pass\n");
  testing::commit_all(repo.path());
  write_file(repo / "src/build/new.py", "def n():\n    pass\n");  // untracked, in a tracked folder
  write_file(repo / "build/y.py", "def y():\n    pass\n");
  write_file(repo / "lib/dist/z.ts", "export const z = 1;\n");
  write_file(repo / "node_modules/m/index.js", "module.exports = 1;\n");

  EXPECT_THAT(kept(repo.path()), ElementsAre("src/build/new.py", "src/build/x.py", "src/main.py"));

  // A package's entry-point folder is indexed even when untracked.
  OstrelConfig config = OstrelConfig::oss();
  config.entry_point_dirs = {"build"};
  EXPECT_THAT(kept(repo.path(), config), ElementsAre("build/y.py", "src/build/new.py", "src/build/x.py", "src/main.py"));

  // A checkout below the repository top reads git's paths relative to itself.
  EXPECT_THAT(kept(repo / "src"), ElementsAre("build/new.py", "build/x.py", "main.py"));
}

// The surface reads the root's package.json itself: the folders its entry
// points lie in are indexed under the default configuration, so the build
// and every later check of the checkout draw the same line.
TEST(IndexedSurface, PackageEntryPointFoldersStayIndexed) {
  testing::IsolatedHome home;
  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "package.json", R"({"main": "./dist/index.js", "bin": {"x": "build/x.js"}})");
  write_file(repo / "src/a.ts", "export const a = 1;\n");
  testing::commit_all(repo.path());
  for (const char* f : {"dist/index.js", "build/x.js", "out/o.js", "web/dist/w.js"}) write_file(repo / f, "var a;\n");

  // The name is lifted wherever it stands, as the configuration's own
  // entry point dirs are.
  EXPECT_THAT(kept(repo.path()), ElementsAre("build/x.js", "dist/index.js", "src/a.ts", "web/dist/w.js"));
  const repo::IndexedSurface surface(repo.path(), OstrelConfig::oss());
  EXPECT_TRUE(surface.enters_dir("dist"));
  EXPECT_FALSE(surface.enters_dir("out"));
}

TEST(IndexedSurface, PackageEntryPointsFromTheManifestsFields) {
  struct Case {
    const char* manifest;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {R"({"main": "./dist/index.js", "bin": {"x": "Build/cli.js"}, "files": ["lib", "dist"]})", {"dist", "build"}},
      {R"({"main": "lib/index.js"})", {}},
      {R"({"module": "././DIST/esm/index.js"})", {"dist"}},
      {R"({"bin": "out\\cli.js", "types": 3, "browser": "./build"})", {"build", "out"}},
      {R"({"exports": {"z": [{"import": "./out/a.mjs"}], "a": "./build/a.js", "b": null}})", {"build", "out"}},
      {R"({"main": "./dist/index.js",})", {}},
      {R"(["dist"])", {}},
  };
  for (const auto& c : cases) {
    TempDir t;
    write_file(t / "package.json", c.manifest);
    EXPECT_EQ(repo::package_entry_points(t.path()), c.want) << c.manifest;
  }
  TempDir empty;
  EXPECT_TRUE(repo::package_entry_points(empty.path()).empty());
  EXPECT_THAT(repo::package_entry_points(fs::path(OSTREL_FIXTURES) / "ts_dist_package"), ElementsAre("dist"));

  // Deeply nested "exports" are walked without recursion.
  TempDir deep;
  const size_t depth = 100000;
  write_file(deep / "package.json",
             "{\"exports\": " + std::string(depth, '[') + "\"./dist/x.js\"" + std::string(depth, ']') + "}");
  EXPECT_THAT(repo::package_entry_points(deep.path()), ElementsAre("dist"));
}

// Outside git, a build-output folder is output only beside a manifest.
TEST(IndexedSurface, OutsideGitOutputFoldersBesideAManifest) {
  testing::IsolatedHome home;
  TempDir dir;
  write_file(dir / "Cargo.toml", "[package]\nname = \"a\"\n");
  write_file(dir / "target/debug/gen.rs", "fn gen() {}\n");
  write_file(dir / "src/lib.rs", "fn lib() {}\n");
  write_file(dir / "docs/build/conf.py", "x = 1\n");
  write_file(dir / "web/package.json", "{}\n");
  write_file(dir / "web/dist/app.js", "var a;\n");
  write_file(dir / "web/out/app.js", "var a;\n");
  write_file(dir / "web/src/app.ts", "let a;\n");

  EXPECT_THAT(kept(dir.path()), ElementsAre("docs/build/conf.py", "src/lib.rs", "web/src/app.ts"));

  const repo::IndexedSurface surface(dir.path(), OstrelConfig::oss());
  EXPECT_FALSE(surface.enters_dir("target"));
  EXPECT_FALSE(surface.enters_dir("web/dist"));
  EXPECT_FALSE(surface.enters_dir("vendor"));
  EXPECT_FALSE(surface.enters_dir(".git"));
  EXPECT_TRUE(surface.enters_dir("docs/build"));
  EXPECT_TRUE(surface.enters_dir("web/src"));
}

// One walk asks git once, however many output folders it meets, and never
// when it meets none.
TEST(IndexedSurface, GitIsAskedOncePerWalk) {
  testing::IsolatedHome home;
  TempDir repo;
  TempDir log;
  testing::init_repo(repo.path());
  for (const char* f : {"a/build/x.py", "b/dist/y.py", "c/out/z.py", "target/w.py"}) write_file(repo / f, "x = 1\n");
  testing::commit_all(repo.path());
  const testing::FakeGit fake("echo \"$@\" >> '" + (log / "calls").string() + "'\nexec \"$REAL_GIT\" \"$@\"");

  EXPECT_THAT(kept(repo.path()), ElementsAre("a/build/x.py", "b/dist/y.py", "c/out/z.py", "target/w.py"));
  const std::string calls = testing::read_file(log / "calls");
  size_t ls_files = 0;
  for (size_t at = calls.find("ls-files"); at != std::string::npos; at = calls.find("ls-files", at + 1)) ++ls_files;
  EXPECT_EQ(ls_files, 1u) << calls;
  EXPECT_NE(calls.find("--literal-pathspecs ls-files -z"), std::string::npos) << calls;

  TempDir plain;
  testing::init_repo(plain.path());
  write_file(plain / "src/a.py", "x = 1\n");
  testing::write_file(log / "calls", "");
  EXPECT_THAT(kept(plain.path()), ElementsAre("src/a.py"));
  EXPECT_EQ(testing::read_file(log / "calls").find("ls-files"), std::string::npos);
}

}  // namespace
}  // namespace ostrel
