// Parsing snippets in tests and finding nodes in their trees.
#pragma once

#include <string>
#include <string_view>

#include "extract/extraction.h"
#include "extract/syntax.h"

namespace ostrel::testing {

// A snippet with its tree; keeps the text alive as long as the tree.
struct ParsedSnippet {
  std::string source;
  SyntaxTree tree;
  TSNode root() const { return ts_tree_root_node(tree.get()); }
};

ParsedSnippet parse_snippet(Grammar g, std::string_view source);

// The n-th node (pre-order, 0-based) of a kind; a null node when there is none.
TSNode find_node(TSNode root, std::string_view kind, int nth = 0);

// Parses and extracts a snippet as a file of `lang` (TSX for Grammar::Tsx).
FileExtraction extract_snippet(Language lang, std::string_view source, bool tsx = false);

}  // namespace ostrel::testing
