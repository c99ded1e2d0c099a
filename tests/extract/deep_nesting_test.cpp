// Generated code can nest expressions far deeper than any hand-written file:
// parsing, measuring and extracting such a file must not exhaust the stack.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>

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
  // The Go walk is iterative: it records every one of the nested calls.
  if (w.language == Language::Go && calls) {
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

}  // namespace
}  // namespace ostrel
