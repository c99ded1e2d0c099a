#include "extract/java.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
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

  void visit(TSNode n, int depth) {
    if (depth > kMaxSyntaxDepth) return;
    const std::string_view k = kind(n);
    if (k == "class_declaration") return visit_class(n, depth);
    if (k == "interface_declaration") return visit_interface(n, depth);
    if (k == "enum_declaration") return visit_enum(n, depth);
    if (k == "method_declaration" || k == "constructor_declaration") return visit_method(n, depth);
    if (k == "lambda_expression") return visit_lambda(n, depth);
    if (k == "method_invocation") record_invocation(n);
    if (k == "object_creation_expression") record_creation(n);
    if (k == "import_declaration") record_import(n);
    visit_children(n, depth);
  }

 private:
  void visit_children(TSNode n, int depth) {
    for_each_child(n, [&](TSNode c) { visit(c, depth + 1); });
  }

  // The children of the node in field `name`; nothing when it is absent.
  void visit_field_children(TSNode n, const char* name, int depth) {
    const TSNode body = field(n, name);
    if (!is_null(body)) visit_children(body, depth + 1);
  }

  ExtractedSymbol declared(TSNode n, std::string name, NodeType type) const {
    ExtractedSymbol sym;
    sym.name = std::move(name);
    sym.parent = class_;
    sym.span = node_span(n);
    sym.visibility = java_visibility(n);
    sym.kind = type;
    return sym;
  }

  void visit_class(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    const std::string name = node_text(name_node, src_);
    push_symbol(out_.symbols, declared(n, name, NodeType::Class));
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
    auto outer = std::exchange(class_, name);
    visit_field_children(n, "body", depth);
    class_ = std::move(outer);
  }

  void visit_interface(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    const std::string name = node_text(name_node, src_);
    push_symbol(out_.symbols, declared(n, name, NodeType::Interface));
    auto outer = std::exchange(class_, name);
    visit_field_children(n, "body", depth);
    class_ = std::move(outer);
  }

  // Members of an enum body belong to the class around the enum.
  void visit_enum(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (!is_null(name_node)) {
      push_symbol(out_.symbols, declared(n, node_text(name_node, src_), NodeType::Enum));
    }
    visit_children(n, depth);
  }

  void visit_method(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    const std::string name = node_text(name_node, src_);
    const NodeType type = kind(n) == "method_declaration" ? NodeType::Method : NodeType::Function;
    ExtractedSymbol sym = declared(n, name, type);
    if (class_) sym.qualified_name = *class_ + "." + name;
    std::string body_scope = sym.qualified_name.value_or(name);
    push_symbol(out_.symbols, std::move(sym));
    auto outer = std::exchange(scope_, std::move(body_scope));
    visit_field_children(n, "body", depth);
    scope_ = std::move(outer);
  }

  void visit_lambda(TSNode n, int depth) {
    std::string name = record_anonymous_function(n, src_, out_, scope_.value_or(std::string(kModuleScope)));
    auto outer = std::exchange(scope_, std::move(name));
    visit_children(n, depth);
    scope_ = std::move(outer);
  }

  // repo.findAll() calls findAll on repo; this.save() and foo().bar() name
  // no receiver.
  void record_invocation(TSNode n) {
    if (!scope_) return;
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
    ExternalReference ref{.caller = *scope_, .target = std::string(method), .position = node_position(n)};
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
  void record_creation(TSNode n) {
    if (!scope_) return;
    const TSNode type = field(n, "type");
    if (is_null(type)) return;
    out_.references.push_back({.caller = *scope_,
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
  // The enclosing callable; absent at top level and in class bodies outside
  // methods, where calls are not recorded.
  std::optional<std::string> scope_;
  // The innermost class or interface whose body is walked.
  std::optional<std::string> class_;
};

}  // namespace

void extract_java_file(TSNode root, std::string_view source, FileExtraction& out) {
  JavaWalk(source, out).visit(root, 0);
}

}  // namespace ostrel
