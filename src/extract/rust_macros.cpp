#include "extract/rust_macros.h"

#include <algorithm>
#include <vector>

namespace ostrel {

namespace {

// Macros whose tokens are code they write, never calls they make.
bool writes_code(std::string_view macro) {
  static constexpr std::string_view kWriters[] = {"quote", "quote_spanned", "parse_quote", "parse_quote_spanned",
                                                  "format_ident"};
  return std::find(std::begin(kWriters), std::end(kWriters), macro) != std::end(kWriters);
}

// Words a token tree holds as identifiers that never name a callee.
bool is_keyword(std::string_view word) {
  static constexpr std::string_view kWords[] = {"in", "else", "move", "ref", "dyn", "box", "yield", "try"};
  return std::find(std::begin(kWords), std::end(kWords), word) != std::end(kWords);
}

// A token a path segment is written with: a name, or self, super, crate, a
// primitive type (`u32::from`).
bool is_segment(TSNode token) {
  return is_named_kind(token, "identifier") || is_named_kind(token, "self") || is_named_kind(token, "super") ||
         is_named_kind(token, "crate") || is_named_kind(token, "primitive_type");
}

// Whether `tree` is a token tree in parentheses: the arguments of a call
// when a name stands right before it.
bool is_parenthesised(TSNode tree, std::string_view source) {
  if (!is_named_kind(tree, "token_tree")) return false;
  const TSNode open = ts_node_child(tree, 0);
  return !ts_node_is_null(open) && node_view(open, source) == "(";
}

// The tokens of one token tree, read as calls.
class TokenCalls {
 public:
  TokenCalls(std::string_view source, const std::string& caller, FileExtraction& out)
      : source_(source), caller_(caller), out_(out) {}

  // Reads the tokens of `tree`; the nested trees it holds are pushed on
  // `pending` for the caller to read in turn.
  void read(TSNode tree, std::vector<TSNode>& pending) {
    tokens_.clear();
    const uint32_t count = ts_node_child_count(tree);
    for (uint32_t i = 0; i < count; ++i) {
      const TSNode token = ts_node_child(tree, i);
      if (ts_node_is_null(token)) continue;
      if (is_named_kind(token, "token_tree")) {
        pending.push_back(token);
        if (is_parenthesised(token, source_)) call_before(tokens_.size());
      }
      tokens_.push_back(token);
    }
  }

 private:
  std::string_view text(size_t at) const { return node_view(tokens_[at], source_); }

  // The call whose argument list is the token at `args`, when a name stands
  // right before it: its callee runs back over `::` segments, or to a
  // receiver before a `.`.
  void call_before(size_t args) {
    if (args == 0 || !is_named_kind(tokens_[args - 1], "identifier")) return;
    const size_t name = args - 1;
    if (is_keyword(text(name))) return;
    size_t first = name;  // the callee's first token
    while (first >= 2 && text(first - 1) == "::" && is_segment(tokens_[first - 2])) first -= 2;
    // A definition (`fn f(`), a generated name (`#name(`) or a macro's
    // parameter (`$f(`) is no call.
    if (first > 0) {
      const std::string_view before = text(first - 1);
      if (before == "fn" || before == "#" || before == "$" || before == "struct" || before == "enum") return;
    }
    if (first == name && name >= 1 && text(name - 1) == ".") {
      method_call(name);
      return;
    }
    ExternalReference& ref = add_reference(out_, caller_, std::string(text(name)), tokens_[first], EdgeType::Calls);
    if (first < name) {
      std::string path;
      for (size_t i = first; i <= name; ++i) path += text(i);
      ref.qualified_path = std::move(path);
    }
  }

  // `receiver.m(`: on `self` the method as a call on self names it; on a
  // plain name, the callee as written; on anything else (`f(x).m(`,
  // `a.b.m(`), a method named on an object the reference does not name.
  ExternalReference& method_call(size_t name) {
    const std::string method(text(name));
    if (name >= 2) {
      const size_t receiver = name - 2;
      const bool alone = receiver == 0 || (text(receiver - 1) != "." && text(receiver - 1) != "::");
      if (alone && is_named_kind(tokens_[receiver], "self")) {
        ExternalReference& ref = add_reference(out_, caller_, method, tokens_[receiver], EdgeType::Calls);
        ref.qualified_path = "self." + method;
        return ref;
      }
      if (alone && is_named_kind(tokens_[receiver], "identifier")) {
        return add_reference(out_, caller_, std::string(text(receiver)) + "." + method, tokens_[receiver],
                             EdgeType::Calls);
      }
    }
    return add_reference(out_, caller_, "()." + method, tokens_[name], EdgeType::Calls);
  }

  std::string_view source_;
  const std::string& caller_;
  FileExtraction& out_;
  std::vector<TSNode> tokens_;  // the tokens of the tree being read
};

}  // namespace

void rust_macro_calls(TSNode invocation, std::string_view source, const std::string& caller, FileExtraction& out) {
  const TSNode macro = field(invocation, "macro");
  if (ts_node_is_null(macro)) return;
  const std::string_view written = node_view(macro, source);
  const size_t cut = written.rfind("::");
  if (writes_code(cut == std::string_view::npos ? written : written.substr(cut + 2))) return;
  const size_t before = out.references.size();
  TokenCalls calls(source, caller, out);
  // The trees are read from a stack, so a deep nesting of them costs no
  // depth of calls; each tree is read once, in source order.
  std::vector<TSNode> pending;
  const uint32_t count = ts_node_child_count(invocation);
  for (uint32_t i = count; i > 0; --i) {
    const TSNode child = ts_node_child(invocation, i - 1);
    if (is_named_kind(child, "token_tree")) pending.push_back(child);
  }
  std::vector<TSNode> nested;
  while (!pending.empty()) {
    const TSNode tree = pending.back();
    pending.pop_back();
    nested.clear();
    calls.read(tree, nested);
    pending.insert(pending.end(), nested.rbegin(), nested.rend());
  }
  // A tree's calls come before those of the trees it holds: put them in
  // the order they are written.
  std::stable_sort(out.references.begin() + static_cast<std::ptrdiff_t>(before), out.references.end(),
                   [](const ExternalReference& a, const ExternalReference& b) {
                     return a.position.byte < b.position.byte;
                   });
}

}  // namespace ostrel
