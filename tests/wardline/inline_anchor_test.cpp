// Which code an annotation's comment points at in its file's syntax tree,
// and the class of a byte range (comment, string, other code).
#include "wardline/inline_anchor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "support/syntax.h"
#include "wardline/inline_parser.h"

namespace ostrel::wardline {
namespace {

// "scope|symbol|start-end|reason" of the anchor of `line` (1-based).
std::string anchor_of(Grammar g, std::string_view source, uint64_t line) {
  const auto parsed = testing::parse_snippet(g, source);
  // Splitting parsed.source, the text the tree was made from, keeps the line offsets and the
  // tree's byte ranges on the same base. The lines are string views, so parsed has to stay alive
  // as long as they are used.
  const auto split = detail::split_annotation_lines(parsed.source);
  const AnchorInfo a = syntax_anchor(parsed.tree.get(), parsed.source, split.lines, line);
  // An absent field becomes a placeholder: "?" for the scope, "-" for the symbol and the reason, 0
  // for a line number. Lines count from 1, so 0 cannot be mistaken for a real one.
  return a.scope.value_or("?") + "|" + a.symbol.value_or("-") + "|" + std::to_string(a.start_line.value_or(0)) +
         "-" + std::to_string(a.end_line.value_or(0)) + "|" + a.reason.value_or("-");
}

TEST(InlineAnchor, AnchorClasses) {
  struct Case {
    const char* name;
    Grammar grammar;
    std::string source;
    uint64_t line;
    const char* anchor;
  };
  const Case cases[] = {
      {"comment above a function", Grammar::Python,
       "import os\n# @asset Api (#api)\ndef handler(x):\n    return x\n", 2, "symbol|handler|3-4|-"},
      {"decorated definition: the definition without its decorator", Grammar::Python,
       "import os\n# @asset Api (#api)\n@app.route('/x')\ndef view():\n    pass\n", 2, "symbol|view|4-5|-"},
      {"exported declaration: the inner declaration", Grammar::TypeScript,
       "const a = 1;\n// @asset Api (#api)\nexport function load(): void {\n}\n", 2, "symbol|load|3-4|-"},
      {"C declarator chain through a pointer", Grammar::C,
       "int x;\n/* @asset Api (#api) */\nstatic char *name_of(int id) {\n  return 0;\n}\n", 2,
       "symbol|name_of|3-5|-"},
      {"C++ qualified method name", Grammar::Cpp,
       "int x;\n// @asset Api (#api)\nvoid Store::save() {\n}\n", 2, "symbol|Store::save|3-4|-"},
      {"header comment at the top of a file", Grammar::Go,
       "// @asset Api (#api)\npackage main\n\nfunc f() {}\n", 1, "file|-|1-4|first-node"},
      {"import right after the comment", Grammar::Rust, "fn a() {}\n// @asset Api (#api)\nuse std::io;\n", 2,
       "file|-|1-3|import-sibling"},
      {"last comment in a function body", Grammar::Go,
       "package main\n\nfunc run() {\n\tx := 1\n\t_ = x\n\t// @audit #db -- \"x\"\n}\n", 6,
       "symbol|run|3-7|no-sibling"},
      {"last comment of a file", Grammar::Go, "package main\n\nfunc f() {}\n// @asset Api (#api)\n", 4,
       "file|-|1-4|no-sibling"},
      {"trailing comment after code", Grammar::Python, "import os\nx = 1  # @asset Api (#api)\ny = 2\n", 2,
       "file|-|1-3|no-sibling"},
      {"attributes and comments passed over", Grammar::Rust,
       "use std::io;\n// @asset Api (#api)\n// more words\n#[inline]\nfn fast() {}\n", 2, "symbol|fast|5-5|-"},
      {"Kotlin block comment line", Grammar::Kotlin,
       "package app\n\n/*\n * @asset Api (#api)\n */\nfun serve(): Int {\n  return 1\n}\n", 4,
       "symbol|serve|6-8|-"},
      {"Rust doc comment", Grammar::Rust, "use std::io;\n/// @asset Api (#api)\npub fn open() {}\n", 2,
       "symbol|open|3-3|-"},
      {"line out of range", Grammar::Python, "import os\n", 5, "file|-|1-1|no-sibling"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(anchor_of(c.grammar, c.source, c.line), c.anchor) << c.name;
  }
}

// Puts the fields into one text, so that a single comparison covers scope, symbol, range and
// reason, and a failure prints both anchors whole. The hash is not part of the text.
std::string shown(const AnchorInfo& a) {
  return a.scope.value_or("?") + "|" + a.symbol.value_or("-") + "|" + std::to_string(a.start_line.value_or(0)) +
         "-" + std::to_string(a.end_line.value_or(0)) + "|" + a.reason.value_or("-");
}

// The index answers as the direct lookups do: every line's anchor and the
// class of ranges all over the text, on trees with nested declarations,
// runs of comments side by side (more than the index steps through with the
// library's own sibling steps), syntax errors and missing tokens.
TEST(InlineAnchor, IndexAnswersAsTheDirectLookups) {
  std::string many_comments = "import os\n";
  for (int i = 0; i < 80; ++i) many_comments += "# @asset A" + std::to_string(i) + " (#a" + std::to_string(i) + ")\n";
  many_comments += "def handler(x):\n    return x\n# trailing\n";
  // The sources with NUL bytes are built with an explicit length, because a string made from a
  // plain char pointer ends at the first NUL. That length has to follow any edit of the literal.
  // Where a hex digit comes after a \x escape the literal is split, or the escape would swallow
  // the digit.
  const std::pair<Grammar, std::string> sources[] = {
      {Grammar::Python, many_comments},
      {Grammar::Python, "class A:\n    # @asset X (#x)\n    def f(self):\n        pass\n    # last\n"},
      {Grammar::Python, "def broken(:\n    # @asset X (#x)\n    return [1, 2\n# @asset Y (#y)\n"},
      {Grammar::TypeScript,
       "// head\nconst s = \"a // b\";\nexport class C {\n  // @asset X (#x)\n  m(): void {\n    const t = `x ${ "
       "v /* in */ } y`;\n  }\n}\nlet z = ;\n// tail\n"},
      {Grammar::Go, "// @asset Api (#api)\npackage main\n\nfunc run() {\n\tx := 1\n\t// @audit #db\n}\n"},
      {Grammar::Rust, "use std::io;\n/// @asset Api (#api)\n#[inline]\npub fn open() {}\nmod m {\n  // inner\n}\n"},
      {Grammar::Cpp, "int x;\n// @asset Api (#api)\nvoid Store::save() {\n}\nstruct S { // in S\n  int y;\n};\n"},
      {Grammar::Kotlin, "package app\n\n/*\n * @asset Api (#api)\n */\nfun serve(): Int {\n  return 1\n}\n"},
      // NUL bytes amid comments and stray "@" (found by fuzzing).
      {Grammar::Go, std::string("9\n//@\x05\0\x08\0\0\0\0\0@+\n@6@6@/+@\0\0audits\x01\0\0\n", 36)},
      {Grammar::Go, std::string("9\x0a" "//@\x00" "@\x07" "\x00" "\x0a" "//\x0a" "//@\x05" "\x00" "\x00" "\x00" "\x00" "/@\x07" "\x00" "\x0a" "//\x0a" "\x0a" "\x0a" "9\x0a" "/4\x0a" "./+\x0a" "@/+\x0a" "@+\x0a" "/@@5\x0a" "/~+\x0a" "@5\x0a" "+\x0a" "9\x0a" "//@\x05" "\x08" "0\x00" "@\x07" "@5\x00" "\x0a" "//\x0a" "9\x0a" "//@\x05" "\x00" "\x00" "(((((((((((((((((((((((((((((((((((((((((((((((/", 135)},
      {Grammar::Go, std::string("9\x0a" "//@\x05" "\x00" "\x08" "\x00" "\x00" "\x00" "\x00" "\x00" "@+1A@@\x0a" "6+/+@\x00" "\x00" "init\x00" "@+=6@@@@[[[[[K[[[[[[[[[[[[[[[[[\x09" "\x00" "\x00" "\x00" "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[\x0a" "6/", 101)},
  };
  for (const auto& [grammar, source] : sources) {
    const auto parsed = testing::parse_snippet(grammar, source);
    const auto split = detail::split_annotation_lines(parsed.source);
    // One index serves all the queries on its source, so an answer that was disturbed by earlier
    // queries would show up as a difference. It is given a raw tree pointer, and parsed, declared
    // before it, is destroyed after it.
    SyntaxIndex index(parsed.tree.get(), parsed.source);
    // Starts at 0 and ends one past the last line. Both ends lie outside the valid 1-based range,
    // and the two lookups have to agree there too.
    for (uint64_t line = 0; line <= split.lines.size() + 1; ++line) {
      EXPECT_EQ(shown(index.anchor(split.lines, line)),
                shown(syntax_anchor(parsed.tree.get(), parsed.source, split.lines, line)))
          << source << "line " << line;
    }
    const auto size = static_cast<uint32_t>(parsed.source.size());
    // The start runs up to size itself, which gives the empty range at the very end of the text.
    for (uint32_t start = 0; start <= size; ++start) {
      for (uint32_t length : {0u, 1u, 4u, 12u}) {
        // Clips the range to the text: with 36 bytes, start 30 and length 12, the end is 36 and
        // not 42. Length 0 leaves an empty range at each position.
        const uint32_t end = std::min(size, start + length);
        EXPECT_EQ(index.position_class(start, end), position_class(parsed.tree.get(), start, end))
            << source << "bytes " << start << "-" << end;
      }
    }
  }
}

TEST(InlineAnchor, FileAnchorCoversAtLeastOneLine) {
  // Zero lines would make a range of 1-0; the end is raised to 1, so the start never lies after
  // it.
  const AnchorInfo a = file_anchor(0, "no-grammar");
  EXPECT_EQ(a.start_line, 1u);
  EXPECT_EQ(a.end_line, 1u);
  EXPECT_EQ(a.scope, "file");
  EXPECT_FALSE(a.symbol.has_value());
  EXPECT_FALSE(a.hash.has_value());
}

TEST(InlineAnchor, PositionClasses) {
  const std::string source =
      "const s = \"a word\";\n"
      "// a note\n"
      "const t = `x ${ value } y`;\n"
      "const u = plain;\n";
  const auto parsed = testing::parse_snippet(Grammar::TypeScript, source);
  // Classifies the first occurrence of the needle. A new needle must therefore occur in the
  // source, and not earlier by chance: "x " is first met inside the template literal, where it is
  // meant to be.
  const auto class_of = [&](std::string_view needle) {
    const auto at = static_cast<uint32_t>(source.find(needle));
    return position_class(parsed.tree.get(), at, at + static_cast<uint32_t>(needle.size()));
  };
  EXPECT_EQ(class_of("word"), SyntaxClass::String);
  EXPECT_EQ(class_of("note"), SyntaxClass::Comment);
  // The code in a ${ } substitution counts as code, although the template string surrounds it; the
  // literal text beside it, checked last, is a string.
  EXPECT_EQ(class_of("value"), SyntaxClass::Other);
  EXPECT_EQ(class_of("plain"), SyntaxClass::Other);
  EXPECT_EQ(class_of("x "), SyntaxClass::String);
}

TEST(InlineAnchor, NodeTextInsideTheText) {
  // The five letters of the name take seven bytes, 4 up to 11, since ü and ß are two bytes each in
  // UTF-8. Offsets taken as character counts would cut the name short.
  const auto parsed = testing::parse_snippet(Grammar::Python, "def grüße():\n    pass\n");
  // A TSNode only refers to its tree, so parsed must outlive it.
  const TSNode name = field(testing::find_node(parsed.root(), "function_definition"), "name");
  EXPECT_EQ(trimmed_node_text(name, parsed.source), "grüße");
  // A text shorter than the tree leaves the node's range outside it.
  EXPECT_EQ(trimmed_node_text(name, std::string_view(parsed.source).substr(0, 6)), std::nullopt);
}

}  // namespace
}  // namespace ostrel::wardline
