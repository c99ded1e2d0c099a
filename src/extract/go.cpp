#include "extract/go.h"

#include <algorithm>
#include <map>
#include <optional>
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

// ---- Names a function binds, and their types --------------------------------

// The node a declaration in a function's body binds its names in: the
// block or case clause that holds it, or the statement whose header holds
// it (`if x := f(); ...`, a `for` loop's clauses). `path` are the
// declaration's ancestors as the walk carries them, from the top (the
// parent lookup of tree-sitter costs the node's depth).
TSNode go_scope_of(TSNode declaration, std::span<const TSNode> path) {
  TSNode scope = declaration;
  for (size_t level = 0;; ++level) {
    scope = level < path.size() ? path[path.size() - 1 - level] : ts_node_parent(scope);
    const std::string_view k = is_null(scope) ? std::string_view() : kind(scope);
    if (k != "statement_list" && k != "for_clause" && k != "var_spec_list" && k != "var_declaration" &&
        k != "type_declaration") {
      break;
    }
  }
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

// Where `func` is written in a file: an expression can hold a function
// literal, and so a declaration, only where `func` is written within it.
class FuncKeywords {
 public:
  explicit FuncKeywords(std::string_view source) {
    for (size_t at = source.find("func"); at != std::string_view::npos; at = source.find("func", at + 1)) {
      at_.push_back(static_cast<uint32_t>(at));
    }
  }
  // Whether `func` is written within the bytes of `n`.
  bool within(TSNode n) const {
    const auto it = std::lower_bound(at_.begin(), at_.end(), ts_node_start_byte(n));
    return it != at_.end() && *it + 4 <= ts_node_end_byte(n);
  }

 private:
  std::vector<uint32_t> at_;
};

// Whether a node is an expression: it holds a statement or a declaration
// only inside a function literal.
bool is_expression(std::string_view k) {
  static constexpr std::string_view kExpressions[] = {
      "argument_list",       "binary_expression",         "call_expression",           "composite_literal",
      "expression_list",     "index_expression",          "keyed_element",             "literal_element",
      "literal_value",       "parenthesized_expression",  "selector_expression",       "slice_expression",
      "type_assertion_expression", "type_conversion_expression", "unary_expression"};
  return std::find(std::begin(kExpressions), std::end(kExpressions), k) != std::end(kExpressions);
}

// What the function, method or function literal `fn` binds in its own
// scope (`names`): its receiver, parameters and named results over the
// whole function; a variable (`:=`, `var`, a range or receive clause, a
// type switch's name) from the end of its declaration to the end of the
// block that holds it, as Go's scopes run; a variable declared with a
// function literal, and a type, a function the file defines there. Nested
// function literals bind in their own scopes.
//
// And the types it gives its names (`types`): its receiver's type, the
// declared `T` or `*T` of a parameter or named result, and of a variable
// declared with one (`var x T`) or with a composite literal of one (`x :=
// T{}`, `x := &T{}`, `var x = &T{}`). Go never changes a variable's type,
// so assignments leave it as it is; a name declared twice with two types,
// or once in any other way (`x := f()`, a range or receive clause, a type
// switch, a constant), or in a function literal nested in `fn` (which types
// it in its own scope), is unknown.
//
// One walk of the function reads its names, and its types `with_types`
// (a walk for the names alone does not enter the literals nested in `fn`:
// a scan of each function of a deep nest over all those below it would take
// the square of the depth). It does not enter an expression without `func`
// written in it (`funcs`) and without a syntax error, where neither can be.
FunctionScopes::Bindings go_bindings(TSNode fn, std::string_view source, const FuncKeywords& funcs,
                                     bool with_types) {
  using Kind = LocalNames::Kind;
  FunctionScopes::Bindings read;
  LocalNames& names = read.names;
  LocalTypes& types = read.types;
  for (const char* list : {"receiver", "parameters", "result"}) {
    const TSNode params = field(fn, list);
    if (is_null(params) || kind(params) != "parameter_list") continue;
    for_each_named_child(params, [&](TSNode p) {
      for_each_field_child(p, "name", [&](TSNode name) { names.bind(node_view(name, source), Kind::Parameter, fn); });
    });
  }
  // Binds the identifiers of `left` from the end of `declaration` on; those
  // given a function literal by `right` (the same count on both sides) are
  // functions.
  const auto declare = [&](TSNode declaration, TSNode left, TSNode right, TSNode scope) {
    std::vector<TSNode> targets, values;
    for_each_named_child(left, [&](TSNode c) { targets.push_back(c); });
    if (kind(left) == "identifier") targets = {left};
    if (!is_null(right)) for_each_named_child(right, [&](TSNode c) { values.push_back(c); });
    for (size_t i = 0; i < targets.size(); ++i) {
      if (kind(targets[i]) != "identifier") continue;
      const bool function = values.size() == targets.size() && kind(values[i]) == "func_literal";
      names.bind(node_view(targets[i], source), function ? Kind::Function : Kind::Value,
                 ts_node_end_byte(declaration), ts_node_end_byte(scope));
    }
  };
  // The names a node of `fn`'s own scope declares.
  const auto bind_names = [&](TSNode n, std::string_view k, std::span<const TSNode> path) {
    if (k == "short_var_declaration" || k == "range_clause" || k == "receive_statement") {
      const TSNode left = field(n, "left");
      // Only `:=` declares; `=` assigns what is declared already.
      bool declares = k == "short_var_declaration";
      for_each_child(n, [&](TSNode c) { declares = declares || (!ts_node_is_named(c) && kind(c) == ":="); });
      if (declares && !is_null(left)) declare(n, left, field(n, "right"), go_scope_of(n, path));
    } else if (k == "var_spec") {
      const TSNode scope = go_scope_of(n, path);
      for_each_field_child(n, "name", [&](TSNode name) { declare(n, name, field(n, "value"), scope); });
    } else if (k == "type_switch_statement") {
      const TSNode alias = field(n, "alias");
      if (!is_null(alias)) for_each_named_child(alias, [&](TSNode c) { declare(alias, c, TSNode{}, n); });
      if (!is_null(alias) && kind(alias) == "identifier") declare(alias, alias, TSNode{}, n);
    } else if (k == "type_spec") {
      const TSNode name = field(n, "name");
      if (!is_null(name)) {
        const TSNode scope = go_scope_of(n, path);
        names.bind(node_view(name, source), Kind::Function, ts_node_start_byte(n), ts_node_end_byte(scope));
      }
    }
  };
  // Binds `name` to `type` (empty: unknown), or to nothing known in a
  // nested literal.
  const auto bind = [&](TSNode name, std::string_view type, bool nested) {
    types.typed(node_view(name, source), nested ? std::string_view{} : type);
  };
  const auto bind_parameters = [&](TSNode scope, bool nested) {
    const TSNode receiver = field(scope, "receiver");
    const std::string own = is_null(receiver) ? std::string() : go_receiver_type(receiver, source).value_or("");
    for (const char* list : {"receiver", "parameters", "result"}) {
      const TSNode params = field(scope, list);
      if (is_null(params) || kind(params) != "parameter_list") continue;
      for_each_named_child(params, [&](TSNode p) {
        const std::string_view type = std::string_view(list) == "receiver" ? std::string_view(own)
                                      : kind(p) == "parameter_declaration" ? own_named_type(field(p, "type"), source)
                                                                           : std::string_view{};
        for_each_field_child(p, "name", [&](TSNode name) { bind(name, type, nested); });
      });
    }
  };
  // The types a node of `fn` or of a literal nested in it gives its names.
  const auto bind_types = [&](TSNode n, std::string_view k, bool nested) {
    if (k == "short_var_declaration" || k == "var_spec") {
      // `a, b := x, y` or `var a, b T = x, y`: a value for each name, or none.
      const TSNode type = field(n, "type");
      std::vector<TSNode> declared = listed(field(n, "left"));
      for_each_field_child(n, "name", [&](TSNode c) { declared.push_back(c); });
      const std::vector<TSNode> values = listed(field(n, k == "var_spec" ? "value" : "right"));
      for (size_t i = 0; i < declared.size(); ++i) {
        if (kind(declared[i]) != "identifier") continue;
        const TSNode value = values.size() == declared.size() ? values[i] : TSNode{};
        bind(declared[i], is_null(type) ? go_constructed_type(value, source) : own_named_type(type, source), nested);
      }
    } else if (k == "range_clause" || k == "receive_statement" || k == "const_spec" ||
               k == "type_switch_statement") {
      const char* bound = k == "const_spec" ? "name" : k == "type_switch_statement" ? "alias" : "left";
      for_each_field_child(n, bound, [&](TSNode list) {
        for (const TSNode name : listed(list)) {
          if (kind(name) == "identifier") types.unknown(node_view(name, source));
        }
      });
    }
  };
  bind_parameters(fn, false);
  // The depths of the function literals nested in `fn` that hold the node
  // visited.
  std::vector<size_t> literals;
  walk_preorder_with_path(fn, [&](TSNode n, std::span<const TSNode> path) {
    while (!literals.empty() && literals.back() >= path.size()) literals.pop_back();
    const bool nested = !literals.empty();
    const std::string_view k = kind(n);
    if (!path.empty() && k == "func_literal") {
      if (!with_types) return false;
      bind_parameters(n, true);
      literals.push_back(path.size());
    } else {
      if (!nested) bind_names(n, k, path);
      if (with_types) bind_types(n, k, nested);
    }
    return !is_expression(k) || ts_node_has_error(n) || funcs.within(n);
  });
  return read;
}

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
  Walk(std::string_view source, FileExtraction& out)
      : ScopedWalk(source, out),
        functions_([this](TSNode fn, std::optional<Ancestors>,
                          bool with_types) { return go_bindings(fn, src_, funcs_, with_types); },
                   &out.scopes_too_deep) {}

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

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    const std::string_view k = named_kind(n);
    if (k == "function_declaration") return function_declaration(n, ctx, descend);
    if (k == "method_declaration") return method_declaration(n, ctx, descend);
    if (k == "func_literal") {
      Context inner = ctx;
      inner.scope = anonymous_scope(n, ctx, descend);
      // One too deep to be named is part of the function around it.
      if (inner.scope != ctx.scope) functions_.add(inner.scope, ctx.scope, n);
      return descend(n, inner);
    }
    if (k == "type_declaration") type_declaration(n);
    if (k == "type_spec") note_interface(n);
    if (k == "import_declaration") import_declaration(n);
    if (k == "call_expression") call_expression(n, ctx);
    descend(n, ctx);
  }

  // Makes `name` the scope of the body of the function `fn`.
  Context open_function(TSNode fn, const Context& ctx, std::string name) {
    const Context inner{intern(std::move(name)), ctx.container};
    functions_.add(inner.scope, ctx.scope, fn);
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
    if (!is_null(body)) descend(body, open_function(n, ctx, s.name));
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
    if (!is_null(body)) descend(body, open_function(n, ctx, scope));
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
      const LocalBinding bound =
          is_named_kind(fn, "identifier") ? functions_.binds_value(ctx.scope, callee, ts_node_start_byte(n)) : kUnbound;
      add_reference(std::string(scope), std::move(callee), n, EdgeType::Calls).bound_locally = bound;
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
      ref.written_type = functions_.written_type(ctx.scope, node_view(operand, src_));
    }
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

  // Where the file writes `func`, for the scans of its functions.
  FuncKeywords funcs_{src_};
  // Interface name -> where the declaration kept for it ends and (negated)
  // starts: a declaration that ends later, or encloses the kept one, wins.
  std::map<std::string, std::pair<uint32_t, int64_t>, std::less<>> interface_order_;
  // Method scope ("T.M") -> the name of its receiver.
  std::map<std::string, std::string, std::less<>> receivers_;
  // The functions met so far, for the names they bind.
  FunctionScopes functions_;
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
  if (!is_null(root) && ts_node_has_error(root)) walk.note_every_interface(root);
}

}  // namespace ostrel
