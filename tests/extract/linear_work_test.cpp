// Generated files hold thousands of declarations side by side and chains of
// thousands of calls: extracting them must take work that grows with the
// file, not with its square. The work is counted (steps over the syntax
// tree, bytes of kept texts), never timed: a file twice as large must cost
// about twice as much.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "extract/argument_types.h"
#include "extract/csharp.h"
#include "extract/extraction.h"
#include "extract/parse.h"
#include "extract/syntax.h"
#include "support/syntax.h"

// The steps tree-sitter's parent searches took on this thread: this test
// program links every call of ts_node_parent through the wrapper below,
// which counts what the search costs (it descends from the root, stepping
// through each level's children up to the one holding the node) and then
// answers as tree-sitter does. A walk that asks it for each node's parent
// costs the square of a file's depth, or of its length at the top level.
namespace {
thread_local uint64_t parent_search_steps = 0;
}  // namespace

extern "C" TSNode __real_ts_node_parent(TSNode self);  // NOLINT(bugprone-reserved-identifier)

extern "C" TSNode __wrap_ts_node_parent(TSNode self) {  // NOLINT(bugprone-reserved-identifier)
  const TSNode root = ts_tree_root_node(self.tree);
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  for (TSNode at = root; !ts_node_eq(at, self);) {
    const TSNode next = ts_node_child_with_descendant(at, self);
    if (ts_node_is_null(next)) break;
    ts_tree_cursor_reset(&cursor, at);
    if (ts_tree_cursor_goto_first_child(&cursor)) {
      do {
        ++parent_search_steps;
      } while (!ts_node_eq(ts_tree_cursor_current_node(&cursor), next) && ts_tree_cursor_goto_next_sibling(&cursor));
    }
    at = next;
  }
  ts_tree_cursor_delete(&cursor);
  return __real_ts_node_parent(self);
}

namespace ostrel {
namespace {

std::string numbered(int n, std::string_view before, std::string_view after) {
  std::string out;
  for (int i = 0; i < n; ++i) out += std::string(before) + std::to_string(i) + std::string(after);
  return out;
}

std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// A file of one shape, made `n` times larger (n declarations, n deep).
struct Shape {
  const char* name;
  Language language;
  std::string (*text)(int n);
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// What extracting one file took: the steps over its syntax tree, and what
// it found.
struct Measured {
  uint64_t steps = 0;
  FileExtraction extraction;
};

// Extracts the shape's file of size `n`, counting the steps it takes on
// `steps` (the walks' steps over the syntax tree, or another counter).
Measured measure(const Shape& shape, int n, const uint64_t& steps = detail::syntax_steps) {
  const std::string source = shape.text(n);
  const auto snippet = testing::parse_snippet(*grammar_for_language(shape.language), source);
  Measured m;
  const uint64_t before = steps;
  m.extraction = extract_symbols(shape.language, snippet.tree.get(), snippet.source);
  m.steps = steps - before;
  return m;
}

const Shape kDeclarations[] = {
    {"GoFunctions", Language::Go, [](int n) { return "package p\n" + numbered(n, "func f", "() {}\n"); }},
    {"GoTypesAndMethods", Language::Go,
     [](int n) { return "package p\n" + numbered(n, "type T", " struct{}\n") + numbered(n, "func (t T", ") M() {}\n"); }},
    {"PythonFunctions", Language::Python, [](int n) { return numbered(n, "def f", "():\n    pass\n"); }},
    {"PythonDecorated", Language::Python, [](int n) { return numbered(n, "@d\ndef f", "():\n    pass\n"); }},
    {"CSharpOverloads", Language::CSharp,
     [](int n) { return numbered(n, "public class C", " { public void M(int a) {} public void M(string a) {} }\n"); }},
    {"TypeScriptDecoratedMethods", Language::TypeScript,
     [](int n) { return "class K {\n" + numbered(n, "  @d m", "() {}\n") + "}\n"; }},
    {"JavaAnnotatedMethods", Language::Java,
     [](int n) { return "class K {\n" + numbered(n, "  @Override void m", "() {}\n") + "}\n"; }},
    // Each definition's overloads declared beside it are looked up among
    // its body's declarations, listed once, not searched for among all its
    // siblings (generated and amalgamated C files are of this shape).
    {"CFunctions", Language::C, [](int n) { return numbered(n, "void f", "(void) {}\n"); }},
    {"CppFunctions", Language::Cpp, [](int n) { return numbered(n, "void f", "() {}\n"); }},
};

class ManyDeclarations : public ::testing::TestWithParam<Shape> {};

// Each declaration's marks (its decorators, annotations, override keyword)
// are found without stepping through the declarations before it.
TEST_P(ManyDeclarations, CostStepsInProportionToTheirNumber) {
  const Measured control = measure(GetParam(), 1000);
  const Measured doubled = measure(GetParam(), 2000);
  EXPECT_GE(control.extraction.symbols.size(), 1000u);
  EXPECT_GE(doubled.extraction.symbols.size(), 2000u);
  EXPECT_LE(doubled.steps, control.steps * 5 / 2) << control.steps << " steps for 1000, " << doubled.steps
                                                  << " for 2000";
}

INSTANTIATE_TEST_SUITE_P(SideBySide, ManyDeclarations, ::testing::ValuesIn(kDeclarations),
                         [](const auto& param) { return std::string(param.param.name); });

// The marks found in one walk are those a declaration's own text gives,
// wherever it stands among many.
TEST(ManyDeclarations, KeepTheirOwnMarks) {
  const FileExtraction ts = testing::extract_snippet(
      Language::TypeScript, "class K {\n  @a @b m0() {}\n  m1() {}\n  @c\n  // note\n  m2() {}\n  @d m3() {}\n}\n");
  std::map<std::string, std::vector<std::string>> marks;
  for (const auto& s : ts.symbols) marks[s.name] = s.marks;
  EXPECT_EQ(marks["m0"], (std::vector<std::string>{"@a", "@b"}));
  EXPECT_TRUE(marks["m1"].empty());
  EXPECT_TRUE(marks["m2"].empty());  // a comment ends the decorators' run
  EXPECT_EQ(marks["m3"], (std::vector<std::string>{"@d"}));
  const FileExtraction py = testing::extract_snippet(Language::Python, "@x.route('/')\n@y\ndef f():\n    pass\n");
  ASSERT_FALSE(py.symbols.empty());
  EXPECT_EQ(py.symbols.front().marks, (std::vector<std::string>{"@route", "@y"}));
}

// C# type headers the grammar cannot close, side by side (generated or
// crafted files): each is searched for conditional compilation splitting
// its base list. Its search reads each line of the file once in all, so
// a file of thousands of such headers on one line, or on lines without a
// brace, costs in proportion to its size.
const Shape kUnclosedHeaders[] = {
    {"OnOneLine", Language::CSharp, [](int n) { return repeat("public class A : a ", n); }},
    {"OneALine", Language::CSharp, [](int n) { return repeat("public class A : a\n", n); }},
};

class UnclosedHeaders : public ::testing::TestWithParam<Shape> {};

// The searches' steps (bytes read, lines stepped through) for the shape at
// size n.
uint64_t header_search_steps(const Shape& shape, int n) {
  const Measured m = measure(shape, n, detail::header_search_steps);
  EXPECT_FALSE(m.extraction.symbols.empty());
  return m.steps;
}

TEST_P(UnclosedHeaders, AreSearchedInProportionToTheirNumber) {
  const uint64_t control = header_search_steps(GetParam(), 500);
  const uint64_t doubled = header_search_steps(GetParam(), 1000);
  EXPECT_GT(control, 0u);
  EXPECT_LE(doubled, control * 5 / 2) << control << " steps for 500, " << doubled << " for 1000";
}

INSTANTIATE_TEST_SUITE_P(SideBySide, UnclosedHeaders, ::testing::ValuesIn(kUnclosedHeaders),
                         [](const auto& param) { return std::string(param.param.name); });

struct Chain {
  Language language;
  const char* before;
  const char* after;
  const char* step = ".a()";  // one call of the chain
};

void PrintTo(const Chain& c, std::ostream* os) { *os << to_text(c.language); }

const Chain kChains[] = {
    {Language::C, "void f(void) { x", "; }\n"},
    {Language::Cpp, "void f() { x", "; }\n"},
    {Language::CSharp, "class C { void F() { x", "; } }\n"},
    {Language::Go, "package p\nfunc f() { x", " }\n"},
    {Language::JavaScript, "function f() { x", "; }\n"},
    {Language::TypeScript, "function f() { x", "; }\n"},
    {Language::Kotlin, "fun f() { x", " }\n"},
    {Language::Python, "def f():\n    x", "\n"},
    {Language::Java, "class P { void f() { x", "; } }\n"},
    {Language::Php, "<?php function f() { $x", "; }\n", "->a()"},
};

// The bytes of the texts the calls of a chain of `n` calls keep.
uint64_t kept_bytes(const FileExtraction& e) {
  uint64_t bytes = 0;
  for (const auto& r : e.references) bytes += r.target.size() + r.qualified_path.value_or("").size();
  return bytes;
}

FileExtraction chain_of(const Chain& c, int n) {
  return testing::extract_snippet(c.language, c.before + repeat(c.step, n) + c.after);
}

class LongChain : public ::testing::TestWithParam<Chain> {};

// A chain `x.a().a()...` is a call on each call before it: each call keeps
// its callee's text only up to kMaxCalleeBytes, the longer ones counted,
// so the chain's texts grow with it.
TEST_P(LongChain, KeepsTextsInProportionToItsLength) {
  constexpr int kCalls = 3000;
  const FileExtraction control = chain_of(GetParam(), kCalls);
  const FileExtraction doubled = chain_of(GetParam(), 2 * kCalls);
  EXPECT_EQ(doubled.references.size(), static_cast<size_t>(2 * kCalls));
  EXPECT_LE(kept_bytes(doubled), kept_bytes(control) * 5 / 2);
  // Every call is kept, under its own name, on an unnamed object past the bound.
  for (const auto& r : doubled.references) EXPECT_EQ(r.target, "a");
  const uint64_t shorter = kMaxCalleeBytes / std::strlen(GetParam().step);  // calls whose callees fit
  if (GetParam().language != Language::Java) {
    EXPECT_GE(doubled.long_callees.count, 2 * kCalls - shorter - 1);
    EXPECT_LE(doubled.long_callees.count, 2 * kCalls - shorter + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, LongChain, ::testing::ValuesIn(kChains),
                         [](const auto& param) { return std::string(name_of(param.param.language)); });

// Rust keeps a call's whole callee as its target (`x.a().a` names no path);
// past kMaxCalleeBytes it keeps the method's name on an unnamed object,
// which no path names either.
TEST(LongChain, RustKeepsAtMostTheBoundPerCall) {
  constexpr int kCalls = 6000;
  const FileExtraction e = testing::extract_snippet(Language::Rust, "fn f() { x" + repeat(".a()", kCalls) + "; }\n");
  ASSERT_EQ(e.references.size(), static_cast<size_t>(kCalls));
  const uint64_t shorter = kMaxCalleeBytes / std::strlen(".a()");  // calls whose callees fit
  EXPECT_GE(e.long_callees.count, kCalls - shorter - 1);
  EXPECT_LE(e.long_callees.count, kCalls - shorter + 1);
  size_t unnamed = 0;
  for (const auto& r : e.references) {
    if (r.target != "().a") continue;
    ++unnamed;
    EXPECT_FALSE(r.qualified_path.has_value());
  }
  EXPECT_EQ(unnamed, e.long_callees.count);
}

// PHP calls nested in the arguments of a chain's links, each inside the one
// before (`$o->m($o->m(1)->n())->n()`): the callee of each outer link holds
// every call nested in it, and is kept only up to kMaxCalleeBytes, so the
// walk's steps and the texts kept grow with the nesting, not its square.
TEST(NestedArguments, PhpCostsInProportionToTheirDepth) {
  constexpr int kDepth = 1500;
  const auto nested = [](int n, uint64_t& steps) {
    const std::string source = "<?php function f() { " + repeat("$o->m(", n) + "1" + repeat(")->n()", n) + "; }\n";
    const uint64_t before = detail::syntax_steps;
    FileExtraction e = testing::extract_snippet(Language::Php, source);
    steps = detail::syntax_steps - before;
    return e;
  };
  uint64_t control_steps = 0;
  uint64_t doubled_steps = 0;
  const FileExtraction control = nested(kDepth, control_steps);
  const FileExtraction doubled = nested(2 * kDepth, doubled_steps);
  EXPECT_EQ(doubled.references.size(), static_cast<size_t>(4 * kDepth));
  EXPECT_LE(kept_bytes(doubled), kept_bytes(control) * 5 / 2);
  EXPECT_LE(doubled_steps, control_steps * 5 / 2) << control_steps << " steps, then " << doubled_steps;
}

// A call on a receiver too long to keep is no bare call: a builtin's name
// at its end stays a call on the object, never a call of the builtin.
TEST(LongChain, EndingInABuiltinNameStaysACallOnItsObject) {
  const FileExtraction e =
      testing::extract_snippet(Language::Go, "package p\nfunc f() { x" + repeat(".a()", 2000) + ".len() }\n");
  ASSERT_FALSE(e.references.empty());
  // The walk meets the outermost call first.
  EXPECT_EQ(e.references.front().target, "len");
  EXPECT_EQ(e.references.front().qualified_path, "().len");
  EXPECT_TRUE(e.builtin_calls.empty());
}

// Nested shapes whose calls search the nodes around them (a narrowing
// test, the class of `this`): the search reads the walk's path, so a call
// nested d deep costs steps in proportion to d, once.
const Shape kNestings[] = {
    {"JavaScriptBlocks", Language::JavaScript,
     [](int n) { return "function f() { " + repeat("{ ", n) + "x.m();" + repeat(" }", n) + " }\n"; }},
    {"JavaScriptArrays", Language::JavaScript,
     [](int n) { return "function f() { return " + repeat("[", n) + "x.m()" + repeat("]", n) + "; }\n"; }},
    {"TypeScriptThisInBlocks", Language::TypeScript,
     [](int n) { return "class K { m() { " + repeat("{ ", n) + "this.x.m();" + repeat(" }", n) + " } }\n"; }},
    {"PythonArrays", Language::Python, [](int n) { return "def f():\n    return " + repeat("[", n) + "x.m()" + repeat("]", n) + "\n"; }},
    // Each call's argument types are looked up in the function around it,
    // found from the walk's path, not by a climb from the root.
    {"KotlinLambdaCalls", Language::Kotlin,
     [](int n) { return "fun f(x: Int) {\n" + repeat("run {\ny(x)\n", n) + repeat("}\n", n) + "}\n"; }},
    {"JavaLambdaCalls", Language::Java,
     [](int n) { return "class K { void f(int x) {\n" + repeat("run(() -> {\ny(x);\n", n) + repeat("});\n", n) + "} }\n"; }},
    // Each call on a variable asks for its type, which the functions
    // around it may give: a function's types are read once for the file,
    // not over the nest below it for each call.
    {"GoLiteralCalls", Language::Go,
     [](int n) {
       return "package p\nfunc f() {\n" + repeat("h := func() {\nx := &T{}\ng()\nx.M()\n", n) + repeat("}\n", n) +
              "}\n";
     }},
    {"PythonSelfFieldInArrays", Language::Python,
     [](int n) { return "class K:\n    def f(self):\n        return " + repeat("[", n) + "self.x.m()" + repeat("]", n) + "\n"; }},
};

class DeepNestingWork : public ::testing::TestWithParam<Shape> {};

TEST_P(DeepNestingWork, CostsStepsInProportionToTheDepth) {
  const Measured control = measure(GetParam(), 2000);
  const Measured doubled = measure(GetParam(), 4000);
  EXPECT_FALSE(control.extraction.references.empty());
  EXPECT_FALSE(doubled.extraction.references.empty());
  EXPECT_LE(doubled.steps, control.steps * 5 / 2) << control.steps << " steps at 2000, " << doubled.steps
                                                  << " at 4000";
}

INSTANTIATE_TEST_SUITE_P(Shapes, DeepNestingWork, ::testing::ValuesIn(kNestings),
                         [](const auto& param) { return std::string(param.param.name); });

// C, C++ and Python extraction reads each node's parent from its walk's
// path, never by tree-sitter's search from the root: functions side by side at
// the top level, and class templates, structs and blocks of statements
// nested deep (where each definition asks whether a class body holds it,
// each class specifier what declares it, each statement whether it stands
// outside any function) cost steps in proportion to the file, parent
// searches included.
const Shape kCParents[] = {
    {"CFunctions", Language::C, [](int n) { return numbered(n, "void f", "(void) { g(); }\n"); }},
    {"CppFunctions", Language::Cpp, [](int n) { return numbered(n, "void f", "() { g(); }\n"); }},
    {"CBlocksOfStatements", Language::C,
     [](int n) { return "void f(void) {\n" + repeat("{ g();\n", n) + repeat("}\n", n) + "}\n"; }},
    {"CNestedStructs", Language::C,
     [](int n) { return repeat("struct s { struct t *p;\n", n) + repeat("} a;\n", n) + "void f(void) { g(); }\n"; }},
    {"CppTemplatesWithMethods", Language::Cpp,
     [](int n) { return repeat("template <class T> struct K { void m(T a) { m(a); }\n", n) + repeat("};\n", n); }},
    // Each Python definition asks whether it is an `@overload` stub, which
    // its decorated definition and the block around that tell: at the top
    // level, in a class body, and among stubs and their implementations.
    {"PythonFunctions", Language::Python, [](int n) { return numbered(n, "def f", "():\n    g()\n"); }},
    {"PythonMethods", Language::Python,
     [](int n) { return "class K:\n" + numbered(n, "    def m", "(self):\n        g()\n"); }},
    {"PythonOverloadStubs", Language::Python,
     [](int n) {
       std::string out = "class K:\n";
       for (int i = 0; i < n; ++i) {
         const std::string name = "m" + std::to_string(i);
         out += "    @overload\n    def " + name + "(self, x: int) -> int: ...\n";
         out += "    @overload\n    def " + name + "(self, x: str) -> str: ...\n";
         out += "    def " + name + "(self, x):\n        return g(x)\n";
       }
       return out;
     }},
};

class CParentSearches : public ::testing::TestWithParam<Shape> {};

TEST_P(CParentSearches, CostStepsInProportionToTheFile) {
  const auto work = [&](int n, size_t& references) {
    const uint64_t searched = parent_search_steps;
    const Measured m = measure(GetParam(), n);
    references = m.extraction.references.size();
    return m.steps + (parent_search_steps - searched);
  };
  size_t control_references = 0;
  size_t doubled_references = 0;
  const uint64_t control = work(1000, control_references);
  const uint64_t doubled = work(2000, doubled_references);
  EXPECT_GT(control_references, 0u);
  EXPECT_GE(doubled_references, control_references);
  EXPECT_LE(doubled, control * 5 / 2) << control << " steps at 1000, " << doubled << " at 2000";
}

INSTANTIATE_TEST_SUITE_P(Shapes, CParentSearches, ::testing::ValuesIn(kCParents),
                         [](const auto& param) { return std::string(param.param.name); });

// The counting above is what tree-sitter's search costs: a node's parent
// searched for, once for each node of a file nested deep, costs the square
// of the depth (so a walk that asked for it would fail the rows above),
// and answers as tree-sitter does.
TEST(CParentSearches, CountTheSearchFromTheRoot) {
  const auto searched = [](int n) {
    const auto snippet = testing::parse_snippet(Grammar::C, "void f(void) {\n" + repeat("{ g();\n", n) + repeat("}\n", n) + "}\n");
    const uint64_t before = parent_search_steps;
    std::vector<TSNode> stack{ts_tree_root_node(snippet.tree.get())};
    while (!stack.empty()) {
      const TSNode node = stack.back();
      stack.pop_back();
      for (uint32_t i = 0; i < ts_node_named_child_count(node); ++i) {
        const TSNode child = ts_node_named_child(node, i);
        EXPECT_TRUE(ts_node_eq(ts_node_parent(child), node));
        stack.push_back(child);
      }
    }
    return parent_search_steps - before;
  };
  const uint64_t control = searched(200);
  const uint64_t doubled = searched(400);
  EXPECT_GT(doubled, control * 3) << control << " steps at 200, " << doubled << " at 400";
}

// The Rust and Ruby walks keep their own stack of the nodes still to
// visit: nested blocks, conditionals and classes (each level with a call)
// cost steps in proportion to the depth.
const Shape kOwnStackNestings[] = {
    {"RustBlocks", Language::Rust, [](int n) { return "fn f() {\n" + repeat("{ g();\n", n) + repeat("}\n", n) + "}\n"; }},
    {"RubyConditionals", Language::Ruby, [](int n) { return repeat("if x\ng(1)\n", n) + repeat("end\n", n); }},
    {"RubyClasses", Language::Ruby, [](int n) { return repeat("class K\ndef m\nm\nend\n", n) + repeat("end\n", n); }},
};

class OwnStackNesting : public ::testing::TestWithParam<Shape> {};

TEST_P(OwnStackNesting, CostsStepsInProportionToTheDepth) {
  const Measured control = measure(GetParam(), 600);
  const Measured doubled = measure(GetParam(), 1200);
  EXPECT_EQ(doubled.extraction.references.size(), 2 * control.extraction.references.size());
  EXPECT_LE(doubled.steps, control.steps * 5 / 2) << control.steps << " steps at 600, " << doubled.steps
                                                  << " at 1200";
}

INSTANTIATE_TEST_SUITE_P(Shapes, OwnStackNesting, ::testing::ValuesIn(kOwnStackNestings),
                         [](const auto& param) { return std::string(param.param.name); });

// Generic classes nested in each other, each with a method of its type
// parameter: the type parameters in scope at each are those around it and
// its own, kept as sets that share what they hold with the set around them
// (a copy of all the names around each class costs the square of the
// depth). The steps counted are those over the sets.
std::string nested_generics(int n, std::string_view open, std::string_view close) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    const std::string k = std::to_string(i);
    std::string level(open);
    for (size_t at = level.find('#'); at != std::string::npos; at = level.find('#', at + k.size())) {
      level.replace(at, 1, k);
    }
    out += level + " { void m(T" + k + " a, int b) { m(a, 1); }\n";
  }
  return out + repeat(close, n);
}

const Shape kNestedGenerics[] = {
    {"Java", Language::Java, [](int n) { return nested_generics(n, "class K#<T#>", "}\n"); }},
    {"CSharp", Language::CSharp, [](int n) { return nested_generics(n, "class K#<T#>", "}\n"); }},
    {"Cpp", Language::Cpp, [](int n) { return nested_generics(n, "template <class T#> struct K#", "};\n"); }},
};

class NestedGenerics : public ::testing::TestWithParam<Shape> {};

TEST_P(NestedGenerics, ShareTheTypeParametersAroundThem) {
  const Measured control = measure(GetParam(), 1000, detail::type_parameter_steps);
  const Measured doubled = measure(GetParam(), 2000, detail::type_parameter_steps);
  EXPECT_GT(control.steps, 0u);
  EXPECT_LE(doubled.steps, control.steps * 5 / 2) << control.steps << " steps at 1000, " << doubled.steps
                                                  << " at 2000";
  // Each method takes its class's type parameter, of no type a call is
  // matched by, and an int (kept where the file holds overloads of it);
  // each call passes one of each.
  for (const ExtractedSymbol& s : doubled.extraction.symbols) {
    if (s.name == "m" && s.parameter_types) {
      EXPECT_EQ(*s.parameter_types, ",int");
    }
  }
  size_t calls = 0;
  for (const ExternalReference& r : doubled.extraction.references) {
    if (r.target != "m") continue;
    ++calls;
    EXPECT_EQ(r.argument_types, ",int");
  }
  EXPECT_EQ(calls, 2000u);
}

INSTANTIATE_TEST_SUITE_P(Languages, NestedGenerics, ::testing::ValuesIn(kNestedGenerics),
                         [](const auto& param) { return std::string(param.param.name); });

// A function's types cover the functions nested in it (a name one of them
// binds is of no known class): read for all of the file in one walk, not
// over the nest below each function as a call in it first asks. The same
// functions side by side are the control; nested less deep than the syntax
// depth cut, which would bound the nest.
TEST(DeepNestingWork, JavaScriptFunctionsReadTheirTypesOnce) {
  const Shape nested{"Nested", Language::JavaScript, [](int n) {
                       return "function f() {\n" + repeat("h(function () {\nvar x = new T();\nx.m();\n", n) +
                              repeat("});\n", n) + "}\n";
                     }};
  const Shape side_by_side{"SideBySide", Language::JavaScript, [](int n) {
                             return "function f() {\n" +
                                    repeat("h(function () {\nvar x = new T();\nx.m();\n});\n", n) + "}\n";
                           }};
  const Measured control = measure(side_by_side, 200);
  const Measured nest = measure(nested, 200);
  EXPECT_EQ(nest.extraction.references.size(), control.extraction.references.size());
  EXPECT_LE(nest.steps, control.steps * 3) << control.steps << " steps side by side, " << nest.steps << " nested";
}

// The Rust and Ruby walks, which stopped descending kMaxSyntaxDepth levels
// down while they recursed, read a file nested twice as deep whole, as
// every language's walk does: the innermost call is read.
struct Cut {
  const char* name;
  Language language;
  std::string (*text)(int n);
};

void PrintTo(const Cut& c, std::ostream* os) { *os << c.name; }

const Cut kCuts[] = {
    {"RustBlocks", Language::Rust, [](int n) { return "fn f() { " + repeat("{ ", n) + "x.m();" + repeat(" }", n) + " }\n"; }},
    {"RubyArrays", Language::Ruby, [](int n) { return "def f\n  " + repeat("[", n) + "x.m" + repeat("]", n) + "\nend\n"; }},
};

class SyntaxDepthCut : public ::testing::TestWithParam<Cut> {};

TEST_P(SyntaxDepthCut, IsNoLongerMade) {
  const Cut& cut = GetParam();
  const FileExtraction deep = testing::extract_snippet(cut.language, cut.text(2 * kMaxSyntaxDepth));
  // The innermost call is read.
  ASSERT_EQ(deep.references.size(), 1u);
  EXPECT_TRUE(deep.references.front().target.ends_with("m")) << deep.references.front().target;
}

INSTANTIATE_TEST_SUITE_P(Walks, SyntaxDepthCut, ::testing::ValuesIn(kCuts),
                         [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace ostrel
