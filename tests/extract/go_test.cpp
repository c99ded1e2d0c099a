/*
 * Checks the Go extractor on short snippets: symbols and their receivers, imports, calls and
 * builtins, names of function literals, locally bound names, and the methods of interfaces. Nearly
 * each test sends its source through go(), which puts a package line in front, and then inspects
 * the returned FileExtraction. The tests on calls build on one another's rules: the caller is the
 * qualified name of the enclosing symbol, and own_receiver, written_type and bound_locally each
 * add what the function around the call says about the name in front or the name called. Table
 * rows carry a name or their source, which is printed when they fail.
 */
#include "extract/go.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/extraction_check.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::extract_snippet;

FileExtraction go(std::string_view body) {
  return extract_snippet(Language::Go, "package main\n" + std::string(body));
}

// Returns the first symbol of that name, or null if there is none. The pointer leads into
// `e.symbols`, so `e` has to be a named value that outlives it, not the temporary result of go().
const ExtractedSymbol* symbol(const FileExtraction& e, std::string_view name) {
  for (const auto& s : e.symbols) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// Keeps the order of the list, so comparisons made with it also check the order in which symbols
// are extracted.
std::vector<std::string> names(const std::vector<ExtractedSymbol>& symbols) {
  std::vector<std::string> out;
  for (const auto& s : symbols) out.push_back(s.name);
  return out;
}

TEST(GoExtractor, MethodWithPointerReceiver) {
  const auto e = go("func (s *Server) Handle(w http.ResponseWriter) { s.log(w) }\n");
  ASSERT_EQ(e.symbols.size(), 1u);
  const auto& m = e.symbols[0];
  EXPECT_EQ(m.name, "Handle");
  EXPECT_EQ(m.qualified_name, "Server.Handle");
  EXPECT_EQ(m.parent, "Server");
  EXPECT_EQ(m.kind, NodeType::Method);
  EXPECT_EQ(m.visibility, Visibility::Public);
  EXPECT_EQ(m.span.start_line, 2u);
  EXPECT_EQ(m.span.start_column, 1u);
  ASSERT_EQ(e.references.size(), 1u);
  const auto& call = e.references[0];
  EXPECT_EQ(call.caller, "Server.Handle");
  EXPECT_EQ(call.target, "log");
  EXPECT_EQ(call.qualified_path, "s.log");
  EXPECT_EQ(call.kind, EdgeType::Calls);
  EXPECT_TRUE(call.metadata.empty());
  // The position is the start of the whole call expression, the `s` of `s.log`, not the method
  // name. That `s` is at column 50, or offset 49 in its line, and the 13 bytes of the package line
  // make it byte 62.
  EXPECT_EQ(call.position, (SourcePosition{62, 2, 50}));
}

TEST(GoExtractor, ReceiverForms) {
  struct Case {
    const char* source;
    std::optional<std::string> parent;
    Visibility visibility;
    const char* caller;
  };
  // Stars are stripped from the receiver type, however many, but type parameters stay:
  // `**Stack[T]` gives "Stack[T]". The empty receiver `()` has no type, so there is no parent or
  // qualified name and the caller falls back to the plain "Bad". Visibility follows the case of
  // the first letter beyond ASCII too: `Été` is public, `éte` private.
  const Case cases[] = {
      {"func (Server) ping() { f() }\n", "Server", Visibility::Private, "Server.ping"},
      {"func (s **Stack[T]) Push() { f() }\n", "Stack[T]", Visibility::Public, "Stack[T].Push"},
      {"func () Bad() { f() }\n", std::nullopt, Visibility::Public, "Bad"},
      {"func (x Émile) Été() { f() }\n", "Émile", Visibility::Public, "Émile.Été"},
      {"func (x T) éte() { f() }\n", "T", Visibility::Private, "T.éte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    const auto e = go(c.source);
    ASSERT_EQ(e.symbols.size(), 1u);
    EXPECT_EQ(e.symbols[0].parent, c.parent);
    // A qualified name exists exactly when there is a parent to put in front.
    EXPECT_EQ(e.symbols[0].qualified_name.has_value(), c.parent.has_value());
    EXPECT_EQ(e.symbols[0].visibility, c.visibility);
    ASSERT_EQ(e.references.size(), 1u);
    EXPECT_EQ(e.references[0].caller, c.caller);
  }
}

TEST(GoExtractor, FunctionsAndTypes) {
  const auto e = go(
      "func Exported() {}\n"
      "func internal() {}\n"
      "type ( A struct{}; B interface{ M() }; C int; D func(); E map[string]int )\n"
      "type lower struct{ field int }\n"
      "type Stack[T any] struct{}\n"
      "type T = U\n"
      "const K = 1\n"
      "var V = 2\n");
  // The alias `type T = U`, the constant K and the variable V give no symbols, while `type C int`,
  // which defines a new type, does.
  EXPECT_EQ(names(e.symbols),
            (std::vector<std::string>{"Exported", "internal", "A", "B", "C", "D", "E", "lower", "Stack"}));
  EXPECT_EQ(symbol(e, "Exported")->visibility, Visibility::Public);
  EXPECT_EQ(symbol(e, "internal")->visibility, Visibility::Private);
  EXPECT_EQ(symbol(e, "internal")->kind, NodeType::Function);
  EXPECT_EQ(symbol(e, "A")->kind, NodeType::Struct);
  EXPECT_EQ(symbol(e, "B")->kind, NodeType::Interface);
  for (const char* alias : {"C", "D", "E"}) EXPECT_EQ(symbol(e, alias)->kind, NodeType::TypeAlias);
  EXPECT_EQ(symbol(e, "lower")->kind, NodeType::Struct);
  // The first-letter rule that makes the function `internal` private is not applied to this type.
  EXPECT_EQ(symbol(e, "lower")->visibility, Visibility::Public);
  EXPECT_EQ(symbol(e, "Stack")->kind, NodeType::Struct);
  // Each grouped type spans its own spec, not the declaration.
  EXPECT_EQ(symbol(e, "A")->span.start_column, 8u);
  // In `type ( A struct{}; B interface{ M() }; ...` A stands at column 8 and B at 20; a span taken
  // from the declaration would give column 1 for both.
  EXPECT_EQ(symbol(e, "B")->span.start_column, 20u);
  for (const auto& s : e.symbols) {
    EXPECT_FALSE(s.signature);
    EXPECT_FALSE(s.description);
  }
}

TEST(GoExtractor, ImportForms) {
  const auto e = go(
      "import (\n"
      "\t\"fmt\"\n"
      "\tj \"encoding/json\"\n"
      "\t. \"strings\"\n"
      "\t_ \"net/http/pprof\"\n"
      "\tr `raw/path`\n"
      "\t\"\"\n"
      ")\n"
      "import \"a/b/client\"\n");
  struct Expected {
    const char* specifier;
    std::optional<std::string> alias;
    const char* name;
    uint32_t line;
  };
  // The imported name is the alias where one is written, `.` and `_` included, and otherwise the
  // last path segment: "a/b/client" gives "client".
  const Expected expected[] = {
      {"fmt", std::nullopt, "fmt", 3},
      {"encoding/json", "j", "j", 4},
      {"strings", ".", ".", 5},
      {"net/http/pprof", "_", "_", 6},
      {"a/b/client", std::nullopt, "client", 10},
  };
  // Must stop the test on a mismatch, because the loop indexes `e.imports` by the length of the
  // expected table.
  ASSERT_EQ(e.imports.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& imp = e.imports[i];
    EXPECT_EQ(imp.specifier, expected[i].specifier);
    EXPECT_EQ(imp.alias, expected[i].alias);
    EXPECT_EQ(imp.imported_names, std::vector<std::string>{expected[i].name});
    EXPECT_FALSE(imp.wildcard);
    EXPECT_EQ(imp.position.line, expected[i].line);
    EXPECT_EQ(imp.position.column, expected[i].line == 10 ? 8u : 2u);
  }
}

TEST(GoExtractor, CallsAndBuiltins) {
  const auto e = go(
      "var cfg = load()\n"
      "func main() {\n"
      "\tfmt.Println(len(x))\n"
      "\ts.db.Query(q)\n"
      "\tpkg.Fn[int](a, b)\n"
      "\tLen(y)\n"
      "}\n");
  std::vector<std::string> refs;
  for (const auto& r : e.references) {
    // A missing path is written as "-", which keeps it distinct from an empty one.
    refs.push_back(r.caller + " " + r.target + " " + r.qualified_path.value_or("-"));
  }
  // A call outside functions has the caller "<module>". A selector call is split into target and
  // full path, but `pkg.Fn[int]`, with its type argument, is kept whole as the target and has no
  // path.
  EXPECT_EQ(refs, (std::vector<std::string>{"<module> load -", "main Println fmt.Println",
                                            "main Query s.db.Query", "main pkg.Fn[int] -",
                                            "main Len -"}));
  // Builtins go to a list of their own and are matched by exact case: `len(x)` is here, `Len(y)`
  // is among the references above.
  ASSERT_EQ(e.builtin_calls.size(), 1u);
  EXPECT_EQ(e.builtin_calls[0].target, "len");
  EXPECT_EQ(e.builtin_calls[0].caller, "main");
}

// A call through the method's own receiver variable is marked, so that
// resolution can tell recursion from a call of the name on another value.
TEST(GoExtractor, CallsThroughTheMethodsOwnReceiver) {
  const auto e = go(
      "func (c *Ctx) Next() {\n"
      "\tc.Next()\n"
      "\tother.Next()\n"
      "\tc.engine.Next()\n"
      "\tNext()\n"
      "}\n"
      "func (*Ctx) Reset() { c.Reset() }\n"
      "func Free() { c.Next() }\n");
  std::vector<std::string> refs;
  for (const auto& r : e.references) {
    refs.push_back(r.caller + " " + r.qualified_path.value_or(r.target) + (r.own_receiver ? " own" : ""));
  }
  // Only a path of exactly the receiver variable and one name counts: `c.engine.Next` starts with
  // `c` but calls through a field. `(*Ctx) Reset` names no receiver variable, and Free has no
  // receiver, so `c` in them is some other value.
  EXPECT_EQ(refs, (std::vector<std::string>{"Ctx.Next c.Next own", "Ctx.Next other.Next", "Ctx.Next c.engine.Next",
                                            "Ctx.Next Next", "Ctx.Reset c.Reset", "Free c.Next"}));
}

// A call through the own receiver of a type the file declares without a
// method of the name stays marked only where the type embeds a struct of
// its package that may promote one; a method promoted from an interface or
// from another package's type is none of the file's.
TEST(GoExtractor, OwnReceiverCallsOfMethodsPromotedFromOutside) {
  struct Case {
    const char* name;
    const char* types;  // declarations put before `func (w W) Run() { w.Close() }`
    bool own;
  };
  // An embedded name without a package, such as `Base`, counts as a struct of the package even
  // though the snippet does not declare it; `C` does not, because the snippet shows it to be an
  // interface. One such embedded type is enough, whatever stands beside it. Where the snippet has
  // no struct declaration for W, there is nothing to rule the method out and the mark stays.
  const std::vector<Case> cases = {
      {"an embedded interface of another package", "type W struct { io.WriteCloser }", false},
      {"an embedded struct of another package", "type W struct { *bufio.Writer }", false},
      {"an embedded interface of the file", "type C interface { Close() error }\ntype W struct { C }", false},
      {"no embedded type", "type W struct { f int }", false},
      {"an embedded struct of the package", "type W struct { *Base }", true},
      {"an embedded generic struct of the package", "type W struct { Base[int] }", true},
      {"one of the package beside another package's", "type W struct {\n\tio.Closer\n\tBase\n}", true},
      {"a method of its own", "type W struct { io.Closer }\nfunc (w W) Close() error { return nil }", true},
      {"a type the file does not declare", "", true},
      {"a type that is no struct", "type W int", true},
  };
  for (const auto& c : cases) {
    const FileExtraction e = go(std::string(c.types) + "\nfunc (w W) Run() { w.Close() }\n");
    const auto call = std::find_if(e.references.begin(), e.references.end(),
                                   [](const ExternalReference& r) { return r.caller == "W.Run"; });
    ASSERT_NE(call, e.references.end()) << c.name;
    EXPECT_EQ(call->own_receiver, c.own) << c.name;
  }
}

// The type a call's receiver variable is declared with, which names the
// method the call reaches; empty where the function does not name one.
TEST(GoExtractor, TypeTheReceiverVariableIsDeclaredWith) {
  struct Case {
    const char* name;
    const char* source;  // the last call is the one checked
    const char* written;
  };
  // The search goes outward from the function holding the call, so a literal's own `m Other` wins
  // over the receiver around it. In the function that settles it, a second declaration of the name
  // makes the answer empty, even one inside a nested literal whose scope does not reach the call.
  // A plain assignment such as `m = g()` is no declaration and leaves the type as written.
  const std::vector<Case> cases = {
      {"the method's receiver", "func (m MatchPath) Match() { m.Check() }", "MatchPath"},
      {"a pointer receiver", "func (m *MatchPath) Match() { m.Check() }", "MatchPath"},
      {"a parameter", "func f(a int, m MatchPath) { m.Check() }", "MatchPath"},
      {"a pointer parameter", "func f(m, n *MatchPath) { n.Check() }", "MatchPath"},
      {"a named result", "func f() (m *MatchPath) { m.Check(); return }", "MatchPath"},
      {"a declared variable", "func f() {\n\tvar m MatchPath\n\tm.Check()\n}", "MatchPath"},
      {"a composite literal", "func f() {\n\tm := MatchPath{}\n\tm.Check()\n}", "MatchPath"},
      {"the address of one", "func f() {\n\tm := &MatchPath{x: 1}\n\tm.Check()\n}", "MatchPath"},
      {"a variable given one", "func f() {\n\tvar m = &MatchPath{}\n\tm.Check()\n}", "MatchPath"},
      {"one of several names", "func f() {\n\tn, m := 1, &MatchPath{}\n\tm.Check()\n}", "MatchPath"},
      {"assigned again later", "func f(m *MatchPath) {\n\tm = g()\n\tm.Check()\n}", "MatchPath"},
      {"from the method around a literal", "func (m *MatchPath) Match() { go func() { m.Check() }() }",
       "MatchPath"},
      {"a literal's own parameter", "func (m *MatchPath) Match() { go func(m Other) { m.Check() }(x) }", "Other"},
      {"a call's result", "func f() {\n\tm := newMatch()\n\tm.Check()\n}", ""},
      {"two values from one call", "func f() {\n\tm, err := g()\n\tm.Check()\n}", ""},
      {"declared again with another type", "func f(m MatchPath) {\n\tif m := h(); m != nil {\n\t\tm.Check()\n\t}\n}",
       ""},
      {"declared again in a literal", "func (m *MatchPath) Match() {\n\tgo func(m Other) {}(x)\n\tm.Check()\n}", ""},
      {"declared again two literals deep",
       "func (m *MatchPath) Match() {\n\tgo func() { go func(m Other) {}(x) }()\n\tm.Check()\n}", ""},
      {"declared again in a literal beside the caller's",
       "func (m *MatchPath) Match() {\n\tgo func(m Other) {}(x)\n\tgo func() { m.Check() }()\n}", ""},
      {"declared in another function of the name",
       "func init() {\n\tvar m MatchPath\n\t_ = m\n}\nfunc init() { m.Check() }", ""},
      {"a range variable", "func f(ms []MatchPath) {\n\tfor _, m := range ms {\n\t\tm.Check()\n\t}\n}", ""},
      {"another package's type", "func f(m *mux.Route) { m.Check() }", ""},
      {"a generic instance", "func f(m List[int]) { m.Check() }", ""},
      {"a package-level variable", "var m = &MatchPath{}\nfunc f() { m.Check() }", ""},
      {"a field of the receiver", "func (m *MatchPath) Match() { m.inner.Check() }", ""},
  };
  for (const auto& c : cases) {
    const FileExtraction e = go(c.source);
    ASSERT_FALSE(e.references.empty()) << c.name;
    // The last reference is the checked call, since earlier ones may be calls such as `newMatch()`
    // or `g()` that provide the value.
    EXPECT_EQ(e.references.back().written_type, c.written) << c.name;
  }
}

TEST(GoExtractor, AnonymousFunctions) {
  const auto e = go(
      "func main() {\n"
      "\thttp.HandleFunc(\"/\", func(w W, r R) { serve(w) })\n"
      "\th := func() {}\n"
      "\tfunc() {\n"
      "\t\tgo func() { work() }()\n"
      "\t}()\n"
      "}\n");
  // A literal passed to a call is labelled with the called name, one bound to a variable takes the
  // variable's name, and the others are plain `<anon>`. Numbers run separately per label and per
  // enclosing function: after `<anon:HandleFunc#0>` the next literal is `<anon#0>`, not #1, and
  // the one nested in it starts at 0 again.
  EXPECT_EQ(names(e.symbols),
            (std::vector<std::string>{"main", "main/<anon:HandleFunc#0>", "h", "main/<anon#0>",
                                      "main/<anon#0>/<anon#0>"}));
  // Starts at 1 to skip `main`, an ordinary function with a lowercase name, which does not share
  // the literals' public visibility.
  for (size_t i = 1; i < e.symbols.size(); ++i) {
    EXPECT_EQ(e.symbols[i].kind, NodeType::Function);
    EXPECT_EQ(e.symbols[i].qualified_name, e.symbols[i].name);
    EXPECT_EQ(e.symbols[i].visibility, Visibility::Public);
  }
  std::vector<std::string> callers;
  for (const auto& r : e.references) callers.push_back(r.caller + ":" + r.target);
  // A literal called where it stands calls no name: no reference is made
  // of its text.
  EXPECT_EQ(callers, (std::vector<std::string>{"main:HandleFunc", "main/<anon:HandleFunc#0>:serve",
                                               "main/<anon#0>/<anon#0>:work"}));
}

// A bare call of a name that the calling function, or one around it, binds
// to a parameter or a variable where the call is calls that value. Go's
// scopes hold a variable from the end of its declaration to the end of its
// block: `stack := stack(3)` still calls the package's function.
TEST(GoExtractor, BareCallsOfANameTheFunctionBinds) {
  struct Case {
    std::string_view name;
    std::string body;
    bool bound;  // of the last call of cb
  };
  // Scope decides, not mere presence of the name: in `if cb := pick(); ok { }; cb()` the variable
  // ends with the `if`, so the call is not bound. Parameters and variables of enclosing functions
  // still count inside literals, at any depth shown. `cb := func() {}` is not bound because such a
  // literal becomes a symbol named `cb` that the call can reach, and `cb = make()` declares
  // nothing.
  const Case cases[] = {
      {"a parameter", "func f(cb func()) { cb() }\n", true},
      {"one of two parameters of a type", "func f(a, cb func()) { cb() }\n", true},
      {"a named result", "func f() (cb func()) { cb(); return }\n", true},
      {"a method's receiver", "func (cb T) f() { cb() }\n", true},
      {"a short variable", "func f() { cb := make(); cb() }\n", true},
      {"its own initializer", "func f() { cb := cb(3); _ = cb }\n", false},
      {"a var", "func f() { var cb func(); cb() }\n", true},
      {"a range variable", "func f(xs []func()) { for _, cb := range xs { cb() } }\n", true},
      {"an if header's variable", "func f() { if cb := pick(); ok { cb() } }\n", true},
      {"an if header's variable after the if", "func f() { if cb := pick(); ok { }; cb() }\n", false},
      {"a variable of an inner block, after it", "func f() { { cb := make(); _ = cb }; cb() }\n", false},
      {"a parameter of the function around", "func f(cb func()) { go func() { cb() }() }\n", true},
      {"a parameter of a function literal only", "func f() { g := func(cb func()) {}; _ = g; cb() }\n", false},
      {"a parameter two literals out", "func f(cb func()) { go func() { go func() { cb() }() }() }\n", true},
      {"a variable of a literal before", "func f() { go func() { cb := make(); _ = cb }(); cb() }\n", false},
      {"a function literal", "func f() { cb := func() {}; cb() }\n", false},
      {"an assignment", "func f() { cb = make(); cb() }\n", false},
      {"a package function", "func cb() {}\nfunc f() { cb() }\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileExtraction e = go(c.body);
    // The last call is taken because a row may call `cb` earlier, as in `cb := cb(3)`. The pointer
    // leads into `e`, which therefore has to stay alive until the check below.
    const ExternalReference* last = testing::last_call_to(e, "cb");
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->bound_locally, c.bound);
  }
}

// The method names of each interface a file declares: at the top level and
// in a function, the later of two of one name, and in a file with syntax
// errors (read by a pass of its own, since the extractor's walk may miss a
// declaration the parser put under an error).
TEST(GoExtractor, InterfaceMethods) {
  struct Case {
    const char* name;
    const char* body;
    // Methods are listed in source order. The comparator is part of the map's type, and comparing
    // two maps with == needs the same type on both sides.
    std::map<std::string, std::vector<std::string>, std::less<>> methods;
  };
  // The struct S gets no entry at all. An embedded interface adds neither its name nor its
  // methods, so J lists only Get although it embeds R. In the last row `func (` is left open
  // between two declarations, and both E and F must still be found.
  const Case cases[] = {
      {"top level", "type R interface {\n  Read(p []byte) int\n  Close()\n}\ntype S struct{}\n",
       {{"R", {"Read", "Close"}}}},
      {"in a function", "func f() {\n  type L interface{ M() }\n  var _ L\n}\n", {{"L", {"M"}}}},
      {"in a function literal", "var g = func() {\n  type L interface{ N() }\n}\n", {{"L", {"N"}}}},
      {"two of one name: the later", "type I interface{ A() }\nfunc f() {\n  type I interface{ B() }\n}\n",
       {{"I", {"B"}}}},
      {"embedded and generic", "type J[T any] interface {\n  R\n  Get() T\n}\n", {{"J", {"Get"}}}},
      {"with syntax errors", "type E interface{ M() }\nfunc (\ntype F interface{ P() }\n",
       {{"E", {"M"}}, {"F", {"P"}}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(go(c.body).interface_methods, c.methods) << c.name;
  }
}

TEST(GoImportSpec, AbsentWithoutAQuotedPath) {
  // Calls the helper directly on a raw string path; this is the rule by which the `raw/path` line
  // in ImportForms drops out of the list. The node belongs to the tree held by `p`, so `p` must
  // live through the call.
  auto p = testing::parse_snippet(Grammar::Go, "package p\nimport x `raw`\n");
  EXPECT_FALSE(go_import_spec(testing::find_node(p.root(), "import_spec"), p.source));
}

}  // namespace
}  // namespace ostrel
