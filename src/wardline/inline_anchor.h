// Which code an inline annotation points at, read from the syntax tree of
// its file: the declaration right after the annotation's comment, the named
// construct around it, or the whole file. The answer is the producer's
// anchor of the annotation's location, which the anchor resolver later
// weighs against its own. Also: whether a byte range of a parsed file lies
// in a comment, in a string literal or in other code.
//
// Comments are nodes of the kinds "comment", "line_comment" and
// "block_comment" (Rust and Kotlin use the latter two); comments, attributes
// and a "#!" line between a comment and its declaration are passed over.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/syntax.h"
#include "wardline/records.h"

namespace ostrel::wardline {

// Where a byte range of a parsed file lies.
enum class SyntaxClass { Comment, String, Other };

// The whole file: scope "file", lines 1 to the line count (at least 1).
AnchorInfo file_anchor(uint64_t line_count, std::string reason);

// The node's lines under scope "symbol", with the name and reason given.
AnchorInfo symbol_anchor(TSNode node, std::optional<std::string> name, std::optional<std::string> reason);

// The node's text trimmed of white space; none when its range lies outside
// the text, splits a character, or leaves nothing.
std::optional<std::string> trimmed_node_text(TSNode node, std::string_view text);

// The name at the end of the node's "declarator" chain (at most eight
// links), as C and C++ declarations spell it.
std::optional<std::string> declarator_name(TSNode node, std::string_view text);

// The node's "name", else the "name" of its first named child that has one,
// else its declarator name.
std::optional<std::string> symbol_name(TSNode node, std::string_view text);

// The nearest proper ancestor below the root that has a name (a "name"
// child with text, or a declarator name).
std::optional<TSNode> named_ancestor(TSNode node, std::string_view text);

// The anchor of the annotation on 1-based line `line` of a parsed file;
// `lines` are the file's lines as the inline parser splits them.
AnchorInfo syntax_anchor(const TSTree* tree, std::string_view text, const std::vector<std::string_view>& lines,
                         uint64_t line);

// The class of the bytes [start, end) of the parsed file.
SyntaxClass position_class(const TSTree* tree, uint32_t start, uint32_t end);

// The same two answers for many annotations of one file. syntax_anchor and
// position_class ask the parsing library, whose lookups step through every
// child of each level they pass, so a file of thousands of comments side by
// side costs each annotation the whole level. The index copies the tree's
// visible nodes once (children of a node stored together, with their byte
// ranges), so a lookup is a binary search per level, and it remembers what
// it worked out per node (the comment or classified node above it, its
// named ancestor, its siblings, the anchor of a declaration) so no node's
// facts are worked out twice. The answers are those of the two functions,
// with one bound: inside a syntax error the library's sibling and parent
// steps also walk nodes the tree's cursor never shows (hidden ones holding
// error recovery's pieces), so in a tree with an error the anchors are the
// library's own lookups up to kDirectLines lines, and the visible nodes'
// reading beyond (where the lookups would cost each annotation the file).
class SyntaxIndex {
 public:
  static constexpr size_t kDirectLines = 256;

  // Reads the whole tree: time and memory linear in its nodes. `tree` and
  // `text` must outlive the index.
  SyntaxIndex(const TSTree* tree, std::string_view text);

  // Whether the anchors of a file of `line_count` lines are syntax_anchor's
  // own; position_class's always are.
  bool anchors_exact(size_t line_count) const { return !has_error_ || line_count <= kDirectLines; }
  // As syntax_anchor(tree, text, lines, line); see anchors_exact.
  AnchorInfo anchor(const std::vector<std::string_view>& lines, uint64_t line);
  // As position_class(tree, start, end).
  SyntaxClass position_class(uint32_t start, uint32_t end);

 private:
  static constexpr int32_t kNone = -1;
  static constexpr int32_t kUnknown = -2;
  struct Node {
    TSNode node{};
    uint32_t start = 0;
    uint32_t end = 0;
    int32_t parent = kNone;
    uint32_t first_child = 0;
    uint32_t child_count = 0;
    // Whether a named sibling that is not a comment or attribute comes
    // before it.
    bool has_prev_sibling = false;
  };

  static Node make_node(TSNode n, int32_t parent);
  void add_children(int32_t parent, TSTreeCursor& cursor);
  // The deepest node for the range, as the library's descent picks it.
  int32_t descend(uint32_t start, uint32_t end) const;
  // The node itself or its nearest ancestor whose kind `wanted` accepts.
  template <class Wanted>
  int32_t nearest(std::vector<int32_t>& memo, int32_t i, Wanted wanted);
  // The first named sibling after the node that ends after it, as the
  // library's next-sibling step finds it; kNone.
  int32_t next_named_after(int32_t i) const;
  // The first such sibling, passing over comments and attributes, that a
  // comment can describe; kNone.
  int32_t next_describable(int32_t i);
  bool has_name(int32_t i);
  int32_t named_ancestor_of(int32_t i);
  const AnchorInfo& declaration(int32_t sibling, uint64_t line_count);
  const AnchorInfo& around(int32_t ancestor);

  const TSTree* tree_;
  std::string_view text_;
  bool has_error_ = false;  // the tree holds a syntax error
  std::vector<Node> nodes_;  // [0] is the root
  std::vector<int32_t> comment_memo_;     // nearest comment, itself included
  std::vector<int32_t> classified_memo_;  // nearest comment, string or stop node
  std::vector<int32_t> named_memo_;       // named_ancestor
  std::vector<int32_t> next_memo_;        // next_describable
  std::vector<int8_t> has_name_memo_;     // -1 unknown, 0 no, 1 yes
  std::map<int32_t, AnchorInfo> declarations_;
  std::map<int32_t, AnchorInfo> arounds_;
};

}  // namespace ostrel::wardline
