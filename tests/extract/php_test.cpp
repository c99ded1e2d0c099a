#include "extract/php.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/records.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::extract_snippet;
using testing::import_lines;
using testing::reference_lines;
using testing::symbol_lines;

using Lines = std::vector<std::string>;

// Extracts a PHP snippet, adding the opening tag.
FileExtraction extract_php(std::string_view body) {
  return extract_snippet(Language::Php, "<?php\n" + std::string(body));
}

// References and builtin calls together, in source order of extraction
// (builtin capture depends on the builtin-name sets, not on this extractor).
std::vector<ExternalReference> all_calls(const FileExtraction& e) {
  std::vector<ExternalReference> all = e.references;
  all.insert(all.end(), e.builtin_calls.begin(), e.builtin_calls.end());
  return all;
}

TEST(PhpExtractor, Calls) {
  struct Case {
    const char* source;
    Lines references;
  };
  const Case cases[] = {
      {"$this->repo->find($id);", {"<module> calls find via this.repo.find"}},
      {"Foo::bar();", {"<module> calls bar via Foo.bar"}},
      {"\\App\\render();", {"<module> calls render"}},
      {"$fn();", {"<module> calls fn"}},
      {"$this();", {}},
      {"foo(bar());", {"<module> calls foo"}},
      {"array_map(function ($x) { return g($x); }, $xs);", {"<module> calls array_map"}},
      {"new \\App\\Models\\User(make());",
       {"<module> uses \\App\\Models\\User", "<module> calls make"}},
      {"new $class(); $o = new class {};", {}},
      {"class A extends B implements C {}", {}},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract_php(c.source);
    EXPECT_THAT(reference_lines(all_calls(e)), ElementsAreArray(c.references)) << c.source;
  }
}

TEST(PhpExtractor, SymbolsAndScopes) {
  struct Case {
    const char* source;
    Lines symbols;
    Lines references;
  };
  const Case cases[] = {
      {"class User { public function save() { $this->db->insert(); } }",
       {"class User", "method save q=User.save p=User"},
       {"User.save calls insert via this.db.insert"}},
      {"interface Repo { function find($id); }\ntrait T { function t() { x(); } }",
       {"interface Repo", "method find", "method t"},
       {"t calls x"}},
      {"function f() { g(); }", {"function f"}, {"f calls g"}},
      {"class A { function m() { function inner() { h(); } } }",
       {"class A", "method m q=A.m p=A", "method inner q=A.inner p=A"},
       {"A.inner calls h"}},
      {"$handler = function () { notify(); };",
       {"function handler q=handler"},
       {"handler calls notify"}},
      {"$f = function () {}; $f = fn($x) => run($x);",
       {"function f q=f", "function f#1 q=f#1"},
       {"f#1 calls run"}},
      {"function boot() { return function () { go(); }; }",
       {"function boot", "function boot/<anon#0> q=boot/<anon#0>"},
       {"boot/<anon#0> calls go"}},
      {"abstract class S { abstract function a(); function b() { y(); } }",
       {"class S", "method a q=S.a p=S", "method b q=S.b p=S"},
       {"S.b calls y"}},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract_php(c.source);
    EXPECT_THAT(symbol_lines(e), ElementsAreArray(c.symbols)) << c.source;
    EXPECT_THAT(reference_lines(all_calls(e)), ElementsAreArray(c.references)) << c.source;
  }
}

TEST(PhpExtractor, Imports) {
  struct Case {
    const char* source;
    Lines imports;
  };
  const Case cases[] = {
      {"use App\\Models\\User;", {"App/Models/User [User]"}},
      {"use App\\Models\\User as U;", {"App/Models/User as U [User as U]"}},
      {"use Foo, Bar\\Baz;", {"Foo [Foo]", "Bar/Baz [Baz]"}},
      {"require_once 'lib/util.php';", {"lib/util.php [util]"}},
      {"include \"config.inc.php\";", {"config.inc.php [config.inc]"}},
      {"require 'a.php.php';", {"a.php.php [a]"}},
      {"include_once 'dir/';", {"dir/ []"}},
      {"require __DIR__ . '/x.php';", {}},
      {"include('x.php');", {}},
      {"$cfg = require 'c.php';", {}},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract_php(c.source);
    EXPECT_THAT(import_lines(e), ElementsAreArray(c.imports)) << c.source;
  }
}

TEST(PhpExtractor, ImportPositions) {
  const FileExtraction e = extract_php("use A\\B;\n  require 'x.php';");
  ASSERT_EQ(e.imports.size(), 2u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{6, 2, 1}));
  EXPECT_EQ(e.imports[1].position, (SourcePosition{17, 3, 3}));
  EXPECT_FALSE(e.imports[1].alias);
  EXPECT_FALSE(e.imports[1].wildcard);
}

TEST(PhpExtractor, OpeningTagParsesCleanly) {
  auto p = testing::parse_snippet(Grammar::Php, "<?php\nnamespace App;\nfunction f() {}\n");
  EXPECT_FALSE(ts_node_has_error(p.root()));
  const FileExtraction e = extract_symbols(Language::Php, p.tree.get(), p.source);
  EXPECT_THAT(symbol_lines(e), ElementsAre("function f"));
  EXPECT_EQ(e.symbols[0].span, (SourceSpan{21, 3, 1, 36, 3, 16}));
}

TEST(PhpExtractor, DeepNestingDoesNotExhaustTheStack) {
  const int depth = 100000;
  const std::string src = "$x = " + std::string(depth, '(') + "f()" + std::string(depth, ')') + ";";
  const FileExtraction e = extract_php(src);
  EXPECT_THAT(e.references, IsEmpty());
}

}  // namespace
}  // namespace ostrel
