#include "extract/python.h"

#include "util/text.h"

#include <vector>

#include "extract/anonymous.h"
#include "extract/routes.h"

namespace ostrel {

namespace {

constexpr int kNoName = -1;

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

// The walk's context: enclosing and container name as indices into a pool
// of names (kNoName for none), so a frame of the walk stays small.
struct PyContext {
  int enclosing = kNoName;
  int container = kNoName;
};

class PythonWalk {
 public:
  PythonWalk(std::string_view source, FileExtraction& out) : source_(source), out_(out) {}

  void run(TSNode node, std::optional<std::string> enclosing, std::optional<std::string> container) {
    PyContext start;
    if (enclosing) start.enclosing = intern(std::move(*enclosing));
    if (container) start.container = intern(std::move(*container));
    walk_preorder(node, start, [this](TSNode n, const PyContext& ctx, const auto& descend) {
      descend(n, visit(n, ctx));
    });
  }

 private:
  int intern(std::string name) {
    names_.push_back(std::move(name));
    return static_cast<int>(names_.size()) - 1;
  }
  std::string_view scope_of(const PyContext& ctx) const {
    return ctx.enclosing == kNoName ? kModuleScope : std::string_view(names_[ctx.enclosing]);
  }

  // Records what the node defines, imports or calls; returns the context its
  // children are walked with.
  PyContext visit(TSNode n, PyContext ctx) {
    if (is_named_kind(n, "function_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string fn = node_text(name, source_);
        record_function(n, fn, ctx.container);
        ctx.enclosing = intern(std::move(fn));
      }
    } else if (is_named_kind(n, "class_definition")) {
      if (const TSNode name = field(n, "name"); !is_null(name)) {
        std::string cls = node_text(name, source_);
        record_class(n, cls);
        ctx.container = intern(std::move(cls));
      }
    } else if (is_named_kind(n, "lambda")) {
      ctx.enclosing = intern(record_anonymous_function(n, source_, out_, scope_of(ctx)));
    } else if (is_named_kind(n, "call")) {
      if (auto route = django_url_route(n, source_)) out_.references.push_back(std::move(*route));
      record_call(n, ctx.enclosing);
    } else if (is_named_kind(n, "decorated_definition")) {
      for (auto& route : decorator_routes(n, source_, scope_of(ctx))) {
        out_.references.push_back(std::move(route));
      }
    } else if (is_named_kind(n, "import_statement") || is_named_kind(n, "import_from_statement")) {
      record_import(n);
    }
    return ctx;
  }

  void record_function(TSNode def, const std::string& name, int container) {
    ExtractedSymbol sym;
    sym.name = name;
    if (container != kNoName) {
      sym.qualified_name = names_[container] + "." + name;
      sym.parent = names_[container];
      sym.kind = NodeType::Method;
    } else {
      sym.kind = NodeType::Function;
    }
    sym.span = node_span(def);
    sym.visibility = name.starts_with('_') ? Visibility::Private : Visibility::Public;
    push_symbol(out_.symbols, std::move(sym));
  }

  // The class symbol, then one Extends reference per base written as a name
  // or a dotted name (keyword arguments such as metaclass= are not bases).
  void record_class(TSNode def, const std::string& name) {
    ExtractedSymbol sym;
    sym.name = name;
    sym.span = node_span(def);
    sym.visibility = Visibility::Public;
    sym.kind = NodeType::Class;
    push_symbol(out_.symbols, std::move(sym));

    const TSNode bases = field(def, "superclasses");
    if (is_null(bases)) return;
    for_each_child(bases, [&](TSNode b) {
      if (!is_named_kind(b, "identifier") && !is_named_kind(b, "attribute")) return;
      const std::string_view text = node_view(b, source_);
      if (text.empty()) return;
      ExternalReference ref;
      ref.caller = name;
      ref.target = std::string(text::after_last(text, '.'));
      if (text.find('.') != std::string_view::npos) ref.qualified_path = std::string(text);
      ref.position = node_position(def);
      ref.kind = EdgeType::Extends;
      out_.references.push_back(std::move(ref));
    });
  }

  void record_call(TSNode call, int enclosing) {
    const TSNode fn = field(call, "function");
    if (enclosing == kNoName || is_null(fn)) return;
    const std::string_view text = node_view(fn, source_);
    ExternalReference ref;
    ref.caller = names_[enclosing];
    ref.target = std::string(text::after_last(text, '.'));
    if (text.find('.') != std::string_view::npos) ref.qualified_path = std::string(text);
    ref.position = node_position(call);
    ref.kind = EdgeType::Calls;
    out_.references.push_back(std::move(ref));
  }

  void record_import(TSNode stmt) {
    const bool from_import = is_named_kind(stmt, "import_from_statement");
    std::vector<TSNode> names;
    for_each_field_child(stmt, "name", [&](TSNode c) { names.push_back(c); });

    ExtractedImport imp;
    if (const TSNode module = field(stmt, "module_name"); !is_null(module)) {
      imp.specifier = node_text(module, source_);
    } else if (!names.empty()) {
      const TSNode inner = field(names.front(), "name");
      imp.specifier = node_text(is_null(inner) ? names.front() : inner, source_);
    }
    // A statement so broken that it names no module imports nothing.
    if (imp.specifier.empty()) return;
    for (TSNode c : names) {
      std::string bound = imported_name(c, source_, from_import);
      if (!bound.empty()) imp.imported_names.push_back(std::move(bound));
    }
    for_each_child(stmt, [&](TSNode c) {
      if (is_named_kind(c, "wildcard_import")) imp.wildcard = true;
    });
    imp.position = node_position(stmt);
    out_.imports.push_back(std::move(imp));
  }

  std::string_view source_;
  FileExtraction& out_;
  std::vector<std::string> names_;
};

}  // namespace

void extract_python(TSNode node, std::string_view source, FileExtraction& out,
                    std::optional<std::string> enclosing, std::optional<std::string> container) {
  PythonWalk(source, out).run(node, std::move(enclosing), std::move(container));
}

void extract_python_file(TSNode root, std::string_view source, FileExtraction& out) {
  extract_python(root, source, out, std::string(kModuleScope), std::nullopt);
}

}  // namespace ostrel
