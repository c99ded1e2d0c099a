// Name surfaces of Rust module files: declarations, bindings, globs, inline
// modules, incompleteness, lookups and the per-resolver cache.
#include <gtest/gtest.h>

#include "resolve/rust.h"
#include "resolve/rust_surface.h"
#include "support/syntax.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::parse_snippet;
using testing::TempDir;
using testing::write_file;

// The parse result dies when this returns, so the surface must not point into the tree.
ModuleSurface surface(std::string_view source) {
  const auto p = parse_snippet(Grammar::Rust, source);
  return collect_surface(p.root(), p.source);
}

// What a name means, as one text: "decl 2", "bind crate::x::Y", "ambiguous", "none".
std::string meaning(const ModuleSurface& s, std::string_view name) {
  const SurfaceLookup l = lookup(s, name);
  switch (l.kind) {
    case SurfaceLookup::Kind::Declaration:
      // Prints the number of the enumerator: the tests expect 0 for a module kept in its own file,
      // 1 for an inline module and 2 for other items. Reordering that enum changes these texts.
      return "decl " + std::to_string(static_cast<int>(l.declared));
    case SurfaceLookup::Kind::Binding: {
      std::string out = "bind";
      // A space goes before the first segment and a bar between the others, so {"crate", "x", "Y"}
      // reads "bind crate|x|Y" and a segment that is itself "::" stays visible.
      for (size_t i = 0; i < l.path.size(); ++i) out += (i ? "|" : " ") + l.path[i];
      return out;
    }
    case SurfaceLookup::Kind::Ambiguous:
      return "ambiguous";
    case SurfaceLookup::Kind::NotFound:
      break;
  }
  return "none";
}

TEST(RustSurface, DeclarationsAndInlineModules) {
  const ModuleSurface s = surface(
      "mod a;\n#[path = \"other.rs\"] pub mod p;\nmod b { fn f() {} pub mod c { struct D; } }\nfn c() {}\n"
      "pub(in crate::a) struct Restricted;\nenum E { V }\nunion U { x: u8 }\ntype T = u8;\ntrait Tr { fn m(); }\n"
      "const K: u8 = 1;\nstatic S: u8 = 1;\nmacro_rules! mac { () => {} }\n"
      "extern \"C\" { fn ext(); static EXT: u8; }\nimpl E { fn method() {} }\n"
      "mod x;\nfn x() {}\nmod b { fn g() {} }\n");
  // Names count only at the level where they are declared: trait and impl methods, enum variants
  // and the contents of b are not found here. Items of an extern block do belong to the module. x
  // is both a file module and a function, so it has no single meaning.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"a", "decl 0"}, {"p", "decl 0"}, {"c", "decl 2"},   {"Restricted", "decl 2"}, {"E", "decl 2"},
      {"U", "decl 2"}, {"T", "decl 2"}, {"Tr", "decl 2"},  {"K", "decl 2"},          {"S", "decl 2"},
      {"mac", "decl 2"}, {"ext", "decl 2"}, {"EXT", "decl 2"}, {"b", "decl 1"},      {"x", "ambiguous"},
      {"m", "none"},   {"method", "none"}, {"V", "none"}, {"f", "none"}};
  for (const auto& [name, m] : expected) EXPECT_EQ(meaning(s, name), m) << name;
  EXPECT_FALSE(s.incomplete);
  // The later body of `b` replaced the earlier one.
  ASSERT_TRUE(s.modules.contains("b"));
  const ModuleSurface& b = *s.modules.at("b");
  EXPECT_EQ(meaning(b, "g"), "decl 2");
  EXPECT_EQ(meaning(b, "f"), "none");
  // Only inline bodies get a surface of their own; a, p and x are declared here but their contents
  // lie in other files.
  EXPECT_EQ(s.modules.size(), 1u);
}

TEST(RustSurface, UseAndExternCrateBindings) {
  const ModuleSurface s = surface(
      "pub use crate::x::Y;\nuse self::z as W;\nuse ::ext::T;\nuse a::*;\nuse a::b::{self, c::*};\n"
      "extern crate foo;\nextern crate foo2 as bar;\nextern crate foo3 as _;\n"
      "use q as _;\npub(in crate) use crate::net::Socket as Sock;\nuse a::R;\nuse b::R;\nstruct Y2;\nuse o::Y2;\n");
  // A leading "::" is kept as the first segment, and extern crate gets one too, since it can only
  // name a crate. The self in a::b::{self, c::*} stands for the path before it and binds b. An
  // alias of _ binds no name. R comes from two paths, and Y2 is both declared and imported, so
  // both are ambiguous.
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"Y", "bind crate|x|Y"},
      {"W", "bind self|z"},
      {"T", "bind ::|ext|T"},
      {"b", "bind a|b"},
      {"foo", "bind ::|foo"},
      {"bar", "bind ::|foo2"},
      {"foo2", "none"},
      {"foo3", "none"},
      {"q", "none"},
      {"_", "none"},
      {"Sock", "bind crate|net|Socket"},
      {"R", "ambiguous"},
      {"Y2", "ambiguous"},
  };
  for (const auto& [name, m] : expected) EXPECT_EQ(meaning(s, name), m) << name;
  // Globs bind no name and are kept apart, in source order. The one inside the braces takes over
  // the prefix: a::b and c give a, b, c.
  EXPECT_EQ(s.globs, (std::vector<RustPath>{{"a"}, {"a", "b", "c"}}));
  EXPECT_TRUE(surface("extern crate self as me;\n").uses.empty());
}

TEST(RustSurface, MacrosAtItemLevelAndSyntaxErrorsMakeItIncomplete) {
  struct Case {
    const char* source;
    bool incomplete;
  };
  // A macro between items may expand to declarations that cannot be seen, so a name missing from
  // the surface might still exist. A macro inside a function body adds nothing to the module.
  const Case cases[] = {
      {"my_macro!();\nfn f() {}\n", true},
      {"lazy_static! { static ref X: u8 = 1; }\n", true},
      {"fn f() { inner!(); }\n", false},
      {"mod m { gen!(); }\n", false},  // only the inline body is incomplete
      {"struct S;\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(surface(c.source).incomplete, c.incomplete) << c.source;
  EXPECT_TRUE(surface("mod m { gen!(); }\n").modules.at("m")->incomplete);
}

TEST(RustSurface, DeeplyNestedInlineModulesDoNotOverflow) {
  // Far deeper than real code. Recursion without a limit could exhaust the stack here.
  const int depth = 5000;
  std::string source;
  for (int i = 0; i < depth; ++i) source += "mod m {";
  source += "struct Deep;";
  for (int i = 0; i < depth; ++i) source += "}";
  const ModuleSurface s = surface(source);
  const ModuleSurface* cur = &s;
  int levels = 0;
  // Walks down until a level has no inner module. The exact limit is left open, only its range is
  // checked; the last surface must be marked incomplete because the levels below it, and Deep with
  // them, were cut off.
  while (cur->modules.contains("m")) {
    cur = cur->modules.at("m").get();
    ++levels;
  }
  EXPECT_GT(levels, 1000);
  EXPECT_LT(levels, depth);
  EXPECT_TRUE(cur->incomplete);
}

TEST(RustSurface, ParsedFromFilesOnceAndOnlyInsideTheRoot) {
  TempDir outer;
  const fs::path root = outer / "repo";
  write_file(root / "src/lib.rs", "pub struct A;\n");
  write_file(root / "src/broken.rs", "pub struct B;\nfn (\n");
  write_file(root / "src/latin1.rs", "// caf\xe9\npub struct C;\n");
  // The declaration takes 16 bytes, so this file is 16 bytes over the limit. The one after it is
  // 17 bytes plus the limit less 17, exactly the limit, and must still be read.
  write_file(root / "src/big.rs", "pub struct Big;\n" + std::string(kMaxSurfaceFileBytes, ' '));
  write_file(root / "src/edge.rs", "pub struct Edge;\n" + std::string(kMaxSurfaceFileBytes - 17, ' '));
  write_file(outer / "outside.rs", "pub struct Out;\n");
  fs::create_symlink(outer / "outside.rs", root / "src/out.rs");
  fs::create_directories(root / "src/dir.rs");

  const RustResolver r(root);
  const auto lib = r.surface_of("src/lib.rs");
  ASSERT_TRUE(lib);
  EXPECT_EQ(meaning(*lib, "A"), "decl 2");
  // The file changes on disk after the first call, so a second parse would show itself by
  // returning Changed in place of A.
  write_file(root / "src/lib.rs", "pub struct Changed;\n");
  EXPECT_EQ(r.surface_of("src/lib.rs"), lib);  // cached: parsed once

  const auto broken = r.surface_of("src/broken.rs");
  ASSERT_TRUE(broken);
  // A syntax error does not discard the file: what could be read is kept, and the mark warns that
  // names may be missing.
  EXPECT_TRUE(broken->incomplete);
  EXPECT_EQ(meaning(*broken, "B"), "decl 2");

  const auto edge = r.surface_of("src/edge.rs");
  ASSERT_TRUE(edge);
  EXPECT_EQ(meaning(*edge, "Edge"), "decl 2");
  // In order: bytes that are not UTF-8, a file over the limit, a link that leads outside, a
  // directory with a source file's name, an absent file, and a path that climbs out of the root.
  for (const char* none : {"src/latin1.rs", "src/big.rs", "src/out.rs", "src/dir.rs", "src/missing.rs", "../outside.rs"}) {
    EXPECT_FALSE(r.surface_of(none)) << none;
  }
  write_file(root / "src/missing.rs", "pub struct Late;\n");
  EXPECT_FALSE(r.surface_of("src/missing.rs"));  // a file without surface is not tried again
}

}  // namespace
}  // namespace ostrel
