#include "extract/go.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

#include "extract/anonymous.h"

namespace ostrel {

namespace {

// Exported names begin with an upper-case letter.
Visibility go_visibility(std::string_view name) {
  if (name.empty()) return Visibility::Private;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(name.data()), i, static_cast<int32_t>(name.size()), c);
  const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_hasBinaryProperty(c, UCHAR_UPPERCASE));
  return upper ? Visibility::Public : Visibility::Private;
}

NodeType type_spec_kind(TSNode spec) {
  bool is_struct = false, is_interface = false;
  for_each_child(spec, [&](TSNode c) {
    is_struct = is_struct || is_named_kind(c, "struct_type");
    is_interface = is_interface || is_named_kind(c, "interface_type");
  });
  if (is_struct) return NodeType::Struct;
  return is_interface ? NodeType::Interface : NodeType::TypeAlias;
}

// The walk is iterative: each pending node carries the scope it is visited
// with, so nesting depth never reaches the call stack. Popping children in
// source order keeps every record in the order a recursive walk gives.
class GoWalk {
 public:
  GoWalk(std::string_view source, FileExtraction& out) : source_(source), out_(out) {}

  void run(TSNode root) {
    scopes_.emplace_back(kModuleScope);
    pending_.push_back({root, 0});
    while (!pending_.empty()) {
      const Pending p = pending_.back();
      pending_.pop_back();
      visit(p.node, p.scope);
    }
  }

 private:
  struct Pending {
    TSNode node;
    size_t scope;  // index into scopes_
  };

  void visit(TSNode n, size_t scope) {
    const std::string_view k = ts_node_is_named(n) ? kind(n) : std::string_view{};
    if (k == "function_declaration") return function_declaration(n, scope);
    if (k == "method_declaration") return method_declaration(n, scope);
    if (k == "func_literal") return func_literal(n, scope);
    if (k == "type_declaration") type_declaration(n);
    if (k == "import_declaration") import_declaration(n);
    if (k == "call_expression") call_expression(n, scope);
    push_children(n, scope);
  }

  void push_children(TSNode n, size_t scope) {
    const size_t first = pending_.size();
    for_each_child(n, [&](TSNode c) { pending_.push_back({c, scope}); });
    std::reverse(pending_.begin() + static_cast<std::ptrdiff_t>(first), pending_.end());
  }

  size_t new_scope(std::string name) {
    scopes_.push_back(std::move(name));
    return scopes_.size() - 1;
  }

  void push_symbol_of(TSNode n, std::string name, NodeType type, Visibility vis,
                      std::optional<std::string> qualified = std::nullopt,
                      std::optional<std::string> parent = std::nullopt) {
    ExtractedSymbol s;
    s.name = std::move(name);
    s.qualified_name = std::move(qualified);
    s.parent = std::move(parent);
    s.span = node_span(n);
    s.visibility = vis;
    s.kind = type;
    push_symbol(out_.symbols, std::move(s));
  }

  void function_declaration(TSNode n, size_t scope) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return push_children(n, scope);
    std::string name = node_text(name_node, source_);
    push_symbol_of(n, name, NodeType::Function, go_visibility(name));
    const TSNode body = field(n, "body");
    if (!is_null(body)) push_children(body, new_scope(std::move(name)));
  }

  void method_declaration(TSNode n, size_t scope) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return push_children(n, scope);
    const std::string name = node_text(name_node, source_);
    const TSNode receiver = field(n, "receiver");
    std::optional<std::string> receiver_type;
    if (!is_null(receiver) && ts_node_child_count(receiver) > 0) {
      receiver_type = go_receiver_type(receiver, source_);
    }
    std::optional<std::string> qualified;
    if (receiver_type) qualified = *receiver_type + "." + name;
    push_symbol_of(n, name, NodeType::Method, go_visibility(name), qualified, receiver_type);
    const TSNode body = field(n, "body");
    if (!is_null(body)) push_children(body, new_scope(qualified ? *qualified : name));
  }

  void func_literal(TSNode n, size_t scope) {
    std::string name = record_anonymous_function(n, source_, out_, scopes_[scope]);
    push_children(n, new_scope(std::move(name)));
  }

  void type_declaration(TSNode n) {
    for_each_child(n, [&](TSNode spec) {
      if (!is_named_kind(spec, "type_spec")) return;
      const TSNode name = field(spec, "name");
      if (is_null(name)) return;
      push_symbol_of(spec, node_text(name, source_), type_spec_kind(spec), Visibility::Public);
    });
  }

  void import_declaration(TSNode n) {
    const auto add = [&](TSNode spec) {
      if (auto imp = go_import_spec(spec, source_)) out_.imports.push_back(std::move(*imp));
    };
    for_each_child(n, [&](TSNode c) {
      if (is_named_kind(c, "import_spec_list")) {
        for_each_child(c, [&](TSNode spec) {
          if (is_named_kind(spec, "import_spec")) add(spec);
        });
      } else if (is_named_kind(c, "import_spec")) {
        add(c);
      }
    });
  }

  void call_expression(TSNode n, size_t scope) {
    const TSNode fn = field(n, "function");
    if (is_null(fn)) return;
    ExternalReference ref;
    ref.caller = scopes_[scope];
    std::string callee = node_text(fn, source_);
    if (is_named_kind(fn, "selector_expression")) {
      const size_t dot = callee.rfind('.');
      ref.target = dot == std::string::npos ? callee : callee.substr(dot + 1);
      ref.qualified_path = std::move(callee);
    } else {
      ref.target = std::move(callee);
    }
    ref.position = node_position(n);
    ref.kind = EdgeType::Calls;
    out_.references.push_back(std::move(ref));
  }

  std::string_view source_;
  FileExtraction& out_;
  std::vector<std::string> scopes_;
  std::vector<Pending> pending_;
};

}  // namespace

std::optional<std::string> go_receiver_type(TSNode receiver, std::string_view source) {
  TSNode decl{};
  for_each_child(receiver, [&](TSNode c) {
    if (is_null(decl) && is_named_kind(c, "parameter_declaration")) decl = c;
  });
  if (is_null(decl)) return std::nullopt;
  const TSNode type = field(decl, "type");
  if (is_null(type)) return std::nullopt;
  std::string_view t = node_view(type, source);
  while (!t.empty() && t.front() == '*') t.remove_prefix(1);
  return std::string(t);
}

std::optional<ExtractedImport> go_import_spec(TSNode spec, std::string_view source) {
  std::optional<std::string> alias, path;
  for_each_child(spec, [&](TSNode c) {
    if (is_named_kind(c, "dot")) {
      alias = ".";
    } else if (is_named_kind(c, "blank_identifier")) {
      alias = "_";
    } else if (is_named_kind(c, "package_identifier")) {
      alias = node_text(c, source);
    } else if (is_named_kind(c, "interpreted_string_literal")) {
      std::string_view p = node_view(c, source);
      while (!p.empty() && p.front() == '"') p.remove_prefix(1);
      while (!p.empty() && p.back() == '"') p.remove_suffix(1);
      path = std::string(p);
    }
  });
  if (!path || path->empty()) return std::nullopt;
  ExtractedImport imp;
  imp.specifier = *path;
  if (alias) {
    imp.imported_names.push_back(*alias);
  } else {
    const size_t slash = path->rfind('/');
    imp.imported_names.push_back(slash == std::string::npos ? *path : path->substr(slash + 1));
  }
  imp.alias = std::move(alias);
  imp.position = node_position(spec);
  imp.wildcard = false;
  return imp;
}

void extract_go_file(TSNode root, std::string_view source, FileExtraction& out) {
  GoWalk(source, out).run(root);
}

}  // namespace ostrel
