#include "extract/python.h"

#include "util/text.h"

#include <map>
#include <set>
#include <vector>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/routes.h"
#include "extract/python_bindings.h"
#include "extract/scoped_walk.h"

namespace ostrel {

namespace {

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
  // block_overload_stubs). `up` are the definition's ancestors, read from
  // the walk's path: tree-sitter finds a parent by a search from the root,
  // which for each of a file's definitions would cost the square of its
  // length.
  bool contains(const Ancestors& up, std::string_view source) {
    const TSNode decorated = up.up(0);
    if (is_null(decorated) || !is_overload(decorated, source)) return false;
    const TSNode block = up.up(1);
    if (is_null(block)) return false;
    auto [it, fresh] = by_block_.try_emplace(block.id);
    if (fresh) it->second = block_overload_stubs(block, source);
    return it->second.contains(ts_node_start_byte(decorated));
  }

 private:
  // By the block's node identity, which is stable for the life of its tree.
  std::map<const void*, std::set<uint32_t>> by_block_;
};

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
        if (!overload_stubs_.contains(descend.ancestors(), src_)) record_function(n, fn, container_of(ctx)).local = defined_in_function(descend);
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
  out.module_objects = python_module_objects(root, source);
}

}  // namespace ostrel
