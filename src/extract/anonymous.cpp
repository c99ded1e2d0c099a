/*
 * Names functions that have no name of their own from the syntax around them. Two facts are read
 * from a node's near ancestors, the name it is bound to and the call it is passed to, and
 * anonymous_function_name turns them into a name, the binding taking precedence over scope and
 * callee. The number in a name is a count over the symbols recorded so far, so each name has to be
 * recorded before the next is asked for. SymbolNames keeps that count cheap with an index that
 * catches up with the symbol list at each question. AnonymousFunctions holds one such index for a
 * whole file and limits nesting, while the free functions build a new index per call. TypeScript
 * and JavaScript have their own stricter reading of binding and callee.
 */
#include "extract/anonymous.h"

#include <ext/pb_ds/assoc_container.hpp>
#include <ext/pb_ds/tree_policy.hpp>

#include <algorithm>
#include <cstdint>
#include <utility>

#include "util/text.h"

namespace ostrel {

namespace {

// Field holding the bound name for each binding ancestor kind.
const char* binding_field(std::string_view k) {
  struct Entry {
    std::string_view kind;
    const char* field;
  };
  static constexpr Entry kFields[] = {
      {"pair", "key"},
      {"assignment", "left"},
      {"init_declarator", "declarator"},
      {"let_declaration", "pattern"},
      {"variable_declarator", "name"},
      {"assignment_statement", "left"},
      {"property_declaration", "name"},
      {"short_var_declaration", "left"},
      {"assignment_expression", "left"},
      {"field_definition", "property"},
      {"public_field_definition", "name"},
  };
  for (const auto& e : kFields) {
    if (e.kind == k) return e.field;
  }
  return nullptr;
}

bool has_space_or_bracket(std::string_view s) {
  return s.find_first_of("([{") != std::string_view::npos || text::contains_white_space(s);
}

// Letters and digits of any script, "_" and "$".
bool is_name_text(std::string_view s) { return text::is_word_text(s, "_$"); }

// Inside a pattern-like binding (`*handler`, `[a] =`), the name node.
TSNode name_inside(TSNode n) {
  for (const char* f : {"name", "declarator"}) {
    TSNode c = field(n, f);
    if (!is_null(c)) return c;
  }
  return first_child(n, [](TSNode c) { return is_named_kind(c, "identifier"); });
}

// The name one ancestor binds, or none when its kind is not in the table or its target is no
// single name. A quoted key such as `"save"` gives none here, since quotes are not name text;
// js_binding strips them instead.
std::optional<std::string> binding_at(TSNode ancestor, std::string_view source) {
  const char* f = binding_field(kind(ancestor));
  if (!f) return std::nullopt;
  TSNode child = field(ancestor, f);
  // A node that lacks the expected field is read through its first named child instead.
  if (is_null(child)) child = ts_node_named_child(ancestor, 0);
  if (is_null(child)) return std::nullopt;
  std::string_view t = text::trim(node_view(child, source));
  // A comma means several targets (`a, b = ...`), and no single one of them names the function.
  if (t.empty() || t.find(',') != std::string_view::npos) return std::nullopt;
  if (has_space_or_bracket(t)) {
    TSNode inner = name_inside(child);
    if (is_null(inner)) return std::nullopt;
    t = text::trim(node_view(inner, source));
  }
  // Only the last part of a path binds: `this.handler` and `ns::handler` both give `handler`.
  const size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  // `$x` (PHP) and `#x` (a private class field) bind the name x.
  while (!t.empty() && (t.front() == '$' || t.front() == '#')) t.remove_prefix(1);
  t = text::trim(t);
  // The last guard: text taken from an inner node is not tested for brackets again, so anything
  // that is still not a plain name is refused here.
  if (!is_name_text(t)) return std::nullopt;
  return std::string(t);
}

// Last piece after '.', ':', '-' or '>', trimmed; nullopt when empty.
std::optional<std::string> last_name_piece(std::string_view t, std::string_view separators) {
  // `separators` is a set of characters, not a sequence: with ".:->", `obj->run` is cut after the
  // `>` and gives `run`. Text that ends in a separator, such as `make<int>`, leaves nothing and
  // gives none.
  const size_t cut = t.find_last_of(separators);
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  t = text::trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The name of the call the function is passed to. The nearest ancestor, of three, whose kind
// contains "argument" decides: if the node above it has no callee field the answer is none, and no
// outer call is tried.
std::optional<std::string> callee_name(const Ancestors& ancestors, std::string_view source) {
  for (size_t level = 0; level < 3; ++level) {
    const TSNode a = ancestors.up(level);
    if (is_null(a)) return std::nullopt;
    if (kind(a).find("argument") == std::string_view::npos) continue;
    // An `argument` inside an argument list (C#) names the call above both.
    size_t call_level = level + 1;
    if (kind(a) == "argument" && is_named_kind(ancestors.up(call_level), "argument_list")) ++call_level;
    const TSNode call = ancestors.up(call_level);
    if (is_null(call)) return std::nullopt;
    for (const char* f : {"function", "name", "method"}) {
      TSNode fn = field(call, f);
      if (!is_null(fn)) return last_name_piece(node_view(fn, source), ".:->");
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// The smallest text above every text that begins with `prefix`; none when
// no text is (the prefix is all 0xff bytes).
std::optional<std::string> past_prefix(std::string_view prefix) {
  std::string past(prefix);
  while (!past.empty() && static_cast<unsigned char>(past.back()) == 0xff) past.pop_back();
  // An empty prefix ends here too, and count_prefixed then counts every name.
  if (past.empty()) return std::nullopt;
  // The last byte is below 0xff by now, so adding one cannot wrap: "f#" becomes "f$", and "a"
  // followed by 0xff becomes "b".
  past.back() = static_cast<char>(static_cast<unsigned char>(past.back()) + 1);
  return past;
}

// A name's "/<anon" parts (see anonymous_nesting).
constexpr std::string_view kGeneratedPart = "/<anon";

}  // namespace

// An order-statistics tree of (name, symbol number): the number of names
// below a text in logarithmic time, which counts a prefix's names as the
// difference of two ranks.
class SymbolNames::Index {
 public:
  using Key = std::pair<std::string, uint32_t>;

  // The number keeps equal names apart. The tree holds a key only once, so two symbols with the
  // same name would otherwise count as one.
  void insert(std::string name, uint32_t number) { tree_.insert({std::move(name), number}); }
  // 0 is the lowest number a key can have, so names equal to `text` are not counted as below it.
  size_t below(std::string_view text) const { return tree_.order_of_key(Key{std::string(text), 0}); }
  size_t size() const { return tree_.size(); }
  bool contains(std::string_view name) const {
    // The first key not below (name, 0) carries `name` itself if any symbol does.
    const auto it = tree_.lower_bound(Key{std::string(name), 0});
    return it != tree_.end() && it->first == name;
  }

 private:
  __gnu_pbds::tree<Key, __gnu_pbds::null_type, std::less<Key>, __gnu_pbds::rb_tree_tag,
                   __gnu_pbds::tree_order_statistics_node_update>
      tree_;
};

// Keeps a reference to the list, which must outlive this object. Nothing is indexed until the
// first question.
SymbolNames::SymbolNames(const std::vector<ExtractedSymbol>& symbols)
    : symbols_(symbols), index_(std::make_unique<Index>()) {}

// Defined here because Index is incomplete in the header, and unique_ptr needs the complete type
// to delete it.
SymbolNames::~SymbolNames() = default;

void SymbolNames::catch_up() {
  // The position in the list serves as the symbol number. Entries already passed are not read
  // again, so a later rename or removal would leave the index stale.
  for (; indexed_ < symbols_.size(); ++indexed_) index_->insert(symbols_[indexed_].name, static_cast<uint32_t>(indexed_));
}

bool SymbolNames::contains(std::string_view name) {
  catch_up();
  return index_->contains(name);
}

size_t SymbolNames::count_prefixed(std::string_view prefix) {
  catch_up();
  const auto past = past_prefix(prefix);
  // With `f#1`, `f#2` and `g` indexed, the prefix "f#" gives below("f$") - below("f#") = 2 - 0 =
  // 2.
  return (past ? index_->below(*past) : index_->size()) - index_->below(prefix);
}

size_t anonymous_nesting(std::string_view scope) {
  size_t parts = 0;
  // Stepping by one byte is enough, as two parts cannot overlap: "run/<anon#0>/<anon:map#0>" gives
  // 2.
  for (size_t at = scope.find(kGeneratedPart); at != std::string_view::npos; at = scope.find(kGeneratedPart, at + 1)) {
    ++parts;
  }
  return parts;
}

// An ancestor that yields no usable name does not end the search; the next one up is tried. The
// node itself is not read, only its ancestors.
std::optional<std::string> binding_name(TSNode, const Ancestors& ancestors, std::string_view source) {
  for (size_t level = 0; level < 3; ++level) {
    const TSNode a = ancestors.up(level);
    if (is_null(a)) return std::nullopt;
    if (auto name = binding_at(a, source)) return name;
  }
  return std::nullopt;
}

std::optional<std::string> binding_name(TSNode node, std::string_view source) {
  return binding_name(node, Ancestors::looked_up(node), source);
}

std::string anonymous_function_name(SymbolNames& names, std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee) {
  if (binding && !binding->empty()) {
    if (!names.contains(*binding)) return *binding;
    // The first repeat of `handler` becomes `handler#1`, the next `handler#2`. Bindings carry no
    // scope, so the count runs over the whole file.
    return *binding + "#" + std::to_string(names.count_prefixed(*binding + "#") + 1);
  }
  std::string base = std::string(scope);
  base += (callee && !callee->empty()) ? "/<anon:" + *callee + "#" : "/<anon#";
  // Counting starts at 0: `run/<anon#0>`. The prefix also matches names nested inside earlier
  // ones, so after `run/<anon#0>` and `run/<anon#0>/<anon#0>` the next in `run` is `run/<anon#2>`.
  // Numbers may skip, but each recorded name raises the count, so none is given twice.
  return base + std::to_string(names.count_prefixed(base)) + ">";
}

std::string anonymous_function_name(const std::vector<ExtractedSymbol>& symbols,
                                    std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee) {
  // Indexes the whole list for this one question; a caller with many functions to name does better
  // with one SymbolNames.
  SymbolNames names(symbols);
  return anonymous_function_name(names, scope, binding, callee);
}

namespace {

// The binding of the TypeScript and JavaScript rule, all white space
// removed; empty when there is none.
std::string js_binding(TSNode node, TSNode parent, std::string_view source) {
  // The function's own name comes first, then the parent's key or target; no ancestor further up
  // is read. An assignment target stays whole, so `module.exports.run` is kept, where binding_at
  // would give `run`.
  std::string binding;
  if (TSNode name = field(node, "name"); !is_null(name)) {
    binding = node_text(name, source);
  } else if (!is_null(parent) && kind(parent) == "pair" && !is_null(field(parent, "key"))) {
    const std::string_view key = node_view(field(parent, "key"), source);
    binding = std::string(text::trim_chars(text::trim_chars(key, "\""), "'"));
  } else if (!is_null(parent) && kind(parent) == "assignment_expression" &&
             !is_null(field(parent, "left"))) {
    binding = node_text(field(parent, "left"), source);
  }
  // The remaining pieces join without separator.
  return text::remove_white_space(binding);
}

// The callee of the TypeScript and JavaScript rule: only through
// `arguments` of a call_expression.
std::optional<std::string> js_callee(const Ancestors& ancestors, std::string_view source) {
  const TSNode parent = ancestors.up(0);
  if (is_null(parent) || kind(parent) != "arguments") return std::nullopt;
  const TSNode call = ancestors.up(1);
  if (is_null(call) || kind(call) != "call_expression" || is_null(field(call, "function"))) return std::nullopt;
  return last_name_piece(node_view(field(call, "function"), source), ".");
}

std::optional<std::string> non_empty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::string record_anonymous_function(TSNode node, std::string_view source, FileExtraction& out,
                                      std::string_view scope) {
  const Ancestors ancestors = Ancestors::looked_up(node);
  // The name is settled before the symbol is added, so the function does not count itself. No
  // nesting limit applies here, unlike in AnonymousFunctions::record.
  std::string name = anonymous_function_name(out.symbols, scope, binding_name(node, ancestors, source),
                                             callee_name(ancestors, source));
  ExtractedSymbol& sym = add_symbol(out, std::move(name), node, NodeType::Function);
  sym.qualified_name = sym.name;
  // Read back from the symbol because the local name has been moved from.
  return sym.name;
}

std::string js_anonymous_function_name(TSNode node, std::string_view source,
                                       const std::vector<ExtractedSymbol>& symbols,
                                       std::string_view scope) {
  const Ancestors ancestors = Ancestors::looked_up(node);
  return anonymous_function_name(symbols, scope, non_empty(js_binding(node, ancestors.up(0), source)),
                                 js_callee(ancestors, source));
}

std::optional<std::string> AnonymousFunctions::name(TSNode at, std::string_view scope,
                                                    const std::optional<std::string>& binding,
                                                    const std::optional<std::string>& callee) {
  const bool generated = !binding || binding->empty();
  // Only names built on the scope are limited, since a bound name does not contain it and starts
  // again at nesting 0. A scope with 63 parts still yields a name with 64; one with 64 is refused
  // and its line tallied.
  if (generated && anonymous_nesting(scope) >= kMaxAnonymousNesting) {
    out_.nested_too_deep.add("line " + std::to_string(node_position(at).line));
    return std::nullopt;
  }
  return anonymous_function_name(names_, scope, binding, callee);
}

std::optional<std::string> AnonymousFunctions::record(TSNode node, const Ancestors& ancestors,
                                                      std::string_view scope) {
  // `this->` is needed because the local `name` hides the method. When it gives none, no symbol is
  // added.
  auto name = this->name(node, scope, binding_name(node, ancestors, source_), callee_name(ancestors, source_));
  if (!name) return std::nullopt;
  ExtractedSymbol& sym = add_symbol(out_, std::move(*name), node, NodeType::Function);
  sym.qualified_name = sym.name;
  return sym.name;
}

// Adds no symbol: until the caller records the result, the same question gets the same name again.
std::optional<std::string> AnonymousFunctions::js_name(TSNode node, const Ancestors& ancestors,
                                                       std::string_view scope) {
  return name(node, scope, non_empty(js_binding(node, ancestors.up(0), source_)), js_callee(ancestors, source_));
}

bool is_proc_or_lambda_call(TSNode call, std::string_view source) {
  if (is_null(call) || kind(call) != "call") return false;
  const TSNode method = field(call, "method");
  if (is_null(method)) return false;
  const std::string_view m = node_view(method, source);
  // The match is on the method name alone, so `Proc.new { }`, whose method is `new`, is not one of
  // these calls.
  return m == "proc" || m == "lambda";
}

bool is_proc_or_lambda_block(TSNode block, std::string_view source) {
  // A block without a parent gives a null node, which the call test answers with false.
  return is_proc_or_lambda_call(ts_node_parent(block), source);
}

}  // namespace ostrel
