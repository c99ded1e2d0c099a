#include "extract/java.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/scope_context.h"
#include "extract/routes.h"

namespace ostrel {

namespace {

// The text after the last `sep` (all of it when there is none).
std::string_view after_last(std::string_view s, char sep) {
  const size_t cut = s.rfind(sep);
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// `private` makes a declaration Private; `public`, `protected` and no
// keyword at all (package-private) make it Public.
Visibility java_visibility(TSNode decl) {
  std::optional<Visibility> found;
  for_each_child(decl, [&](TSNode c) {
    if (found || kind(c) != "modifiers") return;
    for_each_child(c, [&](TSNode m) {
      if (found) return;
      if (kind(m) == "private") found = Visibility::Private;
      if (kind(m) == "public" || kind(m) == "protected") found = Visibility::Public;
    });
  });
  return found.value_or(Visibility::Public);
}

class JavaWalk {
 public:
  JavaWalk(std::string_view source, FileExtraction& out) : src_(source), out_(out) {}

  // Java starts without an enclosing name: calls at top level and in class
  // bodies outside methods and lambdas are not recorded.
  void run(TSNode root) {
    walk_preorder(root, ScopeContext{}, [this](TSNode n, const ScopeContext& ctx, const auto& descend) {
      visit(n, ctx, descend);
    });
  }

 private:
  // Records what the node declares, imports or references and has its
  // children walked with the context they are in.
  template <class Descend>
  void visit(TSNode n, ScopeContext ctx, const Descend& descend) {
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "interface_declaration") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        const std::string* type = names_.add(node_text(name, src_));
        record_type(n, *type, ctx);
        return descend_body(n, ScopeContext{ctx.enclosing, type}, descend);
      }
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        const std::string* scope = record_method(n, node_text(name, src_), ctx);
        return descend_body(n, ScopeContext{scope, ctx.container}, descend);
      }
    } else if (k == "lambda_expression") {
      const std::string_view scope = ctx.enclosing ? std::string_view(*ctx.enclosing) : kModuleScope;
      ctx.enclosing = names_.add(record_anonymous_function(n, src_, out_, scope));
    } else if (k == "enum_declaration") {
      // Members of an enum body belong to the class around the enum.
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        push_symbol(out_.symbols, declared(n, node_text(name, src_), NodeType::Enum, ctx));
      }
    } else if (k == "method_invocation") {
      record_invocation(n, ctx);
    } else if (k == "object_creation_expression") {
      record_creation(n, ctx);
    } else if (k == "import_declaration") {
      record_import(n);
    }
    descend(n, ctx);
  }

  // Only the body of a declaration is walked; a method without one has
  // nothing more.
  template <class Descend>
  static void descend_body(TSNode n, const ScopeContext& ctx, const Descend& descend) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, ctx);
  }

  ExtractedSymbol declared(TSNode n, std::string name, NodeType type, const ScopeContext& ctx) const {
    ExtractedSymbol sym;
    sym.name = std::move(name);
    if (ctx.container) sym.parent = *ctx.container;
    sym.span = node_span(n);
    sym.visibility = java_visibility(n);
    sym.kind = type;
    return sym;
  }

  // Appends an interface, or a class with the interfaces it implements and
  // its Spring routes.
  void record_type(TSNode n, const std::string& name, const ScopeContext& ctx) {
    if (kind(n) == "interface_declaration") {
      push_symbol(out_.symbols, declared(n, name, NodeType::Interface, ctx));
      return;
    }
    push_symbol(out_.symbols, declared(n, name, NodeType::Class, ctx));
    for_each_child(n, [&](TSNode c) {
      if (kind(c) != "super_interfaces") return;
      for_each_child(c, [&](TSNode list) {
        if (kind(list) != "type_list") return;
        // Generic and qualified interface types are not recorded.
        for_each_child(list, [&](TSNode t) {
          if (kind(t) != "type_identifier") return;
          out_.references.push_back({.caller = name,
                                     .target = node_text(t, src_),
                                     .position = node_position(n),
                                     .kind = EdgeType::Implements});
        });
      });
    });
    for (auto& route : spring_routes(n, src_, name)) out_.references.push_back(std::move(route));
  }

  // Appends a method or constructor; returns the scope of its body: Svc.load
  // inside class Svc, the plain name outside any class.
  const std::string* record_method(TSNode n, const std::string& name, const ScopeContext& ctx) {
    const NodeType type = kind(n) == "method_declaration" ? NodeType::Method : NodeType::Function;
    ExtractedSymbol sym = declared(n, name, type, ctx);
    if (ctx.container) sym.qualified_name = *ctx.container + "." + name;
    const std::string* scope = names_.add(sym.qualified_name.value_or(name));
    push_symbol(out_.symbols, std::move(sym));
    return scope;
  }

  // repo.findAll() calls findAll on repo; this.save() and foo().bar() name
  // no receiver.
  void record_invocation(TSNode n, const ScopeContext& ctx) {
    if (!ctx.enclosing) return;
    std::vector<TSNode> children;
    for_each_child(n, [&](TSNode c) { children.push_back(c); });
    std::vector<std::string_view> receiver;
    std::string_view method;
    TSNode last_identifier{};
    for (size_t i = 0; i < children.size(); ++i) {
      const std::string_view k = kind(children[i]);
      if (k == "field_access") receiver.push_back(node_view(children[i], src_));
      if (k != "identifier") continue;
      last_identifier = children[i];
      size_t next = i + 1;
      while (next < children.size() && kind(children[next]) == ".") ++next;
      if (next < children.size() && kind(children[next]) == "argument_list") {
        method = node_view(children[i], src_);
      } else {
        receiver.push_back(node_view(children[i], src_));
      }
    }
    if (method.empty() && !is_null(last_identifier)) method = node_view(last_identifier, src_);
    if (method.empty()) return;
    ExternalReference ref{
        .caller = *ctx.enclosing, .target = std::string(method), .position = node_position(n)};
    if (!receiver.empty()) {
      std::string path;
      for (auto part : receiver) {
        path += part;
        path += '.';
      }
      ref.qualified_path = path + std::string(method);
    }
    out_.references.push_back(std::move(ref));
  }

  // new ArrayList<String>() uses the type as written.
  void record_creation(TSNode n, const ScopeContext& ctx) {
    if (!ctx.enclosing) return;
    const TSNode type = field(n, "type");
    if (is_null(type)) return;
    out_.references.push_back({.caller = *ctx.enclosing,
                               .target = node_text(type, src_),
                               .position = node_position(n),
                               .kind = EdgeType::Uses});
  }

  // import java.util.List names List; import java.util.*; has the path
  // java.util and names its first-but-last segment.
  void record_import(TSNode n) {
    const TSNode path_node = first_child_of_kind(n, "scoped_identifier");
    if (is_null(path_node)) return;
    const std::string path = node_text(path_node, src_);
    if (path.empty()) return;
    const bool wildcard = !is_null(first_child_of_kind(n, "asterisk"));
    std::string name;
    if (!wildcard) {
      name = std::string(after_last(path, '.'));
    } else {
      const size_t last = path.rfind('.');
      if (last == std::string::npos) {
        name = path;
      } else {
        name = std::string(after_last(std::string_view(path).substr(0, last), '.'));
      }
    }
    out_.imports.push_back({.specifier = path,
                            .imported_names = {std::move(name)},
                            .position = node_position(n),
                            .wildcard = wildcard});
  }

  std::string_view src_;
  FileExtraction& out_;
  NamePool names_;
};

}  // namespace

void extract_java_file(TSNode root, std::string_view source, FileExtraction& out) {
  JavaWalk(source, out).run(root);
}

}  // namespace ostrel
