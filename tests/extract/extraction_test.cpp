#include "extract/extraction.h"

#include <gtest/gtest.h>

#include "support/syntax.h"

namespace ostrel {
namespace {

TEST(Extraction, UnknownLanguageGivesEmptyLists) {
  auto p = testing::parse_snippet(Grammar::Python, "x = 1\n");
  const FileExtraction e = extract_symbols(Language::Unknown, p.tree.get(), p.source);
  EXPECT_TRUE(e.symbols.empty());
  EXPECT_TRUE(e.imports.empty());
  EXPECT_TRUE(e.references.empty());
  EXPECT_TRUE(e.builtin_calls.empty());
  EXPECT_TRUE(e.c_interface.empty());
}

TEST(Extraction, SpanIsOneBasedWithExclusiveEnd) {
  auto p = testing::parse_snippet(Grammar::Go, "package p\n\nfunc f() {\n\tx()\n}\n");
  TSNode fn = testing::find_node(p.root(), "function_declaration");
  const SourceSpan s = node_span(fn);
  EXPECT_EQ(s.start_byte, 11u);
  EXPECT_EQ(s.start_line, 3u);
  EXPECT_EQ(s.start_column, 1u);
  EXPECT_EQ(s.end_line, 5u);
  EXPECT_EQ(s.end_column, 2u);
  EXPECT_EQ(node_text(fn, p.source).substr(0, 4), "func");
  TSNode file = p.root();
  EXPECT_EQ(node_span(file).start_byte, 0u);
  EXPECT_EQ(node_position(file), (SourcePosition{0, 1, 1}));
}

TEST(Extraction, PushSymbolReturnsTheName) {
  std::vector<ExtractedSymbol> symbols;
  EXPECT_EQ(push_symbol(symbols, ExtractedSymbol{.name = "save"}), "save");
  EXPECT_EQ(symbols.size(), 1u);
  EXPECT_EQ(default_http_method(), "GET");
}

}  // namespace
}  // namespace ostrel
