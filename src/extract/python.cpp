#include "extract/python.h"

#include "util/text.h"

#include <vector>

#include "extract/anonymous.h"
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

class PythonWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

  void run_from(TSNode node, std::optional<std::string> enclosing,
                std::optional<std::string> container) {
    Context start;
    if (enclosing) start.scope = intern(std::move(*enclosing));
    if (container) start.container = intern(std::move(*container));
    run(node, start);
  }

 private:
  // Records what the node defines, imports or calls, then has its children
  // walked with the context that holds for them.
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    if (is_named_kind(n, "function_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string fn = node_text(name, src_);
        record_function(n, fn, container_of(ctx));
        ctx.scope = intern(std::move(fn));
      }
    } else if (is_named_kind(n, "class_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string cls = node_text(name, src_);
        record_class(n, cls);
        ctx.container = intern(std::move(cls));
      }
    } else if (is_named_kind(n, "lambda")) {
      ctx.scope = intern(record_anonymous_function(n, src_, out_, scope_of(ctx)));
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
    set_dotted_target(add_reference(std::string(scope_of(ctx)), "", call, EdgeType::Calls),
                      node_view(fn, src_));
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
      std::string bound = imported_name(c, src_, from_import);
      if (!bound.empty()) imp.imported_names.push_back(std::move(bound));
    }
    for_each_child(stmt, [&](TSNode c) {
      if (is_named_kind(c, "wildcard_import")) imp.wildcard = true;
    });
    imp.position = node_position(stmt);
    out_.imports.push_back(std::move(imp));
  }
};

}  // namespace

void extract_python(TSNode node, std::string_view source, FileExtraction& out,
                    std::optional<std::string> enclosing, std::optional<std::string> container) {
  PythonWalk(source, out).run_from(node, std::move(enclosing), std::move(container));
}

void extract_python_file(TSNode root, std::string_view source, FileExtraction& out) {
  extract_python(root, source, out, std::string(kModuleScope), std::nullopt);
}

}  // namespace ostrel
