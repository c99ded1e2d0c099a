/*
 * Exercises ScopeIndex::build on small source trees written to temporary directories, and
 * main_scope_of on bare key strings. The scopes helper writes a tree, builds the index over its
 * paths and returns the keys each file sees; the tests mostly compare those lists whole, so both
 * the keys and their order count. The directory part of a key follows a rule per language: the
 * file's directory for Go, a source root for Java and Kotlin, a project directory for C#, and none
 * for PHP. Later tests cover paths that give no scope and builds with several workers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "resolve/scope_index.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::TempDir;
using testing::write_file;
using Keys = std::vector<std::string>;

// Writes the files, builds the index over them (in the given order) and
// answers each file's visible scopes; an absent entry is an empty list.
std::map<std::string, Keys> scopes(const TempDir& root, const std::vector<std::pair<std::string, std::string>>& files,
                                   std::vector<std::string> extra_paths = {}) {
  std::vector<std::string> paths;
  for (const auto& [path, text] : files) {
    write_file(root / path, text);
    paths.push_back(path);
  }
  // Extra paths are indexed without being written here, so a test can pass a missing file, a link
  // or a directory it made itself.
  paths.insert(paths.end(), extra_paths.begin(), extra_paths.end());
  const ScopeIndex index = ScopeIndex::build(root.path(), paths);
  std::map<std::string, Keys> out;
  for (const auto& path : paths) {
    const FileScope* scope = index.scope_of(path);
    // A path without a scope still gets an entry, so at() in the tests does not throw and an empty
    // list stands for "no scope".
    if (!scope) {
      out[path] = {};
      continue;
    }
    // A stored scope must list at least its own key, since front() needs an element, and must list
    // it before the scopes around or beside it.
    EXPECT_EQ(scope->visible.front(), scope->own) << path;
    out[path] = scope->visible;
  }
  return out;
}

TEST(ScopeIndexBuild, GoPackagesAndTestFiles) {
  TempDir root;
  const auto got = scopes(root, {{"cmd/tool/main.go", "// tool\npackage main\n"},
                                 {"cmd/tool/main_test.go", "package main\n"},
                                 {"util/a.go", "  package util // shared\r\n"},
                                 {"util/b.go", "package util\n\nfunc B() {}\n"},
                                 {"store/x_test.go", "package store_test\n"},
                                 {"app.go", "package  app\n"},
                                 {"none.go", "// no package line\nfunc f() {}\n"},
                                 {"bad.go", "package 9lives\npackage ok/x\n"},
                                 {"slash.go", "package ok/x\n"},
                                 {"web/doc.go",
                                  "/*\nExample:\n\n    package main\n\n    func main() {}\n*/\npackage web\n"},
                                 {"web/tags.go", "// package main\n//go:build linux\n\n/* a */ package /* b */ web;\n"},
                                 {"open.go", "/* package main\n"},
                                 {"glued.go", "packagemain\n"},
                                 {"empty.go", ""}},
                          {"missing.go"});
  // A Go key reads language, directory, package name, kind of scope. In go:cmd/tool:main:main the
  // first "main" is the declared package and the second is the kind, which is "test" for _test.go
  // files.
  EXPECT_EQ(got.at("cmd/tool/main.go"), Keys{"go:cmd/tool:main:main"});
  // Visibility runs one way: the test file sees the main scope after its own, while main.go above
  // sees nothing of the test scope.
  EXPECT_EQ(got.at("cmd/tool/main_test.go"), (Keys{"go:cmd/tool:main:test", "go:cmd/tool:main:main"}));
  // Two files of one package share the scope, so each finds the other's functions.
  EXPECT_EQ(got.at("util/a.go"), Keys{"go:util:util:main"});
  EXPECT_EQ(got.at("util/b.go"), Keys{"go:util:util:main"});
  // The package name is kept as declared, with its _test ending. The main key is listed even
  // though no other file is in store, whereas a JVM test scope drops a counterpart that no file
  // has.
  EXPECT_EQ(got.at("store/x_test.go"), (Keys{"go:store:store_test:test", "go:store:store_test:main"}));
  // A file at the root has an empty directory part, hence the two colons in a row.
  EXPECT_EQ(got.at("app.go"), Keys{"go::app:main"});
  // The package is the file's first clause: a name that is not an
  // identifier gives none, and a later line does not stand in for it.
  EXPECT_TRUE(got.at("bad.go").empty());
  // The name ends at the first character an identifier cannot hold, so "ok/x" gives "ok". In
  // bad.go the very first character is a digit, which leaves no name at all.
  EXPECT_EQ(got.at("slash.go"), Keys{"go::ok:main"});
  // Text inside comments is never the clause, a godoc example's "package main" included.
  EXPECT_EQ(got.at("web/doc.go"), Keys{"go:web:web:main"});
  EXPECT_EQ(got.at("web/tags.go"), Keys{"go:web:web:main"});
  // An unclosed block comment runs to the end of the file and hides the clause inside it.
  EXPECT_TRUE(got.at("open.go").empty());
  EXPECT_TRUE(got.at("glued.go").empty());
  EXPECT_TRUE(got.at("none.go").empty());
  EXPECT_TRUE(got.at("empty.go").empty());
  EXPECT_TRUE(got.at("missing.go").empty());
}

TEST(ScopeIndexBuild, JvmSourceSetsAndPackages) {
  TempDir root;
  const auto got = scopes(
      root, {{"app/src/main/java/com/shop/Cart.java", "/* c */\npackage com.shop;\n"},
             {"app/src/main/kotlin/com/shop/Tax.kt", "package com.shop // tax\n"},
             {"app/src/test/java/com/shop/CartTest.java", "package com.shop;;\r\n"},
             {"lib/src/jvmTest/kotlin/x/T.kt", "package x\n"},
             {"lib/src/jvmMain/kotlin/x/M.kt", "package x\n"},
             {"lib/src/commonTest/kotlin/y/T.kt", "package y\n"},
             {"lib/com/shop/Lib.java", "package\tcom.shop ;\n"},
             {"src/com/other/Wrong.java", "package com.shop;\n"},
             {"Top.java", "package com;\n"},
             {"com/Root.java", "package com;\n"},
             {"Script.kts", "package com\n"},
             {"nopkg/A.java", "class A {}\n"},
             {"badname/A.java", "packagecom.x;\npackage 1x;\n"}});
  // The source root is the file's directory less the package's directories and the language
  // folder: app/src/main/java/com/shop loses com/shop, then java, which leaves app/src/main.
  // Tax.kt loses kotlin instead, so Java and Kotlin files of one package share a scope.
  EXPECT_EQ(got.at("app/src/main/java/com/shop/Cart.java"), Keys{"jvm:app/src/main:com.shop"});
  EXPECT_EQ(got.at("app/src/main/kotlin/com/shop/Tax.kt"), Keys{"jvm:app/src/main:com.shop"});
  // The main scope is listed because Cart.java and Tax.kt have it.
  EXPECT_EQ(got.at("app/src/test/java/com/shop/CartTest.java"),
            (Keys{"jvm:app/src/test:com.shop", "jvm:app/src/main:com.shop"}));
  EXPECT_EQ(got.at("lib/src/jvmTest/kotlin/x/T.kt"), (Keys{"jvm:lib/src/jvmTest:x", "jvm:lib/src/jvmMain:x"}));
  // A test scope whose main counterpart no file has keeps only its own.
  EXPECT_EQ(got.at("lib/src/commonTest/kotlin/y/T.kt"), Keys{"jvm:lib/src/commonTest:y"});
  EXPECT_EQ(got.at("lib/com/shop/Lib.java"), Keys{"jvm:lib:com.shop"});
  // The package's directories are the whole path here, so the source root is empty.
  EXPECT_EQ(got.at("com/Root.java"), Keys{"jvm::com"});
  // Each lacks a scope for its own reason: Wrong.java and Top.java are not in directories that
  // spell their package, Script.kts gets none although a .kt file at the root does, nopkg/A.java
  // declares no package, and badname/A.java has neither a separated keyword nor a valid name.
  for (const char* unscoped : {"src/com/other/Wrong.java", "Top.java", "Script.kts", "nopkg/A.java", "badname/A.java"}) {
    EXPECT_TRUE(got.at(unscoped).empty()) << unscoped;
  }
}

// A Kotlin file may leave out its package's leading segments: its source
// root is where its directories stop spelling the package, so the files of
// one package in one source root share a scope however far each spells it.
TEST(ScopeIndexBuild, KotlinFilesMayLeaveOutThePackagesLeadingSegments) {
  TempDir root;
  const auto got = scopes(root, {{"core/src/Job.kt", "package kotlinx.coroutines\n"},
                                 {"core/src/kotlinx/coroutines/Spelled.kt", "package kotlinx.coroutines\n"},
                                 {"core/src/channels/Channel.kt", "package kotlinx.coroutines.channels\n"},
                                 {"core/test/JobTest.kt", "package kotlinx.coroutines\n"},
                                 {"app/src/main/kotlin/Tax.kt", "package com.shop\n"},
                                 {"app/src/main/kotlin/com/shop/Cart.kt", "package com.shop\n"},
                                 {"Top.kt", "package a.b\n"},
                                 {"src/com/other/Wrong.java", "package com.shop;\n"}});
  // No directory matches a package segment, so nothing is cut and core/src itself is the root.
  EXPECT_EQ(got.at("core/src/Job.kt"), Keys{"jvm:core/src:kotlinx.coroutines"});
  EXPECT_EQ(got.at("core/src/kotlinx/coroutines/Spelled.kt"), Keys{"jvm:core/src:kotlinx.coroutines"});
  // Matching goes from the end: "channels" equals the last segment and is cut, "src" does not
  // equal "coroutines", so the root stops at core/src.
  EXPECT_EQ(got.at("core/src/channels/Channel.kt"), Keys{"jvm:core/src:kotlinx.coroutines.channels"});
  // Swapping test for main in core/test would give core/main, not core/src. No file has that
  // scope, so only the own key remains.
  EXPECT_EQ(got.at("core/test/JobTest.kt"), Keys{"jvm:core/test:kotlinx.coroutines"});
  EXPECT_EQ(got.at("app/src/main/kotlin/Tax.kt"), Keys{"jvm:app/src/main:com.shop"});
  EXPECT_EQ(got.at("app/src/main/kotlin/com/shop/Cart.kt"), Keys{"jvm:app/src/main:com.shop"});
  EXPECT_EQ(got.at("Top.kt"), Keys{"jvm::a.b"});
  // A Java file's directories must spell its package.
  EXPECT_TRUE(got.at("src/com/other/Wrong.java").empty());
}

TEST(ScopeIndexBuild, CSharpNamespacesUnderTheirProjects) {
  TempDir root;
  // A C# file belongs to the nearest directory above it that holds a project file. This one at the
  // root catches tools/Tool.cs, whose key therefore has an empty directory part.
  write_file(root / "Root.csproj", "<Project/>");
  write_file(root / "src/Api/Api.csproj", "<Project/>");
  write_file(root / "src/Api/bin/Skip.csproj", "<Project/>");
  // An F# project file marks a project directory as well, so lib's files do not fall through to
  // the root project.
  write_file(root / "lib/Lib.fsproj", "<Project/>");
  const auto got = scopes(root, {{"src/Api/Controllers/Home.cs", "using X;\nnamespace Api.Web\n{\n}\n"},
                                 {"tools/Tool.cs", "namespace Tools; // file-scoped\n"},
                                 {"lib/A.cs", "namespace A { class X {} }\nnamespace A {}\n"},
                                 {"lib/Nested.cs", "namespace A {\n  namespace A.Inner {\n  }\n}\n"},
                                 {"lib/None.cs", "class Y {}\n"},
                                 {"src/Api/bin/Gen.cs", "namespace Gen;\n"}});
  // A namespace sees those around it, the nearest first.
  EXPECT_EQ(got.at("src/Api/Controllers/Home.cs"), (Keys{"cs:src/Api:Api.Web", "cs:src/Api:Api"}));
  EXPECT_EQ(got.at("tools/Tool.cs"), Keys{"cs::Tools"});
  EXPECT_EQ(got.at("lib/A.cs"), Keys{"cs:lib:A"});
  // Two different namespace names, A and A.Inner, leave the file without a scope; lib/A.cs opens
  // the same name twice and keeps it.
  EXPECT_TRUE(got.at("lib/Nested.cs").empty());
  EXPECT_TRUE(got.at("lib/None.cs").empty());
  // The project under bin/ is not walked: the file belongs to src/Api.
  EXPECT_EQ(got.at("src/Api/bin/Gen.cs"), Keys{"cs:src/Api:Gen"});
}

// PHP namespaces span the project: the key is the namespace alone, and a
// file that declares none is in the global namespace.
TEST(ScopeIndexBuild, PhpNamespaces) {
  TempDir root;
  const auto got = scopes(root, {{"src/Handler/Stream.php", "<?php\n\ndeclare(strict_types=1);\n\nnamespace App\\Handler;\n"},
                                 {"lib/Braced.php", "<?php\n// namespace Not\\This;\nnamespace Lib {\n}\n"},
                                 {"lib/Global.php", "<?php\nnamespace {\n  class G {}\n}\n"},
                                 {"web/index.php", "<?php\necho namespace\\f();\n"},
                                 {"bad/Name.php", "<?php\nnamespace 9Lives;\n"}});
  EXPECT_EQ(got.at("src/Handler/Stream.php"), Keys{"php:App\\Handler"});
  EXPECT_EQ(got.at("lib/Braced.php"), Keys{"php:Lib"});
  // A nameless namespace block is the global namespace, so the key ends after the colon.
  EXPECT_EQ(got.at("lib/Global.php"), Keys{"php:"});
  // Here namespace\f() is a call relative to the current namespace, not a declaration, so the file
  // counts as declaring none.
  EXPECT_EQ(got.at("web/index.php"), Keys{"php:"});
  // A malformed name gives no scope at all; it does not fall back to the global namespace.
  EXPECT_TRUE(got.at("bad/Name.php").empty());
}

TEST(ScopeIndexBuild, CSharpWithoutAnyProjectFileIsUnscoped) {
  TempDir root;
  const auto got = scopes(root, {{"src/A.cs", "namespace A;\n"}});
  EXPECT_TRUE(got.at("src/A.cs").empty());
}

TEST(ScopeIndexBuild, FilesOutsideTheRootOrNotRegularAreNotRead) {
  TempDir root, outside;
  write_file(outside / "Out.go", "package out\n");
  fs::create_directories(root / "in");
  // The link lies inside the root and its target is a regular, readable Go file, so only the
  // target's place outside the root can keep it unread.
  fs::create_symlink(outside / "Out.go", root / "in/Out.go");
  fs::create_directory(root / "dir.go");
  const auto got = scopes(root, {{"in/utf.go", "package ok\n"}, {"in/bad.go", "\xff\npackage bad\n"}},
                          {"in/Out.go", "dir.go", "../x.go"});
  EXPECT_EQ(got.at("in/utf.go"), Keys{"go:in:ok:main"});
  EXPECT_TRUE(got.at("in/bad.go").empty());  // reading stops at the first line that is not UTF-8
  EXPECT_TRUE(got.at("in/Out.go").empty());
  EXPECT_TRUE(got.at("dir.go").empty());
  EXPECT_TRUE(got.at("../x.go").empty());
  // The file exists on disk, but the index knows only the paths passed to build.
  EXPECT_TRUE(ScopeIndex::build(root.path(), {}).scope_of("in/utf.go") == nullptr);
}

// Files read on several workers, in batches, give the index one worker
// gives: hundreds of files of every language, unreadable ones among them.
TEST(ScopeIndexBuild, AnyNumberOfWorkersGivesTheSameScopes) {
  TempDir root;
  write_file(root / "app" / "App.csproj", "<Project />\n");
  std::vector<std::string> paths;
  for (int i = 0; i < 300; ++i) {
    const std::string n = std::to_string(i);
    // The remainders make files share scopes: the Go files fall into seven packages, with every
    // third one a test file, and the C# files into five namespaces. Batches read by different
    // workers thus have to meet in the same scopes.
    const std::pair<std::string, std::string> files[] = {
        {"go/p" + std::to_string(i % 7) + "/f" + n + (i % 3 == 0 ? "_test.go" : ".go"),
         "package p" + std::to_string(i % 7) + "\n"},
        {"src/main/java/a/b" + n + "/A.java", "package a.b" + n + ";\n"},
        {"src/test/kotlin/k/K" + n + ".kt", "package k\n"},
        {"app/N" + n + ".cs", "namespace App.N" + std::to_string(i % 5) + ";\n"}};
    for (const auto& [path, text] : files) {
      write_file(root / path, text);
      paths.push_back(path);
    }
    paths.push_back("go/missing" + n + ".go");
  }
  std::sort(paths.begin(), paths.end());
  // Gives one line per path with its keys in visible order; a path without a scope leaves only the
  // path and a colon, so a lost scope changes the text too.
  const auto dump = [&](const ScopeIndex& index) {
    std::string out;
    for (const auto& path : paths) {
      out += path + ":";
      if (const FileScope* scope = index.scope_of(path)) {
        for (const auto& key : scope->visible) out += " " + key;
      }
      out += "\n";
    }
    return out;
  };
  const std::string one = dump(ScopeIndex::build(root.path(), paths, 1));
  // Equal dumps would prove nothing if every scope were missing, so two known files must have
  // keys. For i = 3 the Go file is go/p3/f3_test.go, as 3 is divisible by 3.
  EXPECT_NE(one.find("f3_test.go: go:"), std::string::npos);
  EXPECT_NE(one.find("A.java: jvm:"), std::string::npos);
  for (const size_t workers : std::initializer_list<size_t>{2, 8}) EXPECT_EQ(dump(ScopeIndex::build(root.path(), paths, workers)), one) << workers;
}

TEST(ScopeIndexBuild, MainScopeOfATestScope) {
  // Only the key's text is used; no index is built. For a JVM key the end of the source root
  // changes and the case is kept, test to main and jvmTest to jvmMain. Keys without a test part,
  // and C# keys, have no main counterpart.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"go:d:p:test", "go:d:p:main"},
      {"go:test", std::nullopt},  // shorter than eight characters
      {"go:d:p:main", std::nullopt},
      {"jvm:a/src/test:p.q", "jvm:a/src/main:p.q"},
      {"jvm:lib/src/jvmTest:x", "jvm:lib/src/jvmMain:x"},
      {"jvm:Test:x", "jvm:Main:x"},
      {"jvm:test:x", "jvm:main:x"},
      {"jvm:a/src/main:p", std::nullopt},
      {"jvm::p", std::nullopt},
      {"cs:a:B", std::nullopt},
  };
  for (const auto& [key, main] : cases) EXPECT_EQ(main_scope_of(key), main) << key;
}

}  // namespace
}  // namespace ostrel
