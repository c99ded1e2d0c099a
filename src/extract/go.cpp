#include "extract/go.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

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

// The types of its own package a struct type spec embeds, by name (`Base`
// of `*Base` or `Base[T]`; not `io.Reader`, another package's); none for a
// spec of any other type.
std::optional<std::vector<std::string>> struct_embeds(TSNode spec, std::string_view source) {
  const TSNode type = field(spec, "type");
  if (is_null(type) || !is_named_kind(type, "struct_type")) return std::nullopt;
  std::vector<std::string> embeds;
  for_each_named_child(type, [&](TSNode list) {
    if (!is_named_kind(list, "field_declaration_list")) return;
    for_each_named_child(list, [&](TSNode f) {
      if (!is_named_kind(f, "field_declaration") || !is_null(field(f, "name"))) return;
      TSNode embedded = field(f, "type");
      if (!is_null(embedded) && kind(embedded) == "pointer_type") embedded = ts_node_named_child(embedded, 0);
      if (!is_null(embedded) && kind(embedded) == "generic_type") embedded = field(embedded, "type");
      if (!is_null(embedded) && kind(embedded) == "type_identifier") embeds.emplace_back(node_view(embedded, source));
    });
  });
  return embeds;
}

// A receiver's type without its type parameters: `Stack` of `Stack[T]`.
std::string_view without_type_parameters(std::string_view type) { return type.substr(0, type.find('[')); }

// ---- Names a function binds, and their types --------------------------------

// The node a declaration in a function's body binds its names in: the
// block or case clause that holds it, or the statement whose header holds
// it (`if x := f(); ...`, a `for` loop's clauses). `ancestors_while(f)`
// calls f with the declaration's ancestors, nearest first, while f returns
// true (as the walk carries them: tree-sitter's parent lookup costs the
// node's depth).
template <class AncestorsWhile>
TSNode go_scope_of(TSNode declaration, AncestorsWhile&& ancestors_while) {
  TSNode scope{};
  ancestors_while([&](TSNode up) {
    scope = up;
    const std::string_view k = kind(up);
    return k == "statement_list" || k == "for_clause" || k == "var_spec_list" || k == "var_declaration" ||
           k == "type_declaration";
  });
  return is_null(scope) ? declaration : scope;
}

// The type a written type names when it is one of the package's own: `T`
// or `*T`; empty for another package's type, a generic instance, a slice,
// a map, a function or an interface written out.
std::string_view own_named_type(TSNode type, std::string_view source) {
  if (!is_null(type) && kind(type) == "pointer_type") type = ts_node_named_child(type, 0);
  return !is_null(type) && kind(type) == "type_identifier" ? node_view(type, source) : std::string_view{};
}

// The type a value makes where it is written: `T{...}` or `&T{...}` of a
// type of the package; empty for any other value.
std::string_view go_constructed_type(TSNode value, std::string_view source) {
  if (!is_null(value) && kind(value) == "unary_expression" && node_view(field(value, "operator"), source) == "&") {
    value = field(value, "operand");
  }
  if (is_null(value) || kind(value) != "composite_literal") return {};
  return own_named_type(field(value, "type"), source);
}

// The nodes of a list (`a, b`), or the node itself when it is no list.
std::vector<TSNode> listed(TSNode list) {
  std::vector<TSNode> nodes;
  if (is_null(list)) return nodes;
  if (kind(list) != "expression_list") return {list};
  for_each_named_child(list, [&](TSNode c) { nodes.push_back(c); });
  return nodes;
}

// What each function, method and function literal of a file binds in its
// own scope, and the types it gives its names, from the nodes of the
// extractor's walk (WalkedScopes).
//
// Names: its receiver, parameters and named results over the whole
// function; a variable (`:=`, `var`, a range or receive clause, a type
// switch's name) from the end of its declaration to the end of the block
// that holds it, as Go's scopes run; a variable declared with a function
// literal, and a type, a function the file defines there.
//
// Types: its receiver's type, the declared `T` or `*T` of a parameter or
// named result, and of a variable declared with one (`var x T`) or with a
// composite literal of one (`x := T{}`, `x := &T{}`, `var x = &T{}`). Go
// never changes a variable's type, so assignments leave it as it is; a name
// declared twice with two types, or once in any other way (`x := f()`, a
// range or receive clause, a type switch, a constant) is unknown.
class GoBindings {
 public:
  GoBindings(std::string_view source, Tally* cut) : source_(source), scopes_(cut) {}

  WalkedScopes& scopes() { return scopes_; }

  // Notes what the node `n` of kind `k`, visited `depth` deep, binds;
  // `ancestors_while` as go_scope_of takes it.
  template <class AncestorsWhile>
  void visit(TSNode n, std::string_view k, uint32_t depth, AncestorsWhile&& ancestors_while) {
    scopes_.visit_at(depth);
    if (k == "function_declaration" || k == "method_declaration" || k == "func_literal") return open(n, k, depth);
    if (!scopes_.in_function()) return;
    names(n, k, ancestors_while);
    types(n, k);
  }

  // Visits the nodes of the declared function `fn`, `depth` deep, that the
  // extractor's walk does not (all but its body): only error recovery puts
  // a declaration or a function literal there.
  void outside_body(TSNode fn, uint32_t depth) {
    if (!ts_node_has_error(fn)) return;
    const TSNode body = field(fn, "body");
    for_each_child(fn, [&](TSNode c) {
      if (ts_node_eq(c, body)) return;
      walk_preorder_with_path(c, [&](TSNode n, std::span<const TSNode> path) {
        visit(n, kind(n), depth + 1 + static_cast<uint32_t>(path.size()), [&](auto&& up) {
          for (size_t i = path.size(); i-- > 0;) {
            if (!up(path[i])) return;
          }
          up(fn);
        });
        return true;
      });
    });
    // The walk goes on in the body, inside `fn` alone.
    scopes_.visit_at(depth + 1);
  }

 private:
  void open(TSNode fn, std::string_view k, uint32_t depth) {
    scopes_.open(fn, depth, k == "func_literal");
    const TSNode receiver = field(fn, "receiver");
    const std::string own = is_null(receiver) ? std::string() : go_receiver_type(receiver, source_).value_or("");
    for (const char* list : {"receiver", "parameters", "result"}) {
      const TSNode params = field(fn, list);
      if (is_null(params) || kind(params) != "parameter_list") continue;
      for_each_named_child(params, [&](TSNode p) {
        const std::string_view type = std::string_view(list) == "receiver" ? std::string_view(own)
                                      : kind(p) == "parameter_declaration" ? own_named_type(field(p, "type"), source_)
                                                                           : std::string_view{};
        for_each_field_child(p, "name", [&](TSNode name) { scopes_.parameter(node_view(name, source_), type); });
      });
    }
  }

  // Binds the identifiers of `left` from the end of `declaration` on; those
  // given a function literal by `right` (the same count on both sides) are
  // functions.
  void declare(TSNode declaration, TSNode left, TSNode right, TSNode scope) {
    std::vector<TSNode> targets, values;
    for_each_named_child(left, [&](TSNode c) { targets.push_back(c); });
    if (kind(left) == "identifier") targets = {left};
    if (!is_null(right)) for_each_named_child(right, [&](TSNode c) { values.push_back(c); });
    for (size_t i = 0; i < targets.size(); ++i) {
      if (kind(targets[i]) != "identifier") continue;
      const bool function = values.size() == targets.size() && kind(values[i]) == "func_literal";
      scopes_.bind(node_view(targets[i], source_), function ? LocalNames::Kind::Function : LocalNames::Kind::Value,
                   ts_node_end_byte(declaration), ts_node_end_byte(scope));
    }
  }

  // The names a node declares.
  template <class AncestorsWhile>
  void names(TSNode n, std::string_view k, AncestorsWhile&& ancestors_while) {
    if (k == "short_var_declaration" || k == "range_clause" || k == "receive_statement") {
      const TSNode left = field(n, "left");
      // Only `:=` declares; `=` assigns what is declared already.
      bool declares = k == "short_var_declaration";
      for_each_child(n, [&](TSNode c) { declares = declares || (!ts_node_is_named(c) && kind(c) == ":="); });
      if (declares && !is_null(left)) declare(n, left, field(n, "right"), go_scope_of(n, ancestors_while));
    } else if (k == "var_spec") {
      const TSNode scope = go_scope_of(n, ancestors_while);
      for_each_field_child(n, "name", [&](TSNode name) { declare(n, name, field(n, "value"), scope); });
    } else if (k == "type_switch_statement") {
      const TSNode alias = field(n, "alias");
      if (!is_null(alias)) for_each_named_child(alias, [&](TSNode c) { declare(alias, c, TSNode{}, n); });
      if (!is_null(alias) && kind(alias) == "identifier") declare(alias, alias, TSNode{}, n);
    } else if (k == "type_spec") {
      const TSNode name = field(n, "name");
      if (!is_null(name)) {
        scopes_.bind(node_view(name, source_), LocalNames::Kind::Function, ts_node_start_byte(n),
                     ts_node_end_byte(go_scope_of(n, ancestors_while)));
      }
    }
  }

  // The types a node gives the names it declares.
  void types(TSNode n, std::string_view k) {
    if (k == "short_var_declaration" || k == "var_spec") {
      // `a, b := x, y` or `var a, b T = x, y`: a value for each name, or none.
      const TSNode type = field(n, "type");
      std::vector<TSNode> declared = listed(field(n, "left"));
      for_each_field_child(n, "name", [&](TSNode c) { declared.push_back(c); });
      const std::vector<TSNode> values = listed(field(n, k == "var_spec" ? "value" : "right"));
      for (size_t i = 0; i < declared.size(); ++i) {
        if (kind(declared[i]) != "identifier") continue;
        const TSNode value = values.size() == declared.size() ? values[i] : TSNode{};
        scopes_.typed(node_view(declared[i], source_),
                      is_null(type) ? go_constructed_type(value, source_) : own_named_type(type, source_));
      }
    } else if (k == "range_clause" || k == "receive_statement" || k == "const_spec" ||
               k == "type_switch_statement") {
      const char* bound = k == "const_spec" ? "name" : k == "type_switch_statement" ? "alias" : "left";
      for_each_field_child(n, bound, [&](TSNode list) {
        for (const TSNode name : listed(list)) {
          if (kind(name) == "identifier") scopes_.unknown(node_view(name, source_));
        }
      });
    }
  }

  std::string_view source_;
  WalkedScopes scopes_;
};

// The name of an interface a "type_spec" node declares, with its method
// names in source order; none for any other node.
std::optional<std::pair<std::string, std::vector<std::string>>> go_interface_declaration(TSNode node,
                                                                                         std::string_view source) {
  if (!is_named_kind(node, "type_spec")) return std::nullopt;
  const TSNode name = field(node, "name");
  const TSNode type = field(node, "type");
  if (is_null(name) || is_null(type) || !is_named_kind(type, "interface_type")) return std::nullopt;
  std::vector<std::string> methods;
  for_each_child(type, [&](TSNode c) {
    if (!is_named_kind(c, "method_elem") && !is_named_kind(c, "method_spec")) return;
    const TSNode method = field(c, "name");
    if (!is_null(method)) methods.emplace_back(node_view(method, source));
  });
  return std::pair{std::string(node_view(name, source)), std::move(methods)};
}

// One pre-order walk over a Go tree (iterative, so nesting depth never
// reaches the call stack). A function's or method's body is walked with its
// name as scope; everything else keeps its parent's scope.
class Walk : public ScopedWalk {
 public:
  Walk(std::string_view source, FileExtraction& out) : ScopedWalk(source, out), bindings_(source, &out.scopes_too_deep) {}

  // Answers the calls' questions about the names they call and call on,
  // once the walk is done.
  void answer_calls() {
    bindings_.scopes().answer(
        [&](size_t ref, std::string type) { out_.references[ref].written_type = std::move(type); },
        [&](size_t ref, LocalBinding bound) { out_.references[ref].bound_locally = bound; });
  }

  // Looks at every named node for interfaces, again: in a tree with syntax
  // errors a declaration may sit under a node the walk does not enter.
  void note_every_interface(TSNode root) {
    out_.interface_methods.clear();
    interface_order_.clear();
    walk_preorder_with_path(root, [&](TSNode n, std::span<const TSNode>) {
      note_interface(n);
      return ts_node_is_named(n);
    });
  }

  // A call through a method's own receiver reaches a method the file
  // defines for another type only as one the receiver's type promotes from
  // a struct of its package that it embeds. Where the file declares that
  // type with no method of the name and embeds no such struct (only other
  // packages' types and the file's interfaces: the method is dynamic, or
  // another package's), the call is one through a variable of the type,
  // which reaches the type's own method alone.
  void narrow_own_receivers() {
    std::set<std::pair<std::string_view, std::string_view>> methods;
    for (const ExtractedSymbol& s : out_.symbols) {
      if (s.kind == NodeType::Method && s.parent) methods.emplace(without_type_parameters(*s.parent), s.name);
    }
    for (ExternalReference& ref : out_.references) {
      if (!ref.own_receiver) continue;
      const size_t dot = ref.caller.rfind('.');
      const std::string_view type = without_type_parameters(std::string_view(ref.caller).substr(0, dot));
      const auto declared = structs_.find(type);
      if (dot == std::string::npos || declared == structs_.end() || methods.contains({type, ref.target})) continue;
      const std::vector<std::string>& own = declared->second;
      const bool promotes_own = std::any_of(own.begin(), own.end(), [&](const std::string& embedded) {
        return !out_.interface_methods.contains(embedded);
      });
      if (!promotes_own) ref.own_receiver = false;
    }
  }

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    const std::string_view k = named_kind(n);
    bindings_.visit(n, k, descend.depth(), [&](auto&& up) { descend.ancestors_while(up); });
    if (k == "function_declaration") return function_declaration(n, ctx, descend);
    if (k == "method_declaration") return method_declaration(n, ctx, descend);
    if (k == "func_literal") {
      Context inner = ctx;
      inner.scope = anonymous_scope(n, ctx, descend);
      // One too deep to be named is part of the function around it.
      if (inner.scope != ctx.scope) bindings_.scopes().name_scope(inner.scope, ctx.scope);
      return descend(n, inner);
    }
    if (k == "type_declaration") type_declaration(n);
    if (k == "type_spec") note_interface(n);
    if (k == "type_spec") note_struct(n);
    if (k == "import_declaration") import_declaration(n);
    if (k == "call_expression") call_expression(n, ctx);
    descend(n, ctx);
  }

  // Makes `name` the scope of the body of the function `fn`, visited
  // `depth` deep.
  Context open_function(TSNode fn, uint32_t depth, const Context& ctx, std::string name) {
    const Context inner{intern(std::move(name)), ctx.container};
    bindings_.scopes().name_scope(inner.scope, ctx.scope);
    bindings_.outside_body(fn, depth);
    return inner;
  }

  ExtractedSymbol& add_function(TSNode n, std::string name, NodeType kind) {
    ExtractedSymbol& s = add_symbol(std::move(name), n, kind);
    s.visibility = go_visibility(s.name);
    return s;
  }

  // Only the body is walked, with the function's name as scope.
  void function_declaration(TSNode n, const Context& ctx, const Descend& descend) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return descend(n, ctx);
    const ExtractedSymbol& s = add_function(n, node_text(name, src_), NodeType::Function);
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, open_function(n, descend.depth(), ctx, s.name));
  }

  // Scope of the body: "Receiver.Method", or the bare name without a receiver type.
  void method_declaration(TSNode n, const Context& ctx, const Descend& descend) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return descend(n, ctx);
    ExtractedSymbol& s = add_function(n, node_text(name, src_), NodeType::Method);
    const TSNode receiver = field(n, "receiver");
    if (!is_null(receiver) && ts_node_child_count(receiver) > 0) {
      s.parent = go_receiver_type(receiver, src_);
    }
    if (s.parent) s.qualified_name = *s.parent + "." + s.name;
    const std::string scope = s.qualified_name.value_or(s.name);
    if (auto own = receiver_name(receiver)) receivers_[scope] = std::move(*own);
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, open_function(n, descend.depth(), ctx, scope));
  }

  // Named types are Public whatever their name; `type A = B` gives nothing.
  void type_declaration(TSNode n) {
    for_each_child(n, [&](TSNode spec) {
      if (!is_named_kind(spec, "type_spec")) return;
      const TSNode name = field(spec, "name");
      if (!is_null(name)) add_symbol(node_text(name, src_), spec, type_spec_kind(spec));
    });
  }

  // An interface's methods; of two declarations of one name, the one last
  // in post-order (the later in the file; the outer of two nested).
  void note_interface(TSNode n) {
    auto found = go_interface_declaration(n, src_);
    if (!found) return;
    const std::pair<uint32_t, int64_t> order{ts_node_end_byte(n), -int64_t{ts_node_start_byte(n)}};
    auto [at, added] = interface_order_.try_emplace(found->first, order);
    if (!added && at->second > order) return;
    at->second = order;
    out_.interface_methods.insert_or_assign(std::move(found->first), std::move(found->second));
  }

  void import_declaration(TSNode n) {
    const auto add = [&](TSNode spec) {
      if (auto imp = go_import_spec(spec, src_)) out_.imports.push_back(std::move(*imp));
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

  // A selector callee gives its last segment and the whole text as qualified
  // path; any other callee is recorded by its whole text.
  void call_expression(TSNode n, const Context& ctx) {
    const std::string_view scope = scope_of(ctx);
    const TSNode fn = field(n, "function");
    TSNode called = fn;
    while (is_named_kind(called, "parenthesized_expression")) called = ts_node_named_child(called, 0);
    // A literal called where it stands (`func() { ... }()`, `go func() {
    // ... }()`) calls no name: its text is its own body, and nested ones
    // would each hold all the others.
    if (is_null(fn) || is_named_kind(called, "func_literal")) return;
    if (is_long_callee(fn)) {
      add_long_callee_call(out_, std::string(scope), fn, n, src_);
      return;
    }
    std::string callee = node_text(fn, src_);
    if (!is_named_kind(fn, "selector_expression")) {
      if (is_named_kind(fn, "identifier")) {
        bindings_.scopes().ask_binding(ctx.scope, callee, ts_node_start_byte(n), out_.references.size());
      }
      add_reference(std::string(scope), std::move(callee), n, EdgeType::Calls);
      return;
    }
    const size_t dot = callee.rfind('.');
    std::string target = dot == std::string::npos ? callee : callee.substr(dot + 1);
    ExternalReference& ref = add_reference(std::string(scope), std::move(target), n, EdgeType::Calls);
    auto own = receivers_.find(scope);
    ref.own_receiver = own != receivers_.end() && dot != std::string::npos && callee.substr(0, dot) == own->second;
    ref.qualified_path = std::move(callee);
    const TSNode operand = field(fn, "operand");
    ref.constructed_class = constructed_class(operand, src_);
    // The type a receiver variable is declared with (`func (m *T)`, `x T`,
    // `x := &T{}`), which names the method the call reaches.
    if (is_named_kind(operand, "identifier")) {
      bindings_.scopes().ask_type(ctx.scope, node_view(operand, src_), out_.references.size() - 1);
    }
  }

  // A struct of the file, with the types it embeds.
  void note_struct(TSNode spec) {
    const TSNode name = field(spec, "name");
    auto embeds = struct_embeds(spec, src_);
    if (!is_null(name) && embeds) structs_.insert_or_assign(node_text(name, src_), std::move(*embeds));
  }

  // The identifier a method's receiver is named by (`c` in `func (c *T)`).
  std::optional<std::string> receiver_name(TSNode receiver) const {
    if (is_null(receiver)) return std::nullopt;
    const TSNode decl =
        first_child(receiver, [](TSNode c) { return is_named_kind(c, "parameter_declaration"); });
    if (is_null(decl)) return std::nullopt;
    const TSNode name = field(decl, "name");
    if (is_null(name)) return std::nullopt;
    return node_text(name, src_);
  }

  // Interface name -> where the declaration kept for it ends and (negated)
  // starts: a declaration that ends later, or encloses the kept one, wins.
  std::map<std::string, std::pair<uint32_t, int64_t>, std::less<>> interface_order_;
  // Method scope ("T.M") -> the name of its receiver.
  std::map<std::string, std::string, std::less<>> receivers_;
  // The file's structs, by name, with the types they embed.
  std::map<std::string, std::vector<std::string>, std::less<>> structs_;
  // What the functions met so far bind.
  GoBindings bindings_;
};

}  // namespace

std::optional<std::string> go_receiver_type(TSNode receiver, std::string_view source) {
  const TSNode decl =
      first_child(receiver, [](TSNode c) { return is_named_kind(c, "parameter_declaration"); });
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
      path = std::string(text::trim_chars(node_view(c, source), "\""));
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
  Walk walk(source, out);
  walk.run(root);
  walk.answer_calls();
  if (!is_null(root) && ts_node_has_error(root)) walk.note_every_interface(root);
  walk.narrow_own_receivers();
}

}  // namespace ostrel
