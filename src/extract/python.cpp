#include "extract/python.h"

#include "util/text.h"

#include <map>
#include <set>
#include <vector>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/routes.h"
#include "extract/scoped_walk.h"

namespace ostrel {

namespace {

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

// Whether a decorated definition carries `@overload` (or `@typing.overload`).
bool has_overload_decorator(TSNode decorated, std::string_view source) {
  bool found = false;
  for_each_child(decorated, [&](TSNode d) {
    if (!is_named_kind(d, "decorator")) return;
    const TSNode expr = ts_node_named_child(d, 0);
    if (is_null(expr) || (!is_named_kind(expr, "identifier") && !is_named_kind(expr, "attribute"))) return;
    const std::string_view text = node_view(expr, source);
    if (text.substr(text.rfind('.') + 1) == "overload") found = true;
  });
  return found;
}

// The function a statement of a block defines, decorated or not; null for
// any other statement.
TSNode defined_function(TSNode statement) {
  if (is_named_kind(statement, "decorated_definition")) statement = field(statement, "definition");
  return !is_null(statement) && is_named_kind(statement, "function_definition") ? statement : TSNode{};
}

// The name of the function a block statement defines; empty for others.
std::string_view defined_name(TSNode statement, std::string_view source) {
  const TSNode def = defined_function(statement);
  const TSNode name = is_null(def) ? TSNode{} : field(def, "name");
  return is_null(name) ? std::string_view{} : node_view(name, source);
}

// Whether a block statement is a definition decorated with `@overload`.
bool is_overload(TSNode statement, std::string_view source) {
  return is_named_kind(statement, "decorated_definition") && has_overload_decorator(statement, source);
}

// The `@overload` stubs of a block that give no node, by the start byte of
// their decorated definition: each but the first of a name's stubs, and the
// first too when the block later defines the name without the decorator (the
// implementation, which is what the name is bound to when the code runs).
// Stubs without an implementation, as in a .pyi file, keep only the first.
// One pass over the block's statements.
std::set<uint32_t> block_overload_stubs(TSNode block, std::string_view source) {
  std::map<std::string_view, uint32_t, std::less<>> first_stub;  // by name
  std::set<uint32_t> stubs;
  for_each_named_child(block, [&](TSNode s) {
    const std::string_view name = defined_name(s, source);
    if (name.empty()) return;
    if (is_overload(s, source)) {
      if (!first_stub.try_emplace(name, ts_node_start_byte(s)).second) stubs.insert(ts_node_start_byte(s));
    } else if (const auto it = first_stub.find(name); it != first_stub.end()) {
      stubs.insert(it->second);
    }
  });
  return stubs;
}

// The `@overload` stubs of a file's blocks, each block's found once when a
// stub of it is first asked about (a block of many overloads costs one pass,
// not one per stub).
class OverloadStubs {
 public:
  // Whether a function definition is a stub that gives no node (see
  // block_overload_stubs).
  bool contains(TSNode def, std::string_view source) {
    const TSNode decorated = ts_node_parent(def);
    if (is_null(decorated) || !is_overload(decorated, source)) return false;
    const TSNode block = ts_node_parent(decorated);
    if (is_null(block)) return false;
    auto [it, fresh] = by_block_.try_emplace(block.id);
    if (fresh) it->second = block_overload_stubs(block, source);
    return it->second.contains(ts_node_start_byte(decorated));
  }

 private:
  // By the block's node identity, which is stable for the life of its tree.
  std::map<const void*, std::set<uint32_t>> by_block_;
};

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

// The field a receiver names on the method's own object: `x` of `self.x`.
std::string_view own_field(TSNode receiver, std::string_view source) {
  if (is_null(receiver) || kind(receiver) != "attribute") return {};
  const TSNode object = field(receiver, "object");
  const TSNode attribute = field(receiver, "attribute");
  if (is_null(object) || is_null(attribute) || kind(object) != "identifier") return {};
  return node_view(object, source) == "self" ? node_view(attribute, source) : std::string_view{};
}

// The class `C(...)` constructs: its callee when a plain name; empty for
// any other value.
std::string_view class_constructed_by(TSNode value, std::string_view source) {
  if (is_null(value) || kind(value) != "call") return {};
  const TSNode fn = field(value, "function");
  return !is_null(fn) && kind(fn) == "identifier" ? node_view(fn, source) : std::string_view{};
}

// What a class writes about the objects it makes: the types of their
// fields, and the classes its methods say they return.
struct ClassFacts {
  // Per field, as its annotations (in the class body, or `self.x: T` in a
  // method) and assignments in the methods (`self.x = C()`, `self.x = p` of
  // a typed parameter, `self.x = None`) agree; any other assignment leaves
  // it unknown.
  LocalTypes holds;
  LocalTypes items;     // what subscripting the field gives
  LocalTypes iterated;  // what iterating the field gives
  // Method name -> the class its return annotation names (`-> C`).
  LocalTypes returns;
  // The classes of the same file it names as its bases.
  std::vector<const ClassFacts*> bases;
};

// What the class says of `name` in one of its tables or, where it never
// binds the name, what its bases of the same file say (the first that
// types it, in the order written).
std::string inherited(const ClassFacts& cls, LocalTypes ClassFacts::*table, std::string_view name, int depth = 0) {
  if (auto found = (cls.*table).find(name)) return std::move(*found);
  // Bases are shallow in practice; the bound keeps a cycle finite.
  if (depth >= 8) return {};
  for (const ClassFacts* base : cls.bases) {
    if (std::string type = inherited(*base, table, name, depth + 1); !type.empty()) return type;
  }
  return {};
}

// The classes the module's own functions say they return (`def f() -> C`).
using ModuleFacts = LocalTypes;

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

ModuleFacts python_module_facts(TSNode root, std::string_view source) {
  ModuleFacts returns;
  note_returns(root, source, returns);
  return returns;
}

LocalTypes python_local_types(TSNode fn, std::string_view source, const ClassFacts* cls, const ModuleFacts* module);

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

// Whether a function definition lies in the body of another function (or
// lambda) rather than of a class or the module: a local of that function.
// `descend` visits the definition; its ancestors are read from the walk's path.
bool defined_in_function(const walk_detail::Descend<ScopedWalk::Context>& descend) {
  bool local = false;
  descend.ancestors_while([&](TSNode at) {
    const std::string_view k = kind(at);
    local = k == "function_definition" || k == "lambda";
    return !local && k != "class_definition";
  });
  return local;
}

class PythonWalk : public ScopedWalk {
 public:
  PythonWalk(std::string_view source, FileExtraction& out)
      : ScopedWalk(source, out),
        functions_([this](TSNode fn) { return python_local_types(fn, src_, class_facts_of_function(fn), &module_facts(fn)); },
                   [this](TSNode fn, std::optional<Ancestors> above) { return python_local_names(fn, above, src_); },
                   &out.scopes_too_deep) {}

  void run_from(TSNode node, std::optional<std::string> enclosing,
                std::optional<std::string> container) {
    Context start;
    if (enclosing) start.scope = intern(std::move(*enclosing));
    if (container) start.container = intern(std::move(*container));
    const size_t first = out_.references.size();
    run(node, start);
    follow_aliases(first);
    // A local function set as an attribute of its name (`obj.f = f`) is
    // reached through that attribute too.
    for (ExtractedSymbol& s : out_.symbols) {
      if (s.local && published_.contains(s.name)) s.local = false;
    }
  }

 private:
  // Records what the node defines, imports or calls, then has its children
  // walked with the context that holds for them.
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    // Every node passes here: its kind is read once.
    const std::string_view k = is_named(n) ? kind(n) : std::string_view{};
    if (k == "function_definition") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string fn = node_text(name, src_);
        // An overload's stubs are no nodes of their own: the name stands
        // for its implementation, so calls and uses reach that.
        if (!overload_stubs_.contains(n, src_)) record_function(n, fn, container_of(ctx)).local = defined_in_function(descend);
        ctx.scope = intern(std::move(fn));
        add_function(ctx.scope, at.scope, n, descend);
      }
    } else if (k == "class_definition") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string cls = node_text(name, src_);
        record_class(n, cls);
        ctx.container = intern(std::move(cls));
      }
    } else if (k == "lambda") {
      ctx.scope = anonymous_scope(n, ctx, descend);
      // One too deep to be named is part of the function around it.
      if (ctx.scope != at.scope) add_function(ctx.scope, at.scope, n, descend);
    } else if (k == "call") {
      if (auto route = django_url_route(n, src_)) out_.references.push_back(std::move(*route));
      record_call(n, ctx, descend);
    } else if (k == "decorated_definition") {
      for (auto& route : decorator_routes(n, src_, scope_of(ctx))) {
        out_.references.push_back(std::move(route));
      }
    } else if (k == "import_statement" || k == "import_from_statement") {
      record_import(n, ctx);
    } else if (k == "assignment") {
      const TSNode left = field(n, "left");
      const TSNode right = field(n, "right");
      if (is_named_kind(left, "attribute") && is_named_kind(right, "identifier") &&
          node_view(field(left, "attribute"), src_) == node_view(right, src_)) {
        published_.emplace(node_view(right, src_));
      }
    }
    descend(n, ctx);
  }

  ExtractedSymbol& record_function(TSNode def, const std::string& name, const std::string* container) {
    ExtractedSymbol& sym = add_symbol(name, def, container ? NodeType::Method : NodeType::Function);
    if (container) {
      sym.qualified_name = *container + "." + name;
      sym.parent = *container;
    }
    sym.visibility = name.starts_with('_') ? Visibility::Private : Visibility::Public;
    return sym;
  }

  // The class symbol, then one Extends reference per base written as a name
  // or a dotted name (keyword arguments such as metaclass= are not bases).
  void record_class(TSNode def, const std::string& name) {
    add_symbol(name, def, NodeType::Class);
    const TSNode bases = field(def, "superclasses");
    if (is_null(bases)) return;
    for_each_child(bases, [&](TSNode b) {
      if (!is_named_kind(b, "identifier") && !is_named_kind(b, "attribute")) return;
      const std::string_view text = node_view(b, src_);
      if (text.empty()) return;
      set_dotted_target(add_reference(name, "", def, EdgeType::Extends), text);
    });
  }

  // Calls outside any enclosing name are not recorded.
  void record_call(TSNode call, const Context& ctx, const Descend& descend) {
    const TSNode fn = field(call, "function");
    if (ctx.scope == kNone || is_null(fn)) return;
    if (is_long_callee(fn)) {
      add_long_callee_call(out_, std::string(scope_of(ctx)), fn, call, src_);
      return;
    }
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", call, EdgeType::Calls);
    set_dotted_target(ref, node_view(fn, src_));
    if (!ref.qualified_path) {
      ref.written_alias = imported_in_function(ctx, ref.target, function_imports_);
    } else {
      // A module an import in the calling function binds under an alias:
      // the call reaches only what that import brings (`def g(): import
      // m.utils as mu; mu.helper()`).
      ref.written_alias =
          imported_in_function(ctx, ref.qualified_path->substr(0, ref.qualified_path->find('.')), function_modules_);
    }
    if (is_named_kind(fn, "attribute")) ref.constructed_class = constructed_class(field(fn, "object"), src_);
    ref.written_type = receiver_written_type(fn, ctx, descend);
    if (is_named_kind(fn, "identifier")) {
      ref.bound_locally = functions_.binds_value(ctx.scope, node_view(fn, src_), ts_node_start_byte(call));
    }
  }

  // The class of the receiver of a call `r.m()`: of a variable `x` that an
  // isinstance test around the call narrows, or that the calling function
  // (or one around it) types; of a field `self.x`, or an item of one
  // `self.x[k]`, that the class types. Empty otherwise.
  // `fn` is the callee of the call `descend` visits.
  std::string receiver_written_type(TSNode fn, const Context& ctx, const Descend& descend) {
    if (kind(fn) != "attribute") return {};
    const TSNode object = field(fn, "object");
    if (is_null(object)) return {};
    if (kind(object) == "identifier") {
      const std::string_view name = node_view(object, src_);
      if (name == "self" || name == "cls") return {};
      if (std::string narrowed = narrowed_class(fn, descend, name); !narrowed.empty()) return narrowed;
      return functions_.written_type(ctx.scope, name);
    }
    const bool item = kind(object) == "subscript";
    const std::string_view name = own_field(item ? field(object, "value") : object, src_);
    const ClassFacts* cls = name.empty() ? nullptr : class_facts_around(fn, descend);
    if (!cls) return {};
    return inherited(*cls, item ? &ClassFacts::items : &ClassFacts::holds, name);
  }

  // The class an `isinstance(name, C)` test narrows `name` to at `at`: the
  // test of an `if` or `elif` whose body holds `at` and does not bind the
  // name again, or the left side of an `and` whose right side holds it; the
  // nearest such test up to the function around. Empty when none.
  // `at` is the node `descend` visits or one of its descendants; its
  // ancestors are read from the walk's path.
  std::string narrowed_class(TSNode at, const Descend& descend, std::string_view name) {
    TSNode child = at;
    std::string found;
    descend.ancestors_while(at, [&](TSNode parent) {
      const std::string_view k = kind(parent);
      if (k == "function_definition" || k == "lambda" || k == "class_definition") return false;
      TSNode test{};
      const bool block = (k == "if_statement" || k == "elif_clause") && ts_node_eq(field(parent, "consequence"), child);
      if (block) {
        test = field(parent, "condition");
      } else if (k == "boolean_operator" && ts_node_eq(field(parent, "right"), child) &&
                 node_view(field(parent, "operator"), src_) == "and") {
        test = field(parent, "left");
      }
      const std::string_view cls = isinstance_class(test, name);
      if (cls.empty()) {
        child = parent;
        return true;
      }
      // The body is read only for a test of the name (most are not); one
      // that binds the name again holds no narrowing from further out.
      if (!(block && python_local_types(child, src_, nullptr, nullptr).find(name))) found = std::string(cls);
      return false;
    });
    return found;
  }

  // The class a test `isinstance(name, C)` checks, alone or as a part of an
  // `and` (the leftmost such part); empty for any other test.
  std::string_view isinstance_class(TSNode test, std::string_view name) {
    // An explicit stack: a generated condition may chain more `and`s than
    // the call stack holds.
    std::vector<TSNode> parts{test};
    while (!parts.empty()) {
      TSNode part = parts.back();
      parts.pop_back();
      while (!is_null(part) && kind(part) == "parenthesized_expression") part = ts_node_named_child(part, 0);
      if (is_null(part)) continue;
      if (kind(part) == "boolean_operator" && node_view(field(part, "operator"), src_) == "and") {
        parts.push_back(field(part, "right"));
        parts.push_back(field(part, "left"));
        continue;
      }
      if (const std::string_view cls = isinstance_call_class(part, name); !cls.empty()) return cls;
    }
    return {};
  }

  // The class `C` of the call `isinstance(name, C)`; empty for any other node.
  std::string_view isinstance_call_class(TSNode test, std::string_view name) {
    if (kind(test) != "call" || node_view(field(test, "function"), src_) != "isinstance") return {};
    const TSNode args = field(test, "arguments");
    if (is_null(args) || ts_node_named_child_count(args) != 2) return {};
    const TSNode subject = ts_node_named_child(args, 0);
    const TSNode cls = ts_node_named_child(args, 1);
    if (kind(subject) != "identifier" || node_view(subject, src_) != name) return {};
    if (kind(cls) != "identifier" && kind(cls) != "attribute") return {};
    return class_of_written_type(node_view(cls, src_));
  }

  // The facts of the class whose body holds `n`; none outside a class.
  // `n` is the node `descend` visits or one of its descendants.
  const ClassFacts* class_facts_around(TSNode n, const Descend& descend) {
    const TSNode cls = class_around(n, descend);
    return is_null(cls) ? nullptr : &class_facts(cls);
  }

  // The class definition whose body holds `n`, from the walk's path.
  static TSNode class_around(TSNode n, const Descend& descend) {
    TSNode cls{};
    descend.ancestors_while(n, [&](TSNode at) {
      if (kind(at) == "class_definition") cls = at;
      return is_null(cls);
    });
    return cls;
  }

  // The facts of the class around the function `fn` the walk met (none
  // outside a class).
  const ClassFacts* class_facts_of_function(TSNode fn) {
    const auto it = class_of_function_.find(fn.id);
    return it == class_of_function_.end() || is_null(it->second) ? nullptr : &class_facts(it->second);
  }

  // Notes the function `fn` that the walk visits as a scope within `parent`.
  void add_function(int scope, int parent, TSNode fn, const Descend& descend) {
    class_of_function_.emplace(fn.id, class_around(fn, descend));
    scope_parents_.emplace(scope, parent);
    functions_.add(scope, parent, fn, descend.ancestors());
  }

  // The facts of a class, with those of the bases it names that the
  // module defines at its top level.
  const ClassFacts& class_facts(TSNode def) {
    auto [it, fresh] = classes_.try_emplace(ts_node_start_byte(def));
    if (!fresh) return it->second;
    it->second = python_class_facts(def, src_);
    // Entered before its bases are, so a cycle of bases ends here.
    ClassFacts& facts = it->second;
    const TSNode bases = field(def, "superclasses");
    if (is_null(bases)) return facts;
    module_facts(def);
    for_each_named_child(bases, [&](TSNode b) {
      if (kind(b) != "identifier") return;
      const auto base = module_classes_.find(node_view(b, src_));
      if (base != module_classes_.end() && !is_null(base->second)) facts.bases.push_back(&class_facts(base->second));
    });
    return facts;
  }

  // The return annotations of the module's own functions, and its own
  // classes by name, read once.
  const ModuleFacts& module_facts(TSNode n) {
    if (!module_) {
      const TSNode root = ts_tree_root_node(n.tree);
      module_ = python_module_facts(root, src_);
      for_each_named_child(root, [&](TSNode statement) {
        if (kind(statement) == "decorated_definition") statement = field(statement, "definition");
        if (is_null(statement) || kind(statement) != "class_definition") return;
        const TSNode name = field(statement, "name");
        if (is_null(name)) return;
        // A name defined twice names neither class.
        const auto [it, fresh] = module_classes_.try_emplace(node_view(name, src_), statement);
        if (!fresh) it->second = TSNode{};
      });
    }
    return *module_;
  }

  // `from m import a as b`: b is a, for the calls and bases written with it
  // (`b()` calls a, `b.run()` has the path a.run), and the import keeps the
  // pair for resolution to find what the module defines. An alias bound to
  // two names is followed to neither.
  void note_alias(TSNode child, ExtractedImport& imp) {
    const TSNode name = field(child, "name");
    const TSNode alias = field(child, "alias");
    if (is_null(name) || is_null(alias)) return;
    // The re-export idiom `from .app import Flask as Flask` binds the
    // module's own name.
    if (node_view(alias, src_) != node_view(name, src_)) {
      imp.aliased_names.emplace_back(node_text(alias, src_), node_text(name, src_));
    }
    out_.own_names.insert(node_text(alias, src_));
    const auto [it, fresh] = aliases_.try_emplace(node_text(alias, src_), node_text(name, src_));
    if (!fresh && it->second != node_view(name, src_)) it->second.clear();
  }

  // `import m.utils as mu`: mu is the module m.utils, which the import keeps
  // as the pair "mu=m.utils" for resolution to tell the module's functions
  // (`mu.helper()`) from those of an object the module defines.
  void note_module_alias(TSNode child, ExtractedImport& imp) {
    const TSNode name = field(child, "name");
    const TSNode alias = field(child, "alias");
    if (is_null(name) || is_null(alias) || node_view(alias, src_) == node_view(name, src_)) return;
    imp.aliased_names.emplace_back(node_text(alias, src_), node_text(name, src_));
  }

  // Rewrites the references from `first` on that name an alias.
  void follow_aliases(size_t first) {
    if (aliases_.empty()) return;
    for (size_t i = first; i < out_.references.size(); ++i) {
      ExternalReference& ref = out_.references[i];
      if (ref.kind != EdgeType::Calls && ref.kind != EdgeType::Extends) continue;
      if (!ref.qualified_path) {
        const auto it = aliases_.find(ref.target);
        if (it != aliases_.end() && !it->second.empty()) {
          ref.written_alias = ref.target;
          ref.target = it->second;
        }
        continue;
      }
      const std::string_view path = *ref.qualified_path;
      const size_t dot = path.find('.');
      const auto it = aliases_.find(path.substr(0, dot));
      if (dot == std::string_view::npos || it == aliases_.end() || it->second.empty()) continue;
      ref.written_alias = it->first;
      ref.qualified_path = it->second + std::string(path.substr(dot));
    }
  }

  // The name when an import in the body of the function around `ctx`, or
  // of a function around that one (a closure sees it), binds it among
  // `imports` (`def f(): from ._impl import f`): a bare call of it calls
  // what that import brings, not a function of this file. Empty otherwise.
  std::string imported_in_function(const Context& ctx, const std::string& name,
                                   const std::map<int, std::set<std::string, std::less<>>>& imports) const {
    int scope = ctx.scope;
    for (size_t depth = 0; depth < kMaxEnclosingScopes; ++depth) {
      const auto bound = imports.find(scope);
      if (bound != imports.end() && bound->second.contains(name)) return name;
      const auto up = scope_parents_.find(scope);
      if (up == scope_parents_.end()) break;
      scope = up->second;
    }
    return {};
  }

  void record_import(TSNode stmt, const Context& ctx) {
    const bool in_function = scope_of(ctx) != kModuleScope;
    const bool from_import = is_named_kind(stmt, "import_from_statement");
    std::vector<TSNode> names;
    for_each_field_child(stmt, "name", [&](TSNode c) { names.push_back(c); });

    ExtractedImport imp;
    if (const TSNode module = field(stmt, "module_name"); !is_null(module)) {
      imp.specifier = node_text(module, src_);
    } else if (!names.empty()) {
      const TSNode inner = field(names.front(), "name");
      imp.specifier = node_text(is_null(inner) ? names.front() : inner, src_);
    }
    // A statement so broken that it names no module imports nothing.
    if (imp.specifier.empty()) return;
    for (TSNode c : names) {
      if (from_import && is_named_kind(c, "aliased_import")) note_alias(c, imp);
      if (!from_import && is_named_kind(c, "aliased_import")) note_module_alias(c, imp);
      std::string bound = imported_name(c, src_, from_import);
      if (bound.empty()) continue;
      if (in_function) function_imports_[ctx.scope].insert(bound);
      if (in_function && !from_import && is_named_kind(c, "aliased_import")) function_modules_[ctx.scope].insert(bound);
      out_.own_names.insert(bound);
      imp.imported_names.push_back(std::move(bound));
    }
    for_each_child(stmt, [&](TSNode c) {
      if (is_named_kind(c, "wildcard_import")) imp.wildcard = true;
    });
    imp.position = node_position(stmt);
    imp.local = in_function || container_of(ctx) != nullptr;
    out_.imports.push_back(std::move(imp));
  }

  // Alias to the name it stands for (empty when it stands for two).
  std::map<std::string, std::string, std::less<>> aliases_;
  // The names the imports in a function's body bind, by the function's scope,
  // and those of them that alias a module (`import m.utils as mu`).
  std::map<int, std::set<std::string, std::less<>>> function_imports_;
  std::map<int, std::set<std::string, std::less<>>> function_modules_;
  // The scope around each function's scope.
  std::map<int, int> scope_parents_;
  // Names the file sets as attributes of their own name (`obj.f = f`).
  std::set<std::string, std::less<>> published_;
  OverloadStubs overload_stubs_;
  // The classes whose facts a call asked for, by their start, and the
  // module's (each read when first needed).
  std::map<uint32_t, ClassFacts> classes_;
  std::optional<ModuleFacts> module_;
  std::map<std::string_view, TSNode, std::less<>> module_classes_;
  // The functions met so far, for the types of their variables.
  FunctionScopes functions_;
  // The class definition around each function the walk met (null outside
  // a class), by the function's node.
  std::map<const void*, TSNode> class_of_function_;
};

}  // namespace

void extract_python(TSNode node, std::string_view source, FileExtraction& out,
                    std::optional<std::string> enclosing, std::optional<std::string> container) {
  PythonWalk(source, out).run_from(node, std::move(enclosing), std::move(container));
}

void extract_python_file(TSNode root, std::string_view source, FileExtraction& out) {
  extract_python(root, source, out, std::string(kModuleScope), std::nullopt);
  // The classes and functions of the module's top level are its own names.
  for_each_child(root, [&](TSNode statement) {
    if (is_named_kind(statement, "decorated_definition")) statement = field(statement, "definition");
    if (is_null(statement) || (!is_named_kind(statement, "class_definition") && !is_named_kind(statement, "function_definition"))) {
      return;
    }
    if (const TSNode name = field(statement, "name"); !is_null(name)) out.own_names.insert(node_text(name, source));
  });
}

}  // namespace ostrel
