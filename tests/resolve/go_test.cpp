/*
 * Checks how Go imports lead to package directories. parse_go_mod reads the module path and the
 * local replaces from one go.mod text; GoResolver collects the go.mod files under its root when it
 * is built, and resolve_package then matches an import against them, with a vendor directory as
 * the fallback. The answers are directories relative to the root, and includes_member tells which
 * files belong to such a package. Temporary trees have to be complete before the resolver is
 * constructed.
 */
#include "resolve/go.h"

#include <gtest/gtest.h>

#include "support/resolve_check.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::check_resolve;
using testing::path_texts;
using testing::TempDir;
using testing::write_file;

const fs::path kGoApp = fs::path(OSTREL_FIXTURES) / "resolve/go_app";

TEST(GoResolver, ReadsModuleLinesAndLocalReplaces) {
  const std::string text =
      "module \"example.com/app\" // main module\r\n"
      "module example.com/second\n"
      "go 1.22\n"
      "replace example.com/lib v1.2.0 => ../lib\n"
      "replace example.com/fork => example.com/other v1.0.0\n"
      "replace (\n"
      "  example.com/a => ./a // first\n"
      "\n"
      "  \"example.com/b\" v0.1.0 => \"/abs/b\"\n"
      "  example.com/c => .\n"
      ")\n"
      "replace ( x => ./x )\n"
      "  y => ./y\n"
      ")\n";
  // The first module line wins, stripped of its quotes, comment and carriage return. A replace
  // counts only when its target is a path: "=> example.com/other v1.0.0" names another module and
  // is dropped, as are versions left of the arrow. An entry on the line that opens a block, here
  // x, is not read, but the block is open from there on, so y is.
  const GoModFile mod = parse_go_mod(text);
  EXPECT_EQ(mod.module_path, "example.com/app");
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(mod.replaces, (std::vector<Pair>{{"example.com/lib", "../lib"},
                                             {"example.com/a", "./a"},
                                             {"example.com/b", "/abs/b"},
                                             {"example.com/c", "."},
                                             {"y", "./y"}}));
  EXPECT_FALSE(parse_go_mod("go 1.22\n").module_path.has_value());
}

TEST(GoResolver, ResolvesPackagesOfTheFixture) {
  const GoResolver go(kGoApp);
  // check_resolve calls its first argument with a specifier and the importing file; this adapts
  // resolve_package to that shape, with no extra roots.
  const auto package = [&](std::string_view s, const fs::path& from) {
    return go.resolve_package(s, from, {});
  };
  // A module path matches at whole components, so example.com/appx/y does not belong to
  // example.com/app and goes to vendor. The module path itself gives the empty path, the root
  // directory. A relative import starts from the importer's directory: ./helper in
  // cmd/tool/main.go is cmd/tool/helper, and without an importer there is no answer. A path
  // declared by two go.mod files gets no vendor candidate either.
  check_resolve(
      package,
      {
          {"example.com/app/internal/db", "main.go", {"internal/db"}},
          {" example.com/app ", "main.go", {""}},
          {"example.com/appx/y", "main.go", {"vendor/example.com/appx/y"}},
          {"example.com/lib/util", "main.go", {"third/lib/util"}},           // replace block
          {"example.com/fork/z", "main.go", {"vendor/example.com/fork/z"}},  // module target: not local
          {"example.com/dup/x", "main.go", {}},                              // two go.mod files declare it
          {"github.com/pkg/errors", "main.go", {"vendor/github.com/pkg/errors"}},
          {"fmt", "main.go", {}},
          {"encoding/json", "main.go", {}},
          {"./helper", "cmd/tool/main.go", {"cmd/tool/helper"}},
          {"../x", "main.go", {"x"}},
          {"./helper", "", {}},
          {"", "main.go", {}},
      });
  // A Go import names a directory, not a file, so resolve() stays empty and the package has its
  // own call.
  EXPECT_TRUE(go.resolve("example.com/app/internal/db", "main.go", {}).empty());
}

TEST(GoResolver, PackageMembersAreNonTestGoFiles) {
  const GoResolver go(kGoApp);
  struct Case {
    const char* path;
    bool member;
  };
  // The decision rests on the path's text alone, since none of these files is created here. The
  // suffix is compared with its case, and a name that is nothing but _test.go still counts as a
  // test.
  const Case cases[] = {{"internal/db/db.go", true},
                        {"internal/db/conn.go", true},
                        {"internal/db/db_test.go", false},
                        {"pkg/_test.go", false},
                        {"pkg/doc.md", false},
                        {"pkg/x.go.txt", false},
                        {"pkg/a.GO", false},
                        {"", false}};
  for (const auto& c : cases) EXPECT_EQ(go.includes_member(c.path), c.member) << c.path;
}

TEST(GoResolver, LongestModuleWinsAndSameDirectoryIsNoAmbiguity) {
  TempDir t;
  write_file(t / "go.mod", "module example.com/app\n");
  write_file(t / "tools/go.mod", "module example.com/app/tools\n");
  // Replace targets are relative to the go.mod that holds them: ../lib from svc/ and from again/
  // both come to lib, so the two agree and example.com/lib/x is lib/x. Had they led to different
  // directories, the import would be ambiguous.
  write_file(t / "svc/go.mod", "module example.com/svc\nreplace example.com/lib v1.2.0 => ../lib\n");
  write_file(t / "again/go.mod", "replace example.com/lib => ../lib\n");  // same dir: not ambiguous
  const GoResolver go(t.path());
  EXPECT_EQ(path_texts(go.resolve_package("example.com/app/tools/lint", "main.go", {})),
            std::vector<std::string>{"tools/lint"});
  EXPECT_EQ(path_texts(go.resolve_package("example.com/app/cmd", "main.go", {})),
            std::vector<std::string>{"cmd"});
  EXPECT_EQ(path_texts(go.resolve_package("example.com/lib/x", "main.go", {})),
            std::vector<std::string>{"lib/x"});
}

TEST(GoResolver, SkippedDirectoriesAndDepthBound) {
  TempDir t;
  std::string deep;
  // Thirteen directories down lies beyond the depth the walk reaches.
  for (int i = 0; i < 13; ++i) deep += "d/";
  for (const std::string& dir :
       std::vector<std::string>{"testdata/", "vendor/", "node_modules/", ".hidden/", "sub/target/", deep}) {
    // All of these declare the same module, so a single one that was read would raise the count of
    // modules checked below. It would also turn example.com/hidden/p into a local package instead
    // of a vendor path.
    write_file(t / (dir + "go.mod"), "module example.com/hidden\n");
  }
  write_file(t / "sub/go.mod", "module example.com/sub\n");  // sub/target is build output beside it
  const GoResolver go(t.path());
  // The next line indexes the list, so a wrong count has to end the test here.
  ASSERT_EQ(go.modules().size(), 1u);
  EXPECT_EQ(go.modules()[0].module_path, "example.com/sub");
  // The shallowest go.mod anchors the vendor fallback.
  EXPECT_EQ(path_texts(go.resolve_package("example.com/hidden/p", "main.go", {})),
            std::vector<std::string>{"sub/vendor/example.com/hidden/p"});
}

TEST(GoResolver, NoGoModMeansNoVendorFallback) {
  TempDir t;
  write_file(t / "main.go", "package main\n");
  const GoResolver go(t.path());
  EXPECT_TRUE(go.resolve_package("github.com/pkg/errors", "main.go", {}).empty());
  // A root that does not exist gives a resolver without modules instead of an exception.
  EXPECT_TRUE(GoResolver("/no/such/dir").modules().empty());
}

TEST(GoResolver, GoModOutsideTheRootIsNotRead) {
  TempDir outside, t;
  write_file(outside / "go.mod", "module example.com/outside\n");
  write_file(t / "go.mod", "module example.com/app\n");
  fs::create_directories(t / "linked");
  // The link lies inside the root but its target does not. The two files declare different
  // modules, so the remaining path shows which one was read.
  fs::create_symlink(outside / "go.mod", t / "linked/go.mod");
  const GoResolver go(t.path());
  ASSERT_EQ(go.modules().size(), 1u);
  EXPECT_EQ(go.modules()[0].module_path, "example.com/app");
}

}  // namespace
}  // namespace ostrel
