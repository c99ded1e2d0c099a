#include "extract/typescript.h"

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

struct WalkCase {
  const char* name;
  Language language;
  const char* source;
  Lines symbols;
  Lines references;
  bool tsx = false;
};

TEST(TypeScriptExtractor, SymbolsAndReferences) {
  const WalkCase cases[] = {
      {"arrow bound by const", Language::TypeScript, "const f = () => g(x);",
       {"function f"},
       {"f calls g"}},
      {"generator value is not a declarator function", Language::JavaScript,
       "const g = function* () { h(); };",
       {"function <module>/<anon#0> q=<module>/<anon#0>"},
       {"<module>/<anon#0> calls h"}},
      {"function declaration", Language::JavaScript, "function f() { g(); }\nf();",
       {"function f"},
       {"f calls g", "<module> calls f"}},
      {"heritage in TypeScript", Language::TypeScript,
       "class A extends ns.Base implements I, J<T> {}",
       {"class A"},
       {"A extends Base via ns.Base", "A implements I"}},
      {"no heritage in JavaScript", Language::JavaScript, "class A extends Base {}",
       {"class A"},
       {}},
      {"method names itself as caller", Language::TypeScript, "class A { m() { g(); } }",
       {"class A", "method m q=A.m p=A"},
       {"m calls g"}},
      {"object-literal method inside a class method", Language::JavaScript,
       "class A { m() { const o = { n() {} }; } }",
       {"class A", "method m q=A.m p=A", "method n q=A.n p=A"},
       {}},
      {"object-literal method outside a class", Language::JavaScript, "const o = { n() { g(); } };",
       {"method n"},
       {"n calls g"}},
      {"function declared inside a method", Language::JavaScript,
       "class A { m() { function inner() {} } }",
       {"class A", "method m q=A.m p=A", "function inner"},
       {}},
      {"nested class has no container", Language::JavaScript,
       "class A { m() { class B { n() {} } } }",
       {"class A", "method m q=A.m p=A", "class B", "method n q=B.n p=B"},
       {}},
      {"console calls are skipped", Language::JavaScript, "console.log(x); consoleX.log(x);",
       {},
       {"<module> calls log via consoleX.log"}},
      {"constructor uses need an upper-case start", Language::JavaScript,
       "new foo.Bar(); new Foo.Bar(); new Élan();",
       {},
       {"<module> uses Foo.Bar", "<module> uses Élan"}},
      {"interfaces and type aliases", Language::TypeScript,
       "interface I { m(): void }\ntype T = string;",
       {"interface I", "interface T"},
       {}},
      {"exports are walked through", Language::TypeScript, "export function f() {}\nexport const g = () => 1;",
       {"function f", "function g"},
       {}},
      {"declarations without a name give no symbol", Language::TypeScript,
       "abstract class A { m() {} }\nenum E { X }\nfunction* gen() { y(); }",
       {"method m"},
       {"<module> calls y"}},
      {"class without a name walks its body without container", Language::JavaScript,
       "export default class { m() {} }",
       {"method m"},
       {}},
      {"nested describe numbering", Language::JavaScript,
       "describe('a', () => { it('x', () => {}); });\ndescribe('b', () => {});",
       {"function <module>/<anon:describe#0> q=<module>/<anon:describe#0>",
        "function <module>/<anon:describe#0>/<anon:it#0> q=<module>/<anon:describe#0>/<anon:it#0>",
        "function <module>/<anon:describe#2> q=<module>/<anon:describe#2>"},
       {"<module> calls describe", "<module>/<anon:describe#0> calls it", "<module> calls describe"}},
      {"bindings of function values", Language::JavaScript,
       "x = { 'on-save': function () {} };\nthis.handler = function () {};\nthis.handler = () => {};",
       {"function on-save q=on-save", "function this.handler q=this.handler",
        "function this.handler#1 q=this.handler#1"},
       {}},
      {"tsx callbacks", Language::TypeScript,
       "const C = () => <div onClick={() => go()} />;",
       {"function C", "function C/<anon#0> q=C/<anon#0>"},
       {"C/<anon#0> calls go"},
       true},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract_snippet(c.language, c.source, c.tsx);
    EXPECT_THAT(symbol_lines(e), ElementsAreArray(c.symbols)) << c.name;
    EXPECT_THAT(reference_lines(e.references), ElementsAreArray(c.references)) << c.name;
  }
}

TEST(TypeScriptExtractor, DeclarationSpansTheWholeStatement) {
  const std::string src = "let q;\nconst a = () => 1, b = () => 2;\n";
  const FileExtraction e = extract_snippet(Language::JavaScript, src);
  ASSERT_THAT(symbol_lines(e), ElementsAre("function a", "function b"));
  const SourceSpan statement{7, 2, 1, 38, 2, 32};
  EXPECT_EQ(e.symbols[0].span, statement);
  EXPECT_EQ(e.symbols[1].span, statement);
  EXPECT_EQ(e.symbols[0].visibility, Visibility::Public);
}

TEST(TypeScriptExtractor, HeritageIsPositionedAtTheClass) {
  const FileExtraction e = extract_snippet(Language::TypeScript, "\n  class A extends B {}");
  ASSERT_EQ(e.references.size(), 1u);
  EXPECT_EQ(e.references[0].position, (SourcePosition{3, 2, 3}));
  EXPECT_EQ(e.references[0].kind, EdgeType::Extends);
}

TEST(TypeScriptExtractor, ImportForms) {
  struct Case {
    Language language;
    const char* source;
    Lines imports;
  };
  const Case cases[] = {
      {Language::JavaScript, "import x, { a as b } from 'm';", {"m [x,a]"}},
      {Language::TypeScript, "import * as ns from \"m\";", {"m [ns]"}},
      {Language::JavaScript, "import 'm';", {"m []"}},
      {Language::TypeScript, "import x = require('m');", {" []"}},
      {Language::TypeScript, "import type { T } from './types';", {"./types [T]"}},
      {Language::JavaScript, "const m = require('m'); import('n');", {}},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract_snippet(c.language, c.source);
    EXPECT_THAT(import_lines(e), ElementsAreArray(c.imports)) << c.source;
  }
  const FileExtraction e = extract_snippet(Language::JavaScript, "\nimport { a } from 'm';");
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{1, 2, 1}));
  EXPECT_FALSE(e.imports[0].alias);
  EXPECT_FALSE(e.imports[0].wildcard);
}

TEST(TypeScriptExtractor, RequireAndDynamicImportAreCalls) {
  const FileExtraction e = extract_snippet(Language::JavaScript, "require('m'); import('n');");
  std::vector<ExternalReference> all = e.references;
  all.insert(all.end(), e.builtin_calls.begin(), e.builtin_calls.end());
  EXPECT_THAT(reference_lines(all), ::testing::UnorderedElementsAre("<module> calls require",
                                                                    "<module> calls import"));
}

TEST(TypeScriptExtractor, RouteHandlersFollowTheCall) {
  const FileExtraction e = extract_snippet(
      Language::JavaScript,
      "function setup() {\n  router.get('/users/:id', auth, getUser);\n  app.use(express.json());\n}");
  EXPECT_THAT(reference_lines(e.references),
              ElementsAre("setup calls get via router.get", "setup calls auth", "setup calls getUser",
                          "setup calls use via app.use", "setup calls json via express.json",
                          "setup calls json via express.json"));
  EXPECT_TRUE(e.references[0].metadata.empty());
  EXPECT_EQ(e.references[1].metadata.at("http_path"), "/users/:id");
  EXPECT_EQ(e.references[4].metadata.at("http_method"), "ANY");
  EXPECT_TRUE(e.references[5].metadata.empty());  // the factory call itself
}

// Generated code can nest far deeper than any hand-written file.
TEST(TypeScriptExtractor, DeepNestingDoesNotExhaustTheStack) {
  const int depth = 100000;
  const std::string src = std::string(depth, '[') + "f()" + std::string(depth, ']') + ";";
  const FileExtraction e = extract_snippet(Language::JavaScript, src);
  EXPECT_THAT(e.symbols, IsEmpty());
  EXPECT_THAT(e.references, IsEmpty());  // the call lies below the walk's depth limit
}

}  // namespace
}  // namespace ostrel
