/*
 * Decides what a comment at a given line describes, using a tree-sitter syntax tree, and whether a
 * byte range lies in a comment, a string or other code. The answer is an anchor: a symbol with its
 * line range, or the whole file with a reason. The free functions walk the tree afresh for each
 * question. `SyntaxIndex` copies the tree once into a flat array and remembers the answers of its
 * walks, so that many questions about one text stay cheap. Both follow the same rules and share
 * the code that builds anchors, so a change to one walk has to be made in the other.
 */
#include "wardline/inline_anchor.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "util/text.h"

namespace ostrel::wardline {

namespace {

// Grammars name their comment nodes differently, so the names of several are accepted together.
// The same holds for the lists below.
constexpr std::array<std::string_view, 3> kCommentKinds = {"comment", "line_comment", "block_comment"};
// Siblings passed over between a comment and what it describes. Rust's
// outer attributes are siblings of their item, as "attribute" nodes are in
// other grammars.
constexpr std::array<std::string_view, 6> kSkippedSiblingKinds = {"comment",   "line_comment",   "block_comment",
                                                                  "attribute", "attribute_item", "hash_bang"};
// A comment directly before one of these is anchored to the file, as an import is no symbol to
// attach it to.
constexpr std::array<std::string_view, 5> kImportLikeKinds = {"import", "package_clause", "package_declaration",
                                                              "use_declaration", "using_directive"};
constexpr std::array<std::string_view, 6> kIdentifierKinds = {"identifier",      "operator_name",
                                                              "type_identifier", "destructor_name",
                                                              "field_identifier", "qualified_identifier"};
constexpr std::array<std::string_view, 11> kStringKinds = {
    "string",         "template_string", "encapsed_string",  "string_fragment",
    "heredoc_content", "heredoc_body",   "jsx_text",         "string_literal",
    "string_content", "raw_string_literal", "interpreted_string_literal"};
// Ends the upward walk inside a template string. In `a ${b} c` the node of b meets this kind
// before the surrounding template_string, so b counts as code and the text around it as string.
constexpr std::string_view kStopKind = "template_substitution";
// Links of a declarator chain examined, the first included.
constexpr int kMaxDeclarators = 8;

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& kinds, TSNode n) {
  return std::find(kinds.begin(), kinds.end(), kind(n)) != kinds.end();
}

// True when a cut at `at` would split a UTF-8 character: continuation bytes have the form
// 10xxxxxx. For "é", bytes C3 A9, offset 1 is such a place because A9 & C0 is 80. The end of the
// text is a valid cut and gives false.
bool is_continuation(std::string_view text, uint32_t at) {
  return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// The named sibling in one direction, passing over the skipped kinds.
TSNode sibling_past_skipped(TSNode n, bool forward) {
  TSNode s = forward ? ts_node_next_named_sibling(n) : ts_node_prev_named_sibling(n);
  while (!is_null(s) && is_one_of(kSkippedSiblingKinds, s)) {
    s = forward ? ts_node_next_named_sibling(s) : ts_node_prev_named_sibling(s);
  }
  return s;
}

// The comment node around the point, the node there included; null at none.
TSNode enclosing_comment(TSNode n) {
  for (; !is_null(n); n = ts_node_parent(n)) {
    if (is_one_of(kCommentKinds, n)) return n;
  }
  return n;
}

// Bytes of Unicode white space that begin the line.
uint32_t indentation(std::string_view line) {
  // Counted in bytes because tree-sitter columns are bytes. Two tabs before a comment give 2, and
  // a blank line gives its whole length.
  return static_cast<uint32_t>(line.size() - text::trim_start(line).size());
}

// The anchor of the declaration after a comment. `ancestor_of_target`
// gives named_ancestor of the declaration node, told whether that node is
// the sibling itself (else it is a child of the sibling).
template <class AncestorOf>
AnchorInfo declaration_anchor(TSNode sibling, std::string_view text, uint64_t line_count,
                              AncestorOf ancestor_of_target) {
  if (is_one_of(kImportLikeKinds, sibling)) return file_anchor(line_count, "import-sibling");
  // Some nodes merely wrap the declaration: an export statement keeps it in "declaration", a
  // decorated Python definition in "definition". The anchor then takes the range of the inner
  // node, without the wrapper.
  TSNode target = field(sibling, "declaration");
  if (is_null(target)) target = field(sibling, "definition");
  const bool is_sibling = is_null(target);
  if (is_sibling) target = sibling;
  std::optional<std::string> name = symbol_name(target, text);
  if (!name) {
    // Only the name is borrowed from the ancestor. The range remains that of the target, so a
    // nameless statement is reported at its own lines under the symbol that contains it.
    if (const std::optional<TSNode> ancestor = ancestor_of_target(target, is_sibling)) {
      name = symbol_name(*ancestor, text);
    }
  }
  return symbol_anchor(target, std::move(name), std::nullopt);
}

bool is_comment(TSNode n) { return is_one_of(kCommentKinds, n); }

bool is_classified(TSNode n) { return is_comment(n) || is_one_of(kStringKinds, n) || kind(n) == kStopKind; }

// A sibling that a comment can describe: named, and no comment or attribute.
bool is_describable(TSNode n) { return ts_node_is_named(n) && !is_one_of(kSkippedSiblingKinds, n); }

// The class of the nearest classified node: a comment, a string, or the stop
// kind (code inside a template string).
SyntaxClass class_of(TSNode n) {
  // The stop kind falls through to Other, the same answer as finding no classified node.
  if (is_comment(n)) return SyntaxClass::Comment;
  if (is_one_of(kStringKinds, n)) return SyntaxClass::String;
  return SyntaxClass::Other;
}

}  // namespace

AnchorInfo file_anchor(uint64_t line_count, std::string reason) {
  AnchorInfo a;
  a.scope = "file";
  a.start_line = 1;
  // An empty file still gets the range 1 to 1, so the end never lies before the start.
  a.end_line = std::max<uint64_t>(line_count, 1);
  a.reason = std::move(reason);
  return a;
}

AnchorInfo symbol_anchor(TSNode node, std::optional<std::string> name, std::optional<std::string> reason) {
  AnchorInfo a;
  a.scope = "symbol";
  a.symbol = std::move(name);
  a.start_line = uint64_t{ts_node_start_point(node).row} + 1;
  a.end_line = uint64_t{ts_node_end_point(node).row} + 1;
  a.reason = std::move(reason);
  return a;
}

std::optional<std::string> trimmed_node_text(TSNode node, std::string_view text) {
  // The node's offsets are checked against the text before it is cut. A range outside the text,
  // one that splits a character, or one holding only white space gives no name.
  const uint32_t start = ts_node_start_byte(node);
  const uint32_t end = ts_node_end_byte(node);
  if (start > end || end > text.size() || is_continuation(text, start) || is_continuation(text, end)) {
    return std::nullopt;
  }
  const std::string_view trimmed = text::trim(text.substr(start, end - start));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> declarator_name(TSNode node, std::string_view text) {
  TSNode d = field(node, "declarator");
  // C and C++ nest the name in declarators. For `int *f(void)` the chain runs from the pointer
  // declarator to the function declarator to the identifier f, found at the third link. The first
  // identifier kind ends the search, even when its text is unusable, and the bound gives up on
  // deeper nesting.
  for (int examined = 0; !is_null(d) && examined < kMaxDeclarators; ++examined) {
    if (is_one_of(kIdentifierKinds, d)) return trimmed_node_text(d, text);
    d = field(d, "declarator");
  }
  return std::nullopt;
}

std::optional<std::string> symbol_name(TSNode node, std::string_view text) {
  // A name field settles the answer. If its text is unusable the result is none, and the children
  // are not tried.
  if (const TSNode name = field(node, "name"); !is_null(name)) return trimmed_node_text(name, text);
  TSNode named_child{};
  // Covers declarations whose name sits one level down, as in JavaScript's `const x = 1`, where
  // the variable declarator holds it. The callback runs for each child, so the null test keeps the
  // first match.
  for_each_named_child(node, [&](TSNode c) {
    if (is_null(named_child) && !is_null(field(c, "name"))) named_child = c;
  });
  if (!is_null(named_child)) return trimmed_node_text(field(named_child, "name"), text);
  return declarator_name(node, text);
}

std::optional<TSNode> named_ancestor(TSNode node, std::string_view text) {
  // Begins at the parent, so a node is not its own ancestor, and requires that `n` has a parent
  // itself, which leaves out the root. A node whose name field is unusable is passed over without
  // a look at its declarator.
  for (TSNode n = ts_node_parent(node); !is_null(n) && !is_null(ts_node_parent(n)); n = ts_node_parent(n)) {
    if (const TSNode name = field(n, "name"); !is_null(name)) {
      if (trimmed_node_text(name, text)) return n;
    } else if (declarator_name(n, text)) {
      return n;
    }
  }
  return std::nullopt;
}

AnchorInfo syntax_anchor(const TSTree* tree, std::string_view text, const std::vector<std::string_view>& lines,
                         uint64_t line) {
  const uint64_t count = lines.size();
  // Lines count from 1. Refusing 0 here keeps the subtraction below from wrapping.
  if (line == 0 || line > count) return file_anchor(count, "no-sibling");
  const TSPoint point{static_cast<uint32_t>(line - 1), indentation(lines[line - 1])};
  const TSNode at = ts_node_descendant_for_point_range(ts_tree_root_node(tree), point, point);
  const TSNode comment = enclosing_comment(at);
  if (is_null(comment)) return file_anchor(count, "no-sibling");
  const std::optional<TSNode> around = named_ancestor(comment, text);
  // A comment at the top level with nothing but comments or attributes before it is taken as the
  // file's header, even when a declaration follows at once. This test has to precede the search
  // for the next sibling, or a licence text would be attached to the first function.
  if (is_null(sibling_past_skipped(comment, false)) && !around) return file_anchor(count, "first-node");
  if (const TSNode next = sibling_past_skipped(comment, true); !is_null(next)) {
    return declaration_anchor(next, text, count,
                              [&](TSNode target, bool) { return named_ancestor(target, text); });
  }
  // Nothing follows the comment among its siblings, as at the end of a function body, so it
  // belongs to the symbol around it.
  if (around) return symbol_anchor(*around, symbol_name(*around, text), "no-sibling");
  return file_anchor(count, "no-sibling");
}

SyntaxClass position_class(const TSTree* tree, uint32_t start, uint32_t end) {
  // Climbs from the smallest node covering the range, so the innermost classified node decides.
  for (TSNode n = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), start, end); !is_null(n);
       n = ts_node_parent(n)) {
    if (is_classified(n)) return class_of(n);
  }
  return SyntaxClass::Other;
}

// ---- SyntaxIndex ----------------------------------------------------------------

SyntaxIndex::SyntaxIndex(const TSTree* tree, std::string_view text) : tree_(tree), text_(text) {
  const TSNode root = ts_tree_root_node(tree);
  has_error_ = ts_node_has_error(root);
  // The root takes index 0, which `descend` starts from and `named_ancestor_of` treats as the end
  // of its climb. The stored nodes refer into the tree, so the tree has to outlive the index.
  nodes_.push_back(make_node(root, kNone));
  TSTreeCursor cursor = ts_tree_cursor_new(root);
  // Breadth first, so the children of each node lie side by side.
  for (size_t i = 0; i < nodes_.size(); ++i) add_children(static_cast<int32_t>(i), cursor);
  ts_tree_cursor_delete(&cursor);
  // Sized only now that the number of nodes is final, with one entry for each node.
  comment_memo_.assign(nodes_.size(), kUnknown);
  classified_memo_.assign(nodes_.size(), kUnknown);
  named_memo_.assign(nodes_.size(), kUnknown);
  next_memo_.assign(nodes_.size(), kUnknown);
  has_name_memo_.assign(nodes_.size(), -1);
}

SyntaxIndex::Node SyntaxIndex::make_node(TSNode n, int32_t parent) {
  Node node;
  node.node = n;
  node.start = ts_node_start_byte(n);
  node.end = ts_node_end_byte(n);
  node.parent = parent;
  return node;
}

void SyntaxIndex::add_children(int32_t parent, TSTreeCursor& cursor) {
  const size_t first = nodes_.size();
  nodes_[parent].first_child = static_cast<uint32_t>(first);
  ts_tree_cursor_reset(&cursor, nodes_[parent].node);
  if (!ts_tree_cursor_goto_first_child(&cursor)) return;
  bool describable_before = false;
  do {
    const TSNode n = ts_tree_cursor_current_node(&cursor);
    Node child = make_node(n, parent);
    // Set before this child is taken into account, so it tells of earlier siblings only. It
    // replaces the backward walk that `syntax_anchor` makes for its header test.
    child.has_prev_sibling = describable_before;
    describable_before = describable_before || is_describable(n);
    // `descend` searches siblings by their end offsets with a binary search, which is valid only
    // in this order.
    assert((nodes_.size() == first || nodes_.back().end <= child.end) && "siblings end in order");
    nodes_.push_back(child);
  } while (ts_tree_cursor_goto_next_sibling(&cursor));
  // The parent is indexed again because push_back may have moved the array, which would invalidate
  // a reference taken earlier.
  nodes_[parent].child_count = static_cast<uint32_t>(nodes_.size() - first);
}

int32_t SyntaxIndex::next_named_after(int32_t i) const {
  const Node& self = nodes_[i];
  if (self.parent == kNone) return kNone;
  const Node& parent = nodes_[self.parent];
  // One past the parent's last child. Since siblings lie side by side, the scan never leaves the
  // family.
  const size_t last = size_t{parent.first_child} + parent.child_count;
  for (size_t k = static_cast<size_t>(i) + 1; k < last; ++k) {
    // The library passes over siblings that end where this one ends (an
    // empty node right after it).
    if (ts_node_is_named(nodes_[k].node) && nodes_[k].end > self.end) return static_cast<int32_t>(k);
  }
  return kNone;
}

int32_t SyntaxIndex::next_describable(int32_t i) {
  // A comment or attribute met on the way leads where the step from it
  // leads, so each one's answer is worked out once.
  std::vector<int32_t> path;
  int32_t found = kNone;
  for (int32_t at = i;;) {
    // With two comments before a function, asking for the first passes the second and stores the
    // function for both. A later question about the second ends here at once.
    if (next_memo_[at] != kUnknown) {
      found = next_memo_[at];
      break;
    }
    path.push_back(at);
    const int32_t next = next_named_after(at);
    if (next == kNone || is_describable(nodes_[next].node)) {
      found = next;
      break;
    }
    at = next;
  }
  for (int32_t p : path) next_memo_[p] = found;
  return found;
}

// Finds the smallest node covering the range, like the library's own search but over the array.
// With children at 0..5 and 6..20, the empty range at 5 skips the first child, which ends there,
// and stops before the second, which starts later, so the parent is the answer.
int32_t SyntaxIndex::descend(uint32_t start, uint32_t end) const {
  int32_t at = 0;
  while (true) {
    const Node& n = nodes_[at];
    const auto first = nodes_.begin() + n.first_child;
    const auto last = first + n.child_count;
    // The library takes the first child that reaches the range's end and
    // passes its start (an empty child may touch it), if that child begins
    // at or before the start.
    auto it = std::partition_point(first, last, [&](const Node& c) { return c.end < end; });
    while (it != last && (it->start == it->end ? it->end < start : it->end <= start)) ++it;
    if (it == last || start < it->start) return at;
    at = static_cast<int32_t>(it - nodes_.begin());
  }
}

// Climbs from `i`, that node included, to the first one `wanted` accepts, and stores the result
// for every node passed, kNone included. A memo holds the answers to one question, so each must
// always be used with the same predicate.
template <class Wanted>
int32_t SyntaxIndex::nearest(std::vector<int32_t>& memo, int32_t i, Wanted wanted) {
  std::vector<int32_t> path;
  int32_t found = kNone;
  for (int32_t at = i; at != kNone; at = nodes_[at].parent) {
    if (memo[at] != kUnknown) {
      found = memo[at];
      break;
    }
    path.push_back(at);
    if (wanted(nodes_[at].node)) {
      found = at;
      break;
    }
  }
  for (int32_t p : path) memo[p] = found;
  return found;
}

bool SyntaxIndex::has_name(int32_t i) {
  // A negative entry means not yet worked out. The test is the one in `named_ancestor`: a name
  // field decides alone where there is one, and the declarator chain is asked only without it.
  if (has_name_memo_[i] < 0) {
    const TSNode n = nodes_[i].node;
    const TSNode name = field(n, "name");
    const bool named = !is_null(name) ? trimmed_node_text(name, text_).has_value()
                                      : declarator_name(n, text_).has_value();
    has_name_memo_[i] = named ? 1 : 0;
  }
  return has_name_memo_[i] == 1;
}

int32_t SyntaxIndex::named_ancestor_of(int32_t i) {
  std::vector<int32_t> path;
  int32_t found = kNone;
  for (int32_t at = i;;) {
    if (named_memo_[at] != kUnknown) {
      found = named_memo_[at];
      break;
    }
    path.push_back(at);
    const int32_t parent = nodes_[at].parent;
    if (parent == kNone || parent == 0) break;  // the root is nobody's named ancestor
    // The parent that matches is not put on the path, because its own named ancestor lies further
    // up and is a different answer.
    if (has_name(parent)) {
      found = parent;
      break;
    }
    at = parent;
  }
  for (int32_t p : path) named_memo_[p] = found;
  return found;
}

const AnchorInfo& SyntaxIndex::declaration(int32_t sibling, uint64_t line_count) {
  // The key is the sibling alone, although a file anchor also depends on `line_count`, so one
  // index has to be asked with the same count throughout.
  if (const auto it = declarations_.find(sibling); it != declarations_.end()) return it->second;
  const auto ancestor_of = [&](TSNode, bool is_sibling) -> std::optional<TSNode> {
    // A declaration field's node is a child of the sibling.
    const int32_t a = !is_sibling && has_name(sibling) ? sibling : named_ancestor_of(sibling);
    if (a == kNone) return std::nullopt;
    return nodes_[a].node;
  };
  return declarations_.emplace(sibling, declaration_anchor(nodes_[sibling].node, text_, line_count, ancestor_of))
      .first->second;
}

const AnchorInfo& SyntaxIndex::around(int32_t ancestor) {
  // Comments that end up with the same enclosing symbol share one stored anchor.
  if (const auto it = arounds_.find(ancestor); it != arounds_.end()) return it->second;
  const TSNode n = nodes_[ancestor].node;
  return arounds_.emplace(ancestor, symbol_anchor(n, symbol_name(n, text_), "no-sibling")).first->second;
}

AnchorInfo SyntaxIndex::anchor(const std::vector<std::string_view>& lines, uint64_t line) {
  // A tree with syntax errors is answered by the direct walk while the file has at most
  // kDirectLines lines. Above that the index answers too, which avoids a fresh walk for each line.
  if (has_error_ && lines.size() <= kDirectLines) return syntax_anchor(tree_, text_, lines, line);
  const uint64_t count = lines.size();
  if (line == 0 || line > count) return file_anchor(count, "no-sibling");
  const std::string_view at_line = lines[line - 1];
  // The offset below is a pointer difference, which has meaning only within one buffer. Lines
  // split from a copy of the text would give a wrong position.
  assert(at_line.data() >= text_.data() && at_line.data() + at_line.size() <= text_.data() + text_.size() &&
         "the lines are views of the indexed text");
  // The point (line, indentation) as a byte offset: rows and columns count
  // bytes between line feeds, as the lines do.
  const auto point = static_cast<uint32_t>(at_line.data() - text_.data()) + indentation(at_line);
  const int32_t comment = nearest(comment_memo_, descend(point, point), is_comment);
  if (comment == kNone) return file_anchor(count, "no-sibling");
  const int32_t named = named_ancestor_of(comment);
  // From here the cases come in the order of `syntax_anchor`: file header, following declaration,
  // enclosing symbol, file.
  if (!nodes_[comment].has_prev_sibling && named == kNone) return file_anchor(count, "first-node");
  if (const int32_t next = next_describable(comment); next != kNone) return declaration(next, count);
  if (named != kNone) return around(named);
  return file_anchor(count, "no-sibling");
}

SyntaxClass SyntaxIndex::position_class(uint32_t start, uint32_t end) {
  if (start > end) return SyntaxClass::Other;  // the library finds no node for it
  // Stored apart from the comment memo, since the nearest classified node may be a string or the
  // stop kind.
  const int32_t c = nearest(classified_memo_, descend(start, end), is_classified);
  return c == kNone ? SyntaxClass::Other : class_of(nodes_[c].node);
}

}  // namespace ostrel::wardline
