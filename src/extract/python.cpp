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

// The class an annotation names: `C`, `mod.C` or the string "C"; empty for
// any other type (a union, a subscripted generic).
std::string_view annotated_class(TSNode type, std::string_view source) {
  if (is_null(type)) return {};
  const TSNode written = kind(type) == "type" ? ts_node_named_child(type, 0) : type;
  if (is_null(written)) return {};
  const std::string_view k = kind(written);
  std::string_view text = node_view(written, source);
  if (k == "string") {
    if (text.size() < 2 || (text.front() != '"' && text.front() != '\'') || text.back() != text.front()) return {};
    text = text.substr(1, text.size() - 2);
  } else if (k != "identifier" && k != "attribute") {
    return {};
  }
  return class_of_written_type(text);
}

// The class `C(...)` constructs: its callee when a plain name; empty for
// any other value.
std::string_view class_constructed_by(TSNode value, std::string_view source) {
  if (is_null(value) || kind(value) != "call") return {};
  const TSNode fn = field(value, "function");
  return !is_null(fn) && kind(fn) == "identifier" ? node_view(fn, source) : std::string_view{};
}

// One parameter of a function: an annotated one holds its class in the
// function's own scope; any other (and any of a nested function) is unknown.
void bind_parameter(TSNode p, std::string_view source, bool nested, LocalTypes& types) {
  const std::string_view k = kind(p);
  TSNode name = field(p, "name");
  if (k == "typed_parameter") name = ts_node_named_child(p, 0);
  if (k == "identifier") name = p;
  if (is_null(name)) return for_each_bound_name(p, source, [&](std::string_view n) { types.unknown(n); });
  const std::string_view cls =
      (k == "typed_parameter" || k == "typed_default_parameter") ? annotated_class(field(p, "type"), source) : "";
  if (kind(name) != "identifier" || nested || cls.empty()) {
    return for_each_bound_name(name, source, [&](std::string_view n) { types.unknown(n); });
  }
  types.typed(node_view(name, source), cls);
}

// `x = C(...)`, `x: C = ...` and `x = None` in the function's own scope;
// any other assignment binds its names to something unknown.
void bind_assignment(TSNode a, std::string_view source, bool nested, LocalTypes& types) {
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

// What the function `fn` binds: its own parameters and assignments, and
// every name its nested functions, lambdas and classes bind (as unknown).
LocalTypes python_local_types(TSNode fn, std::string_view source) {
  LocalTypes types;
  walk_preorder(fn, false, [&](TSNode n, bool nested, const walk_detail::Descend<bool>& descend) {
    const std::string_view k = kind(n);
    if (ts_node_eq(n, fn)) return descend(n, false);
    if (k == "parameters" || k == "lambda_parameters") {
      for_each_child(n, [&](TSNode p) {
        if (ts_node_is_named(p)) bind_parameter(p, source, nested, types);
      });
    } else if (k == "assignment") {
      bind_assignment(n, source, nested, types);
    } else {
      bind_other(n, k, source, types);
    }
    const bool opens = k == "function_definition" || k == "lambda" || k == "class_definition";
    descend(n, nested || opens);
  });
  return types;
}

class PythonWalk : public ScopedWalk {
 public:
  PythonWalk(std::string_view source, FileExtraction& out)
      : ScopedWalk(source, out), functions_([source](TSNode fn) { return python_local_types(fn, source); }) {}

  void run_from(TSNode node, std::optional<std::string> enclosing,
                std::optional<std::string> container) {
    Context start;
    if (enclosing) start.scope = intern(std::move(*enclosing));
    if (container) start.container = intern(std::move(*container));
    const size_t first = out_.references.size();
    run(node, start);
    follow_aliases(first);
  }

 private:
  // Records what the node defines, imports or calls, then has its children
  // walked with the context that holds for them.
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    if (is_named_kind(n, "function_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string fn = node_text(name, src_);
        // An overload's stubs are no nodes of their own: the name stands
        // for its implementation, so calls and uses reach that.
        if (!overload_stubs_.contains(n, src_)) record_function(n, fn, container_of(ctx));
        ctx.scope = intern(std::move(fn));
        functions_.add(ctx.scope, at.scope, n);
      }
    } else if (is_named_kind(n, "class_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string cls = node_text(name, src_);
        record_class(n, cls);
        ctx.container = intern(std::move(cls));
      }
    } else if (is_named_kind(n, "lambda")) {
      ctx.scope = intern(record_anonymous_function(n, src_, out_, scope_of(ctx)));
      functions_.add(ctx.scope, at.scope, n);
    } else if (is_named_kind(n, "call")) {
      if (auto route = django_url_route(n, src_)) out_.references.push_back(std::move(*route));
      record_call(n, ctx);
    } else if (is_named_kind(n, "decorated_definition")) {
      for (auto& route : decorator_routes(n, src_, scope_of(ctx))) {
        out_.references.push_back(std::move(route));
      }
    } else if (is_named_kind(n, "import_statement") || is_named_kind(n, "import_from_statement")) {
      record_import(n);
    }
    descend(n, ctx);
  }

  void record_function(TSNode def, const std::string& name, const std::string* container) {
    ExtractedSymbol& sym = add_symbol(name, def, container ? NodeType::Method : NodeType::Function);
    if (container) {
      sym.qualified_name = *container + "." + name;
      sym.parent = *container;
    }
    sym.visibility = name.starts_with('_') ? Visibility::Private : Visibility::Public;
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
  void record_call(TSNode call, const Context& ctx) {
    const TSNode fn = field(call, "function");
    if (ctx.scope == kNone || is_null(fn)) return;
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", call, EdgeType::Calls);
    set_dotted_target(ref, node_view(fn, src_));
    if (is_named_kind(fn, "attribute")) ref.constructed_class = constructed_class(field(fn, "object"), src_);
    ref.written_type = receiver_written_type(fn, ctx);
  }

  // The class of `x` in a call `x.m()`, where the calling function (or one
  // around it) types the variable `x`; empty otherwise.
  std::string receiver_written_type(TSNode fn, const Context& ctx) {
    if (kind(fn) != "attribute") return {};
    const TSNode object = field(fn, "object");
    if (is_null(object) || kind(object) != "identifier") return {};
    const std::string_view name = node_view(object, src_);
    if (name == "self" || name == "cls") return {};
    return functions_.written_type(ctx.scope, name);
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

  void record_import(TSNode stmt) {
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
      std::string bound = imported_name(c, src_, from_import);
      if (bound.empty()) continue;
      out_.own_names.insert(bound);
      imp.imported_names.push_back(std::move(bound));
    }
    for_each_child(stmt, [&](TSNode c) {
      if (is_named_kind(c, "wildcard_import")) imp.wildcard = true;
    });
    imp.position = node_position(stmt);
    out_.imports.push_back(std::move(imp));
  }

  // Alias to the name it stands for (empty when it stands for two).
  std::map<std::string, std::string, std::less<>> aliases_;
  OverloadStubs overload_stubs_;
  // The functions met so far, for the types of their variables.
  FunctionScopes functions_;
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
