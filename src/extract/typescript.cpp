#include "extract/typescript.h"

#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/routes.h"
#include "extract/scoped_walk.h"
#include "extract/typescript_bindings.h"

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

// The expression inside any parentheses around it.
TSNode unparenthesized(TSNode n) {
  while (named_kind(n) == "parenthesized_expression" && ts_node_named_child_count(n) == 1) {
    n = ts_node_named_child(n, 0);
  }
  return n;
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
    s.private_member = method && declared_private(n);
    s.local = !method && scope_of(ctx) != kModuleScope;
    if (method) s.literal_binding = literal_binding(descend, false);
    // Calls inside a method name the method, never Class.method.
    open_function(ctx, std::move(name), n, descend.ancestors());
    descend(n, ctx);
  }

  // Whether a class member is declared `private` (TypeScript).
  bool declared_private(TSNode member) const {
    bool found = false;
    for_each_named_child(member, [&](TSNode c) {
      found = found || (kind(c) == "accessibility_modifier" && node_view(c, src_) == "private");
    });
    return found;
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
    s.private_member = declared_private(field_node);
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
      s.literal_binding = literal_binding(descend, true);
      open_function(ctx, std::move(*name), n, descend.ancestors());
    }
    descend(n, ctx);
  }

  // The name a declaration binds the object literal that holds the node
  // `descend` visits to (ExtractedSymbol::literal_binding): a method of
  // the literal, or (`in_pair`) a function value of one of its properties.
  // Empty where the literal is another value (an argument, a returned
  // object, a property with a computed key).
  std::string literal_binding(const Descend& descend, bool in_pair) const {
    std::vector<std::string_view> keys;  // the innermost first
    std::string bound;
    bool object = false;  // an object literal was the last node met
    bool own_pair = in_pair;
    descend.ancestors_while([&](TSNode n) {
      const std::string_view k = kind(n);
      if (own_pair) {
        own_pair = false;
        return k == "pair";
      }
      if (!object) {
        object = k == "object";
        return object;
      }
      if (k == "as_expression" || k == "satisfies_expression" || k == "parenthesized_expression") return true;
      if (k == "pair") {
        const TSNode key = field(n, "key");
        const std::string_view kk = ts_node_is_null(key) ? std::string_view() : kind(key);
        if (kk != "property_identifier" && kk != "string") return false;
        const std::string_view text = text::trim_chars(text::trim_chars(node_view(key, src_), "\""), "'");
        if (text.empty() || text.find('.') != std::string_view::npos) return false;
        keys.push_back(text);
        object = false;
        return true;
      }
      if (k == "variable_declarator") {
        const TSNode name = field(n, "name");
        if (ts_node_is_null(name) || kind(name) != "identifier") return false;
        bound = node_view(name, src_);
        for (auto key = keys.rbegin(); key != keys.rend(); ++key) (bound += '.') += *key;
      }
      return false;
    });
    return bound;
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
    if (kind(object) == "this" || kind(object) == "super") return class_expression_base(fn, up);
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

  // The class `this.m()` (the callee `fn`, whose ancestors `up` walks)
  // reaches inside a class expression (`class<T> extends RegExpRouter<T> {
  // ... }`), which the graph records no class for: where the expression
  // defines no member of the name, the base it extends (its last name);
  // for `super.m()` that base whatever the expression defines. Empty
  // otherwise, and for a class declaration's `this`, whose class the graph
  // knows.
  template <class Up>
  std::string class_expression_base(TSNode fn, Up&& up) const {
    const TSNode cls = class_of_this(up);
    const TSNode property = field(fn, "property");
    if (ts_node_is_null(cls) || kind(cls) != "class" || ts_node_is_null(property)) return {};
    const std::string_view name = without_private_mark(node_view(property, src_));
    bool own = false;
    TSNode base{};
    for_each_named_child(cls, [&](TSNode part) {
      if (kind(part) == "class_body") {
        for_each_named_child(part, [&](TSNode member) {
          TSNode member_name = field(member, "name");
          if (ts_node_is_null(member_name)) member_name = field(member, "property");
          own = own || (!ts_node_is_null(member_name) &&
                        without_private_mark(node_view(member_name, src_)) == name);
        });
      } else if (kind(part) == "class_heritage") {
        // `extends B` (TypeScript: in an extends clause, with its type
        // arguments beside it).
        TSNode clause = ts_node_named_child(part, 0);
        if (!ts_node_is_null(clause) && kind(clause) == "extends_clause") clause = field(clause, "value");
        if (!ts_node_is_null(clause) && (kind(clause) == "identifier" || kind(clause) == "member_expression")) {
          base = clause;
        }
      }
    });
    const bool through_super = kind(field(fn, "object")) == "super";
    if ((own && !through_super) || ts_node_is_null(base)) return {};
    return std::string(text::after_last(node_view(base, src_), '.'));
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
  out.module_objects = typescript_module_objects(root, source);
}

}  // namespace ostrel
