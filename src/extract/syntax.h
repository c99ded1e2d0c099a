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

// Children (all, or named only), in order. A cursor steps from sibling to
// sibling in constant time; indexed access would make wide nodes quadratic.
class ChildCursor {
 public:
  explicit ChildCursor(TSNode n) : cursor_(ts_tree_cursor_new(n)) {
    valid_ = ts_tree_cursor_goto_first_child(&cursor_);
  }
  ~ChildCursor() { ts_tree_cursor_delete(&cursor_); }
  ChildCursor(const ChildCursor&) = delete;
  ChildCursor& operator=(const ChildCursor&) = delete;
  bool valid() const { return valid_; }
  TSNode node() const { return ts_tree_cursor_current_node(&cursor_); }
  void next() { valid_ = ts_tree_cursor_goto_next_sibling(&cursor_); }

 private:
  TSTreeCursor cursor_;
  bool valid_ = false;
};

template <class F>
void for_each_child(TSNode n, F&& f) {
  for (ChildCursor c(n); c.valid(); c.next()) f(c.node());
}
template <class F>
void for_each_named_child(TSNode n, F&& f) {
  for (ChildCursor c(n); c.valid(); c.next()) {
    const TSNode child = c.node();
    if (ts_node_is_named(child)) f(child);
  }
}
// First child (named or not) of a kind; null node when none.
TSNode first_child_of_kind(TSNode n, std::string_view k);

}  // namespace ostrel
