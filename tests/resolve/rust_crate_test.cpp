// Cargo manifests, crate records and the module layout rules of the Rust resolver.
#include <gtest/gtest.h>

#include "resolve/rust.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;

// Gives each path as its native string and keeps the order, so a failed EXPECT_EQ prints readable
// text and a wrong order fails the test as well.
std::vector<std::string> texts(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.native());
  return out;
}

// An absent path and an empty one must stay apart: strip_base of a directory from itself gives "",
// while a file outside the base gives "(none)".
std::string text_of(const std::optional<fs::path>& p) { return p ? p->native() : "(none)"; }

// "dir | file, file" or "(none)".
std::string text_of(const std::optional<ModuleLocation>& loc) {
  if (!loc) return "(none)";
  // Each file adds a space and its name, so a location without files ends in " |", the form one
  // row of CrateRootOfAFile expects.
  std::string out = loc->dir.native() + " |";
  for (const auto& f : loc->files) out += " " + f.native();
  return out;
}

// ---- Manifest reading ------------------------------------------------------------------

TEST(CargoManifest, SectionAndKeyReading) {
  // Nearly every line of this manifest probes one reading rule: CRLF line ends, a key before the
  // first section, a key given twice, a key without a value, spaces inside a header, both quote
  // styles, and a section whose keys must not count.
  const CargoManifest m = read_cargo_manifest(
      "name = \"outside\"\r\n"
      "[package]\r\n"
      "name = \"x\" # the crate\n"
      "name = \"second\"\n"
      "version\n"
      "  [ lib ]  \n"
      "name = 'core_x'\n"
      "path = \"\"\n"
      "path = \"a#b\"\n"
      "[[bin]]\npath = \"src/bin/one.rs\"\n"
      "[test]\npath=\"tests/it.rs\"\n"
      "[[example]]\npath = '\"ex.rs\"'\n"
      "[dependencies]\npath = \"../dep\"\nname = \"dep\"\n");
  // The name above the first header belongs to no section and is ignored. Within [package] the
  // first name stands, so "second" does not replace x.
  EXPECT_EQ(m.package_name, "x");
  EXPECT_EQ(m.lib_name, "core_x");
  // The empty path does not count as given, so the next one is taken. Its # starts a comment even
  // between quotes, which leaves a.
  EXPECT_EQ(m.lib_path, "a");
  // Sections with single and double brackets feed one list in file order. Single quotes keep the
  // double quotes inside them, and the path under [dependencies] is no target.
  EXPECT_EQ(m.target_paths, (std::vector<std::string>{"src/bin/one.rs", "tests/it.rs", "\"ex.rs\""}));
}

// ---- Crate discovery ------------------------------------------------------------------------

TEST(RustCrates, WorkspaceMembersAreFoundByWalkingNotByTheWorkspaceList) {
  TempDir dir;
  // This manifest has no [package], so it yields no crate although [lib] carries a name. Its
  // member list names only crates/a, yet crates/b must be found too.
  write_file(dir / "Cargo.toml", "[workspace]\nmembers = [\"crates/a\"]\n[lib]\nname = \"ws\"\n");
  write_file(dir / "crates/a/Cargo.toml", "[package]\nname = \"my-lib\"\n");
  write_file(dir / "crates/a/src/lib.rs", "");
  write_file(dir / "crates/b/Cargo.toml", "[package]\nname = \"b\"\n[lib]\nname = \"core_x\"\n");
  write_file(dir / "crates/a/vendor/x/Cargo.toml", "[package]\nname = \"vendored\"\n");
  write_file(dir / ".hidden/Cargo.toml", "[package]\nname = \"hidden\"\n");
  write_file(dir / "target/debug/Cargo.toml", "[package]\nname = \"built\"\n");
  // The byte 0xff cannot occur in UTF-8, so this manifest yields no crate at all, not one with a
  // damaged name.
  write_file(dir / "crates/c/Cargo.toml", std::string("[package]\nname = \"bad\xff\"\n"));
  const auto crates = discover_rust_crates(dir.path());
  ASSERT_EQ(crates.size(), 2u);
  // Rust code cannot write a hyphen in a path, so the package my-lib is known as my_lib.
  EXPECT_EQ(crates[0].name, "my_lib");
  EXPECT_EQ(crates[0].dir, "crates/a");
  EXPECT_EQ(text_of(crates[0].lib_root), "crates/a/src/lib.rs");
  EXPECT_EQ(crates[0].src_dir, "crates/a/src");
  // The [lib] name wins over the package name b. No source file was written for this crate, so it
  // has no roots, but it is still listed and src_dir still gets the default src.
  EXPECT_EQ(crates[1].name, "core_x");
  EXPECT_EQ(text_of(crates[1].lib_root), "(none)");
  EXPECT_TRUE(crates[1].roots.empty());
  EXPECT_EQ(crates[1].src_dir, "crates/b/src");
}

TEST(RustCrates, ManifestsBelowTwelveLevelsAreNotRead) {
  TempDir dir;
  // Twelve directories below the root is the last level that is read: the manifest in d12 counts,
  // the one in d13 is one level too deep.
  std::string deep = "d1/d2/d3/d4/d5/d6/d7/d8/d9/d10/d11/d12";
  write_file(dir / (deep + "/Cargo.toml"), "[package]\nname = \"deepest\"\n");
  write_file(dir / (deep + "/d13/Cargo.toml"), "[package]\nname = \"too_deep\"\n");
  const auto crates = discover_rust_crates(dir.path());
  ASSERT_EQ(crates.size(), 1u);
  EXPECT_EQ(crates[0].name, "deepest");
}

TEST(RustCrates, RootFiles) {
  TempDir dir;
  // A [lib] path that does not exist: no library root, and src/lib.rs is not tried.
  write_file(dir / "missing/Cargo.toml", "[package]\nname = \"missing\"\n[lib]\npath = \"lib/main.rs\"\n");
  write_file(dir / "missing/src/lib.rs", "");
  write_file(dir / "missing/src/main.rs", "");
  // Targets in manifest order, src/main.rs once, absent targets left out.
  write_file(dir / "app/Cargo.toml",
             "[package]\nname = \"app\"\n[[bin]]\npath = \"src/bin/b.rs\"\n[[bin]]\npath = \"src/main.rs\"\n"
             "[[bin]]\npath = \"src/bin/none.rs\"\n[[bin]]\npath = \"./src/bin/b.rs\"\n");
  write_file(dir / "app/src/lib.rs", "");
  write_file(dir / "app/src/main.rs", "");
  write_file(dir / "app/src/bin/b.rs", "");
  // A [lib] path elsewhere inside the repository is followed.
  write_file(dir / "shared/Cargo.toml", "[package]\nname = \"shared\"\n[lib]\npath = \"../common/lib.rs\"\n");
  write_file(dir / "common/lib.rs", "");
  const auto crates = discover_rust_crates(dir.path());
  // The indexes below rely on crates coming in directory order: app, missing, shared, although
  // missing was written first.
  ASSERT_EQ(crates.size(), 3u);
  EXPECT_EQ(crates[0].name, "app");
  // The library root comes first, then the targets. "./src/bin/b.rs" names the same file as the
  // first [[bin]] once normalised, so it adds no second entry.
  EXPECT_EQ(texts(crates[0].roots),
            (std::vector<std::string>{"app/src/lib.rs", "app/src/bin/b.rs", "app/src/main.rs"}));
  EXPECT_EQ(crates[1].name, "missing");
  EXPECT_EQ(text_of(crates[1].lib_root), "(none)");
  // With no library root to follow, src_dir falls back to the crate's own src.
  EXPECT_EQ(crates[1].src_dir, "missing/src");
  EXPECT_EQ(texts(crates[1].roots), std::vector<std::string>{"missing/src/main.rs"});
  EXPECT_EQ(text_of(crates[2].lib_root), "common/lib.rs");
  // Here src_dir is the directory of the library root: "../common/lib.rs" seen from shared gives
  // common, not shared/src.
  EXPECT_EQ(crates[2].src_dir, "common");
}

TEST(RustCrates, RootFilesOutsideTheRepositoryAreNotFollowed) {
  TempDir outer;
  // The repository sits one level inside the temp directory, so the files beside it really exist.
  // Were they missing, the crates would have no roots for that reason alone and the test would
  // prove nothing.
  const fs::path repo = outer / "repo";
  write_file(outer / "outside/lib.rs", "pub struct Secret;\n");
  write_file(outer / "outside/main.rs", "");
  write_file(repo / "up/Cargo.toml", "[package]\nname = \"up\"\n[lib]\npath = \"../../outside/lib.rs\"\n");
  write_file(repo / "abs/Cargo.toml", "[package]\nname = \"abs\"\n[lib]\npath = \"" +
                                          (outer / "outside/lib.rs").native() + "\"\n[[bin]]\npath = \"" +
                                          (outer / "outside/main.rs").native() + "\"\n");
  // Climbs out and back in: lexically it would land on a different file inside.
  write_file(repo / "back/Cargo.toml", "[package]\nname = \"back\"\n[lib]\npath = \"../../repo/back/src/lib.rs\"\n");
  write_file(repo / "back/src/lib.rs", "");
  // A decoy for the crate back. Its path normalises to ../repo/back/src/lib.rs relative to the
  // repository; code that simply dropped the leading ".." would arrive at this file and take it as
  // the root.
  write_file(repo / "repo/back/src/lib.rs", "");
  write_file(repo / "link/Cargo.toml", "[package]\nname = \"link\"\n");
  fs::create_directories(repo / "link/src");
  // The links lie inside the repository and only their targets are outside, so comparing path text
  // is not enough; the links have to be resolved.
  fs::create_symlink(outer / "outside/lib.rs", repo / "link/src/lib.rs");
  fs::create_symlink(outer / "outside/main.rs", repo / "link/src/main.rs");
  const auto crates = discover_rust_crates(repo);
  // A root that is refused does not remove its crate. Each of the four is still listed, with
  // neither a library root nor other roots.
  ASSERT_EQ(crates.size(), 4u);
  for (const auto& c : crates) {
    EXPECT_EQ(text_of(c.lib_root), "(none)") << c.name;
    EXPECT_TRUE(c.roots.empty()) << c.name;
  }
}

TEST(RustCrates, ManifestLinkedFromOutsideIsNotRead) {
  TempDir outer;
  write_file(outer / "elsewhere/Cargo.toml", "[package]\nname = \"elsewhere\"\n");
  fs::create_directories(outer / "repo/x");
  // Here the manifest itself is the link, so the whole crate is absent, unlike the linked source
  // files above, which only cost a crate its roots.
  fs::create_symlink(outer / "elsewhere/Cargo.toml", outer / "repo/x/Cargo.toml");
  EXPECT_TRUE(discover_rust_crates(outer / "repo").empty());
  // A root directory that does not exist gives an empty list, not an error.
  EXPECT_TRUE(discover_rust_crates(outer / "does-not-exist").empty());
}

// ---- Layout rules ------------------------------------------------------------------------------

TEST(RustLayout, PathHelpers) {
  // The path is normalised before the base is removed, so the "./" in the middle does no harm.
  EXPECT_EQ(text_of(strip_base("crates/a/./src/x.rs", "crates/a")), "src/x.rs");
  EXPECT_EQ(text_of(strip_base("crates/a", "crates/a")), "");
  // The base must match whole path components. Comparing characters would take crates/ab for
  // something inside crates/a.
  EXPECT_EQ(text_of(strip_base("crates/ab/x.rs", "crates/a")), "(none)");
  EXPECT_EQ(text_of(strip_base("x/../y.rs", "")), "y.rs");
  struct Case {
    const char* file;
    const char* dir;
  };
  // lib.rs, main.rs and mod.rs stand for the directory they lie in; other files stand for a
  // directory named after them. A main.rs at the top therefore gives the empty path, which is a
  // valid answer, while an empty file name gives none.
  for (const Case& c : {Case{"src/lib.rs", "src"}, Case{"src/net/mod.rs", "src/net"}, Case{"src/net.rs", "src/net"},
                        Case{"main.rs", ""}, Case{"src/bin/tool.rs", "src/bin/tool"}, Case{"", "(none)"}}) {
    EXPECT_EQ(text_of(module_dir_of(c.file)), c.dir) << c.file;
  }
}

TEST(RustLayout, IdentifiersOfPaths) {
  // Letters and digits outside ASCII count as well, as long as a digit does not come first.
  for (const char* yes : {"a", "_", "_x1", "Socket", "été", "x٣", "données"}) {
    EXPECT_TRUE(is_path_identifier(yes)) << yes;
  }
  // Words with a meaning of their own in paths, such as self and crate, are refused, and so are
  // the raw form r#type, the glob star and bytes that are not UTF-8.
  for (const char* no : {"", "self", "Self", "crate", "super", "1a", "r#type", "a-b", "*", "a b", "\xff"}) {
    EXPECT_FALSE(is_path_identifier(no)) << no;
  }
}

// A crate in crates/a whose only root is its library, plus a binary-only crate at the root.
class CrateLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir / "Cargo.toml", "[package]\nname = \"top\"\n");
    write_file(dir / "src/main.rs", "");
    write_file(dir / "crates/a/Cargo.toml", "[package]\nname = \"a\"\n");
    write_file(dir / "crates/a/src/lib.rs", "");
    // The library root is not called lib.rs here, so the file name alone does not reveal that
    // core.rs is a root. The resolver must take that from the manifest.
    write_file(dir / "core/Cargo.toml", "[package]\nname = \"core_lib\"\n[lib]\npath = \"src/core.rs\"\n");
    write_file(dir / "core/src/core.rs", "");
    write_file(dir / "both/Cargo.toml", "[package]\nname = \"both\"\n");
    write_file(dir / "both/src/lib.rs", "");
    write_file(dir / "both/src/main.rs", "");
    // Built last, when the whole tree is on disk, so no test depends on when the resolver reads
    // the manifests.
    resolver = std::make_unique<RustResolver>(dir.path());
  }

  // "(no crate)" tells a file that no crate holds from one whose crate has no root for it,
  // "(none)". The null check must come first, as the crate is dereferenced next.
  std::string root_of(const char* file) const {
    const RustCrate* c = resolver->crate_of(file);
    return c ? text_of(resolver->crate_root_of(file, *c)) : "(no crate)";
  }

  // Declared before the resolver and so destroyed after it: the directory outlives the object that
  // reads from it.
  TempDir dir;
  std::unique_ptr<RustResolver> resolver;
};

TEST_F(CrateLayout, CrateOfPrefersTheInnermostCrate) {
  EXPECT_EQ(resolver->crate_of("build.rs")->name, "top");
  EXPECT_EQ(resolver->crate_of("crates/a/src/lib.rs")->name, "a");
  // The crate at the root takes what no inner crate holds, and crates/ab is not inside crates/a.
  EXPECT_EQ(resolver->crate_of("crates/ab/x.rs")->name, "top");
}

TEST_F(CrateLayout, CrateRootOfAFile) {
  struct Case {
    const char* file;
    const char* root;
  };
  // Roots follow from the layout, not from the disk: src/bin/tool/main.rs was not written, yet it
  // is the root of the files below src/bin/tool. A single file in src/bin, tests or examples is
  // its own root. In both, library and binary share src, so a file there gets both roots.
  const Case cases[] = {
      {"crates/a/src/lib.rs", "crates/a/src | crates/a/src/lib.rs"},
      {"crates/a/src/x/y.rs", "crates/a/src | crates/a/src/lib.rs"},
      {"crates/a/./src/x/../y.rs", "crates/a/src | crates/a/src/lib.rs"},
      {"crates/a/src/bin/tool.rs", "crates/a/src/bin | crates/a/src/bin/tool.rs"},
      {"crates/a/src/bin/tool/util.rs", "crates/a/src/bin/tool | crates/a/src/bin/tool/main.rs"},
      {"crates/a/src/bin/tool/deep/x.rs", "crates/a/src/bin/tool | crates/a/src/bin/tool/main.rs"},
      {"crates/a/tests/it.rs", "crates/a/tests | crates/a/tests/it.rs"},
      {"crates/a/examples/demo.rs", "crates/a/examples | crates/a/examples/demo.rs"},
      {"crates/a/tests/common/mod.rs", "(none)"},
      {"crates/a/build.rs", "crates/a/build | crates/a/build.rs"},
      {"crates/a/other/x.rs", "(none)"},
      {"core/src/core.rs", "core/src | core/src/core.rs"},
      {"core/src/core/x.rs", "core/src/core |"},
      {"core/src/other.rs", "(none)"},
      {"both/src/net/io.rs", "both/src | both/src/lib.rs both/src/main.rs"},
      {"src/x.rs", "src | src/main.rs"},
  };
  for (const auto& c : cases) EXPECT_EQ(root_of(c.file), c.root) << c.file;
}

TEST_F(CrateLayout, SelfChildAndSuperModules) {
  // module_dir_of sees only the path, while child_module_dir also knows the crate: tool.rs is a
  // target root, so its modules lie beside it in src/bin and not in src/bin/tool.
  EXPECT_EQ(text_of(resolver->child_module_dir("crates/a/src/bin/tool.rs")), "crates/a/src/bin");
  EXPECT_EQ(text_of(module_dir_of("crates/a/src/bin/tool.rs")), "crates/a/src/bin/tool");
  EXPECT_EQ(text_of(resolver->child_module_dir("crates/a/src/net.rs")), "crates/a/src/net");
  EXPECT_EQ(text_of(resolver->child_module_dir("core/src/core.rs")), "core/src");
  EXPECT_EQ(text_of(resolver->self_module("crates/a/src/net.rs")), "crates/a/src/net | crates/a/src/net.rs");

  struct Case {
    const char* file;
    size_t n;
    const char* location;
  };
  // From x/y.rs one step up is module x, which may live in x.rs or x/mod.rs, so both are given;
  // two steps reach the crate root, and three leave the crate. x/mod.rs is module x itself and
  // reaches the root in one step.
  const Case cases[] = {
      {"crates/a/src/lib.rs", 1, "(none)"},
      {"crates/a/src/x.rs", 1, "crates/a/src | crates/a/src/lib.rs"},
      {"crates/a/src/x/y.rs", 1, "crates/a/src/x | crates/a/src/x.rs crates/a/src/x/mod.rs"},
      {"crates/a/src/x/y.rs", 2, "crates/a/src | crates/a/src/lib.rs"},
      {"crates/a/src/x/y.rs", 3, "(none)"},
      {"crates/a/src/x/mod.rs", 1, "crates/a/src | crates/a/src/lib.rs"},
      {"both/src/a.rs", 1, "both/src | both/src/lib.rs both/src/main.rs"},
      {"outside.rs", 1, "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(resolver->super_module(c.file, c.n)), c.location) << c.file;
}

TEST(RustIndex, IndexIsAbsentUntilFilesAreGivenThenReplaced) {
  TempDir dir;
  // The directory stays empty: the index works on the given path texts alone, so none of the files
  // below has to exist.
  const RustResolver r(dir.path());
  EXPECT_FALSE(r.has_index());
  EXPECT_FALSE(r.is_indexed("src/lib.rs"));
  // Paths are normalised when stored and again when looked up, so "./src/lib.rs" answers to
  // src/lib.rs and "src/x/../a.rs" finds src/a.rs.
  r.index_files(IndexedFiles{{"./src/lib.rs", "src/a.rs"}, {}});
  EXPECT_TRUE(r.has_index());
  EXPECT_TRUE(r.is_indexed("src/lib.rs"));
  EXPECT_TRUE(r.is_indexed("src/x/../a.rs"));
  // The files are tried in the order given. src/main.rs is not indexed, so the answer is the
  // second one.
  const auto first = r.first_indexed({"src", {"src/main.rs", "src/lib.rs"}});
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (ModuleRef{"src", "src/lib.rs", {}}));
  EXPECT_FALSE(r.first_indexed({"src", {"src/main.rs"}}).has_value());
  // A second call replaces the index and does not add to it, so src/lib.rs is unknown afterwards.
  r.index_files(IndexedFiles{{"src/b.rs"}, {}});
  EXPECT_FALSE(r.is_indexed("src/lib.rs"));
  EXPECT_TRUE(r.is_indexed("src/b.rs"));
}

}  // namespace
}  // namespace ostrel
