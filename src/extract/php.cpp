#include "extract/php.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

// `s` without the character `c` repeated at either end.
std::string_view strip_char(std::string_view s, char c) {
  while (!s.empty() && s.front() == c) s.remove_prefix(1);
  while (!s.empty() && s.back() == c) s.remove_suffix(1);
  return s;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool starts_require_or_include(std::string_view s) {
  return s.size() > 6 && (s.starts_with("require") || s.starts_with("include"));
}

// One depth-first walk over a PHP tree. Scope and class context are
// replaced for a subtree and restored afterwards.
class Walk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

  void visit(TSNode n, int depth) override {
    if (depth >= kMaxSyntaxDepth) return;
    const std::string_view k = named_kind(n);
    if (k == "class_declaration") {
      class_declaration(n, depth);
    } else if (k == "interface_declaration") {
      // Methods of an interface body are walked like methods outside a class.
      if (TSNode name = field(n, "name"); !is_null(name)) {
        add_symbol(node_text(name, src_), n, NodeType::Interface);
      }
      visit_children(n, depth);
    } else if (k == "method_declaration" || k == "function_definition") {
      callable(n, depth);
    } else if (k == "arrow_function" || k == "anonymous_function" ||
               k == "anonymous_function_creation_expression") {
      std::string name = record_anonymous_function(n, src_, out_, scope_);
      visit_children_in(n, depth, std::move(name));
    } else if (k == "member_call_expression" || k == "scoped_call_expression" ||
               k == "function_call_expression") {
      call(n);  // arguments are not walked
    } else if (k == "object_creation_expression") {
      object_creation(n);
      visit_children(n, depth);
    } else if (k == "namespace_use_declaration") {
      use_declaration(n);
      visit_children(n, depth);
    } else if (k == "expression_statement") {
      require_or_include(n);
      visit_children(n, depth);
    } else {
      visit_children(n, depth);
    }
  }

 private:
  void add_import(std::string specifier, std::string name, TSNode at) {
    ExtractedImport imp;
    imp.specifier = std::move(specifier);
    imp.imported_names.push_back(std::move(name));
    imp.position = node_position(at);
    out_.imports.push_back(std::move(imp));
  }

  // Base classes and interfaces are not recorded for PHP classes.
  void class_declaration(TSNode n, int depth) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return visit_children(n, depth);
    std::optional<std::string> class_name = node_text(name, src_);
    add_symbol(*class_name, n, NodeType::Class);
    const TSNode body = field(n, "body");
    if (is_null(body)) return;
    std::swap(class_, class_name);
    visit_children(body, depth);
    std::swap(class_, class_name);
  }

  // Methods and functions: inside a class they are qualified by it and their
  // body's scope is the qualified name.
  void callable(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    const std::string name = node_text(name_node, src_);
    const bool method = kind(n) == "method_declaration" || class_.has_value();
    ExtractedSymbol& s = add_symbol(name, n, method ? NodeType::Method : NodeType::Function);
    std::string scope = name;
    if (class_) {
      s.qualified_name = *class_ + "." + name;
      s.parent = *class_;
      scope = *s.qualified_name;
    }
    if (TSNode body = field(n, "body"); !is_null(body)) visit_children_in(body, depth, std::move(scope));
  }

  // A call is read from its text up to the first "(": `$this->repo->find`
  // calls find with the path this.repo.find.
  void call(TSNode n) {
    std::string_view callee = node_view(n, src_);
    callee = text::trim(callee.substr(0, callee.find('(')));
    std::string_view method = callee;
    if (const size_t cut = callee.find_last_of(":>\\"); cut != std::string_view::npos) {
      method = callee.substr(cut + 1);
    }
    while (!method.empty() && method.front() == '$') method.remove_prefix(1);
    if (method.empty() || method == "this") return;
    std::optional<std::string> qualified;
    if (callee.find("->") != std::string_view::npos || callee.find("::") != std::string_view::npos) {
      std::string q(callee);
      replace_all(q, "->", ".");
      replace_all(q, "::", ".");
      replace_all(q, "$", "");
      qualified = std::move(q);
    }
    add_reference(scope_, std::string(method), n, EdgeType::Calls).qualified_path = std::move(qualified);
  }

  // `new \App\User()` uses the class as written; `new $class` and anonymous
  // classes name none.
  void object_creation(TSNode n) {
    bool found = false;
    for_each_child(n, [&](TSNode c) {
      const std::string_view ck = named_kind(c);
      if (found || (ck != "name" && ck != "qualified_name")) return;
      add_reference(scope_, node_text(c, src_), n, EdgeType::Uses);
      found = true;
    });
  }

  // `use App\Models\User;` imports App/Models/User with the name User.
  void use_declaration(TSNode n) {
    for_each_child(n, [&](TSNode c) {
      const std::string_view ck = named_kind(c);
      if (ck != "namespace_use_clause" && ck != "qualified_name") return;
      const std::string_view written = node_view(c, src_);
      const size_t cut = written.rfind('\\');
      std::string specifier(written);
      replace_all(specifier, "\\", "/");
      add_import(std::move(specifier),
                 std::string(cut == std::string_view::npos ? written : written.substr(cut + 1)), n);
    });
  }

  // `require_once 'lib/util.php';` imports lib/util.php with the name util.
  // Only a literal path directly inside the expression counts.
  void require_or_include(TSNode statement) {
    if (!starts_require_or_include(node_view(statement, src_))) return;
    for_each_child(statement, [&](TSNode expr) {
      if (!starts_require_or_include(node_view(expr, src_))) return;
      for_each_child(expr, [&](TSNode s) {
        const std::string_view sk = named_kind(s);
        if (sk != "string" && sk != "encapsed_string") return;
        const std::string_view path = strip_char(strip_char(node_view(s, src_), '"'), '\'');
        std::string_view name = path.substr(path.rfind('/') + 1);
        while (name.ends_with(".php")) name.remove_suffix(4);
        add_import(std::string(path), std::string(name), expr);
      });
    });
  }
};

}  // namespace

void extract_php_file(TSNode root, std::string_view source, FileExtraction& out) {
  Walk(source, out).visit(root, 0);
}

}  // namespace ostrel
