#include "extract/anonymous.h"

#include <algorithm>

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

std::optional<std::string> binding_at(TSNode ancestor, std::string_view source) {
  const char* f = binding_field(kind(ancestor));
  if (!f) return std::nullopt;
  TSNode child = field(ancestor, f);
  if (is_null(child)) child = ts_node_named_child(ancestor, 0);
  if (is_null(child)) return std::nullopt;
  std::string_view t = text::trim(node_view(child, source));
  if (t.empty() || t.find(',') != std::string_view::npos) return std::nullopt;
  if (has_space_or_bracket(t)) {
    TSNode inner = name_inside(child);
    if (is_null(inner)) return std::nullopt;
    t = text::trim(node_view(inner, source));
  }
  const size_t cut = t.find_last_of(".:");
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  // `$x` (PHP) and `#x` (a private class field) bind the name x.
  while (!t.empty() && (t.front() == '$' || t.front() == '#')) t.remove_prefix(1);
  t = text::trim(t);
  if (!is_name_text(t)) return std::nullopt;
  return std::string(t);
}

// Last piece after '.', ':', '-' or '>', trimmed; nullopt when empty.
std::optional<std::string> last_name_piece(std::string_view t, std::string_view separators) {
  const size_t cut = t.find_last_of(separators);
  if (cut != std::string_view::npos) t = t.substr(cut + 1);
  t = text::trim(t);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<std::string> callee_name(TSNode node, std::string_view source) {
  TSNode a = node;
  for (int level = 0; level < 3; ++level) {
    a = ts_node_parent(a);
    if (is_null(a)) return std::nullopt;
    if (kind(a).find("argument") == std::string_view::npos) continue;
    // An `argument` inside an argument list (C#) names the call above both.
    TSNode call = ts_node_parent(a);
    if (kind(a) == "argument" && is_named_kind(call, "argument_list")) call = ts_node_parent(call);
    if (is_null(call)) return std::nullopt;
    for (const char* f : {"function", "name", "method"}) {
      TSNode fn = field(call, f);
      if (!is_null(fn)) return last_name_piece(node_view(fn, source), ".:->");
    }
    return std::nullopt;
  }
  return std::nullopt;
}

size_t count_prefixed(const std::vector<ExtractedSymbol>& symbols, std::string_view prefix) {
  return static_cast<size_t>(std::count_if(symbols.begin(), symbols.end(), [&](const ExtractedSymbol& s) {
    return std::string_view(s.name).starts_with(prefix);
  }));
}

}  // namespace

std::optional<std::string> binding_name(TSNode node, std::string_view source) {
  TSNode a = node;
  for (int level = 0; level < 3; ++level) {
    a = ts_node_parent(a);
    if (is_null(a)) return std::nullopt;
    if (auto name = binding_at(a, source)) return name;
  }
  return std::nullopt;
}

std::string anonymous_function_name(const std::vector<ExtractedSymbol>& symbols,
                                    std::string_view scope,
                                    const std::optional<std::string>& binding,
                                    const std::optional<std::string>& callee) {
  if (binding && !binding->empty()) {
    const bool taken = std::any_of(symbols.begin(), symbols.end(),
                                   [&](const ExtractedSymbol& s) { return s.name == *binding; });
    if (!taken) return *binding;
    return *binding + "#" + std::to_string(count_prefixed(symbols, *binding + "#") + 1);
  }
  std::string base = std::string(scope);
  base += (callee && !callee->empty()) ? "/<anon:" + *callee + "#" : "/<anon#";
  return base + std::to_string(count_prefixed(symbols, base)) + ">";
}

std::string record_anonymous_function(TSNode node, std::string_view source, FileExtraction& out,
                                      std::string_view scope) {
  std::string name = anonymous_function_name(out.symbols, scope, binding_name(node, source),
                                             callee_name(node, source));
  ExtractedSymbol& sym = add_symbol(out, std::move(name), node, NodeType::Function);
  sym.qualified_name = sym.name;
  return sym.name;
}

std::string js_anonymous_function_name(TSNode node, std::string_view source,
                                       const std::vector<ExtractedSymbol>& symbols,
                                       std::string_view scope) {
  std::string binding;
  const TSNode parent = ts_node_parent(node);
  if (TSNode name = field(node, "name"); !is_null(name)) {
    binding = node_text(name, source);
  } else if (!is_null(parent) && kind(parent) == "pair" && !is_null(field(parent, "key"))) {
    const std::string_view key = node_view(field(parent, "key"), source);
    binding = std::string(text::trim_chars(text::trim_chars(key, "\""), "'"));
  } else if (!is_null(parent) && kind(parent) == "assignment_expression" &&
             !is_null(field(parent, "left"))) {
    binding = node_text(field(parent, "left"), source);
  }
  // All white space removed; the remaining pieces join without separator.
  const std::string compact = text::remove_white_space(binding);

  std::optional<std::string> callee;
  if (!is_null(parent) && kind(parent) == "arguments") {
    const TSNode call = ts_node_parent(parent);
    if (!is_null(call) && kind(call) == "call_expression" && !is_null(field(call, "function"))) {
      callee = last_name_piece(node_view(field(call, "function"), source), ".");
    }
  }
  std::optional<std::string> b;
  if (!compact.empty()) b = compact;
  return anonymous_function_name(symbols, scope, b, callee);
}

bool is_proc_or_lambda_block(TSNode block, std::string_view source) {
  const TSNode parent = ts_node_parent(block);
  if (is_null(parent) || kind(parent) != "call") return false;
  const TSNode method = field(parent, "method");
  if (is_null(method)) return false;
  const std::string_view m = node_view(method, source);
  return m == "proc" || m == "lambda";
}

}  // namespace ostrel
