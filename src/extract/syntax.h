// Parsing a text with a named grammar, and the small node accessors every
// extractor reads syntax trees through.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "extract/grammars.h"

namespace ostrel {

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
using SyntaxTree = std::unique_ptr<TSTree, TreeDeleter>;

// Recursive walks over syntax trees stop descending below this depth, so
// deeply nested generated code cannot overflow the stack.
inline constexpr int kMaxSyntaxDepth = 1500;

// One parser per grammar, created on first use. Owned by one caller; never
// shared between threads.
class ParserCache {
 public:
  TSParser* parser_for(Grammar g);

 private:
  std::map<Grammar, std::unique_ptr<TSParser, ParserDeleter>> parsers_;
};

// Parses the whole text with the grammar named `name` (any alias of
// grammar_key). Null when the name is unknown or the parser gives no tree.
SyntaxTree parse_with_language(ParserCache& cache, std::string_view name, std::string_view text);
SyntaxTree parse_with_grammar(ParserCache& cache, Grammar g, std::string_view text);

// --- Node accessors -------------------------------------------------------

inline std::string_view kind(TSNode n) { return ts_node_type(n); }
inline bool is_null(TSNode n) { return ts_node_is_null(n); }
// Kind test on named nodes only: kinds that are also anonymous keyword
// tokens ("lambda", "import") never match the token.
inline bool is_named_kind(TSNode n, std::string_view k) {
  return !ts_node_is_null(n) && ts_node_is_named(n) && kind(n) == k;
}
// The child in a field; a null node when the field is absent.
TSNode field(TSNode n, std::string_view name);
// The node's source bytes.
std::string node_text(TSNode n, std::string_view source);
std::string_view node_view(TSNode n, std::string_view source);

// 1-based line and byte column, 0-based byte offset.
struct SourcePosition {
  uint64_t byte = 0;
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const SourcePosition&) const = default;
};

// Extent of a node; the end is the position just after its last byte.
struct SourceSpan {
  uint64_t start_byte = 0;
  uint32_t start_line = 0;
  uint32_t start_column = 0;
  uint64_t end_byte = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  bool operator==(const SourceSpan&) const = default;
};

SourceSpan node_span(TSNode n);
SourcePosition node_position(TSNode n);

// Children (all, or named only), in order. A tree cursor keeps the walk
// linear: ts_node_child(n, i) starts from the first child every time, so an
// index loop is quadratic on wide nodes (long array literals, big files).
template <class F>
void for_each_child(TSNode n, F&& f) {
  if (ts_node_child_count(n) == 0) return;
  TSTreeCursor cursor = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      f(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}
template <class F>
void for_each_named_child(TSNode n, F&& f) {
  for_each_child(n, [&](TSNode c) {
    if (ts_node_is_named(c)) f(c);
  });
}
// Every child in a field (a field may hold several children), in order.
template <class F>
void for_each_field_child(TSNode n, std::string_view name, F&& f) {
  if (ts_node_child_count(n) == 0) return;
  TSTreeCursor cursor = ts_tree_cursor_new(n);
  if (ts_tree_cursor_goto_first_child(&cursor)) {
    do {
      const char* f_name = ts_tree_cursor_current_field_name(&cursor);
      if (f_name && name == f_name) f(ts_tree_cursor_current_node(&cursor));
    } while (ts_tree_cursor_goto_next_sibling(&cursor));
  }
  ts_tree_cursor_delete(&cursor);
}
// First child (named or not) of a kind; null node when none.
TSNode first_child_of_kind(TSNode n, std::string_view k);

}  // namespace ostrel
