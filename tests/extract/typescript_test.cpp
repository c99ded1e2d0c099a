#include "extract/typescript.h"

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

// The extractor's own output, before the dispatcher moves builtin calls.
FileExtraction extract(std::string_view source, Grammar g = Grammar::JavaScript) {
  return testing::run_extractor(g, extract_typescript_file, source);
}

void check(Grammar g, const Case& c) { testing::expect_extraction(g, extract_typescript_file, c); }

TEST(TypeScriptExtractor, FunctionsAndScopes) {
  const Case cases[] = {
      {"const f = () => g(x);", {"function f"}, {}, {"calls f->g"}},
      // Generator values are not declarator functions: the generator is an
      // anonymous function of its own.
      {"const g = function* () { h(); };",
       {"function <module>/<anon#0> q=<module>/<anon#0>"},
       {},
       {"calls <module>/<anon#0>->h"}},
      {"function f() { g(); }\nf();", {"function f"}, {}, {"calls f->g", "calls <module>->f"}},
      {"const o = { n() { g(); } };", {"method n"}, {}, {"calls n->g"}},
      {"describe('a', () => { it('x', () => {}); });\ndescribe('b', () => {});",
       {"function <module>/<anon:describe#0> q=<module>/<anon:describe#0>",
        "function <module>/<anon:describe#0>/<anon:it#0> q=<module>/<anon:describe#0>/<anon:it#0>",
        "function <module>/<anon:describe#2> q=<module>/<anon:describe#2>"},
       {},
       {"calls <module>->describe", "calls <module>/<anon:describe#0>->it",
        "calls <module>->describe"}},
      {"x = { 'on-save': function () {} };\nthis.handler = function () {};\n"
       "this.handler = () => {};",
       {"function on-save q=on-save", "function this.handler q=this.handler",
        "function this.handler#1 q=this.handler#1"},
       {},
       {}},
      {"export function f() {}\nexport const g = () => 1;", {"function f", "function g"}, {}, {}},
      {"console.log(x); consoleX.log(x);", {}, {}, {"calls <module>->log q=consoleX.log"}},
      {"new foo.Bar(); new Foo.Bar(); new Élan();",
       {},
       {},
       {"uses <module>->Foo.Bar", "uses <module>->Élan"}},
      // require and import() are calls, never import records.
      {"require('m'); import('n');", {}, {}, {"calls <module>->require", "calls <module>->import"}},
  };
  for (const auto& c : cases) check(Grammar::JavaScript, c);
}

TEST(TypeScriptExtractor, ClassesAndHeritage) {
  struct GrammarCase {
    Grammar grammar;
    Case c;
  };
  const GrammarCase cases[] = {
      {Grammar::TypeScript,
       {"class A extends ns.Base implements I, J<T> {}",
        {"class A"},
        {},
        {"extends A->Base q=ns.Base", "implements A->I"}}},
      // The JavaScript grammar has no extends clause: no heritage there.
      {Grammar::JavaScript, {"class A extends Base {}", {"class A"}, {}, {}}},
      // Calls inside a method name the method, not Class.method.
      {Grammar::TypeScript,
       {"class A { m() { g(); } }", {"class A", "method m q=A.m parent=A"}, {}, {"calls m->g"}}},
      // A call through the base keeps its receiver.
      {Grammar::TypeScript,
       {"class B extends A { m() { super.m(); } }",
        {"class B", "method m q=B.m parent=B"},
        {},
        {"extends B->A", "calls m->m q=super.m"}}},
      // The class stays the container for object-literal methods in its body.
      {Grammar::JavaScript,
       {"class A { m() { const o = { n() {} }; } }",
        {"class A", "method m q=A.m parent=A", "method n q=A.n parent=A"},
        {},
        {}}},
      {Grammar::JavaScript,
       {"class A { m() { function inner() {} class B { n() {} } } }",
        {"class A", "method m q=A.m parent=A", "function inner", "class B",
         "method n q=B.n parent=B"},
        {},
        {}}},
      {Grammar::TypeScript,
       {"interface I { m(): void }\ntype T = string;", {"interface I", "interface T"}, {}, {}}},
      // Declarations the walk has no rule for only pass their children on.
      {Grammar::TypeScript,
       {"abstract class A { m() {} }\nenum E { X }\nfunction* gen() { y(); }",
        {"method m"},
        {},
        {"calls <module>->y"}}},
      {Grammar::JavaScript, {"export default class { m() {} }", {"method m"}, {}, {}}},
      {Grammar::Tsx,
       {"const C = () => <div onClick={() => go()} />;",
        {"function C", "function C/<anon#0> q=C/<anon#0>"},
        {},
        {"calls C/<anon#0>->go"}}},
  };
  for (const auto& gc : cases) check(gc.grammar, gc.c);
}

// A function initialising a class field is a method of the class, named by
// the field.
TEST(TypeScriptExtractor, FieldFunctionsAreMethods) {
  struct GrammarCase {
    Grammar grammar;
    Case c;
  };
  const GrammarCase cases[] = {
      {Grammar::TypeScript,
       {"class Ctx {\n  redirect = (to: string, status = 302) => { go(to); };\n"
        "  #secret = () => hide();\n  static make = function () { build(); };\n"
        "  readonly header = async (n: string) => { await send(n); };\n"
        "  private pick = <T>(x: T): T => keep(x);\n  count = 0;\n}",
        {"class Ctx", "method redirect q=Ctx.redirect parent=Ctx", "method secret q=Ctx.secret parent=Ctx private_name",
         "method make q=Ctx.make parent=Ctx", "method header q=Ctx.header parent=Ctx",
         "method pick q=Ctx.pick parent=Ctx"},
        {},
        {"calls redirect->go", "calls secret->hide", "calls make->build", "calls header->send",
         "calls pick->keep"}}},
      {Grammar::JavaScript,
       {"class A { #run = () => step(); static of = function* () {}; open = function () { io(); }; n = 1; }",
        {"class A", "method run q=A.run parent=A private_name", "method of q=A.of parent=A",
         "method open q=A.open parent=A"},
        {},
        {"calls run->step", "calls open->io"}}},
      // A private method is named without its mark too (and marked so), as
      // are the calls of private members (their paths keep it).
      {Grammar::JavaScript,
       {"class A { #m() { this.#run(); } }",
        {"class A", "method m q=A.m parent=A private_name"},
        {},
        {"calls m->run q=this.#run"}}},
      // A computed field name names nothing: the function stays anonymous.
      {Grammar::TypeScript,
       {"class A { [k] = () => f(); }",
        {"class A", "function <module>/<anon#0> q=<module>/<anon#0>"},
        {},
        {"calls <module>/<anon#0>->f"}}},
      // A field of an anonymous class is a method without a class.
      {Grammar::JavaScript,
       {"export default class { save = () => put(); }", {"method save"}, {}, {"calls save->put"}}},
  };
  for (const auto& gc : cases) check(gc.grammar, gc.c);
}

// An immediately invoked function calls no name of its own text.
TEST(TypeScriptExtractor, ImmediatelyInvokedFunctionsCallNoName) {
  const Case cases[] = {
      {"(function () { b(); })();\n(() => c())();",
       {"function <module>/<anon#0> q=<module>/<anon#0>", "function <module>/<anon#1> q=<module>/<anon#1>"},
       {},
       {"calls <module>/<anon#0>->b", "calls <module>/<anon#1>->c"}},
      {"(function boot() { b(); })();", {"function boot q=boot"}, {}, {"calls boot->b"}},
      // A parenthesised callee name is called as written inside.
      {"(obj.fn)(); (run)();", {}, {}, {"calls <module>->fn q=obj.fn", "calls <module>->run"}},
  };
  for (const auto& c : cases) check(Grammar::JavaScript, c);
}

TEST(TypeScriptExtractor, ImportForms) {
  struct GrammarCase {
    Grammar grammar;
    const char* source;
    Lines imports;
  };
  const GrammarCase cases[] = {
      {Grammar::JavaScript, "import x, { a as b } from 'm';", {"m [x,b]"}},
      {Grammar::JavaScript, "import { default as d, a as a } from 'm';", {"m [d,a]"}},
      {Grammar::TypeScript, "import * as ns from \"m\";", {"m [ns]"}},
      {Grammar::JavaScript, "import 'm';", {"m []"}},
      {Grammar::TypeScript, "import x = require('m');", {" []"}},
      {Grammar::TypeScript, "import type { T } from './types';", {"./types [T]"}},
      {Grammar::JavaScript, "const m = require('m'); import('n');", {}},
      // What a file re-exports from another it imports for those names.
      {Grammar::JavaScript, "export { a, b } from './m.js';", {"./m.js [a,b]"}},
      {Grammar::TypeScript, "export { a as b, c as c } from './m';", {"./m [b,c]"}},
      {Grammar::JavaScript, "export * from './m.js';", {"./m.js [*]"}},
      {Grammar::TypeScript, "export * as ns from './m';", {"./m [ns]"}},
      {Grammar::TypeScript, "export type { T } from './types';", {"./types [T]"}},
      {Grammar::JavaScript, "export { a }; export const c = 1; export default c;", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_all(extract(c.source, c.grammar).imports), c.imports) << c.source;
  }
  // An import under another name binds that name, paired with the one
  // the module defines; a re-export under another name likewise.
  const FileExtraction imported = extract("import { a as b, c } from './m';", Grammar::TypeScript);
  ASSERT_EQ(imported.imports.size(), 1u);
  EXPECT_EQ(imported.imports[0].aliased_names, (std::vector<std::pair<std::string, std::string>>{{"b", "a"}}));
  const FileExtraction renamed = extract("export { a as b, c } from './m';", Grammar::TypeScript);
  ASSERT_EQ(renamed.imports.size(), 1u);
  EXPECT_EQ(renamed.imports[0].aliased_names, (std::vector<std::pair<std::string, std::string>>{{"b", "a"}}));
  const FileExtraction e = extract("\nimport { a } from 'm';");
  ASSERT_EQ(e.imports.size(), 1u);
  EXPECT_EQ(e.imports[0].position, (SourcePosition{1, 2, 1}));
}

TEST(TypeScriptExtractor, Positions) {
  // Every declarator function spans the whole declaration statement.
  const FileExtraction decl = extract("let q;\nconst a = () => 1, b = () => 2;\n");
  ASSERT_EQ(decl.symbols.size(), 2u);
  const SourceSpan statement{7, 2, 1, 38, 2, 32};
  EXPECT_EQ(decl.symbols[0].span, statement);
  EXPECT_EQ(decl.symbols[1].span, statement);
  // Heritage references stand at the class declaration.
  const FileExtraction cls = extract("\n  class A extends B {}", Grammar::TypeScript);
  ASSERT_EQ(cls.references.size(), 1u);
  EXPECT_EQ(cls.references[0].position, (SourcePosition{3, 2, 3}));
}

TEST(TypeScriptExtractor, RouteHandlersFollowTheirCall) {
  const Case c{
      "function setup() {\n  router.get('/users/:id', auth, getUser);\n  app.use(express.json());\n}",
      {"function setup"},
      {},
      {"calls setup->get q=router.get",
       "calls setup->auth http_method=GET http_path=/users/:id route_registration=true",
       "calls setup->getUser http_method=GET http_path=/users/:id route_registration=true",
       "calls setup->use q=app.use",
       "calls setup->json q=express.json http_method=ANY route_registration=true",
       "calls setup->json q=express.json"}};
  check(Grammar::JavaScript, c);
}

// Through the dispatcher: a bare builtin call moves to the builtin calls once
// the name set knows it; one called on a receiver stays a reference.
// A variable the calling function assigns `new C()`, or annotates with a
// class, and binds to nothing else, gives the calls on it that class; any
// other binding in reach, a closure's included, leaves them untyped.
TEST(TypeScriptExtractor, ReceiversOfAWrittenType) {
  struct GrammarCase {
    std::string_view name;
    Grammar grammar;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const auto js = Grammar::JavaScript;
  const auto ts = Grammar::TypeScript;
  const GrammarCase cases[] = {
      {"a const of a new object", js, "function f() { const r = new Mock(); r.go(); }", "Mock"},
      {"a var assigned later", js, "function f() { var r; r = new Mock(); r.go(); }", "Mock"},
      {"null first", js, "function f() { let r = null; if (x) r = new Mock(); r.go(); }", "Mock"},
      {"an annotated parameter", ts, "function f(r: Mock) { r.go(); }", "Mock"},
      {"a generic annotation", ts, "function f(r: Mock<T>) { r.go(); }", "Mock"},
      {"an annotated local of any value", ts,
       "class C { constructor() { super(function (this: O<T>, s: S) { const o: Cold<T> = this as any; "
       "o.schedule(s); }); } }",
       "Cold"},
      {"read from an arrow inside", ts,
       "function f(s: S) { const o: Cold<T> = this as any; s.add(() => { o.unlog(); }); }", "Cold"},
      {"a namespace's class", ts, "function f(r: ns.Mock) { r.go(); }", "Mock"},
      {"a method's variable", ts, "class A { run() { const p = new Prepared(); p.prepare(); } }", "Prepared"},
      {"then something else", js, "function f() { let r = new Mock(); r = make(); r.go(); }", ""},
      {"two classes", js, "function f() { let r = new Mock(); r = new Fake(); r.go(); }", ""},
      {"assigned in a closure", js, "function f() { let r = new Mock(); h(() => { r = make(); }); r.go(); }", ""},
      {"an untyped parameter", js, "function f(r) { r.go(); }", ""},
      {"a union with null", ts, "function f(r: Mock | null) { r.go(); }", "Mock"},
      {"an optional parameter of a union with undefined", ts, "function f(r?: Mock<T> | undefined) { r.go(); }",
       "Mock"},
      {"a union of a class and an interface", ts, "function f(r: Mock<T> | Observer<T>) { r.go(); }",
       "Mock|Observer"},
      {"a union with an object type", ts, "function f(r: Mock | { go(): void }) { r.go(); }", ""},
      {"an array", ts, "function f(r: Mock[]) { r.go(); }", ""},
      {"a destructured name", js, "function f() { const r = new Mock(); { const { r } = x; r.go(); } }", ""},
      {"a loop variable", js, "function f(xs) { let r = new Mock(); for (r of xs) r.go(); }", ""},
      {"an update", js, "function f() { let r = new Mock(); r++; r.go(); }", ""},
      {"a lone arrow parameter", js, "const f = r => r.go();", ""},
      {"a module variable", js, "const r = new Mock(); function f() { r.go(); }", ""},
      {"a field of the variable", js, "function f() { const r = new Mock(); r.inner.go(); }", ""},
      {"a member assigned on it", js, "function f() { const r = new Mock(); r.x = 1; r.go(); }", "Mock"},
      // `this` of a class expression, which no class node stands for: the
      // base it extends, where it defines no member of the name.
      {"this of a class expression", ts,
       "const f = () => { const C = class<T> extends Base<T> { run() { return this.build(); } } }", "Base"},
      {"this of one extending a dotted base", js, "const C = class extends ns.Base { run() { this.build(); } }",
       "Base"},
      {"its own method", ts, "const C = class extends Base { build() {} run() { this.build(); } }", ""},
      {"its own field", ts, "const C = class extends Base { build = () => 1; run() { this.build(); } }", ""},
      {"one without a base", js, "const C = class { run() { this.build(); } }", ""},
      {"this of a class declaration", ts, "class C extends Base { run() { this.build(); } }", ""},
      {"a function's own this", js, "const C = class extends Base { run() { function g() { this.build(); } } }",
       ""},
      // `super` reaches the base's method whatever the expression defines.
      {"super of a class expression", ts, "const C = class extends Base { build() { return super.build(); } }",
       "Base"},
      {"super of a class declaration", ts, "class C extends Base { build() { return super.build(); } }", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source, c.grammar);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

// The values a module declares at its top level with the class of the
// object each holds: a call on one reaches that class's method, never an
// object literal's of the module.
TEST(TypeScriptExtractor, ValuesTheModuleDeclares) {
  struct ValueCase {
    const char* name;
    const char* source;
    std::vector<std::pair<std::string, std::string>> objects;
  };
  const std::vector<ValueCase> cases = {
      {"a new object", "export const keys = new Set(['a'])", {{"keys", "Set"}}},
      {"a written type", "const keys: Set<string> = make()", {{"keys", "Set"}}},
      {"literals", "let a = [1]; var s = 'x'; const n = 1; const r = /x/;",
       {{"a", "Array"}, {"n", "Number"}, {"r", "RegExp"}, {"s", "String"}}},
      {"in a namespace", "export namespace util { export const keys = new Set(['a']) }", {{"keys", "Set"}}},
      {"an object literal", "const traps = { has() { return true } }", {}},
      {"a typed object literal", "const traps: ProxyHandler<object> = { has() { return true } }", {}},
      {"a function", "const f = () => 1", {}},
      {"a call's result", "const x = make()", {}},
      {"destructured", "const { a } = new Set()", {}},
      {"two classes", "var k = new Set(); var k = new Map()", {}},
      {"inside a function", "function f() { const keys = new Set() }", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.source, Grammar::TypeScript).module_objects, c.objects) << c.name;
  }
}

// The members of an object literal a declaration binds to a name, and the
// functions its properties are set to, carry that name (with the keys of
// the literals around them); those of any other literal carry none. A
// class member declared `private` is marked so.
TEST(TypeScriptExtractor, MembersOfBoundLiteralsAndPrivateMembers) {
  struct LiteralCase {
    const char* name;
    const char* source;
    std::vector<std::pair<std::string, std::string>> bound;  // symbol name, binding
  };
  const std::vector<LiteralCase> cases = {
      {"a method", "const traps = { has(t, k) { return k in t } }", {{"has", "traps"}}},
      {"two literals", "const a = { has() {} }; let b = { has() {} }", {{"has", "a"}, {"has", "b"}}},
      {"a function value", "var api = { run: function () {}, stop: () => 1 }", {{"run", "api"}, {"stop", "api"}}},
      {"nested in a property", "const a = { b: { f() {} }, 'c': { g() {} } }", {{"f", "a.b"}, {"g", "a.c"}}},
      {"typed and asserted", "const t: H = { has() {} } as H; const u = ({ get() {} }) satisfies G",
       {{"has", "t"}, {"get", "u"}}},
      {"in a function", "function f() { const local = { m() {} } }", {{"m", "local"}}},
      {"an argument", "new Proxy({}, { has() {} })", {}},
      {"a returned literal", "function f() { return { m() {} } }", {}},
      {"a computed key", "const a = { [k]: { f() {} } }", {}},
      {"destructured", "const { a } = { a() {} }", {}},
      {"a class's method", "class C { m() {} }", {}},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, std::string>> bound;
    for (const ExtractedSymbol& s : extract(c.source, Grammar::TypeScript).symbols) {
      if (!s.literal_binding.empty()) bound.emplace_back(s.name, s.literal_binding);
    }
    EXPECT_EQ(bound, c.bound) << c.name;
  }
  std::vector<std::string> private_members;
  for (const ExtractedSymbol& s :
       extract("class C { private a() {} protected b() {} public c() {} private d = () => 1; #e() {} f() {} }",
               Grammar::TypeScript)
           .symbols) {
    if (s.private_member) private_members.push_back(s.name);
  }
  EXPECT_EQ(private_members, (std::vector<std::string>{"a", "d"}));
}

// A bare call of a name that the calling function, or one around it, binds
// to a parameter or a variable where the call is calls that value: a `var`
// or a parameter holds over the whole function, a `let` or `const` over its
// block, a catch or loop variable over its clause. A name bound to a
// function the file defines (a function declaration, a variable declared
// with a function value) or not bound at all is the project's to resolve.
TEST(TypeScriptExtractor, BareCallsOfANameTheFunctionBinds) {
  struct GrammarCase {
    std::string_view name;
    Grammar grammar;
    std::string source;
    bool bound;  // of the last call of cb
  };
  const auto js = Grammar::JavaScript;
  const auto ts = Grammar::TypeScript;
  const GrammarCase cases[] = {
      {"a parameter", js, "function f(cb) { cb(1); }", true},
      {"an optional call of a parameter", ts, "function f(cb?: () => void) { cb?.(1); }", true},
      {"a typed parameter with a default", ts, "function f(cb: F = noop) { cb(1); }", true},
      {"a default's own name", js, "function f(x = cb) { cb(1); }", false},
      {"a destructured parameter", js, "function f({ a, b: [cb] }) { cb(1); }", true},
      {"a destructured parameter with a default", js, "function f({ cb = noop }) { cb(1); }", true},
      {"a rest parameter", js, "function f(...cb) { cb(1); }", true},
      {"a lone arrow parameter", js, "const f = cb => cb(1);", true},
      {"a method's parameter", ts, "class A { run(cb: F) { cb(1); } }", true},
      {"a const", js, "function f() { const cb = make(); cb(1); }", true},
      {"a var in a block, called after it", js, "function f() { if (x) { var cb = make(); } cb(1); }", true},
      {"a let in a block, called after it", js, "function f() { if (x) { let cb = make(); } cb(1); }", false},
      {"a const of a case, called in another", js,
       "function f() { switch (x) { case 1: const cb = make(); break; case 2: cb(1); } }", true},
      {"a catch variable", js, "function f() { try {} catch (cb) { cb(1); } }", true},
      {"a loop variable", js, "function f(xs) { for (const cb of xs) { cb(1); } }", true},
      {"a loop variable, called after the loop", js, "function f(xs) { for (const cb of xs) {} cb(1); }", false},
      {"a parameter of the function around", js, "function f(cb) { return () => { cb(1); }; }", true},
      {"a parameter of a nested function only", js, "function f() { function g(cb) {} cb(1); }", false},
      {"a nested function declaration", js, "function f() { function cb() {} cb(1); }", false},
      {"a const arrow function", js, "function f() { const cb = () => 1; cb(1); }", false},
      {"a class", js, "function f() { class cb {} cb(1); }", false},
      {"an assignment to an outer name", js, "function f() { cb = make(); cb(1); }", true},
      {"a function that replaces its own variable, then calls it", js,
       "var cb = function (d) { cb = Object.setPrototypeOf || function (o) {}; return cb(d); };", true},
      {"an assignment in a nested function only", js, "function f() { function g() { cb = make(); } cb(1); }",
       false},
      // What a parameter's default or a declarator's pattern holds is not
      // the function's own binding; a declarator's value is.
      {"an assignment in a parameter's default only", js, "function f(x = (cb = make())) { cb(1); }", false},
      {"a var of a function in a parameter's default", js, "function f(x = function () { var cb; }) { cb(1); }",
       false},
      {"an assignment in a declarator's pattern only", js,
       "function f() { const { a = (cb = make()) } = o; cb(1); }", false},
      {"a var after a declarator whose pattern holds a function", js,
       "function f() { const { a = () => { var z; } } = o; var cb = make(); cb(1); }", true},
      {"an assignment in a typed declarator's value", ts, "function f() { let x: T = (cb = make()); cb(1); }", true},
      // A name the module binds to a value holds that value wherever the
      // functions of the file do not bind it anew.
      {"a module's value", js, "const cb = make(); function f() { cb(1); }", true},
      {"top-level code", ts, "export const cb = memoize(impl); cb(1);", true},
      {"a module's destructured value", js, "let { cb } = make(); cb(1);", true},
      {"a module's value, a function's own function", js,
       "const cb = make(); function f() { function cb() {} cb(1); }", false},
      {"a module's function", js, "const cb = () => 1; cb(1);", false},
      {"a module that require loads", js, "const cb = require('./cb'); cb(1);", false},
      {"a module's function declaration", js, "function cb() {} cb(1);", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = extract(c.source, c.grammar);
    const ExternalReference* last = testing::last_call_to(e, "cb");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bound_locally, c.bound);
  }
}

// A call written with an import's alias calls the name the module defines,
// keeping the alias it was written with; a module value of that name
// shadows the import (`import { f as _f }` beside `const f = memo(_f)`).
TEST(TypeScriptExtractor, CallsWrittenWithAnImportAlias) {
  const FileExtraction e = extract(
      "import { collectSubfields as _collect, Parser as P, default as d } from './collect';\n"
      "const collectSubfields = memoize3((a) => _collect(a));\n"
      "function run() { collectSubfields(1); P.parse(2); d(3); }\n"
      "function own(_collect) { _collect(4); }\n",
      Grammar::TypeScript);
  std::vector<std::string> seen;
  for (const ExternalReference& r : e.references) {
    if (r.kind != EdgeType::Calls) continue;
    seen.push_back(r.caller + " " + r.target + " " + r.qualified_path.value_or("-") + " alias=" + r.written_alias +
                   (r.bound_locally ? " bound" : ""));
  }
  EXPECT_EQ(seen, (Lines{"<module> memoize3 - alias=", "<module>/<anon:memoize3#0> collectSubfields - alias=_collect",
                         "run collectSubfields - alias= bound", "run parse Parser.parse alias=P", "run d - alias=",
                         "own _collect - alias= bound"}));
}

// A function declared in a function's body, or a variable declared there
// with a function value, is that function's local; methods and the
// module's functions are not, nor a local the file sets as a member of its
// name (a compiled namespace's `util.f = f`, a factory's `{ parse }`).
TEST(TypeScriptExtractor, FunctionsDeclaredInFunctionsAreLocals) {
  const FileExtraction e = extract(
      "function top() { function inner() {} const arrow = () => 1; const o = { m() {}, p: () => 2 }; }\n"
      "class A { run() { function helper() {} } }\n"
      "const g = () => { function deep() {} };\n"
      "function module() {}\n"
      "(function (util) { function assertNever() {} util.assertNever = assertNever; })(util);\n"
      "function make() { function parse() {} const emit = () => 1; const out = { emit: emit }; return { parse }; }\n");
  EXPECT_EQ(testing::local_names(e), (std::vector<std::string>{"inner", "arrow", "helper", "deep"}));
}

// The fields a class declares with a type, its constructor's parameter
// properties among them, give the calls on `this.x` that type, where
// `this` is an object of the class (not inside a function of its own).
TEST(TypeScriptExtractor, FieldsOfAWrittenType) {
  struct TypedCase {
    std::string_view name;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const TypedCase cases[] = {
      {"a declared field", "class C { protected d: Sink<T>; run() { this.d.go(); } }", "Sink"},
      {"declared after the method", "class C { run() { this.d.go(); } private d?: Sink; }", "Sink"},
      {"an optional call", "class C { s: Obs<any> | undefined; run() { return this.s?.go(); } }", "Obs"},
      {"a union with an interface", "class C { d: Sink<any> | Observer<any>; run() { this.d.go(); } }",
       "Sink|Observer"},
      {"a private field", "class C { #d: Sink; run() { this.#d.go(); } }", "Sink"},
      {"a parameter property", "class C { constructor(private readonly d: Sink) {} run() { this.d.go(); } }", "Sink"},
      {"from an arrow function of the method", "class C { d: Sink; run() { f(() => this.d.go()); } }", "Sink"},
      {"a plain constructor parameter", "class C { constructor(d: Sink) {} run() { this.d.go(); } }", ""},
      {"a field without a type", "class C { d = make(); run() { this.d.go(); } }", ""},
      {"from a function of its own", "class C { d: Sink; run() { f(function () { this.d.go(); }); } }", ""},
      {"a field of a field", "class C { d: Sink; run() { this.d.e.go(); } }", ""},
      {"another object's field", "class C { d: Sink; run(o) { o.d.go(); } }", ""},
      {"a field of another class", "class C { d: Sink; } class D { run() { this.d.go(); } }", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source, Grammar::TypeScript);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

// An instanceof test narrows a variable to the class it checks in the
// consequence of its `if` or conditional and on the right of its `&&`,
// unless the consequence binds the variable again; nowhere else.
TEST(TypeScriptExtractor, ReceiversNarrowedByInstanceof) {
  struct TypedCase {
    std::string_view name;
    std::string source;
    std::string written;  // the written type of the last call, "" for none
  };
  const TypedCase cases[] = {
      {"in the if's consequence", "function f(t) { if (t instanceof Sub) { t.go(); } }", "Sub"},
      {"a statement without a block", "function f(t) { if (t instanceof Sub) t.go(); }", "Sub"},
      {"nested in the consequence", "function f(t) { if (t instanceof Sub) { if (t.closed || t.go()) return; } }",
       "Sub"},
      {"a part of an &&", "function f(t) { if (ok && t instanceof Sub) { t.go(); } }", "Sub"},
      {"the right of an &&", "function f(t) { return t instanceof Sub && t.go(); }", "Sub"},
      {"a conditional's consequence", "function f(t) { return t instanceof Sub ? t.go() : 0; }", "Sub"},
      {"over a written type", "function f(t: Logic) { if (t instanceof Sub) { t.go(); } }", "Sub"},
      {"a namespace's class", "function f(t) { if (t instanceof ns.Sub) { t.go(); } }", "Sub"},
      {"the else branch", "function f(t) { if (t instanceof Sub) { } else { t.go(); } }", ""},
      {"a negated test", "function f(t) { if (!(t instanceof Sub)) { t.go(); } }", ""},
      {"a test of either", "function f(t) { if (a || t instanceof Sub) { t.go(); } }", ""},
      {"another variable", "function f(t, u) { if (u instanceof Sub) { t.go(); } }", ""},
      {"bound again in the consequence", "function f(t) { if (t instanceof Sub) { t = make(); t.go(); } }", ""},
      {"inside a callback of the consequence", "function f(t) { if (t instanceof Sub) { h(() => t.go()); } }", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = extract(c.source, Grammar::TypeScript);
    ASSERT_FALSE(e.references.empty()) << c.name;
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

TEST(TypeScriptExtractor, BareBuiltinCallsAreCaptured) {
  testing::expect_builtin_capture(Language::TypeScript, "setTimeout(f); timers.setTimeout(f);",
                                  "setTimeout", {"calls <module>->setTimeout"},
                                  {"calls <module>->setTimeout q=timers.setTimeout"});
}

// Generated code can nest far deeper than any hand-written file.
TEST(TypeScriptExtractor, DeepNestingDoesNotOverflow) {
  const int depth = 100000;
  const FileExtraction e =
      extract(std::string(depth, '[') + "f()" + std::string(depth, ']') + ";");
  EXPECT_EQ(describe_all(e.references), Lines{"calls <module>->f"});
}

// A generated condition chaining many `&&`s still narrows by the
// instanceof test at its end.
TEST(TypeScriptExtractor, LongConditionsDoNotOverflow) {
  std::string chained = "function f(t) { if (";
  for (int i = 0; i < 100000; ++i) chained += "ok && ";
  chained += "t instanceof Sub) { t.go(); } }";
  const FileExtraction e = extract(chained, Grammar::TypeScript);
  ASSERT_FALSE(e.references.empty());
  EXPECT_EQ(e.references.back().written_type, "Sub");
}

}  // namespace
}  // namespace ostrel
