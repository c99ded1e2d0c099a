#include "extract/typescript.h"

#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cassert>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/routes.h"
#include "extract/scoped_walk.h"

namespace ostrel {

namespace {

// True when the text starts with an upper-case letter of any script.
bool starts_upper(std::string_view s) {
  if (s.empty()) return false;
  int32_t i = 0;
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c >= 0 && u_isUUppercase(c);
}

bool is_function_value(std::string_view k) {
  return k == "function" || k == "function_expression" || k == "arrow_function";
}

// A private member's name, `#name`, without its mark: the name its
// symbol and the calls of it use (the symbol is marked private_name, and
// the call's qualified path keeps the mark, which tells the two apart).
std::string_view without_private_mark(std::string_view name) {
  if (name.starts_with('#')) name.remove_prefix(1);
  return name;
}

// The expression inside any parentheses around it.
TSNode unparenthesized(TSNode n) {
  while (named_kind(n) == "parenthesized_expression" && ts_node_named_child_count(n) == 1) {
    n = ts_node_named_child(n, 0);
  }
  return n;
}

// ---- Receivers of a written type --------------------------------------------

// The class a type annotation names: `C`, `C<T>`, `ns.C`, or a union of
// classes; null and undefined aside (`C | undefined`). Empty for any other
// type (an object type, a primitive, an array).
std::string annotated_class(TSNode annotation, std::string_view source) {
  if (ts_node_is_null(annotation)) return {};
  const TSNode type = kind(annotation) == "type_annotation" ? ts_node_named_child(annotation, 0) : annotation;
  if (ts_node_is_null(type)) return {};
  return annotated_type(node_view(type, source), TypeSyntax::TypeScript).holds;
}

// The class `new C(...)` constructs; empty for any other value.
std::string_view class_constructed_by(TSNode value, std::string_view source) {
  if (ts_node_is_null(value) || kind(value) != "new_expression") return {};
  const TSNode ctor = field(value, "constructor");
  return !ts_node_is_null(ctor) && kind(ctor) == "identifier" ? node_view(ctor, source) : std::string_view{};
}

// A value that holds no object yet: none, `null` or `undefined`.
bool holds_nothing(TSNode value, std::string_view source) {
  return ts_node_is_null(value) || kind(value) == "null" ||
         (kind(value) == "undefined" || (kind(value) == "identifier" && node_view(value, source) == "undefined"));
}

// `x = new C()`, `x: C = ...` or `x = null` in the function's own scope;
// any other binding of the target's names is unknown.
template <class Types>
void bind_value(TSNode target, TSNode type, TSNode value, std::string_view source, bool nested, Types& types) {
  if (ts_node_is_null(target)) return;
  if (kind(target) != "identifier" || nested) {
    return for_each_bound_name(target, source, [&](std::string_view n) { types.unknown(n); });
  }
  const std::string_view name = node_view(target, source);
  if (!ts_node_is_null(type)) return types.typed(name, annotated_class(type, source));
  if (holds_nothing(value, source)) return types.declared(name);
  types.typed(name, class_constructed_by(value, source));
}

// One parameter: an annotated name holds its class in the function's own
// scope; any other (and any of a nested function) is unknown.
template <class Types>
void bind_parameter(TSNode p, std::string_view source, bool nested, Types& types) {
  const std::string_view k = kind(p);
  if (k != "required_parameter" && k != "optional_parameter") {
    return for_each_bound_name(p, source, [&](std::string_view n) { types.unknown(n); });
  }
  const TSNode pattern = field(p, "pattern");
  const std::string cls = annotated_class(field(p, "type"), source);
  if (!ts_node_is_null(pattern) && kind(pattern) == "identifier" && !nested && !cls.empty()) {
    return types.typed(node_view(pattern, source), cls);
  }
  for_each_bound_name(pattern, source, [&](std::string_view n) { types.unknown(n); });
}

// The names other binding forms bind, all unknown: updates, loop and catch
// variables, a lone arrow parameter, and the names of nested declarations.
template <class Types>
void bind_other(TSNode n, std::string_view k, std::string_view source, Types& types) {
  const auto unknown = [&](std::string_view name) { types.unknown(name); };
  if (k == "augmented_assignment_expression" || k == "for_in_statement") {
    return for_each_bound_name(field(n, "left"), source, unknown);
  }
  if (k == "update_expression") return for_each_bound_name(field(n, "argument"), source, unknown);
  if (k == "catch_clause") return for_each_bound_name(field(n, "parameter"), source, unknown);
  if (k == "arrow_function") return for_each_bound_name(field(n, "parameter"), source, unknown);
  if (k == "function_declaration" || k == "generator_function_declaration" || k == "function_expression" ||
      k == "function" || k == "class_declaration" || k == "class") {
    for_each_bound_name(field(n, "name"), source, unknown);
  }
}

// Whether a node opens a scope of its own (a function or a class).
bool opens_scope(std::string_view k) {
  return is_function_value(k) || k == "generator_function" || k == "function_declaration" ||
         k == "generator_function_declaration" || k == "method_definition" || k == "class_declaration" ||
         k == "class";
}

// What the function `fn` binds: its own parameters, declarations and
// assignments, and every name its nested functions and classes bind or
// assign (as unknown: a closure may assign the variable).
// What the node `n` of kind `k` binds, told to `types`: as a node of the
// walked function's own scope, or of a function or class `nested` in it;
// `walked` when `n` is the walked node itself.
template <class Types>
void bind_node(TSNode n, std::string_view k, std::string_view source, bool nested, bool walked, Types& types) {
  if (k == "formal_parameters") {
    for_each_child(n, [&](TSNode p) {
      if (ts_node_is_named(p)) bind_parameter(p, source, nested, types);
    });
  } else if (k == "variable_declarator") {
    bind_value(field(n, "name"), field(n, "type"), field(n, "value"), source, nested, types);
  } else if (k == "assignment_expression") {
    bind_value(field(n, "left"), TSNode{}, field(n, "right"), source, nested, types);
  } else if (!walked) {
    bind_other(n, k, source, types);
  } else if (k == "arrow_function") {
    for_each_bound_name(field(n, "parameter"), source, [&](std::string_view p) { types.unknown(p); });
  }
}

LocalTypes typescript_local_types(TSNode fn, std::string_view source) {
  LocalTypes types;
  walk_preorder(fn, false, [&](TSNode n, bool nested, const walk_detail::Descend<bool>& descend) {
    const std::string_view k = kind(n);
    bind_node(n, k, source, nested, ts_node_eq(n, fn), types);
    descend(n, nested || (!ts_node_eq(n, fn) && opens_scope(k)));
  });
  return types;
}

// typescript_local_types of every function and class of a file, read in the
// one walk of the file that FileBindings makes: reading each function as a
// call first asks would walk each function again for every function around
// it (a library wrapped in one function expression, its functions nested a
// few deep, was walked that many times over). Each function keeps what its
// own scope binds and the names the nodes of its own scope bind; its answer
// is its own bindings, with every name bound in a function or class nested
// in it unknown.
class FileLocalTypes {
 public:
  // Reads the node `n` of kind `k` (`named` or not), met at the end of
  // `path` (its ancestors, the root first) in a pre-order walk of the file.
  void visit(TSNode n, std::string_view k, bool named, std::span<const TSNode> path, std::string_view source) {
    while (!open_.empty() && open_.back().second >= path.size()) close();
    if (!open_.empty()) {
      // A node binds the same names whether read as its own scope's or
      // as a nested one's: read once, each binding goes to both.
      Scope& around = scopes_[open_.back().first];
      OwnAndNames both{around.own, around.names};
      bind_node(n, k, source, false, false, both);
    }
    if (named && opens_scope(k)) {
      index_.emplace(n.id, scopes_.size());
      open_.emplace_back(scopes_.size(), path.size());
      scopes_.emplace_back();
      bind_node(n, k, source, false, true, scopes_.back().own);
    }
  }
  // Closes the scopes still open once the walk is done.
  void finish() {
    while (!open_.empty()) close();
  }

  // What the function or class `fn` binds (typescript_local_types); none
  // for a node that opens no scope.
  std::optional<LocalTypes> of(TSNode fn) const {
    const auto found = index_.find(fn.id);
    if (found == index_.end()) return std::nullopt;
    const Scope& scope = scopes_[found->second];
    LocalTypes types = scope.own;
    for (size_t nested = found->second + 1; nested <= scope.last; ++nested) {
      for (const std::string_view name : scopes_[nested].names) types.unknown(name);
    }
    return types;
  }

 private:
  struct Scope {
    LocalTypes own;
    std::vector<std::string_view> names;
    size_t last = 0;  // the last scope nested in it (itself when none), in walk order
  };
  // Tells each binding to a scope's own types, and its name, whatever the
  // binding, to the names it binds.
  struct OwnAndNames {
    LocalTypes& own;
    std::vector<std::string_view>& names;
    void typed(std::string_view name, std::string_view cls) {
      own.typed(name, cls);
      names.push_back(name);
    }
    void declared(std::string_view name) {
      own.declared(name);
      names.push_back(name);
    }
    void unknown(std::string_view name) {
      own.unknown(name);
      names.push_back(name);
    }
  };
  void close() {
    scopes_[open_.back().first].last = scopes_.size() - 1;
    open_.pop_back();
  }

  std::vector<Scope> scopes_;
  std::unordered_map<const void*, size_t> index_;
  // The functions and classes around the node visited, innermost last,
  // with their depth in the walk.
  std::vector<std::pair<size_t, size_t>> open_;
};

// ---- Names a function binds --------------------------------------------------

// Calls `bind` with each name a binding pattern binds: `x`, the names of
// `{ a, b: [c], d = 1 }` and of `...rest`, a parameter's pattern; never a
// name that a default value or a type uses.
template <class F>
void for_each_pattern_name(TSNode pattern, std::string_view source, F&& bind) {
  if (ts_node_is_null(pattern)) return;
  // Iterative: a generated pattern may nest deeper than the stack.
  walk_preorder(pattern, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    const std::string_view k = kind(n);
    if (k == "identifier" || k == "shorthand_property_identifier_pattern") return bind(node_view(n, source));
    const char* part = k == "required_parameter" || k == "optional_parameter"       ? "pattern"
                       : k == "assignment_pattern" || k == "object_assignment_pattern" ? "left"
                       : k == "pair_pattern"                                          ? "value"
                                                                                      : nullptr;
    if (part) {
      const TSNode only = field(n, part);
      return descend(n, 0, [&](TSNode c) { return ts_node_eq(c, only); });
    }
    if (k == "object_pattern" || k == "array_pattern" || k == "rest_pattern") {
      descend(n, 0, [](TSNode c) { return ts_node_is_named(c); });
    }
  });
}

// Whether a node is a function or class of its own scope.
bool is_nested_scope(std::string_view k) {
  return opens_scope(k) || k == "class_declaration" || k == "abstract_class_declaration";
}

// The node over which a `let`, `const` or class declaration binds its
// names: the block that holds it (a switch's whole body for a case's, a
// loop for its head's). `above` are the declaration's ancestors as the walk
// carries them: tree-sitter's own parent lookup costs the node's depth, and
// a function's declarations are many.
TSNode block_of(TSNode declaration, const Ancestors& above) {
  TSNode block = above.up(0);
  if (!ts_node_is_null(block) && (kind(block) == "switch_case" || kind(block) == "switch_default")) {
    block = above.up(1);
  }
  return ts_node_is_null(block) ? declaration : block;
}

// Binds the parameters of the function `fn`, `parameters` its list and
// `parameter` an arrow function's lone one.
void bind_parameters(TSNode fn, TSNode parameters, TSNode parameter, std::string_view source, LocalNames& names) {
  const auto bind = [&names, fn](std::string_view name) { names.bind(name, LocalNames::Kind::Parameter, fn); };
  if (!ts_node_is_null(parameters)) {
    for_each_named_child(parameters, [&](TSNode p) { for_each_pattern_name(p, source, bind); });
  }
  for_each_pattern_name(parameter, source, bind);
}

// What the node `n` of kind `k`, below the function `fn`, binds in `fn`'s own
// scope; `ancestors()` gives the node's ancestors (asked for by a
// declaration alone).
template <class AncestorsOf>
void bind_local_name(TSNode n, std::string_view k, AncestorsOf&& ancestors, std::string_view source, TSNode fn,
                     LocalNames& names) {
  using Kind = LocalNames::Kind;
  const auto over = [&names](Kind kind, TSNode node) {
    return [&names, kind, node](std::string_view name) { names.bind(name, kind, node); };
  };
  if (is_nested_scope(k)) {
    const TSNode name = field(n, "name");
    const bool declared = k == "function_declaration" || k == "generator_function_declaration" ||
                          k == "class_declaration" || k == "abstract_class_declaration";
    if (declared && !ts_node_is_null(name)) {
      names.bind(node_view(name, source), Kind::Function, block_of(n, ancestors()));
    }
  } else if (k == "variable_declarator") {
    const Ancestors outer = ancestors();
    const TSNode declaration = outer.up(0);
    const TSNode scope = kind(declaration) == "lexical_declaration" ? block_of(declaration, outer.above(1)) : fn;
    const TSNode name = field(n, "name");
    const TSNode value = field(n, "value");
    const bool function = !ts_node_is_null(name) && kind(name) == "identifier" && !ts_node_is_null(value) &&
                          is_function_value(kind(value));
    for_each_pattern_name(name, source, over(function ? Kind::Function : Kind::Value, scope));
  } else if (k == "catch_clause") {
    for_each_pattern_name(field(n, "parameter"), source, over(Kind::Value, n));
  } else if (k == "assignment_expression" && kind(field(n, "left")) == "identifier") {
    // A name the function assigns holds what it assigned: a function that
    // replaces its own variable and then calls it (compiled `__extends`
    // helpers) calls the new value, not itself.
    names.bind(node_view(field(n, "left"), source), Kind::Value, fn);
  } else if (k == "for_in_statement" && !ts_node_is_null(field(n, "kind"))) {
    const bool var = node_view(field(n, "kind"), source) == "var";
    for_each_pattern_name(field(n, "left"), source, over(Kind::Value, var ? fn : n));
  }
}

// What the function `fn` binds in its own scope: its parameters and `var`s
// over the whole function, a `let` or `const` over its block, a catch or
// loop variable over its clause or loop; a name it assigns (`x = …`) a
// value over the whole function; a variable declared with a function value,
// a nested function declaration and a class name a function (or class) the
// file defines. Nested functions and classes are walked for their names
// alone.
LocalNames typescript_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source) {
  LocalNames names;
  const TSNode params = field(fn, "parameters");
  const TSNode lone = field(fn, "parameter");
  bind_parameters(fn, params, lone, source, names);
  walk_preorder(fn, above, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    if (ts_node_eq(n, fn)) {
      return descend(n, 0, [&](TSNode c) { return !ts_node_eq(c, params) && !ts_node_eq(c, lone); });
    }
    const std::string_view k = kind(n);
    bind_local_name(n, k, [&] { return descend.ancestors(); }, source, fn, names);
    // A nested function or class binds in a scope of its own; a
    // declarator's name and type bind nothing more.
    if (is_nested_scope(k)) return;
    if (k == "variable_declarator") {
      const TSNode value = field(n, "value");
      return descend(n, 0, [&](TSNode c) { return ts_node_eq(c, value); });
    }
    descend(n, 0);
  });
  return names;
}

// typescript_local_names of every function and class of a file, read in the
// one walk of the file that FileBindings makes (each function's own walk
// stops at the functions nested in it, so reading them all that way cost one
// more walk of the file). A function's answer is the one
// typescript_local_names gives: the walk keeps, for the innermost function
// around each node, whether the node lies where that function's own walk
// would not look (its parameters, read apart; a declarator's name and type).
class FileLocalNames {
 public:
  // Reads the node `n` of kind `k` (`named` or not), met at the end of
  // `path` (its ancestors, the root first) in a pre-order walk of the file.
  void visit(TSNode n, std::string_view k, bool named, std::span<const TSNode> path, std::string_view source) {
    const size_t depth = path.size();
    while (!open_.empty() && open_.back().depth >= depth) open_.pop_back();
    if (!open_.empty() && !skipped(open_.back(), n, depth, path) && named) {
      bind_local_name(n, k, [path] { return Ancestors::of_path(path); }, source, open_.back().node,
                      names_[open_.back().scope]);
    }
    if (named && is_nested_scope(k)) open(n, depth, source);
  }

  // What the function or class `fn` binds in its own scope, handed over
  // once; none for a node that opens no scope, or asked for again.
  std::optional<LocalNames> take(TSNode fn) {
    const auto found = index_.find(fn.id);
    if (found == index_.end() || taken_[found->second]) return std::nullopt;
    taken_[found->second] = true;
    return std::move(names_[found->second]);
  }

 private:
  struct Open {
    TSNode node;
    size_t scope = 0;
    size_t depth = 0;
    TSNode parameters{};
    TSNode parameter{};
    // The depth of the node below which the function's own walk does not
    // look; kNone when the node visited lies in no such subtree.
    size_t skipped_below = kNone;
  };
  static constexpr size_t kNone = SIZE_MAX;

  void open(TSNode fn, size_t depth, std::string_view source) {
    index_.emplace(fn.id, names_.size());
    const Open scope{fn, names_.size(), depth, field(fn, "parameters"), field(fn, "parameter")};
    names_.emplace_back();
    taken_.push_back(false);
    bind_parameters(fn, scope.parameters, scope.parameter, source, names_.back());
    open_.push_back(scope);
  }

  // Whether the function's own walk passes over `n` (at `depth`, below
  // `path`): a node under one it skips, its parameters, and any child of a
  // declarator but its value.
  bool skipped(Open& scope, TSNode n, size_t depth, std::span<const TSNode> path) {
    if (scope.skipped_below != kNone) {
      if (depth > scope.skipped_below) return true;
      scope.skipped_below = kNone;
    }
    assert(!path.empty() && "a node below an open function");
    const TSNode parent = path.back();
    bool skip = depth == scope.depth + 1 && (ts_node_eq(n, scope.parameters) || ts_node_eq(n, scope.parameter));
    if (!skip && is_named_kind(parent, "variable_declarator")) {
      if (parent.id != declarator_.id) {
        declarator_ = parent;
        declarator_value_ = field(parent, "value");
      }
      skip = !ts_node_eq(n, declarator_value_);
    }
    if (skip) scope.skipped_below = depth;
    return skip;
  }

  std::vector<LocalNames> names_;
  std::vector<bool> taken_;
  std::unordered_map<const void*, size_t> index_;
  // The functions and classes around the node visited, innermost last.
  std::vector<Open> open_;
  // The last declarator whose children were met, and its value.
  TSNode declarator_{};
  TSNode declarator_value_{};
};

// What every function and class of a file binds, its types and its names,
// read in one walk of the file the first time a call asks.
class FileBindings {
 public:
  FileBindings(TSNode root, std::string_view source) {
    walk_preorder_with_path(root, [&](TSNode n, std::span<const TSNode> path) {
      // Both readings ask the same of each node: asked once.
      const std::string_view k = kind(n);
      const bool named = ts_node_is_named(n);
      types_.visit(n, k, named, path, source);
      names_.visit(n, k, named, path, source);
      return true;
    });
    types_.finish();
  }

  // What the function or class `fn` binds (typescript_local_types); none
  // for a node that opens no scope.
  std::optional<LocalTypes> types_of(TSNode fn) const { return types_.of(fn); }
  // The names it binds in its own scope (typescript_local_names), once;
  // none for a node that opens no scope, or asked for again.
  std::optional<LocalNames> take_names_of(TSNode fn) { return names_.take(fn); }

 private:
  FileLocalTypes types_;
  FileLocalNames names_;
};

// The types a class declares for the fields of its objects: each field
// written with a type (`protected destination: Subscriber<T>`), and each
// parameter property of its constructor (`constructor(private s: S)`). The
// compiler holds every assignment to the field to that type.
LocalTypes typescript_field_types(TSNode class_node, std::string_view source) {
  LocalTypes fields;
  const TSNode body = field(class_node, "body");
  if (ts_node_is_null(body)) return fields;
  const auto field_name = [&](TSNode name) {
    const std::string_view k = kind(name);
    return k == "property_identifier" || k == "private_property_identifier"
               ? without_private_mark(node_view(name, source))
               : std::string_view{};
  };
  for_each_named_child(body, [&](TSNode member) {
    const std::string_view k = kind(member);
    if (k == "public_field_definition" || k == "field_definition") {
      TSNode name = field(member, "name");
      if (ts_node_is_null(name)) name = field(member, "property");
      const std::string_view named = ts_node_is_null(name) ? std::string_view{} : field_name(name);
      if (named.empty()) return;
      const TSNode type = field(member, "type");
      if (ts_node_is_null(type)) return fields.unknown(named);
      return fields.typed(named, annotated_class(type, source));
    }
    if (k != "method_definition" || node_view(field(member, "name"), source) != "constructor") return;
    const TSNode params = field(member, "parameters");
    if (ts_node_is_null(params)) return;
    for_each_named_child(params, [&](TSNode p) {
      bool property = false;
      for_each_child(p, [&](TSNode c) {
        if (kind(c) == "accessibility_modifier" || kind(c) == "readonly" || kind(c) == "override_modifier") {
          property = true;
        }
      });
      const TSNode pattern = field(p, "pattern");
      if (!property || ts_node_is_null(pattern) || kind(pattern) != "identifier") return;
      fields.typed(node_view(pattern, source), annotated_class(field(p, "type"), source));
    });
  });
  return fields;
}

// The class whose object `this` is at `at`: the class around it, unless a
// function of its own (not an arrow function) comes first, which has a
// `this` of its own. Null when there is none.
// `up` visits the ancestors of `at` nearest first while its callback
// returns true (a walk's path: Descend::ancestors_while).
template <class Up>
TSNode class_of_this(Up&& up) {
  TSNode cls{};
  bool body = false;
  up([&](TSNode n) {
    if (body) {
      cls = n;
      return false;
    }
    const std::string_view k = kind(n);
    body = k == "class_body";
    return body || !(k == "function_expression" || k == "function" || k == "function_declaration" ||
                     k == "generator_function" || k == "generator_function_declaration");
  });
  return cls;
}

// The class an `x instanceof C` test checks `name` against, alone or as a
// part of an `&&`; empty for any other test.
std::string_view instanceof_class(TSNode test, std::string_view name, std::string_view source) {
  // An explicit stack: a generated condition may chain more `&&`s than the
  // call stack holds. The leftmost test of the name wins.
  std::vector<TSNode> parts{test};
  while (!parts.empty()) {
    const TSNode part = unparenthesized(parts.back());
    parts.pop_back();
    if (ts_node_is_null(part) || kind(part) != "binary_expression") continue;
    const std::string_view op = node_view(field(part, "operator"), source);
    if (op == "&&") {
      parts.push_back(field(part, "right"));
      parts.push_back(field(part, "left"));
      continue;
    }
    if (op != "instanceof") continue;
    const TSNode subject = unparenthesized(field(part, "left"));
    const TSNode cls = field(part, "right");
    if (ts_node_is_null(subject) || kind(subject) != "identifier" || node_view(subject, source) != name) continue;
    if (ts_node_is_null(cls) || (kind(cls) != "identifier" && kind(cls) != "member_expression")) continue;
    if (const std::string_view found = class_of_written_type(node_view(cls, source)); !found.empty()) return found;
  }
  return {};
}

// The class an `instanceof` test narrows `name` to at `at`: the test of an
// `if` whose consequence holds `at` and does not bind the name again, of a
// conditional whose consequence holds it, or the left side of an `&&`
// whose right side holds it; the nearest such test up to the function
// around. Empty when none. `up` visits the ancestors of `at` nearest first
// while its callback returns true (a walk's path:
// Descend::ancestors_while).
template <class Up>
std::string_view narrowed_class(TSNode at, Up&& up, std::string_view name, std::string_view source) {
  TSNode child = at;
  std::string_view found;
  up([&](TSNode parent) {
    const std::string_view k = kind(parent);
    if (opens_scope(k)) return false;
    TSNode test{};
    const bool block = k == "if_statement" && ts_node_eq(field(parent, "consequence"), child);
    if (block || (k == "ternary_expression" && ts_node_eq(field(parent, "consequence"), child))) {
      test = field(parent, "condition");
    } else if (k == "binary_expression" && ts_node_eq(field(parent, "right"), child) &&
               node_view(field(parent, "operator"), source) == "&&") {
      test = field(parent, "left");
    }
    const std::string_view cls = ts_node_is_null(test) ? std::string_view{} : instanceof_class(test, name, source);
    if (cls.empty()) {
      child = parent;
      return true;
    }
    // The consequence is read only for a test of the name (most are not);
    // one that binds the name again holds no narrowing from further out.
    found = block && typescript_local_types(child, source).find(name) ? std::string_view{} : cls;
    return false;
  });
  return found;
}

// One pre-order walk over a TypeScript, TSX or JavaScript tree. A
// definition's children are walked with its name as scope (and a class's
// body with the class as container); siblings keep their parent's context.
class Walk : public ScopedWalk {
 public:
  Walk(std::string_view source, FileExtraction& out)
      : ScopedWalk(source, out),
        functions_([this, source](TSNode fn) { return local_types_of(fn, source); },
                   [this, source](TSNode fn, std::optional<Ancestors> above) {
                     return local_names_of(fn, above, source);
                   },
                   &out.scopes_too_deep) {}

  // Walks the tree from `root`; then a local function that the file sets
  // as a member of its name is no local any more.
  void run_file(TSNode root) {
    note_module_values(root);
    run(root);
    release_module_values();
    follow_aliases();
    for (ExtractedSymbol& s : out_.symbols) {
      if (s.local && published_.contains(s.name)) s.local = false;
    }
  }

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    const std::string_view k = named_kind(n);
    if (k == "function_declaration" || k == "method_definition") {
      return named_function(n, ctx, descend);
    }
    if (k == "class_declaration") return class_declaration(n, ctx, descend);
    if (k == "variable_declarator" && declared_function(n, ctx, descend)) return;
    if ((k == "public_field_definition" || k == "field_definition") && field_function(n, ctx, descend)) return;
    if (is_function_value(k) || k == "generator_function") {
      return anonymous_function(n, ctx, descend);
    }
    if (k == "interface_declaration" || k == "type_alias_declaration") {
      if (TSNode name = field(n, "name"); !is_null(name)) {
        add_symbol(node_text(name, src_), n, NodeType::Interface);
      }
    } else if (k == "call_expression") {
      call(n, ctx, descend);
    } else if (k == "new_expression") {
      constructor_use(n, scope_of(ctx));
    } else if (k == "import_statement") {
      import_statement(n);
    } else if (k == "export_statement") {
      reexport(n);
    } else if (k == "assignment_expression" || k == "pair" || k == "shorthand_property_identifier") {
      note_published(n);
    }
    descend(n, ctx);
  }

  // Notes a name set as the member of its own name (`util.f = f`, `{ f }`,
  // `{ f: f }`): a local function of that name is then reached through
  // that member too.
  void note_published(TSNode n) {
    const std::string_view k = kind(n);
    if (k == "shorthand_property_identifier") {
      published_.emplace(node_view(n, src_));
      return;
    }
    const TSNode member = field(n, k == "pair" ? "key" : "left");
    const TSNode value = field(n, k == "pair" ? "value" : "right");
    if (is_null(member) || is_null(value) || kind(value) != "identifier") return;
    const TSNode property = kind(member) == "member_expression" ? field(member, "property") : member;
    if (!is_null(property) && node_view(property, src_) == node_view(value, src_)) published_.emplace(node_view(value, src_));
  }

  void named_function(TSNode n, Context ctx, const Descend& descend) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return descend(n, ctx);
    std::string name(without_private_mark(node_view(name_node, src_)));
    const bool method = kind(n) == "method_definition";
    ExtractedSymbol& s = add_symbol(name, n, method ? NodeType::Method : NodeType::Function);
    if (const std::string* cls = container_of(ctx); method && cls) {
      s.qualified_name = *cls + "." + name;
      s.parent = *cls;
    }
    s.private_name = is_named_kind(name_node, "private_property_identifier");
    s.local = !method && scope_of(ctx) != kModuleScope;
    // Calls inside a method name the method, never Class.method.
    open_function(ctx, std::move(name), n, descend.ancestors());
    descend(n, ctx);
  }

  // Only the class body is walked, with the class as container (none for a
  // class without a name).
  void class_declaration(TSNode n, Context ctx, const Descend& descend) {
    ctx.container = kNone;
    if (TSNode name = field(n, "name"); !is_null(name)) {
      std::string class_name = node_text(name, src_);
      add_symbol(class_name, n, NodeType::Class);
      heritage(n, class_name);
      ctx.container = intern(std::move(class_name));
    }
    descend(n, ctx, [](TSNode c) { return is_named_kind(c, "class_body"); });
  }

  // Extends and implements clauses; only the TypeScript grammars have them.
  // Generic and nested type names are passed over.
  void heritage(TSNode decl, const std::string& class_name) {
    for_each_child(decl, [&](TSNode h) {
      if (!is_named_kind(h, "class_heritage")) return;
      for_each_child(h, [&](TSNode clause) {
        const std::string_view ck = named_kind(clause);
        if (ck != "extends_clause" && ck != "implements_clause") return;
        const EdgeType type = ck == "extends_clause" ? EdgeType::Extends : EdgeType::Implements;
        for_each_child(clause, [&](TSNode t) {
          const std::string_view tk = named_kind(t);
          if (tk != "identifier" && tk != "type_identifier" && tk != "member_expression") return;
          const std::string_view written = node_view(t, src_);
          if (written.empty()) return;
          set_dotted_target(add_reference(class_name, "", decl, type), written);
        });
      });
    });
  }

  // `const f = () => ...`: a function symbol spanning the whole declaration,
  // whose value's children are walked with the declared name as scope. False
  // for declarators of anything else.
  bool declared_function(TSNode declarator, Context ctx, const Descend& descend) {
    const TSNode name = field(declarator, "name");
    const TSNode value = field(declarator, "value");
    if (is_null(name) || is_null(value) || !is_function_value(named_kind(value))) return false;
    const TSNode declaration = descend.ancestors().up(0);
    const std::string_view dk = named_kind(declaration);
    if (dk != "lexical_declaration" && dk != "variable_declaration") return false;
    std::string fn = node_text(name, src_);
    add_symbol(fn, declaration, NodeType::Function).local = scope_of(ctx) != kModuleScope;
    open_function(ctx, std::move(fn), value, descend.ancestors().with_parent(declarator));
    descend(value, ctx);
    return true;
  }

  // `redirect = (to) => { ... }` in a class body: a method of the class
  // named by the field (a private `#name` without its `#`, marked so),
  // spanning the whole field, whose value's children are walked with that
  // name as scope.
  // False for fields of anything else and for computed field names.
  bool field_function(TSNode field_node, Context ctx, const Descend& descend) {
    const TSNode value = field(field_node, "value");
    if (is_null(value)) return false;
    const std::string_view vk = named_kind(value);
    if (!is_function_value(vk) && vk != "generator_function") return false;
    TSNode name = field(field_node, "name");
    if (is_null(name)) name = field(field_node, "property");
    if (is_null(name)) return false;
    const std::string_view nk = named_kind(name);
    if (nk != "property_identifier" && nk != "private_property_identifier") return false;
    const std::string_view written = without_private_mark(node_view(name, src_));
    if (written.empty()) return false;
    std::string method(written);
    ExtractedSymbol& s = add_symbol(method, field_node, NodeType::Method);
    if (const std::string* cls = container_of(ctx)) {
      s.qualified_name = *cls + "." + method;
      s.parent = *cls;
    }
    s.private_name = nk == "private_property_identifier";
    open_function(ctx, std::move(method), value, descend.ancestors().with_parent(field_node));
    descend(value, ctx);
    return true;
  }

  void anonymous_function(TSNode n, Context ctx, const Descend& descend) {
    if (is_null(field(n, "body"))) return;
    // One too deep to be named is walked as part of the function around it.
    if (auto name = anonymous_.js_name(n, descend.ancestors(), scope_of(ctx))) {
      ExtractedSymbol& s = add_symbol(*name, n, NodeType::Function);
      s.qualified_name = *name;
      s.local = assigned_to_local_object(n, descend.ancestors().up(0), ctx);
      open_function(ctx, std::move(*name), n, descend.ancestors());
    }
    descend(n, ctx);
  }

  // Whether the function `fn` is assigned to a member of an object that a
  // variable of the function around holds (`const response = ...;
  // response.text = () => ...`): that member is the function's own, not a
  // parameter's nor the module's. `assignment` is the function's parent node,
  // as the walk carries it (tree-sitter's own lookup costs the depth).
  bool assigned_to_local_object(TSNode fn, TSNode assignment, const Context& ctx) {
    if (is_null(assignment) || !is_named_kind(assignment, "assignment_expression")) return false;
    TSNode object = field(assignment, "left");
    while (is_named_kind(object, "member_expression")) object = field(object, "object");
    if (!is_named_kind(object, "identifier")) return false;
    return functions_.binding_of(ctx.scope, node_view(object, src_), ts_node_start_byte(fn)) ==
           LocalNames::Kind::Value;
  }

  // Makes `name` the scope of the function `fn` in `ctx`; `above` are its
  // ancestors as the walk carries them.
  void open_function(Context& ctx, std::string name, TSNode fn, const Ancestors& above) {
    const int parent = ctx.scope;
    ctx.scope = intern(std::move(name));
    functions_.add(ctx.scope, parent, fn, above);
  }

  void call(TSNode n, const Context& ctx, const Descend& descend) {
    const std::string_view scope = scope_of(ctx);
    // The callee inside its parentheses; an immediately invoked function,
    // `(function () { ... })()`, calls no name (its text is its own body).
    const TSNode callee = field(n, "function");
    const TSNode fn = is_null(callee) ? callee : unparenthesized(callee);
    const std::string_view fk = is_null(fn) ? std::string_view() : named_kind(fn);
    const bool names_callee = !is_null(fn) && !is_function_value(fk) && fk != "generator_function";
    if (names_callee && is_long_callee(fn)) {
      ExternalReference& ref = add_long_callee_call(out_, std::string(scope), fn, n, src_);
      ref.target = std::string(without_private_mark(ref.target));
    } else if (names_callee) {
      const std::string_view written = node_view(fn, src_);
      if (!written.starts_with("console.")) {
        ExternalReference& ref = add_reference(std::string(scope), "", n, EdgeType::Calls);
        set_dotted_target(ref, written);
        ref.target = std::string(without_private_mark(ref.target));
        if (fk == "member_expression") ref.constructed_class = constructed_class(field(fn, "object"), src_);
        ref.written_type = receiver_written_type(fn, ctx, descend);
        if (fk == "identifier") ref.bound_locally = bound_to_value(ctx, written, ts_node_start_byte(n));
      }
    }
    for (auto& route : express_routes(n, src_, scope)) out_.references.push_back(std::move(route));
  }

  // The class of the receiver of a call `r.m()`: of a variable `x` that an
  // instanceof test around the call narrows, or that the calling function
  // (or one around it) types; of a field `this.x` whose class declares its
  // type. Empty otherwise.
  // `fn` is the callee of the call `descend` visits.
  std::string receiver_written_type(TSNode fn, const Context& ctx, const Descend& descend) {
    if (kind(fn) != "member_expression") return {};
    // The ancestors of `fn`, from the walk's path (the callee may stand in
    // parentheses below the call).
    const auto up = [&](auto&& f) { descend.ancestors_while(fn, f); };
    const TSNode object = field(fn, "object");
    if (ts_node_is_null(object)) return {};
    if (kind(object) == "identifier") {
      const std::string_view name = node_view(object, src_);
      if (const std::string_view narrowed = narrowed_class(fn, up, name, src_); !narrowed.empty()) {
        return std::string(narrowed);
      }
      return functions_.written_type(ctx.scope, name);
    }
    if (kind(object) != "member_expression") return {};
    const TSNode own = field(object, "object");
    const TSNode property = field(object, "property");
    if (ts_node_is_null(own) || kind(own) != "this" || ts_node_is_null(property)) return {};
    const TSNode cls = class_of_this(up);
    if (ts_node_is_null(cls)) return {};
    auto [it, fresh] = classes_.try_emplace(ts_node_start_byte(cls));
    if (fresh) it->second = typescript_field_types(cls, src_);
    return it->second.find(without_private_mark(node_view(property, src_))).value_or("");
  }

  // `new Foo.Bar()` is a use of Foo.Bar; lower-case constructors are passed over.
  void constructor_use(TSNode n, std::string_view scope) {
    if (ts_node_child_count(n) < 2) return;
    const std::string_view written = node_view(ts_node_child(n, 1), src_);
    if (!starts_upper(written)) return;
    add_reference(std::string(scope), std::string(written), n, EdgeType::Uses);
  }

  // The module a string names, its quotes removed.
  std::string specifier_of(TSNode string) const {
    return std::string(text::trim_chars(text::trim_chars(node_view(string, src_), "\""), "'"));
  }

  void import_statement(TSNode n) {
    ExtractedImport imp;
    imp.position = node_position(n);
    for_each_child(n, [&](TSNode c) {
      const std::string_view ck = named_kind(c);
      if (ck == "string") {
        imp.specifier = specifier_of(c);
      } else if (ck == "import_clause") {
        import_clause_names(c, imp);
      }
    });
    out_.imports.push_back(std::move(imp));
  }

  // `export ... from 'm'` imports m for the names it passes on, so a call
  // through the re-exporting file reaches the module that defines the name:
  // `export {a, b} from` lists a and b, `export {a as b} from` lists b with
  // the pair (b, a), `export * as ns from` lists ns, and `export * from`
  // lists "*", every name of the module. An export without a source
  // imports nothing.
  void reexport(TSNode n) {
    const TSNode source = field(n, "source");
    if (is_null(source)) return;
    ExtractedImport imp;
    imp.position = node_position(n);
    imp.specifier = specifier_of(source);
    for_each_child(n, [&](TSNode c) {
      const std::string_view ck = kind(c);
      if (ck == "*") {
        imp.imported_names.emplace_back(kEveryExportedName);
      } else if (ck == "namespace_export") {
        for_each_child(c, [&](TSNode id) {
          if (is_named_kind(id, "identifier") || is_named_kind(id, "string")) imp.imported_names.push_back(node_text(id, src_));
        });
      } else if (ck == "export_clause") {
        for_each_child(c, [&](TSNode spec) {
          if (is_named_kind(spec, "export_specifier")) reexported_name(spec, imp);
        });
      }
    });
    out_.imports.push_back(std::move(imp));
  }

  // One name of `export {a as b} from`: the name the file exports (b), and
  // the pair (b, a) when the module defines it under another name.
  void reexported_name(TSNode spec, ExtractedImport& imp) {
    const TSNode name = field(spec, "name");
    if (is_null(name)) return;
    const TSNode alias = field(spec, "alias");
    if (is_null(alias) || node_view(alias, src_) == node_view(name, src_)) {
      imp.imported_names.push_back(node_text(name, src_));
      return;
    }
    imp.imported_names.push_back(node_text(alias, src_));
    imp.aliased_names.emplace_back(node_text(alias, src_), node_text(name, src_));
  }

  // Default, namespace and named imports, each by the name it binds in
  // the file; a named import under another name (`import { a as b }`)
  // also keeps the pair (b, a), and calls written with b call a.
  void import_clause_names(TSNode clause, ExtractedImport& imp) {
    std::vector<std::string>& names = imp.imported_names;
    for_each_child(clause, [&](TSNode c) {
      const std::string_view ck = named_kind(c);
      if (ck == "identifier") {
        names.push_back(node_text(c, src_));
      } else if (ck == "namespace_import") {
        for_each_child(c, [&](TSNode id) {
          if (is_named_kind(id, "identifier")) names.push_back(node_text(id, src_));
        });
      } else if (ck == "named_imports") {
        for_each_child(c, [&](TSNode spec) {
          if (!is_named_kind(spec, "import_specifier")) return;
          const TSNode name = field(spec, "name");
          if (is_null(name)) return;
          const TSNode alias = field(spec, "alias");
          if (is_null(alias) || node_view(alias, src_) == node_view(name, src_)) {
            names.push_back(node_text(name, src_));
            return;
          }
          names.push_back(node_text(alias, src_));
          // `{ default as b }` binds the module's default export, which has
          // no name of its own to call.
          if (!is_named_kind(name, "identifier") || node_view(name, src_) == "default") return;
          imp.aliased_names.emplace_back(node_text(alias, src_), node_text(name, src_));
          const auto [it, fresh] = aliases_.try_emplace(node_text(alias, src_), node_text(name, src_));
          if (!fresh && it->second != node_view(name, src_)) it->second.clear();
        });
      }
    });
  }

  // Rewrites the calls and bases written with an import alias to name what
  // it stands for: `b()` calls a, `b.run()` has the path a.run, each
  // keeping the alias it was written with. A call of a local value of the
  // alias's name calls that value.
  void follow_aliases() {
    if (aliases_.empty()) return;
    for (ExternalReference& ref : out_.references) {
      if ((ref.kind != EdgeType::Calls && ref.kind != EdgeType::Extends) || ref.bound_locally) continue;
      if (!ref.qualified_path) {
        const auto it = aliases_.find(ref.target);
        if (it == aliases_.end() || it->second.empty()) continue;
        ref.written_alias = ref.target;
        ref.target = it->second;
        continue;
      }
      const std::string_view path = *ref.qualified_path;
      const size_t dot = path.find('.');
      if (dot == std::string_view::npos) continue;
      const auto it = aliases_.find(path.substr(0, dot));
      if (it == aliases_.end() || it->second.empty()) continue;
      ref.written_alias = it->first;
      ref.qualified_path = it->second + std::string(path.substr(dot));
    }
  }

  // The names the module's top level binds to values that are not
  // functions (`const f = memoize(impl)`, `let handler;`): a bare call of
  // one calls that value, not a function of that name elsewhere. A value
  // `require` gives is the module it loads, left to resolution.
  void note_module_values(TSNode root) {
    for_each_child(root, [&](TSNode statement) {
      if (is_named_kind(statement, "export_statement")) statement = field(statement, "declaration");
      if (is_null(statement)) return;
      const std::string_view k = named_kind(statement);
      if (k != "lexical_declaration" && k != "variable_declaration") return;
      for_each_child(statement, [&](TSNode declarator) {
        if (!is_named_kind(declarator, "variable_declarator")) return;
        const TSNode value = field(declarator, "value");
        if (!is_null(value) && (is_function_value(named_kind(value)) || loads_module(value))) return;
        for_each_bound_name(field(declarator, "name"), src_, [&](std::string_view name) {
          module_values_.emplace(name);
        });
      });
    });
  }

  // Whether a value is `require(…)` or a member of it.
  bool loads_module(TSNode value) const {
    while (is_named_kind(value, "member_expression")) value = field(value, "object");
    if (is_named_kind(value, "await_expression")) value = ts_node_named_child(value, 0);
    if (is_null(value) || !is_named_kind(value, "call_expression")) return false;
    const TSNode callee = field(value, "function");
    if (is_null(callee)) return false;
    return node_view(callee, src_) == "require" || node_view(callee, src_) == "import";
  }

  // Whether `name`, called bare at `byte`, is a value: bound so by the
  // calling function or one around it, or, bound by none of them, by the
  // module's top level (the call is then noted for release_module_values).
  LocalBinding bound_to_value(const Context& ctx, std::string_view name, uint32_t byte) {
    const FunctionScopes::Lookup found = functions_.look_up(ctx.scope, name, byte);
    const LocalBinding bound = found.value_binding();
    // Bound by a function around the call, to a value, or not looked up
    // that far out; or bound there to a function the file defines.
    if (bound != kUnbound || found.kind) return bound;
    if (!module_values_.contains(name)) return kUnbound;
    module_bound_.push_back(out_.references.size() - 1);
    return kBoundLocally;
  }

  // A module value the file also defines as a function (`var f; f =
  // function () {…}`) may hold that function: its calls are left to
  // resolution.
  void release_module_values() {
    if (module_bound_.empty()) return;
    std::set<std::string_view> defined;
    for (const ExtractedSymbol& s : out_.symbols) defined.insert(s.name);
    for (const size_t i : module_bound_) {
      if (defined.contains(out_.references[i].target)) out_.references[i].bound_locally = kUnbound;
    }
  }

  // The field types of the classes a call asked for, by their start.
  std::map<uint32_t, LocalTypes> classes_;
  // Names the file sets as members of their own name (note_published).
  std::set<std::string, std::less<>> published_;
  // Import alias to the name it stands for (empty when it stands for two).
  std::map<std::string, std::string, std::less<>> aliases_;
  // Names the module's top level binds to values (note_module_values).
  std::set<std::string, std::less<>> module_values_;
  // The calls taken for calls of a module value, by their place in the
  // file's references.
  std::vector<size_t> module_bound_;
  // What a function binds: from the file's walk of them all, read when
  // a call first asks.
  LocalTypes local_types_of(TSNode fn, std::string_view source) {
    if (auto types = file_bindings(fn, source).types_of(fn)) return std::move(*types);
    return typescript_local_types(fn, source);
  }
  // The names a function binds: from the same walk, read when a call first
  // asks.
  LocalNames local_names_of(TSNode fn, std::optional<Ancestors> above, std::string_view source) {
    if (auto names = file_bindings(fn, source).take_names_of(fn)) return std::move(*names);
    return typescript_local_names(fn, above, source);
  }
  FileBindings& file_bindings(TSNode fn, std::string_view source) {
    if (!file_bindings_) file_bindings_.emplace(ts_tree_root_node(fn.tree), source);
    return *file_bindings_;
  }

  std::optional<FileBindings> file_bindings_;
  // The functions met so far, for the types of their variables.
  FunctionScopes functions_;
};

}  // namespace

void extract_typescript_file(TSNode root, std::string_view source, FileExtraction& out) {
  Walk(source, out).run_file(root);
}

}  // namespace ostrel
