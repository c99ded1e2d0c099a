/*
 * Checks how functions without a name of their own get one. The counting tests pass in symbols
 * already recorded, and the number in a new name comes from how many of those share its prefix.
 * The binding tests parse a snippet, find a node by its kind and ask which name the syntax around
 * it supplies. Recording joins both: it appends each symbol to the extraction, so a later call
 * counts the earlier ones and calls must run in source order to get these numbers.
 */
#include "extract/anonymous.h"

#include <gtest/gtest.h>

#include "support/syntax.h"

namespace ostrel {
namespace {

using testing::find_node;
using testing::parse_snippet;

std::vector<ExtractedSymbol> named(std::initializer_list<const char*> names) {
  std::vector<ExtractedSymbol> out;
  for (const char* n : names) out.push_back(ExtractedSymbol{.name = n});
  return out;
}

TEST(AnonymousName, CountsRecordedNames) {
  struct Case {
    std::vector<ExtractedSymbol> symbols;
    const char* scope;
    std::optional<std::string> binding, callee;
    const char* expected;
  };
  // A bound name is used bare while it is free. With x and x#1 recorded, x is taken and one name
  // begins with x#, so the next is x#2; with x#1 alone, x is still free. Names without a binding
  // count from 0 instead, separately for each scope and callee. An empty binding or callee is
  // treated as none.
  const Case cases[] = {
      {named({}), "<module>", "f", std::nullopt, "f"},
      {named({"f"}), "<module>", "f", std::nullopt, "f#1"},
      {named({"x", "x#1"}), "<module>", "x", std::nullopt, "x#2"},
      {named({"x#1"}), "<module>", "x", std::nullopt, "x"},
      {named({}), "main", std::nullopt, std::nullopt, "main/<anon#0>"},
      {named({"load/<anon#0>", "load/<anon#1>", "other/<anon#0>"}), "load", std::nullopt,
       std::nullopt, "load/<anon#2>"},
      {named({}), "main", std::nullopt, "HandleFunc", "main/<anon:HandleFunc#0>"},
      {named({"load/<anon:map#0>"}), "load", std::nullopt, "map", "load/<anon:map#1>"},
      {named({}), "main", std::nullopt, "", "main/<anon#0>"},
      {named({}), "main", "", std::nullopt, "main/<anon#0>"},
      // Every name that begins with the prefix counts, names nested below
      // an earlier one's included; a name only sharing its start does not.
      {named({"x", "x#1", "x#1/<anon#0>", "x$", "x"}), "<module>", "x", std::nullopt, "x#3"},
      {named({"load/<anon#0>", "load/<anon#0>/<anon#0>", "load/<anon$", "load/<anon"}), "load", std::nullopt,
       std::nullopt, "load/<anon#2>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(anonymous_function_name(c.symbols, c.scope, c.binding, c.callee), c.expected);
  }
}

// The index follows the file's list as it grows.
TEST(SymbolNames, CountsWhatWasAddedSinceTheLastQuestion) {
  std::vector<ExtractedSymbol> symbols = named({"a#1"});
  // The index is made before the list grows, so it has to refer to the vector itself: push_back
  // may move the elements and leave pointers to them dangling.
  SymbolNames names(symbols);
  EXPECT_EQ(names.count_prefixed("a#"), 1u);
  EXPECT_FALSE(names.contains("a"));
  for (const char* n : {"a", "a#2", "b#1", "a#"}) symbols.push_back(ExtractedSymbol{.name = n});
  EXPECT_TRUE(names.contains("a"));
  // a#1, a#2 and the bare a# count; a and b#1 do not.
  EXPECT_EQ(names.count_prefixed("a#"), 3u);
  EXPECT_EQ(names.count_prefixed(""), 5u);
  // No string of this length sorts after these bytes, so a search that looks for the end of the
  // prefix's range finds no next prefix to stop at.
  EXPECT_EQ(names.count_prefixed("\xff\xff"), 0u);
}

TEST(BindingName, ReadsTheNearestBinding) {
  struct Case {
    Grammar grammar;
    const char* source;
    const char* node_kind;
    std::optional<std::string> expected;
  };
  // A property binds by its last part, so obj.onClick gives onClick, and PHP's cb loses its dollar
  // sign. Two targets on the left of one assignment give no name.
  const Case cases[] = {
      {Grammar::JavaScript, "const handler = () => {};", "arrow_function", "handler"},
      {Grammar::JavaScript, "obj.onClick = function () {};", "function_expression", "onClick"},
      {Grammar::JavaScript, "x = { save: () => 1 };", "arrow_function", "save"},
      {Grammar::Python, "f = lambda: 0\n", "lambda", "f"},
      {Grammar::Python, "a, b = lambda: 0, lambda: 1\n", "lambda", std::nullopt},
      {Grammar::Rust, "fn m() { let handler = |x| x; }", "closure_expression", "handler"},
      {Grammar::Php, "<?php $cb = function () {};", "anonymous_function", "cb"},
      {Grammar::Go, "package p\nfunc m() { h := func() {} }\n", "func_literal", "h"},
      {Grammar::JavaScript, "f(() => 1);", "arrow_function", std::nullopt},
      // Class fields bind by their name; a private field without its mark.
      {Grammar::TypeScript, "class C { redirect = () => 1; }", "arrow_function", "redirect"},
      {Grammar::TypeScript, "class C { static readonly make = <T>(x: T) => x; }", "arrow_function", "make"},
      {Grammar::JavaScript, "class C { #secret = async () => 1; }", "arrow_function", "secret"},
      {Grammar::JavaScript, "class C { open = function () {}; }", "function_expression", "open"},
      {Grammar::CSharp, "class C { Func<int> f = () => 1; }", "lambda_expression", "f"},
      {Grammar::CSharp, "class C { Func<int> P { get; } = () => 1; }", "lambda_expression", "P"},
      {Grammar::Python, "class C:\n    handler = lambda self: 0\n", "lambda", "handler"},
  };
  for (const auto& c : cases) {
    auto p = parse_snippet(c.grammar, c.source);
    TSNode n = find_node(p.root(), c.node_kind);
    // A null node must not reach binding_name. ASSERT leaves the whole test, so the rows after a
    // failing one are not run.
    ASSERT_FALSE(is_null(n)) << c.source;
    EXPECT_EQ(binding_name(n, p.source), c.expected) << c.source;
  }
}

TEST(BindingName, RubyBlockBindsThroughItsCall) {
  auto p = parse_snippet(Grammar::Ruby, "self.handler = lambda { x }\n@ivar = proc { y }\n");
  TSNode first = find_node(p.root(), "block", 0);
  TSNode second = find_node(p.root(), "block", 1);
  // The binding belongs to the call that owns the block, so the block's parent is passed.
  EXPECT_EQ(binding_name(ts_node_parent(first), p.source), "handler");
  EXPECT_EQ(binding_name(ts_node_parent(second), p.source), std::nullopt);  // "@" is no name character
}

TEST(RecordAnonymous, UsesCalleeOfTheArgumentList) {
  auto p = parse_snippet(Grammar::Python, "items.map(lambda x: x)\nitems.map(lambda y: y)\n");
  FileExtraction out;
  EXPECT_EQ(record_anonymous_function(find_node(p.root(), "lambda", 0), p.source, out, "load"),
            "load/<anon:map#0>");
  // The first call has already added its symbol to out, which is why this one gets 1.
  EXPECT_EQ(record_anonymous_function(find_node(p.root(), "lambda", 1), p.source, out, "load"),
            "load/<anon:map#1>");
  ASSERT_EQ(out.symbols.size(), 2u);
  EXPECT_EQ(out.symbols[0].qualified_name, "load/<anon:map#0>");
  EXPECT_EQ(out.symbols[0].kind, NodeType::Function);
  EXPECT_EQ(out.symbols[0].visibility, Visibility::Public);
  EXPECT_EQ(out.symbols[0].span.start_line, 1u);
  // Columns count from 1: the ten characters of items.map( come first, so lambda starts at column
  // 11.
  EXPECT_EQ(out.symbols[0].span.start_column, 11u);
}

TEST(JsAnonymousName, KeysAssignmentsAndCallbacks) {
  struct Case {
    const char* source;
    const char* node_kind;
    const char* expected;
  };
  // Unlike binding_name, this keeps the receiver in this.handler. A function's own name wins over
  // the constant it is assigned to, and bound names do not get the load scope in front.
  const Case cases[] = {
      {"x = { 'on-save': function () {} };", "function_expression", "on-save"},
      {"this.handler = function () {};", "function_expression", "this.handler"},
      {"items.map(function () {});", "function_expression", "load/<anon:map#0>"},
      {"const f = function named() {};", "function_expression", "named"},
      {"run(() => 1);", "arrow_function", "load/<anon:run#0>"},
  };
  for (const auto& c : cases) {
    auto p = parse_snippet(Grammar::JavaScript, c.source);
    TSNode n = find_node(p.root(), c.node_kind);
    ASSERT_FALSE(is_null(n)) << c.source;
    EXPECT_EQ(js_anonymous_function_name(n, p.source, {}, "load"), c.expected) << c.source;
  }
}

TEST(RubyProcBlock, OnlyProcAndLambdaCalls) {
  auto p = parse_snippet(Grammar::Ruby, "proc { 1 }\nlambda do |x| x end\nprocess { 2 }\nitems.each { 3 }\n");
  EXPECT_TRUE(is_proc_or_lambda_block(find_node(p.root(), "block", 0), p.source));
  EXPECT_TRUE(is_proc_or_lambda_block(find_node(p.root(), "do_block", 0), p.source));
  // The index counts braced blocks only, as do_block is another kind. process begins with proc but
  // is refused, so the whole method name has to match.
  EXPECT_FALSE(is_proc_or_lambda_block(find_node(p.root(), "block", 1), p.source));
  EXPECT_FALSE(is_proc_or_lambda_block(find_node(p.root(), "block", 2), p.source));
}

}  // namespace
}  // namespace ostrel
