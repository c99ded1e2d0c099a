// What each Python function binds, read for the extractor's calls: the
// class each local holds (from `C()`, a written type, a field of `self` or
// a return annotation), what a class says of its fields and methods, and
// the names each function binds in its own scope. Kept apart from the
// extractor's walk, which asks these questions of it, because it is a
// reading of its own.
#include "extract/python_bindings.h"

#include "util/text.h"

#include <set>
#include <vector>

namespace ostrel {

// The name an import statement binds for one of its "name" children: the
// alias when there is one, else the dotted name (only its first segment in a
// plain `import a.b`).
std::string imported_name(TSNode child, std::string_view source, bool from_import) {
  if (is_named_kind(child, "aliased_import")) {
    const TSNode alias = field(child, "alias");
    if (!is_null(alias)) return node_text(alias, source);
    child = field(child, "name");
    if (is_null(child)) return {};
  }
  std::string_view t = node_view(child, source);
  if (!from_import) t = t.substr(0, t.find('.'));
  return std::string(t);
}

// The function a statement of a block defines, decorated or not; null for
// any other statement.
TSNode defined_function(TSNode statement) {
  if (is_named_kind(statement, "decorated_definition")) statement = field(statement, "definition");
  return !is_null(statement) && is_named_kind(statement, "function_definition") ? statement : TSNode{};
}

namespace {

// ---- Receivers of a written type --------------------------------------------

// What an annotation says of the values it types (see annotated_type).
AnnotatedType annotation_of(TSNode type, std::string_view source) {
  if (is_null(type)) return {};
  return annotated_type(node_view(type, source), TypeSyntax::Python);
}

// The class an annotation names: `C`, `mod.C`, the string "C", or a union
// of classes; None aside (`C | None`, Optional[C]). Empty for any other type.
std::string annotated_class(TSNode type, std::string_view source) { return annotation_of(type, source).holds; }

// The first parameter of a method: the name its object goes by (self).
std::string_view own_parameter(TSNode def, std::string_view source) {
  const TSNode params = field(def, "parameters");
  if (is_null(params) || ts_node_named_child_count(params) == 0) return {};
  TSNode first = ts_node_named_child(params, 0);
  if (kind(first) == "typed_parameter") first = ts_node_named_child(first, 0);
  return !is_null(first) && kind(first) == "identifier" ? node_view(first, source) : std::string_view{};
}

}  // namespace

// The field a receiver names on the method's own object: `x` of `self.x`.
std::string_view own_field(TSNode receiver, std::string_view source) {
  if (is_null(receiver) || kind(receiver) != "attribute") return {};
  const TSNode object = field(receiver, "object");
  const TSNode attribute = field(receiver, "attribute");
  if (is_null(object) || is_null(attribute) || kind(object) != "identifier") return {};
  return node_view(object, source) == "self" ? node_view(attribute, source) : std::string_view{};
}

namespace {

// The class `C(...)` constructs: its callee when a plain name; empty for
// any other value.
std::string_view class_constructed_by(TSNode value, std::string_view source) {
  if (is_null(value) || kind(value) != "call") return {};
  const TSNode fn = field(value, "function");
  return !is_null(fn) && kind(fn) == "identifier" ? node_view(fn, source) : std::string_view{};
}

}  // namespace

// What the class says of `name` in one of its tables or, where it never
// binds the name, what its bases of the same file say (the first that
// types it, in the order written).
std::string inherited(const ClassFacts& cls, LocalTypes ClassFacts::*table, std::string_view name, int depth) {
  if (auto found = (cls.*table).find(name)) return std::move(*found);
  // Bases are shallow in practice; the bound keeps a cycle finite.
  if (depth >= 8) return {};
  for (const ClassFacts* base : cls.bases) {
    if (std::string type = inherited(*base, table, name, depth + 1); !type.empty()) return type;
  }
  return {};
}

namespace {

// The class a call's value is an object of, where the function called is
// the module's own or a method of the caller's class (`self.m()`, `cls.m()`)
// and its return annotation names the class; empty otherwise.
std::string returned_class(TSNode call, std::string_view source, const ClassFacts* cls, const ModuleFacts* module) {
  if (is_null(call) || kind(call) != "call") return {};
  const TSNode fn = field(call, "function");
  if (is_null(fn)) return {};
  if (kind(fn) == "identifier") {
    return module ? module->find(node_view(fn, source)).value_or("") : std::string();
  }
  if (kind(fn) != "attribute" || !cls) return {};
  const TSNode object = field(fn, "object");
  const TSNode method = field(fn, "attribute");
  if (is_null(object) || is_null(method) || kind(object) != "identifier") return {};
  const std::string_view own = node_view(object, source);
  if (own != "self" && own != "cls") return {};
  return inherited(*cls, &ClassFacts::returns, node_view(method, source));
}

// `for x in self.xs:` where the class says what iterating the field gives:
// x holds that class; false (nothing bound) for any other loop.
bool bind_loop(TSNode loop, std::string_view source, const ClassFacts& cls, LocalTypes& types) {
  const TSNode left = field(loop, "left");
  if (is_null(left) || kind(left) != "identifier") return false;
  const std::string_view over = own_field(field(loop, "right"), source);
  const std::string element = over.empty() ? std::string() : inherited(cls, &ClassFacts::iterated, over);
  if (element.empty()) return false;
  types.typed(node_view(left, source), element);
  return true;
}

// One parameter of a function: an annotated one holds its class in the
// function's own scope; any other (and any of a nested function) is unknown.
void bind_parameter(TSNode p, std::string_view source, bool nested, LocalTypes& types) {
  const std::string_view k = kind(p);
  TSNode name = field(p, "name");
  if (k == "typed_parameter") name = ts_node_named_child(p, 0);
  if (k == "identifier") name = p;
  if (is_null(name)) return for_each_bound_name(p, source, [&](std::string_view n) { types.unknown(n); });
  const std::string cls =
      (k == "typed_parameter" || k == "typed_default_parameter") ? annotated_class(field(p, "type"), source) : "";
  if (kind(name) != "identifier" || nested || cls.empty()) {
    return for_each_bound_name(name, source, [&](std::string_view n) { types.unknown(n); });
  }
  types.typed(node_view(name, source), cls);
}

// `x = C(...)`, `x: C = ...`, `x = None`, and `x = f(...)` of a function
// whose return annotation names a class, in the function's own scope; any
// other assignment binds its names to something unknown.
void bind_assignment(TSNode a, std::string_view source, bool nested, const ClassFacts* cls, const ModuleFacts* module,
                     LocalTypes& types) {
  const TSNode left = field(a, "left");
  if (is_null(left)) return;
  if (kind(left) != "identifier" || nested) {
    return for_each_bound_name(left, source, [&](std::string_view n) { types.unknown(n); });
  }
  const std::string_view name = node_view(left, source);
  const TSNode type = field(a, "type");
  const TSNode right = field(a, "right");
  if (!is_null(type)) return types.typed(name, annotated_class(type, source));
  if (!is_null(right) && kind(right) == "none") return types.declared(name);
  if (std::string returned = returned_class(right, source, cls, module); !returned.empty()) {
    return types.typed(name, returned);
  }
  types.typed(name, class_constructed_by(right, source));
}

// The names a statement of another binding form binds, all unknown: loop
// targets, `as` targets, walrus names, global and nonlocal names, imports,
// and the names of nested definitions.
void bind_other(TSNode n, std::string_view k, std::string_view source, LocalTypes& types) {
  const auto unknown = [&](std::string_view name) { types.unknown(name); };
  if (k == "augmented_assignment") return for_each_bound_name(field(n, "left"), source, unknown);
  if (k == "for_statement" || k == "for_in_clause") return for_each_bound_name(field(n, "left"), source, unknown);
  if (k == "as_pattern" || k == "except_clause") {
    const TSNode alias = field(n, "alias");
    if (!is_null(alias)) for_each_bound_name(alias, source, unknown);
    return;
  }
  if (k == "named_expression") return for_each_bound_name(field(n, "name"), source, unknown);
  if (k == "function_definition" || k == "class_definition") {
    const TSNode name = field(n, "name");
    if (!is_null(name)) types.unknown(node_view(name, source));
    return;
  }
  if (k == "global_statement" || k == "nonlocal_statement" || k == "import_statement" ||
      k == "import_from_statement") {
    // Every name the statement holds: over-counting only leaves a name untyped.
    walk_preorder(n, 0, [&](TSNode c, int, const walk_detail::Descend<int>& descend) {
      if (kind(c) == "identifier") types.unknown(node_view(c, source));
      descend(c, 0);
    });
  }
}

// Records a return annotation of a definition found in `block`.
void note_returns(TSNode block, std::string_view source, LocalTypes& returns) {
  for_each_named_child(block, [&](TSNode statement) {
    const TSNode def = defined_function(statement);
    if (is_null(def)) return;
    const TSNode name = field(def, "name");
    if (is_null(name)) return;
    returns.typed(node_view(name, source), annotated_class(field(def, "return_type"), source));
  });
}

}  // namespace

ModuleFacts python_module_facts(TSNode root, std::string_view source) {
  ModuleFacts returns;
  note_returns(root, source, returns);
  return returns;
}

namespace {

// Notes what the statements of the module's top level bind, going into the
// blocks of `if` and `try` statements, whose code runs at that level too
// (an explicit stack: generated code may nest them deeper than the call
// stack holds).
void note_module_bindings(TSNode root, std::string_view source, LocalTypes& objects,
                          std::vector<std::string>& names) {
  const auto bind = [&](TSNode name, std::string_view cls) {
    names.emplace_back(node_view(name, source));
    objects.typed(names.back(), cls);
  };
  const auto assignment = [&](TSNode node) {
    if (!is_named_kind(node, "assignment")) return;
    const TSNode left = field(node, "left");
    if (is_null(left)) return;
    if (kind(left) != "identifier") {
      for_each_named_child(left, [&](TSNode target) {
        if (is_named_kind(target, "identifier")) bind(target, {});
      });
      return;
    }
    const TSNode type = field(node, "type");
    const TSNode right = field(node, "right");
    if (!is_null(type)) return bind(left, annotated_class(type, source));
    if (!is_null(right) && kind(right) == "none") {
      names.emplace_back(node_view(left, source));
      return objects.declared(names.back());
    }
    bind(left, class_constructed_by(right, source));
  };
  std::vector<TSNode> blocks{root};
  while (!blocks.empty()) {
    const TSNode block = blocks.back();
    blocks.pop_back();
    for_each_named_child(block, [&](TSNode statement) {
      const std::string_view k = kind(statement);
      if (k == "if_statement" || k == "try_statement" || k == "elif_clause" || k == "else_clause" ||
          k == "except_clause" || k == "finally_clause" || k == "block") {
        blocks.push_back(statement);
        return;
      }
      const TSNode def = defined_function(statement);
      const TSNode cls = k == "decorated_definition" ? field(statement, "definition") : statement;
      const TSNode defined = !is_null(def) ? def : is_named_kind(cls, "class_definition") ? cls : TSNode{};
      if (!is_null(defined) && !is_null(field(defined, "name"))) return bind(field(defined, "name"), {});
      if (k == "expression_statement") for_each_named_child(statement, assignment);
    });
  }
}

}  // namespace

std::vector<std::pair<std::string, std::string>> python_module_objects(TSNode root, std::string_view source) {
  LocalTypes objects;
  std::vector<std::string> names;
  note_module_bindings(root, source, objects, names);
  // A union names no one class whose methods a call reaches.
  return single_classes(objects, std::move(names));
}

namespace {

// Types the field `name` with what an annotation or a value says of it.
void type_field(ClassFacts& facts, std::string_view name, const AnnotatedType& type) {
  facts.holds.typed(name, type.holds);
  facts.items.typed(name, type.item);
  facts.iterated.typed(name, type.iterated);
}
void untyped_field(ClassFacts& facts, std::string_view name) {
  facts.holds.unknown(name);
  facts.items.unknown(name);
  facts.iterated.unknown(name);
}

// One assignment to a field of the method's own object, `self.x ... = v`.
void bind_field(TSNode assignment, std::string_view field_name, TSNode method, std::string_view source,
                std::optional<LocalTypes>& method_types, ClassFacts& facts) {
  const TSNode type = field(assignment, "type");
  if (!is_null(type)) return type_field(facts, field_name, annotation_of(type, source));
  const TSNode right = field(assignment, "right");
  if (is_null(right)) return;
  if (kind(right) == "none") {
    facts.holds.declared(field_name);
    facts.items.declared(field_name);
    facts.iterated.declared(field_name);
    return;
  }
  if (kind(right) == "identifier") {
    // A typed parameter or variable of the method (`self.x = x` of `x: C`).
    if (!method_types) method_types = python_local_types(method, source, nullptr, nullptr);
    const auto found = method_types->find(node_view(right, source));
    return type_field(facts, field_name, AnnotatedType{found.value_or(""), "", ""});
  }
  type_field(facts, field_name, AnnotatedType{std::string(class_constructed_by(right, source)), "", ""});
}

}  // namespace

ClassFacts python_class_facts(TSNode def, std::string_view source) {
  ClassFacts facts;
  const TSNode body = field(def, "body");
  if (is_null(body)) return facts;
  note_returns(body, source, facts.returns);
  for_each_named_child(body, [&](TSNode statement) {
    // Annotations of the class body: `x: C` or `x: C = ...`.
    if (kind(statement) == "expression_statement") {
      const TSNode a = ts_node_named_child(statement, 0);
      if (is_null(a) || kind(a) != "assignment") return;
      const TSNode left = field(a, "left");
      if (is_null(left) || kind(left) != "identifier") return;
      const TSNode type = field(a, "type");
      if (!is_null(type)) return type_field(facts, node_view(left, source), annotation_of(type, source));
      // A class attribute's value is shared: only None says nothing.
      const TSNode right = field(a, "right");
      if (is_null(right) || kind(right) != "none") untyped_field(facts, node_view(left, source));
      return;
    }
    const TSNode method = defined_function(statement);
    if (is_null(method)) return;
    const std::string_view own = own_parameter(method, source);
    if (own != "self") return;
    std::optional<LocalTypes> method_types;
    walk_preorder(method, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
      const std::string_view k = kind(n);
      // A class inside has objects of its own.
      if (k == "class_definition") return;
      if (k == "assignment" || k == "augmented_assignment") {
        const TSNode left = field(n, "left");
        const std::string_view name = own_field(left, source);
        if (!name.empty()) {
          if (k == "assignment") {
            bind_field(n, name, method, source, method_types, facts);
          } else {
            untyped_field(facts, name);
          }
        } else if (!is_null(left)) {
          // `self.x, y = ...` and the like: any field among the targets
          // (an item or attribute of one, `self.x[k] = v`, binds none).
          walk_preorder(left, 0, [&](TSNode t, int, const walk_detail::Descend<int>& inner) {
            if (kind(t) == "attribute") {
              if (const std::string_view f = own_field(t, source); !f.empty()) untyped_field(facts, f);
              return;
            }
            if (kind(t) != "subscript") inner(t, 0);
          });
        }
      }
      descend(n, 0);
    });
  });
  return facts;
}

// What the function `fn` binds: its own parameters and assignments, and
// every name its nested functions, lambdas and classes bind (as unknown).
// `cls` and `module` type the values of the class's fields and of calls of
// the class's and the module's own functions; either may be absent.
LocalTypes python_local_types(TSNode fn, std::string_view source, const ClassFacts* cls, const ModuleFacts* module) {
  LocalTypes types;
  walk_preorder(fn, false, [&](TSNode n, bool nested, const walk_detail::Descend<bool>& descend) {
    const std::string_view k = kind(n);
    if (ts_node_eq(n, fn)) return descend(n, false);
    if (k == "parameters" || k == "lambda_parameters") {
      for_each_child(n, [&](TSNode p) {
        if (ts_node_is_named(p)) bind_parameter(p, source, nested, types);
      });
    } else if (k == "assignment") {
      bind_assignment(n, source, nested, cls, module, types);
    } else if (k == "for_statement" && !nested && cls && bind_loop(n, source, *cls, types)) {
      // The loop variable holds what the field's items are.
    } else {
      bind_other(n, k, source, types);
    }
    const bool opens = k == "function_definition" || k == "lambda" || k == "class_definition";
    descend(n, nested || opens);
  });
  return types;
}

namespace {

// ---- Names a function binds --------------------------------------------------

// Each name a parameter list binds (not the names its defaults use).
template <class Bind>
void bind_python_parameters(TSNode params, std::string_view source, Bind&& bind) {
  if (is_null(params)) return;
  for_each_named_child(params, [&](TSNode p) {
    const std::string_view k = kind(p);
    TSNode name = p;
    if (k == "default_parameter" || k == "typed_default_parameter") name = field(p, "name");
    if (k == "typed_parameter") name = ts_node_named_child(p, 0);
    if (!is_null(name)) for_each_bound_name(name, source, bind);
  });
}

// Each name an import statement binds in the scope it is in.
template <class Bind>
void bind_python_import(TSNode stmt, std::string_view source, Bind&& bind) {
  const bool from_import = kind(stmt) == "import_from_statement";
  for_each_field_child(stmt, "name", [&](TSNode c) {
    if (const std::string name = imported_name(c, source, from_import); !name.empty()) bind(name);
  });
}

// Whether a comprehension's own scope holds its loop names.
bool is_comprehension(std::string_view k) {
  return k == "list_comprehension" || k == "set_comprehension" || k == "dictionary_comprehension" ||
         k == "generator_expression";
}

}  // namespace

// What the function or lambda `fn` binds in its own scope: Python makes a
// name bound anywhere in a function a local of the whole function
// (parameters, assignment and loop targets, `as` and walrus names), and
// the names of the functions and classes it defines and imports its own
// too; `global` and `nonlocal` hand a name to the scope they name. A
// comprehension's loop names hold inside it only. Nested functions and
// classes are walked for their names alone.
LocalNames python_local_names(TSNode fn, std::optional<Ancestors> above, std::string_view source) {
  using Kind = LocalNames::Kind;
  LocalNames names;
  const auto over_fn = [&](Kind k) { return [&names, &fn, k](std::string_view name) { names.bind(name, k, fn); }; };
  const auto values = over_fn(Kind::Value);
  const TSNode params = field(fn, "parameters");
  bind_python_parameters(params, source, over_fn(Kind::Parameter));
  walk_preorder(fn, above, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    const std::string_view k = kind(n);
    if (ts_node_eq(n, fn)) return descend(n, 0, [&](TSNode c) { return !ts_node_eq(c, params); });
    if (k == "function_definition" || k == "class_definition") {
      if (const TSNode name = field(n, "name"); !is_null(name)) names.bind(node_view(name, source), Kind::Function, fn);
      return;
    }
    if (k == "lambda") return;
    if (k == "assignment") {
      const TSNode left = field(n, "left");
      const TSNode right = field(n, "right");
      // `f = lambda: ...` names the lambda after the variable.
      if (is_named_kind(left, "identifier") && is_named_kind(right, "lambda")) {
        names.bind(node_view(left, source), Kind::Function, fn);
      } else {
        for_each_bound_name(left, source, values);
      }
    } else if (k == "augmented_assignment" || k == "for_statement") {
      for_each_bound_name(field(n, "left"), source, values);
    } else if (k == "for_in_clause") {
      const TSNode comprehension = ts_node_parent(n);
      for_each_bound_name(field(n, "left"), source, [&](std::string_view name) {
        names.bind(name, Kind::Value, is_comprehension(kind(comprehension)) ? comprehension : fn);
      });
    } else if (k == "as_pattern" || k == "except_clause") {
      for_each_bound_name(field(n, "alias"), source, values);
    } else if (k == "named_expression") {
      for_each_bound_name(field(n, "name"), source, values);
    } else if (k == "global_statement" || k == "nonlocal_statement") {
      const auto outer = over_fn(k == "global_statement" ? Kind::Global : Kind::Nonlocal);
      for_each_named_child(n, [&](TSNode c) {
        if (kind(c) == "identifier") outer(node_view(c, source));
      });
      return;
    } else if (k == "import_statement" || k == "import_from_statement") {
      bind_python_import(n, source, over_fn(Kind::Function));
      return;
    }
    descend(n, 0);
  });
  return names;
}

}  // namespace ostrel
