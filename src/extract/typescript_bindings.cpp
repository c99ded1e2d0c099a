// What each TypeScript or JavaScript function binds, read for the
// extractor's calls: the class each local holds (from `new C()` or a written
// type), the names each scope binds and over which block, and the types a
// class declares for its fields. Kept apart from the extractor's walk, which
// asks these questions of it, because it is a reading of its own.
#include "extract/typescript_bindings.h"

#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel {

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

namespace {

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

}  // namespace

// Whether a node opens a scope of its own (a function or a class).
bool opens_scope(std::string_view k) {
  return is_function_value(k) || k == "generator_function" || k == "function_declaration" ||
         k == "generator_function_declaration" || k == "method_definition" || k == "class_declaration" ||
         k == "class";
}

namespace {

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

}  // namespace

namespace {

// The class of the object a module-level declaration's value makes, for
// module_objects: a written type, `new C()`, or a literal's own class (an
// array, a string, a number, a regular expression). Empty where the value
// may hold members of the project's (an object literal, a function, a
// call's result), whatever type is written on it.
std::string module_object_class(TSNode type, TSNode value, std::string_view source) {
  if (ts_node_is_null(value)) return {};
  const std::string_view k = kind(value);
  if (k == "object" || is_function_value(k) || k == "class") return {};
  if (!ts_node_is_null(type)) return annotated_class(type, source);
  if (k == "array") return "Array";
  if (k == "string" || k == "template_string") return "String";
  if (k == "number") return "Number";
  if (k == "regex") return "RegExp";
  return std::string(class_constructed_by(value, source));
}

// Notes what the declarations of the module's top level and of its
// namespaces' bodies bind (an explicit stack: generated code may nest
// namespaces deeper than the call stack holds).
void note_module_values(TSNode root, std::string_view source, LocalTypes& objects, std::vector<std::string>& names) {
  std::vector<TSNode> blocks{root};
  while (!blocks.empty()) {
    const TSNode block = blocks.back();
    blocks.pop_back();
    for_each_named_child(block, [&](TSNode statement) {
      if (kind(statement) == "export_statement") statement = field(statement, "declaration");
      if (!ts_node_is_null(statement) && kind(statement) == "expression_statement") {
        statement = ts_node_named_child(statement, 0);
      }
      if (ts_node_is_null(statement)) return;
      const std::string_view k = kind(statement);
      if (k == "internal_module" || k == "module") {
        const TSNode body = field(statement, "body");
        if (!ts_node_is_null(body)) blocks.push_back(body);
        return;
      }
      if (k != "lexical_declaration" && k != "variable_declaration") return;
      for_each_named_child(statement, [&](TSNode declarator) {
        if (kind(declarator) != "variable_declarator") return;
        const TSNode target = field(declarator, "name");
        const std::string cls = !ts_node_is_null(target) && kind(target) == "identifier"
                                    ? module_object_class(field(declarator, "type"), field(declarator, "value"),
                                                          source)
                                    : std::string();
        for_each_bound_name(target, source, [&](std::string_view name) {
          names.emplace_back(name);
          objects.typed(name, cls);
        });
      });
    });
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> typescript_module_objects(TSNode root, std::string_view source) {
  LocalTypes objects;
  std::vector<std::string> names;
  note_module_values(root, source, objects, names);
  // A union names no one class whose methods a call reaches.
  return single_classes(objects, std::move(names));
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

namespace {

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

}  // namespace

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

namespace {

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

}  // namespace

// The two readings a FileBindings makes, kept here beside the walks that
// fill them.
struct FileBindings::Readings {
  FileLocalTypes types;
  FileLocalNames names;
};

FileBindings::FileBindings(TSNode root, std::string_view source) : readings_(std::make_unique<Readings>()) {
  FileLocalTypes& types_ = readings_->types;
  FileLocalNames& names_ = readings_->names;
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

FileBindings::~FileBindings() = default;
FileBindings::FileBindings(FileBindings&&) noexcept = default;
FileBindings& FileBindings::operator=(FileBindings&&) noexcept = default;

std::optional<LocalTypes> FileBindings::types_of(TSNode fn) const { return readings_->types.of(fn); }

std::optional<LocalNames> FileBindings::take_names_of(TSNode fn) { return readings_->names.take(fn); }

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

}  // namespace ostrel
