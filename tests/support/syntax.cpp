/*
 * Turns source text into a syntax tree for tests, either to search by node kind or to pass on to
 * the symbol extractor.
 */
#include "support/syntax.h"

#include <stdexcept>
#include <vector>

namespace ostrel::testing {

ParsedSnippet parse_snippet(Grammar g, std::string_view source) {
  ParsedSnippet p;
  p.source = std::string(source);
  ParserCache cache;
  // The parser reads the snippet's own copy, so the caller's text need not outlive this call.
  p.tree = parse_with_grammar(cache, g, p.source);
  if (!p.tree) throw std::runtime_error("parser gave no tree");
  return p;
}

TSNode find_node(TSNode root, std::string_view k, int nth) {
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    TSNode n = stack.back();
    stack.pop_back();
    // nth drops only on a node of the wanted kind: with nth 1 the first match is passed over and
    // the second returned.
    if (kind(n) == k && nth-- == 0) return n;
    // Children are pushed last first, so the leftmost is popped next and the walk stays in
    // pre-order.
    for (uint32_t i = ts_node_child_count(n); i > 0; --i) stack.push_back(ts_node_child(n, i - 1));
  }
  return TSNode{};
}

FileExtraction extract_snippet(Language lang, std::string_view source, bool tsx) {
  const auto by_language = grammar_for_language(lang);
  // A language without a grammar gives an empty extraction, even when tsx is set.
  if (!by_language) return {};
  const Grammar g = tsx ? Grammar::Tsx : *by_language;
  ParsedSnippet p = parse_snippet(g, source);
  return extract_symbols(lang, p.tree.get(), p.source);
}

}  // namespace ostrel::testing
