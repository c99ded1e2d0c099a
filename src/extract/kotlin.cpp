#include "extract/kotlin.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
#include "extract/scope_context.h"
#include "util/text.h"

namespace ostrel {

namespace {

// The text after the last '.' (all of it when there is none).
std::string_view last_dotted(std::string_view s) {
  const size_t cut = s.rfind('.');
  return cut == std::string_view::npos ? s : s.substr(cut + 1);
}

// `import a.b.C`, `import a.b.*` and `import a.b.C as D` (kept as written);
// a trailing ';' is not part of the path.
std::optional<ExtractedImport> kotlin_import(TSNode n, std::string_view source) {
  std::string_view t = node_view(n, source);
  while (t.starts_with("import") && t.size() > 6 && text::contains_white_space(t.substr(6, 1))) {
    t = text::trim_start(t.substr(6));
  }
  t = text::trim(t);
  while (!t.empty() && t.back() == ';') t = text::trim_end(t.substr(0, t.size() - 1));
  if (t.empty()) return std::nullopt;
  ExtractedImport import;
  import.wildcard = t.size() > 1 && t.ends_with(".*");
  while (t.ends_with(".*")) t.remove_suffix(2);
  import.specifier = std::string(t);
  import.imported_names = {std::string(last_dotted(t))};
  import.position = node_position(n);
  return import;
}

// The callee of a call: its text before the first '(' or trailing lambda
// '{', so `list.filter(p).first()` and `items.forEach { use(it) }` name
// filter and forEach.
std::string_view callee_path(TSNode call, std::string_view source) {
  const std::string_view t = node_view(call, source);
  return text::trim(t.substr(0, t.find_first_of("({")));
}

// Supertype named by a delegation specifier: `Base(1)` gives Base, `Store by
// impl` stays whole.
std::string_view supertype(TSNode specifier, std::string_view source) {
  const std::string_view t = node_view(specifier, source);
  return text::trim(t.substr(0, t.find('(')));
}

bool has_child_of_kind(TSNode n, std::string_view k) { return !is_null(first_child_of_kind(n, k)); }

class KotlinWalk {
 public:
  KotlinWalk(std::string_view source, FileExtraction& out) : src_(source), out_(out) {}

  void run(TSNode root) {
    const ScopeContext start{names_.add(std::string(kModuleScope)), nullptr};
    walk_preorder(root, start, [this](TSNode n, const ScopeContext& ctx, const auto& descend) {
      visit(n, ctx, descend);
    });
  }

 private:
  // Records what the node declares, imports or calls and has its children
  // walked with the context they are in.
  template <class Descend>
  void visit(TSNode n, ScopeContext ctx, const Descend& descend) {
    const std::string_view k = kind(n);
    if (k == "call_expression") {
      // Its receiver, arguments and trailing lambda are not walked.
      return record_call(n, ctx);
    }
    if (k == "class_declaration" || k == "object_declaration") {
      if (const auto name = record_type(n, ctx)) {
        // Only class bodies: neither an enum class body nor the primary
        // constructor is walked.
        return descend(n, ScopeContext{ctx.enclosing, name},
                       [](TSNode c) { return kind(c) == "class_body"; });
      }
    } else if (k == "function_declaration") {
      if (const auto name = record_function(n, ctx)) {
        return descend(n, ScopeContext{name, ctx.container},
                       [](TSNode c) { return kind(c) == "function_body"; });
      }
    } else if (k == "lambda_literal" || k == "anonymous_function") {
      ctx.enclosing = names_.add(record_anonymous_function(n, src_, out_, *ctx.enclosing));
    } else if (is_named_kind(n, "import")) {
      // The `import` keyword token inside the statement is no import of its own.
      if (auto import = kotlin_import(n, src_)) out_.imports.push_back(std::move(*import));
    }
    descend(n, ctx);
  }

  ExtractedSymbol declared(TSNode n, TSNode name, const ScopeContext& ctx) const {
    ExtractedSymbol sym;
    sym.name = node_text(name, src_);
    if (ctx.container) sym.parent = *ctx.container;
    sym.span = node_span(n);
    sym.visibility = Visibility::Public;
    return sym;
  }

  // Classes, interfaces and objects, with the supertypes a class lists;
  // returns the name, null for a declaration without one.
  const std::string* record_type(TSNode n, const ScopeContext& ctx) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return nullptr;
    ExtractedSymbol sym = declared(n, name_node, ctx);
    if (kind(n) == "object_declaration") {
      sym.kind = NodeType::Class;
      sym.signature = "object";
    } else {
      sym.kind = has_child_of_kind(n, "interface") ? NodeType::Interface : NodeType::Class;
      const TSNode modifiers = first_child_of_kind(n, "modifiers");
      if (!is_null(modifiers) && has_child_of_kind(modifiers, "class_modifier")) {
        sym.description = "data class";
      }
    }
    const std::string* name = names_.add(push_symbol(out_.symbols, std::move(sym)));
    for_each_child(n, [&](TSNode list) {
      if (kind(list) != "delegation_specifiers") return;
      for_each_child(list, [&](TSNode spec) {
        if (kind(spec) != "delegation_specifier") return;
        const std::string_view target = supertype(spec, src_);
        if (target.empty() || target == ",") return;
        out_.references.push_back({.caller = *name,
                                   .target = std::string(target),
                                   .position = node_position(spec),
                                   .kind = EdgeType::Implements});
      });
    });
    return name;
  }

  // Appends a function (a method inside a container); returns the enclosing
  // name of its body.
  const std::string* record_function(TSNode n, const ScopeContext& ctx) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return nullptr;
    ExtractedSymbol sym = declared(n, name_node, ctx);
    sym.kind = ctx.container ? NodeType::Method : NodeType::Function;
    if (ctx.container) sym.qualified_name = *ctx.container + "." + sym.name;
    const std::string* body_name = names_.add(sym.qualified_name.value_or(sym.name));
    push_symbol(out_.symbols, std::move(sym));
    return body_name;
  }

  void record_call(TSNode n, const ScopeContext& ctx) {
    const std::string_view path = callee_path(n, src_);
    const std::string_view target = last_dotted(path);
    if (target.empty()) return;
    ExternalReference ref{
        .caller = *ctx.enclosing, .target = std::string(target), .position = node_position(n)};
    if (path.find('.') != std::string_view::npos) ref.qualified_path = std::string(path);
    out_.references.push_back(std::move(ref));
  }

  std::string_view src_;
  FileExtraction& out_;
  NamePool names_;
};

}  // namespace

void extract_kotlin_file(TSNode root, std::string_view source, FileExtraction& out) {
  KotlinWalk(source, out).run(root);
}

}  // namespace ostrel
