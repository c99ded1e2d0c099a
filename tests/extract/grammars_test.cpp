/*
 * Parses one small source per grammar through tree-sitter, checking that the language loads, its
 * ABI is supported and the tree has the expected root. A second test checks the lookups between
 * grammar names and enum values, which need no parser.
 */
#include "extract/grammars.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <memory>
#include <string>

namespace ostrel {
namespace {

struct Snippet {
  Grammar grammar;
  const char* source;
  const char* root_kind;
};

// A grammar added to kAllGrammars needs a row here, or the count check below stops the test before
// anything is parsed.
const Snippet kSnippets[] = {
    {Grammar::Rust, "fn main() { let x = 1; }", "source_file"},
    {Grammar::TypeScript, "const x: number = f<string>(1);", "program"},
    {Grammar::Tsx, "const a = <div className=\"x\">{y}</div>;", "program"},
    {Grammar::JavaScript, "function f(a) { return a + 1; }", "program"},
    {Grammar::Python, "def f(x):\n    return x\n", "module"},
    {Grammar::Go, "package main\nfunc main() {}\n", "source_file"},
    {Grammar::Java, "class A { void f() { g(); } }", "program"},
    {Grammar::CSharp, "namespace N { class A { void F() {} } }", "compilation_unit"},
    {Grammar::Kotlin, "fun main() { println(\"x\") }", "source_file"},
    {Grammar::Ruby, "class A\n  def f; g; end\nend\n", "program"},
    {Grammar::Php, "<?php function f() { return 1; }", "program"},
    {Grammar::Cpp, "template <class T> T f(T x) { return x; }", "translation_unit"},
    {Grammar::C, "int main(void) { return 0; }", "translation_unit"},
};

TEST(Grammars, EachLoadsAndParsesCleanly) {
  ASSERT_EQ(std::size(kSnippets), kAllGrammars.size());
  std::unique_ptr<TSParser, void (*)(TSParser*)> parser(ts_parser_new(), ts_parser_delete);
  for (const auto& s : kSnippets) {
    SCOPED_TRACE(std::string(grammar_name(s.grammar)));
    const TSLanguage* lang = ts_language(s.grammar);
    ASSERT_NE(lang, nullptr);
    const uint32_t abi = ts_language_abi_version(lang);
    // tree-sitter refuses a language outside this ABI range, so checking it first, without
    // stopping, reports the version before the assertion on setting the language fails.
    EXPECT_GE(abi, static_cast<uint32_t>(TREE_SITTER_MIN_COMPATIBLE_LANGUAGE_VERSION));
    EXPECT_LE(abi, static_cast<uint32_t>(TREE_SITTER_LANGUAGE_VERSION));
    ASSERT_TRUE(ts_parser_set_language(parser.get(), lang));
    std::unique_ptr<TSTree, void (*)(TSTree*)> tree(
        ts_parser_parse_string(parser.get(), nullptr, s.source, static_cast<uint32_t>(strlen(s.source))),
        ts_tree_delete);
    ASSERT_NE(tree, nullptr);
    const TSNode root = ts_tree_root_node(tree.get());
    EXPECT_STREQ(ts_node_type(root), s.root_kind);
    // tree-sitter returns a tree even for broken source, marking the damage with error nodes; this
    // covers the whole tree, so a snippet must be fully valid for its grammar.
    EXPECT_FALSE(ts_node_has_error(root));
  }
}

TEST(Grammars, NamesAreTheRegistryKeys) {
  EXPECT_EQ(grammar_name(Grammar::CSharp), "csharp");
  // Lookup takes other spellings than the registry key: "C#" gives CSharp, whose own name is
  // "csharp".
  EXPECT_EQ(grammar_from_name("C#"), Grammar::CSharp);
  EXPECT_EQ(grammar_from_name("Golang"), Grammar::Go);
  EXPECT_EQ(grammar_from_name("java"), Grammar::Java);
  EXPECT_EQ(grammar_key("TSX"), "tsx");
  EXPECT_FALSE(grammar_from_name("fortran").has_value());
  EXPECT_EQ(grammar_name(Grammar::Tsx), "tsx");
  EXPECT_EQ(grammar_name(Grammar::C), "c");
}

}  // namespace
}  // namespace ostrel
