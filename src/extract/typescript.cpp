#include "extract/typescript.h"

#include "util/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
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
// symbol and the calls of it use.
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

// One pre-order walk over a TypeScript, TSX or JavaScript tree. A
// definition's children are walked with its name as scope (and a class's
// body with the class as container); siblings keep their parent's context.
class Walk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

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
      call(n, scope_of(ctx));
    } else if (k == "new_expression") {
      constructor_use(n, scope_of(ctx));
    } else if (k == "import_statement") {
      import_statement(n);
    }
    descend(n, ctx);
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
    // Calls inside a method name the method, never Class.method.
    ctx.scope = intern(std::move(name));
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
    const TSNode declaration = ts_node_parent(declarator);
    const std::string_view dk = named_kind(declaration);
    if (dk != "lexical_declaration" && dk != "variable_declaration") return false;
    std::string fn = node_text(name, src_);
    add_symbol(fn, declaration, NodeType::Function);
    ctx.scope = intern(std::move(fn));
    descend(value, ctx);
    return true;
  }

  // `redirect = (to) => { ... }` in a class body: a method of the class
  // named by the field (a private `#name` without its `#`), spanning the
  // whole field, whose value's children are walked with that name as scope.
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
    ctx.scope = intern(std::move(method));
    descend(value, ctx);
    return true;
  }

  void anonymous_function(TSNode n, Context ctx, const Descend& descend) {
    if (is_null(field(n, "body"))) return;
    std::string name = js_anonymous_function_name(n, src_, out_.symbols, scope_of(ctx));
    add_symbol(name, n, NodeType::Function).qualified_name = name;
    ctx.scope = intern(std::move(name));
    descend(n, ctx);
  }

  void call(TSNode n, std::string_view scope) {
    // The callee inside its parentheses; an immediately invoked function,
    // `(function () { ... })()`, calls no name (its text is its own body).
    const TSNode callee = field(n, "function");
    const TSNode fn = is_null(callee) ? callee : unparenthesized(callee);
    const std::string_view fk = is_null(fn) ? std::string_view() : named_kind(fn);
    if (!is_null(fn) && !is_function_value(fk) && fk != "generator_function") {
      const std::string_view written = node_view(fn, src_);
      if (!written.starts_with("console.")) {
        ExternalReference& ref = add_reference(std::string(scope), "", n, EdgeType::Calls);
        set_dotted_target(ref, written);
        ref.target = std::string(without_private_mark(ref.target));
        if (fk == "member_expression") ref.constructed_class = constructed_class(field(fn, "object"), src_);
      }
    }
    for (auto& route : express_routes(n, src_, scope)) out_.references.push_back(std::move(route));
  }

  // `new Foo.Bar()` is a use of Foo.Bar; lower-case constructors are passed over.
  void constructor_use(TSNode n, std::string_view scope) {
    if (ts_node_child_count(n) < 2) return;
    const std::string_view written = node_view(ts_node_child(n, 1), src_);
    if (!starts_upper(written)) return;
    add_reference(std::string(scope), std::string(written), n, EdgeType::Uses);
  }

  void import_statement(TSNode n) {
    ExtractedImport imp;
    imp.position = node_position(n);
    for_each_child(n, [&](TSNode c) {
      const std::string_view ck = named_kind(c);
      if (ck == "string") {
        imp.specifier = std::string(text::trim_chars(text::trim_chars(node_view(c, src_), "\""), "'"));
      } else if (ck == "import_clause") {
        import_clause_names(c, imp.imported_names);
      }
    });
    out_.imports.push_back(std::move(imp));
  }

  // Default, namespace and named imports; a named import contributes the
  // exported name, not its local alias.
  void import_clause_names(TSNode clause, std::vector<std::string>& names) {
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
          if (TSNode name = field(spec, "name"); !is_null(name)) names.push_back(node_text(name, src_));
        });
      }
    });
  }
};

}  // namespace

void extract_typescript_file(TSNode root, std::string_view source, FileExtraction& out) {
  Walk(source, out).run(root);
}

}  // namespace ostrel
