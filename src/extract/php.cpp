#include "extract/php.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

bool starts_require_or_include(std::string_view s) {
  return s.size() > 6 && (s.starts_with("require") || s.starts_with("include"));
}

// One pre-order walk over a PHP tree. A callable's body is walked with its
// name as scope and a class's body with the class as container; siblings keep
// their parent's context.
class Walk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    const std::string_view k = named_kind(n);
    if (k == "class_declaration") return class_declaration(n, ctx, descend);
    if (k == "method_declaration" || k == "function_definition") return callable(n, ctx, descend);
    if (k == "arrow_function" || k == "anonymous_function" ||
        k == "anonymous_function_creation_expression") {
      Context inner = ctx;
      const size_t named = out_.symbols.size();
      inner.scope = anonymous_scope(n, ctx, descend);
      // A closure is a value, called through what holds it (`$callback()`),
      // never a method of an object: `$this->callback()` is none of it.
      if (out_.symbols.size() > named) out_.symbols[named].local = true;
      return descend(n, inner);
    }
    if (k == "member_call_expression" || k == "scoped_call_expression" ||
        k == "function_call_expression") {
      // The callee is walked for the calls of a chain, and the arguments for
      // the calls, closures and constructions written in them
      // (`$h->handle($this->getRecord())`).
      call(n, scope_of(ctx));
      return descend(n, ctx);
    }
    if (k == "interface_declaration") {
      // Methods of an interface body are walked like methods outside a class.
      if (TSNode name = field(n, "name"); !is_null(name)) {
        add_symbol(node_text(name, src_), n, NodeType::Interface);
      }
    } else if (k == "object_creation_expression") {
      object_creation(n, scope_of(ctx));
    } else if (k == "namespace_use_declaration") {
      use_declaration(n);
    } else if (k == "expression_statement") {
      require_or_include(n);
    }
    descend(n, ctx);
  }

  void add_import(std::string specifier, std::string name, TSNode at) {
    ExtractedImport imp;
    imp.specifier = std::move(specifier);
    imp.imported_names.push_back(std::move(name));
    imp.position = node_position(at);
    out_.imports.push_back(std::move(imp));
  }

  // The class, then what it extends and implements.
  void class_declaration(TSNode n, Context ctx, const Descend& descend) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return descend(n, ctx);
    std::string class_name = node_text(name, src_);
    add_symbol(class_name, n, NodeType::Class);
    heritage(n, class_name);
    const TSNode body = field(n, "body");
    if (is_null(body)) return;
    ctx.container = intern(std::move(class_name));
    descend(body, ctx);
  }

  // One Implements reference per name in the class's `extends` and
  // `implements` clauses, to the name's last segment (the name a `use`
  // imports): `implements \Psr\Log\LoggerInterface` reaches LoggerInterface.
  // A name written with its namespace keeps it as "written_name", which
  // places the class in that namespace only.
  void heritage(TSNode decl, const std::string& class_name) {
    for_each_child(decl, [&](TSNode clause) {
      const std::string_view ck = named_kind(clause);
      if (ck != "base_clause" && ck != "class_interface_clause") return;
      for_each_child(clause, [&](TSNode base) {
        const std::string_view bk = named_kind(base);
        if (bk != "name" && bk != "qualified_name") return;
        const std::string_view written = node_view(base, src_);
        const std::string_view last = written.substr(written.rfind('\\') + 1);
        if (last.empty()) return;
        ExternalReference& ref = add_reference(class_name, std::string(last), base, EdgeType::Implements);
        if (last.size() < written.size()) ref.metadata.emplace("written_name", written);
      });
    });
  }

  // Methods and functions: inside a class they are qualified by it and their
  // body's scope is the qualified name.
  void callable(TSNode n, Context ctx, const Descend& descend) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return descend(n, ctx);
    std::string name = node_text(name_node, src_);
    const std::string* cls = container_of(ctx);
    const bool method = kind(n) == "method_declaration" || cls;
    ExtractedSymbol& s = add_symbol(name, n, method ? NodeType::Method : NodeType::Function);
    if (cls) {
      s.qualified_name = *cls + "." + name;
      s.parent = *cls;
      name = *s.qualified_name;
    }
    const TSNode body = field(n, "body");
    if (is_null(body)) return;
    ctx.scope = intern(std::move(name));
    descend(body, ctx);
  }

  // A call is read from its text up to its argument list, white space
  // removed: `$this->repo->find` calls find with the path this.repo.find,
  // `$q->where()->get` calls get with the path q.where().get.
  void call(TSNode n, std::string_view scope) {
    const std::string_view written = callee_text(n);
    if (written.size() > kMaxCalleeBytes) return long_call(n, scope);
    const std::string compact = text::remove_white_space(written);
    const std::string_view callee = compact;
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
    ExternalReference& ref = add_reference(std::string(scope), std::string(method), n, EdgeType::Calls);
    ref.qualified_path = std::move(qualified);
    // `\curl_init()` is the global function, `\App\render()` App's: a name
    // written fully qualified names that namespace's function only.
    if (!ref.qualified_path && callee.starts_with('\\')) ref.metadata.emplace("written_name", callee);
  }

  // A call whose callee runs past kMaxCalleeBytes (the far end of a long
  // chain) keeps only its method's name, read from the `name` of
  // `$a->…->m()` and `A::…::m()` or the callee's last segment; copying the
  // whole callee for each call of the chain would cost its square.
  void long_call(TSNode n, std::string_view scope) {
    TSNode last = field(n, "name");
    if (is_null(last)) last = field(n, "function");
    if (is_null(last)) return;
    ExternalReference& ref = add_long_callee_call(out_, std::string(scope), last, n, src_, ">:\\");
    while (!ref.target.empty() && ref.target.front() == '$') ref.target.erase(0, 1);
  }

  // The call's text before its argument list (before the first "(" when
  // the grammar gives it none).
  std::string_view callee_text(TSNode n) const {
    const std::string_view whole = node_view(n, src_);
    const TSNode args = field(n, "arguments");
    if (is_null(args)) return whole.substr(0, whole.find('('));
    return whole.substr(0, ts_node_start_byte(args) - ts_node_start_byte(n));
  }

  // `new \App\User()` uses the class as written; `new $class` and anonymous
  // classes name none.
  void object_creation(TSNode n, std::string_view scope) {
    const TSNode type = first_child(n, [](TSNode c) {
      const std::string_view ck = named_kind(c);
      return ck == "name" || ck == "qualified_name";
    });
    if (!is_null(type)) add_reference(std::string(scope), node_text(type, src_), n, EdgeType::Uses);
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
        const std::string_view path =
            text::trim_chars(text::trim_chars(node_view(s, src_), "\""), "'");
        std::string_view name = path.substr(path.rfind('/') + 1);
        while (name.ends_with(".php")) name.remove_suffix(4);
        add_import(std::string(path), std::string(name), expr);
      });
    });
  }
};

}  // namespace

void extract_php_file(TSNode root, std::string_view source, FileExtraction& out) {
  Walk(source, out).run(root);
}

}  // namespace ostrel
