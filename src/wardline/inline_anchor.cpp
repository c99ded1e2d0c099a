#include "wardline/inline_anchor.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace ostrel::wardline {

namespace {

constexpr std::array<std::string_view, 3> kCommentKinds = {"comment", "line_comment", "block_comment"};
// Siblings passed over between a comment and what it describes. Rust's
// outer attributes are siblings of their item, as "attribute" nodes are in
// other grammars.
constexpr std::array<std::string_view, 6> kSkippedSiblingKinds = {"comment",   "line_comment",   "block_comment",
                                                                  "attribute", "attribute_item", "hash_bang"};
constexpr std::array<std::string_view, 5> kImportLikeKinds = {"import", "package_clause", "package_declaration",
                                                              "use_declaration", "using_directive"};
constexpr std::array<std::string_view, 6> kIdentifierKinds = {"identifier",      "operator_name",
                                                              "type_identifier", "destructor_name",
                                                              "field_identifier", "qualified_identifier"};
constexpr std::array<std::string_view, 11> kStringKinds = {
    "string",         "template_string", "encapsed_string",  "string_fragment",
    "heredoc_content", "heredoc_body",   "jsx_text",         "string_literal",
    "string_content", "raw_string_literal", "interpreted_string_literal"};
constexpr std::string_view kStopKind = "template_substitution";
// Links of a declarator chain examined, the first included.
constexpr int kMaxDeclarators = 8;

template <size_t N>
bool is_one_of(const std::array<std::string_view, N>& kinds, TSNode n) {
  return std::find(kinds.begin(), kinds.end(), kind(n)) != kinds.end();
}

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
  return static_cast<uint32_t>(line.size() - text::trim_start(line).size());
}

// The anchor of the declaration after a comment.
AnchorInfo declaration_anchor(TSNode sibling, std::string_view text, uint64_t line_count) {
  if (is_one_of(kImportLikeKinds, sibling)) return file_anchor(line_count, "import-sibling");
  TSNode target = field(sibling, "declaration");
  if (is_null(target)) target = field(sibling, "definition");
  if (is_null(target)) target = sibling;
  std::optional<std::string> name = symbol_name(target, text);
  if (!name) {
    if (const auto ancestor = named_ancestor(target, text)) name = symbol_name(*ancestor, text);
  }
  return symbol_anchor(target, std::move(name), std::nullopt);
}

}  // namespace

AnchorInfo file_anchor(uint64_t line_count, std::string reason) {
  AnchorInfo a;
  a.scope = "file";
  a.start_line = 1;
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
  for (int examined = 0; !is_null(d) && examined < kMaxDeclarators; ++examined) {
    if (is_one_of(kIdentifierKinds, d)) return trimmed_node_text(d, text);
    d = field(d, "declarator");
  }
  return std::nullopt;
}

std::optional<std::string> symbol_name(TSNode node, std::string_view text) {
  if (const TSNode name = field(node, "name"); !is_null(name)) return trimmed_node_text(name, text);
  TSNode named_child{};
  for_each_named_child(node, [&](TSNode c) {
    if (is_null(named_child) && !is_null(field(c, "name"))) named_child = c;
  });
  if (!is_null(named_child)) return trimmed_node_text(field(named_child, "name"), text);
  return declarator_name(node, text);
}

std::optional<TSNode> named_ancestor(TSNode node, std::string_view text) {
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
  if (line == 0 || line > count) return file_anchor(count, "no-sibling");
  const TSPoint point{static_cast<uint32_t>(line - 1), indentation(lines[line - 1])};
  const TSNode at = ts_node_descendant_for_point_range(ts_tree_root_node(tree), point, point);
  const TSNode comment = enclosing_comment(at);
  if (is_null(comment)) return file_anchor(count, "no-sibling");
  const std::optional<TSNode> around = named_ancestor(comment, text);
  if (is_null(sibling_past_skipped(comment, false)) && !around) return file_anchor(count, "first-node");
  if (const TSNode next = sibling_past_skipped(comment, true); !is_null(next)) {
    return declaration_anchor(next, text, count);
  }
  if (around) return symbol_anchor(*around, symbol_name(*around, text), "no-sibling");
  return file_anchor(count, "no-sibling");
}

SyntaxClass position_class(const TSTree* tree, uint32_t start, uint32_t end) {
  for (TSNode n = ts_node_descendant_for_byte_range(ts_tree_root_node(tree), start, end); !is_null(n);
       n = ts_node_parent(n)) {
    if (is_one_of(kCommentKinds, n)) return SyntaxClass::Comment;
    if (is_one_of(kStringKinds, n)) return SyntaxClass::String;
    if (kind(n) == kStopKind) return SyntaxClass::Other;
  }
  return SyntaxClass::Other;
}

}  // namespace ostrel::wardline
