// Generated code can nest expressions far deeper than any hand-written file:
// parsing, measuring and extracting such a file must not exhaust the stack.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "extract/anonymous.h"
#include "extract/extraction.h"
#include "extract/parse.h"
#include "support/syntax.h"

namespace ostrel {
namespace {

constexpr int kDepth = 100000;

std::string repeat(std::string_view piece, int n) {
  std::string out;
  out.reserve(piece.size() * static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// An expression of kDepth nested parentheses, or of kDepth nested calls.
std::string nested(bool calls) {
  return calls ? repeat("f(", kDepth) + "1" + repeat(")", kDepth)
               : repeat("(", kDepth) + "1" + repeat(")", kDepth);
}

struct Wrapper {
  Language language;
  bool tsx;
  const char* before;
  const char* after;
};

// The case as gtest names it in listings and failures.
void PrintTo(const Wrapper& w, std::ostream* os) { *os << (w.tsx ? "tsx" : to_text(w.language)); }

const Wrapper kWrappers[] = {
    {Language::Rust, false, "fn main() { let x = ", "; }\n"},
    {Language::TypeScript, false, "let x = ", ";\n"},
    {Language::TypeScript, true, "let x = ", ";\n"},
    {Language::JavaScript, false, "let x = ", ";\n"},
    {Language::Python, false, "x = ", "\n"},
    {Language::Go, false, "package p\nfunc f() { x := ", " }\n"},
    {Language::Java, false, "class A { int f() { return ", "; } }\n"},
    {Language::CSharp, false, "class A { int F() { return ", "; } }\n"},
    {Language::Kotlin, false, "fun g() = ", "\n"},
    {Language::Ruby, false, "x = ", "\n"},
    {Language::Php, false, "<?php $x = ", ";\n"},
    {Language::Cpp, false, "int g() { return ", "; }\n"},
    {Language::C, false, "int g() { return ", "; }\n"},
};

// One case per wrapper and expression form, so that the slow sanitized parses
// run as separate tests in parallel.
class DeepNesting : public ::testing::TestWithParam<std::tuple<Wrapper, bool>> {};

TEST_P(DeepNesting, ParsesMeasuresAndExtractsWithoutCrashing) {
  const auto& [w, calls] = GetParam();
  const std::string expression = nested(calls);
  const auto by_language = grammar_for_language(w.language);
  ASSERT_TRUE(by_language);
  const auto snippet =
      testing::parse_snippet(w.tsx ? Grammar::Tsx : *by_language, w.before + expression + w.after);
  const ParseReport report = ParseReport::of_tree(snippet.tree.get(), snippet.source);
  EXPECT_EQ(report.bytes_total, snippet.source.size());
  const FileExtraction e = extract_symbols(w.language, snippet.tree.get(), snippet.source);
  // Whatever the tree holds, extraction finished and kept its lists sane.
  EXPECT_LE(e.references.size() + e.builtin_calls.size(), static_cast<size_t>(kDepth) + 1);
  // The Go and PHP walks are iterative: they record every one of the nested calls.
  if ((w.language == Language::Go || w.language == Language::Php) && calls) {
    EXPECT_EQ(report.error_nodes, 0u);
    EXPECT_EQ(e.references.size(), static_cast<size_t>(kDepth));
  }
}

// "Rust_parentheses", "Tsx_calls", ...
std::string case_name(const ::testing::TestParamInfo<DeepNesting::ParamType>& param) {
  const auto& [w, calls] = param.param;
  return std::string(w.tsx ? "Tsx" : name_of(w.language)) + (calls ? "_calls" : "_parentheses");
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DeepNesting,
                         ::testing::Combine(::testing::ValuesIn(kWrappers), ::testing::Bool()), case_name);

// Anonymous functions passed as arguments, each inside the one before, as
// generated code may nest them: the walk names them from the ancestors it
// carries, so extraction takes time in proportion to the file, and past
// kMaxAnonymousNesting they are counted rather than named (each name would
// hold all the names around it).
struct NestedFunctions {
  Language language;
  const char* before;
  const char* open;   // one level's start, which the next level follows
  const char* inner;  // the innermost body
  const char* close;  // one level's end
  const char* after;
  const char* form = "";  // told apart from another row of its language
};

void PrintTo(const NestedFunctions& n, std::ostream* os) { *os << to_text(n.language); }

constexpr int kAnonymousDepth = 10000;

const NestedFunctions kNested[] = {
    {Language::JavaScript, "", "f(function () {\n", "g();\n", "});\n", ""},
    {Language::TypeScript, "", "f(() => {\n", "g();\n", "});\n", ""},
    {Language::Go, "package p\nfunc main() {\n", "f(func() {\n", "g()\n", "})\n", "}\n"},
    {Language::Python, "", "f(lambda: ", "g()", ")", "\n"},
    {Language::Java, "class A { void m() {\n", "f(() -> {\n", "g();\n", "});\n", "} }\n"},
    {Language::CSharp, "class A { void M() {\n", "F(() => {\n", "G();\n", "});\n", "} }\n"},
    {Language::Kotlin, "fun main() {\n", "f {\n", "g()\n", "}\n", "}\n"},
    {Language::Php, "<?php\nfunction m() {\n", "return function () {\n", "g();\n", "};\n", "}\n"},
    {Language::Php, "<?php\nfunction m() {\n", "f(function () {\n", "g();\n", "});\n", "}\n", "Arguments"},
    {Language::Cpp, "void m() {\n", "f([]() {\n", "g();\n", "});\n", "}\n"},
    {Language::Rust, "fn main() {\n", "f(|| {\n", "g()\n", "});\n", "}\n"},
    {Language::Ruby, "", "f(-> {\n", "g(1)\n", "})\n", ""},
};

class DeepAnonymousNesting : public ::testing::TestWithParam<NestedFunctions> {};

TEST_P(DeepAnonymousNesting, NamesTheOuterFunctionsAndCountsTheDeeperOnes) {
  const NestedFunctions& n = GetParam();
  const std::string source =
      n.before + repeat(n.open, kAnonymousDepth) + n.inner + repeat(n.close, kAnonymousDepth) + n.after;
  const auto grammar = grammar_for_language(n.language);
  ASSERT_TRUE(grammar);
  const auto snippet = testing::parse_snippet(*grammar, source);
  const FileExtraction e = extract_symbols(n.language, snippet.tree.get(), snippet.source);
  size_t named = 0;
  size_t deepest = 0;
  for (const auto& symbol : e.symbols) {
    if (symbol.name.find("/<anon") == std::string::npos) continue;
    ++named;
    deepest = std::max(deepest, anonymous_nesting(symbol.name));
  }
  EXPECT_EQ(named, kMaxAnonymousNesting);
  EXPECT_EQ(deepest, kMaxAnonymousNesting);
  EXPECT_EQ(e.nested_too_deep.count, static_cast<uint64_t>(kAnonymousDepth) - kMaxAnonymousNesting);
  // The innermost call is kept, with the deepest function named as caller.
  const auto innermost = std::find_if(e.references.begin(), e.references.end(), [](const ExternalReference& r) {
    return r.target == "g" || r.target == "G";
  });
  ASSERT_NE(innermost, e.references.end());
  EXPECT_EQ(anonymous_nesting(innermost->caller), kMaxAnonymousNesting);
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DeepAnonymousNesting, ::testing::ValuesIn(kNested),
                         [](const ::testing::TestParamInfo<NestedFunctions>& param) {
                           return std::string(name_of(param.param.language)) + param.param.form;
                         });

// Functions bound to a name, each inside the one before, each calling a
// name bound nowhere: naming them, reading what each binds and looking the
// called name up through the functions around took time that grows with
// the square of the depth (a 250 KB file did not build in ten minutes).
// Each is recorded; past kMaxEnclosingScopes the lookup stops and counts,
// and the call is left unresolved.
struct NamedNesting {
  Language language;
  const char* before;
  const char* open;
  const char* close;
  const char* after;
};

void PrintTo(const NamedNesting& n, std::ostream* os) { *os << to_text(n.language); }

constexpr int kNamedDepth = 2000;

const NamedNesting kNamed[] = {
    {Language::JavaScript, "function top() {\n", "var f = function () {\nconst x = 1;\ny(x);\n", "};\n", "}\n"},
    {Language::TypeScript, "function top() {\n", "const f = () => {\nlet x = 1;\ny(x);\n", "};\n", "}\n"},
    {Language::Kotlin, "fun top() {\n", "val f = {\nval x = 1\ny(x)\n", "}\n", "}\n"},
    // Each lambda is passed for the variable it is named after.
    {Language::Kotlin, "fun top() {\n", "val f = run {\nval x = 1\ny(x)\n", "}\n", "}\n"},
    {Language::Go, "package p\nfunc top() {\n", "f := func() {\nx := 1\ny(x)\n", "}\n", "}\n"},
};

class DeepNamedNesting : public ::testing::TestWithParam<NamedNesting> {};

TEST_P(DeepNamedNesting, RecordsEachFunctionAndCountsTheLookupsItStops) {
  const NamedNesting& n = GetParam();
  const std::string source = n.before + repeat(n.open, kNamedDepth) + repeat(n.close, kNamedDepth) + n.after;
  const auto grammar = grammar_for_language(n.language);
  ASSERT_TRUE(grammar);
  const auto snippet = testing::parse_snippet(*grammar, source);
  const FileExtraction e = extract_symbols(n.language, snippet.tree.get(), snippet.source);
  std::vector<const ExternalReference*> calls;
  for (const auto& r : e.references) {
    if (r.target == "y") calls.push_back(&r);
  }
  ASSERT_EQ(calls.size(), static_cast<size_t>(kNamedDepth));
  EXPECT_GT(e.scopes_too_deep.count, 0u);
  // At most one stopped lookup per call.
  EXPECT_LE(e.scopes_too_deep.count, e.references.size() + e.builtin_calls.size());
  // The outermost call's name was looked up everywhere (bound nowhere); the
  // innermost one's was not, so it is not taken for the module's `y`, nor
  // said to call a local value.
  EXPECT_EQ(static_cast<int>(calls.front()->bound_locally), static_cast<int>(kUnbound));
  EXPECT_EQ(static_cast<int>(calls.back()->bound_locally), static_cast<int>(kLookupCut));
}

INSTANTIATE_TEST_SUITE_P(EveryLanguage, DeepNamedNesting, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<NamedNesting>& param) {
                           return std::string(name_of(param.param.language)) + "_" + std::to_string(param.index);
                         });

// Blocks and conditionals nested as generated code nests them, each level
// calling a function, extracted on a thread whose stack is 1 MiB (smaller
// than the stacks most platforms give their threads; the sanitized build's
// frames are several times larger): every walk keeps its own stack, so the
// file is read whole, each level's call recorded.
struct StackNesting {
  Language language;
  const char* before;
  const char* open;  // one level's start, with its call
  const char* close;
  const char* after;
};

void PrintTo(const StackNesting& n, std::ostream* os) { *os << to_text(n.language); }

const StackNesting kStackNestings[] = {
    {Language::Rust, "fn f() {\n", "{ g();\n", "}\n", "}\n"},
    {Language::Ruby, "", "if x\ng(1)\n", "end\n", ""},
};

constexpr int kBlockDepth = 1400;
constexpr size_t kSmallStack = size_t{1} << 20;

// Runs `f` on a thread of its own whose stack is `bytes`.
void on_thread_with_stack(size_t bytes, const std::function<void()>& f) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  const auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

class NestedBlocks : public ::testing::TestWithParam<StackNesting> {};

TEST_P(NestedBlocks, AreExtractedWholeOnASmallStack) {
  const StackNesting& n = GetParam();
  const std::string source = n.before + repeat(n.open, kBlockDepth) + repeat(n.close, kBlockDepth) + n.after;
  size_t calls = 0;
  uint64_t errors = 1;
  on_thread_with_stack(kSmallStack, [&] {
    const auto snippet = testing::parse_snippet(*grammar_for_language(n.language), source);
    errors = ParseReport::of_tree(snippet.tree.get(), snippet.source).error_nodes;
    const FileExtraction e = extract_symbols(n.language, snippet.tree.get(), snippet.source);
    calls = static_cast<size_t>(std::count_if(e.references.begin(), e.references.end(),
                                              [](const ExternalReference& r) { return r.target == "g"; }));
  });
  EXPECT_EQ(errors, 0u);
  EXPECT_EQ(calls, static_cast<size_t>(kBlockDepth));
}

INSTANTIATE_TEST_SUITE_P(RecursiveBefore, NestedBlocks, ::testing::ValuesIn(kStackNestings),
                         [](const ::testing::TestParamInfo<StackNesting>& param) {
                           return std::string(name_of(param.param.language));
                         });

}  // namespace
}  // namespace ostrel
