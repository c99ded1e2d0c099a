/*
 * Checks how C# namespaces are found in source text and how a namespace name leads to the files
 * that declare it. CSharpResolver is built over a root directory, either the fixture project or a
 * temporary tree that has to be written first, and then answers with paths relative to that root.
 * declared_namespaces is tested below it, on single source texts: it adds what it finds to a
 * NamespaceTree and returns nodes, which mean something only together with the tree that spells
 * them.
 */
#include "resolve/csharp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/syntax.h"
#include "support/resolve_check.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::path_texts;
using testing::TempDir;
using testing::write_file;

TEST(CSharpResolver, NamespaceFilesAreSorted) {
  const CSharpResolver cs(fs::path(OSTREL_FIXTURES) / "resolve/csharp_app");
  EXPECT_EQ(path_texts(cs.resolve_namespace("Acme.Core", "app/P.cs", {})),
            (std::vector<std::string>{"lib/B.cs", "src/A.cs"}));
  EXPECT_EQ(path_texts(cs.resolve_namespace("Acme", "app/P.cs", {})), (std::vector<std::string>{"lib/B.cs"}));
  EXPECT_EQ(path_texts(cs.resolve_namespace("Acme.App", "x.cs", {})), (std::vector<std::string>{"app/P.cs"}));
  // The general resolve() answers nothing even for a namespace that resolve_namespace finds, so C#
  // lookups have to go through the latter.
  EXPECT_TRUE(cs.resolve("Acme.Core", "app/P.cs", {}).empty());
}

TEST(CSharpResolver, DeclaredNamespacesNestAndDeduplicate) {
  struct Case {
    const char* source;
    std::vector<std::string> namespaces;
  };
  // Spaces inside a dotted name stay as written ("Acme . Core"), and a declaration without a name
  // yields nothing. The outer block of a nested pair counts as a declaration too, while "Acme.Net"
  // written in one piece does not also declare "Acme".
  const Case cases[] = {
      {"namespace Acme { namespace Net { class A {} } }", {"Acme", "Acme.Net"}},
      {"namespace Acme.Net;\nclass A {}", {"Acme.Net"}},
      {"namespace B { } namespace A { } namespace B { }", {"A", "B"}},
      {"namespace  Acme . Core  { }", {"Acme . Core"}},
      {"class C { }", {}},
      {"// namespace Acme\nclass C { int @namespace; }", {}},
      {"namespace { }", {}},
  };
  ParserCache cache;
  for (const auto& c : cases) {
    NamespaceTree tree;
    std::vector<std::string> names;
    for (const NamespaceTree::Node ns : declared_namespaces(tree, cache, c.source)) names.push_back(tree.dotted(ns));
    // Sorting removes only the order from the comparison. A namespace returned twice would still
    // fail it, so B, declared twice, has to come back once.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.namespaces) << c.source;
  }
}

// Namespaces nested in each other share the names around them: the tree
// holds each part once, and spells each name whole on demand.
TEST(CSharpResolver, NestedNamespacesAreKeptAsTheirParts) {
  std::string source;
  constexpr int kDepth = 200;
  // The names alternate, so the first levels spell N0.M, then N0.M.N1.M. The same few words recur
  // at every depth, and a node is told apart by its parent, not by its text.
  for (int i = 0; i < kDepth; ++i) source += "namespace N" + std::to_string(i % 2) + ".M { ";
  for (int i = 0; i < kDepth; ++i) source += "} ";
  NamespaceTree tree;
  ParserCache cache;
  const std::vector<NamespaceTree::Node> found = declared_namespaces(tree, cache, source);
  // Each declaration adds two parts, N and M, but counts once: 200 nodes, not 400.
  ASSERT_EQ(found.size(), static_cast<size_t>(kDepth));
  std::string innermost;
  for (int i = 0; i < kDepth; ++i) innermost += (i ? ".N" : "N") + std::to_string(i % 2) + ".M";
  EXPECT_EQ(tree.dotted(found.back()), innermost);
  EXPECT_EQ(tree.find(innermost), found.back());
  // N0.M.N1 is a step inside the second declaration, not a declaration of its own. Lookup and
  // insertion still have to agree on one node for it.
  EXPECT_EQ(tree.find("N0.M.N1"), tree.add(NamespaceTree::kRoot, "N0.M.N1"));
  // Below N0.M comes only N1, because the numbers alternate, and M stands only below an N. A
  // lookup starts at the root and does not match a tail of a name.
  EXPECT_FALSE(tree.find("N0.M.N0").has_value());
  EXPECT_FALSE(tree.find("M").has_value());
}

TEST(CSharpResolver, OnlyPlainDottedNamesAreLookedUp) {
  TempDir t;
  write_file(t / "A.cs", "namespace Acme.Core { }");
  write_file(t / "U.cs", "namespace Ünï.Côre_2 { }");
  const CSharpResolver cs(t.path());
  struct Case {
    const char* specifier;
    bool found;
  };
  // Outer whitespace is trimmed, but the rest must match a declared name in full. "Acme" is merely
  // a part of the declared Acme.Core, so it finds no file here.
  const Case cases[] = {{"Acme.Core", true},   {"  Acme.Core\t", true},      {"Ünï.Côre_2", true},
                        {"@Acme.Core", false}, {"Acme..Core", false},        {"Acme.Core.", false},
                        {"Acme.Co-re", false}, {"global::Acme.Core", false}, {"List<int>", false},
                        {"Acme", false},       {"Acme.Core.Extra", false},   {"", false}};
  for (const auto& c : cases)
    EXPECT_EQ(cs.resolve_namespace(c.specifier, "x.cs", {}).empty(), !c.found) << c.specifier;
}

TEST(CSharpResolver, SkipsBuildOutputHiddenDeepAndForeignFiles) {
  TempDir t, outside;
  const std::string decl = "namespace Acme.Core { }";
  for (const char* dir :
       {"bin", "obj", "TestResults", "packages", ".hidden", "node_modules", "dist", "target"}) {
    write_file(t / dir / "X.cs", decl);
  }
  // dist and target are build output only beside a project manifest.
  write_file(t / "App.csproj", "<Project />");
  std::string deep24, deep25;
  for (int i = 0; i < 24; ++i) deep24 += "d/";
  deep25 = deep24 + "e/";
  // Every C# file here declares the same namespace, so one that was read against the rules would
  // show up as an extra path. 24 directories down is still within reach, 25 is not.
  write_file(t / (deep24 + "Deep.cs"), decl);
  write_file(t / (deep25 + "Deeper.cs"), decl);
  write_file(t / "Foo.CS", decl);
  // The declaration itself is well formed, but the bytes after it are not valid UTF-8, and that
  // leaves the whole file out.
  write_file(t / "Bad.cs", "namespace Acme.Core { } // \xff\xfe");
  write_file(outside / "Out.cs", decl);
  fs::create_symlink(outside / "Out.cs", t / "Link.cs");
  const CSharpResolver cs(t.path());
  EXPECT_EQ(path_texts(cs.resolve_namespace("Acme.Core", "x.cs", {})),
            std::vector<std::string>{deep24 + "Deep.cs"});
}

}  // namespace
}  // namespace ostrel
