#include "extract/php.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::describe_all;
using Case = testing::ExtractionCase;
using Lines = std::vector<std::string>;

// The extractor's own output for a snippet after the opening tag, before the
// dispatcher moves builtin calls.
FileExtraction extract(std::string_view body) {
  return testing::run_extractor(Grammar::Php, extract_php_file, "<?php\n" + std::string(body));
}

void check(Case c) {
  const std::string source = "<?php\n" + std::string(c.source);
  c.source = source.c_str();
  testing::expect_extraction(Grammar::Php, extract_php_file, c);
}

TEST(PhpExtractor, Calls) {
  const Case cases[] = {
      {"$this->repo->find($id);", {}, {}, {"calls <module>->find q=this.repo.find"}},
      {"Foo::bar();", {}, {}, {"calls <module>->bar q=Foo.bar"}},
      // A name written fully qualified keeps its namespace.
      {"\\App\\render();", {}, {}, {"calls <module>->render written_name=\\App\\render"}},
      {"$fn();", {}, {}, {"calls <module>->fn"}},
      {"$this();", {}, {}, {}},
      // What a call's arguments hold is recorded too, at any depth: calls,
      // the functions written there and the calls in their bodies,
      // constructions, array literals, the links of a chain.
      {"foo(bar());", {}, {}, {"calls <module>->foo", "calls <module>->bar"}},
      {"$handler->handle($this->getRecord(Level::Warning));",
       {},
       {},
       {"calls <module>->handle q=handler.handle", "calls <module>->getRecord q=this.getRecord"}},
      {"$this->assertTrue($handler->isHandling($this->getRecord()));",
       {},
       {},
       {"calls <module>->assertTrue q=this.assertTrue", "calls <module>->isHandling q=handler.isHandling",
        "calls <module>->getRecord q=this.getRecord"}},
      {"a(b(c(d())));", {}, {}, {"calls <module>->a", "calls <module>->b", "calls <module>->c", "calls <module>->d"}},
      {"array_map(function ($x) { return g($x); }, $xs);",
       {"function <module>/<anon#0> q=<module>/<anon#0>"},
       {},
       {"calls <module>->array_map", "calls <module>/<anon#0>->g"}},
      {"class T { function t() { $this->run(fn($x) => $this->go($x), static fn() => h()); } }",
       {"class T", "method t q=T.t parent=T", "function T.t/<anon#0> q=T.t/<anon#0>",
        "function T.t/<anon#1> q=T.t/<anon#1>"},
       {},
       {"calls T.t->run q=this.run", "calls T.t/<anon#0>->go q=this.go", "calls T.t/<anon#1>->h"}},
      {"new \\App\\Models\\User(make());",
       {},
       {},
       {"uses <module>->\\App\\Models\\User", "calls <module>->make"}},
      {"f(new X(g()), [h(), 'k' => Y::i()], ...j(), name: k());",
       {},
       {},
       {"calls <module>->f", "uses <module>->X", "calls <module>->g", "calls <module>->h", "calls <module>->i q=Y.i",
        "calls <module>->j", "calls <module>->k"}},
      {"$q->where(f($a->b()))->get(g());",
       {},
       {},
       {"calls <module>->get q=q.where(f(a.b())).get", "calls <module>->where q=q.where", "calls <module>->f",
        "calls <module>->b q=a.b", "calls <module>->g"}},
      {"new $class(); $o = new class {};", {}, {}, {}},
      // A chain records every call, the outer one first; a path written over
      // several lines is recorded without its line breaks and spaces.
      {"$q->where('a')\n  ->orderBy('b')\n  ->get();",
       {},
       {},
       {"calls <module>->get q=q.where('a').orderBy('b').get", "calls <module>->orderBy q=q.where('a').orderBy",
        "calls <module>->where q=q.where"}},
      {"Mailer\n    ::send($m); \\App\\Mail\\Queue::\n  push();",
       {},
       {},
       {"calls <module>->send q=Mailer.send", "calls <module>->push q=\\App\\Mail\\Queue.push"}},
      {"class B extends A { function save() { parent::save(); } }",
       {"class B", "method save q=B.save parent=B"},
       {},
       {"implements B->A", "calls B.save->save q=parent.save"}},
      // The base class and each interface is an Implements reference from
      // the class, to the name's last segment.
      {"class A extends B implements C {}", {"class A"}, {}, {"implements A->B", "implements A->C"}},
      {"class A extends \\Lib\\Base implements \\Psr\\Log\\LoggerInterface, Countable, Http\\Handler {}",
       {"class A"},
       {},
       {"implements A->Base written_name=\\Lib\\Base",
        "implements A->LoggerInterface written_name=\\Psr\\Log\\LoggerInterface", "implements A->Countable",
        "implements A->Handler written_name=Http\\Handler"}},
      {"final class A { function f() {} }", {"class A", "method f q=A.f parent=A"}, {}, {}},
      // An interface's own `extends` is not read.
      {"interface I extends J {}", {"interface I"}, {}, {}},
  };
  for (const auto& c : cases) check(c);
}

TEST(PhpExtractor, SymbolsAndScopes) {
  const Case cases[] = {
      {"class User { public function save() { $this->db->insert(); } }",
       {"class User", "method save q=User.save parent=User"},
       {},
       {"calls User.save->insert q=this.db.insert"}},
      // Interface and trait bodies give methods without a container.
      {"interface Repo { function find($id); }\ntrait T { function t() { x(); } }",
       {"interface Repo", "method find", "method t"},
       {},
       {"calls t->x"}},
      {"function f() { g(); }", {"function f"}, {}, {"calls f->g"}},
      // A function declared inside a method still belongs to the class.
      {"class A { function m() { function inner() { h(); } } }",
       {"class A", "method m q=A.m parent=A", "method inner q=A.inner parent=A"},
       {},
       {"calls A.inner->h"}},
      {"$handler = function () { notify(); };",
       {"function handler q=handler"},
       {},
       {"calls handler->notify"}},
      {"$f = function () {}; $f = fn($x) => run($x);",
       {"function f q=f", "function f#1 q=f#1"},
       {},
       {"calls f#1->run"}},
      {"function boot() { return function () { go(); }; }",
       {"function boot", "function boot/<anon#0> q=boot/<anon#0>"},
       {},
       {"calls boot/<anon#0>->go"}},
      {"abstract class S { abstract function a(); function b() { y(); } }",
       {"class S", "method a q=S.a parent=S", "method b q=S.b parent=S"},
       {},
       {"calls S.b->y"}},
  };
  for (const auto& c : cases) check(c);
}

TEST(PhpExtractor, Imports) {
  struct ImportCase {
    const char* source;
    Lines imports;
  };
  const ImportCase cases[] = {
      {"use App\\Models\\User;", {"App/Models/User [User]"}},
      // The clause's text keeps its alias.
      {"use App\\Models\\User as U;", {"App/Models/User as U [User as U]"}},
      {"use Foo, Bar\\Baz;", {"Foo [Foo]", "Bar/Baz [Baz]"}},
      {"require_once 'lib/util.php';", {"lib/util.php [util]"}},
      {"include \"config.inc.php\";", {"config.inc.php [config.inc]"}},
      {"require 'a.php.php';", {"a.php.php [a]"}},
      {"include_once 'dir/';", {"dir/ []"}},
      // Only a literal path directly inside a statement-level expression.
      {"require __DIR__ . '/x.php';", {}},
      {"include('x.php');", {}},
      {"$cfg = require 'c.php';", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_all(extract(c.source).imports), c.imports) << c.source;
  }
}

TEST(PhpExtractor, Positions) {
  const FileExtraction e = extract("use A\\B;\n  require 'x.php';");
  ASSERT_EQ(e.imports.size(), 2u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{6, 2, 1}));
  EXPECT_EQ(e.imports[1].position, (SourcePosition{17, 3, 3}));  // the require expression
  const FileExtraction f = extract("namespace App;\nfunction f() {}\n");
  ASSERT_EQ(f.symbols.size(), 1u);
  EXPECT_EQ(f.symbols[0].span, (SourceSpan{21, 3, 1, 36, 3, 16}));
}

TEST(PhpExtractor, OpeningTagParsesCleanly) {
  auto p = testing::parse_snippet(Grammar::Php, "<?php\nnamespace App;\nuse A\\B;\nfunction f() {}\n");
  EXPECT_FALSE(ts_node_has_error(p.root()));
}

// Through the dispatcher: a bare builtin call moves to the builtin calls once
// the name set knows it.
TEST(PhpExtractor, BareBuiltinCallsAreCaptured) {
  testing::expect_builtin_capture(Language::Php, "<?php\ncount($xs); $list->count();", "count",
                                  {"calls <module>->count"},
                                  {"calls <module>->count q=list.count"});
}

TEST(PhpExtractor, DeepNestingDoesNotOverflow) {
  const int depth = 100000;
  const FileExtraction e =
      extract("$x = " + std::string(depth, '(') + "f()" + std::string(depth, ')') + ";");
  EXPECT_EQ(describe_all(e.references), Lines{"calls <module>->f"});
}

}  // namespace
}  // namespace ostrel
