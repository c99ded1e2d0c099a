#include "extract/kotlin.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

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
  import.imported_names = {std::string(text::after_last(t, '.'))};
  import.position = node_position(n);
  return import;
}

// The callee of a call: the text of the expression before its type
// arguments, arguments or trailing lambda, white space removed, so
// `list.filter(p).first()` names first (and its receiver's call filter) and
// `items.forEach { use(it) }` names forEach.
std::string callee_path(TSNode call, std::string_view source) {
  const TSNode callee = ts_node_named_child(call, 0);
  if (is_null(callee)) return {};
  return text::remove_white_space(node_view(callee, source));
}

// Supertype named by a delegation specifier: `Base(1)` gives Base, `Store by
// impl` stays whole.
std::string_view supertype(TSNode specifier, std::string_view source) {
  const std::string_view t = node_view(specifier, source);
  return text::trim(t.substr(0, t.find('(')));
}

bool has_child_of_kind(TSNode n, std::string_view k) { return !is_null(first_child_of_kind(n, k)); }

class KotlinWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

 protected:
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    const std::string_view k = kind(n);
    if (k == "call_expression") {
      // Its receiver, arguments and trailing lambda are walked as well.
      record_call(n, at);
      return descend(n, ctx);
    }
    if (k == "class_declaration" || k == "object_declaration") {
      if (const auto name = record_type(n, at)) {
        // Only class bodies: neither an enum class body nor the primary
        // constructor is walked.
        ctx.container = *name;
        return descend(n, ctx, [](TSNode c) { return kind(c) == "class_body"; });
      }
    } else if (k == "function_declaration") {
      if (const auto name = record_function(n, at)) {
        ctx.scope = *name;
        return descend(n, ctx, [](TSNode c) { return kind(c) == "function_body"; });
      }
    } else if (k == "lambda_literal" || k == "anonymous_function") {
      ctx.scope = anonymous_scope(n, at, descend);
    } else if (is_named_kind(n, "import")) {
      // The `import` keyword token inside the statement is no import of its own.
      if (auto import = kotlin_import(n, src_)) out_.imports.push_back(std::move(*import));
    }
    descend(n, ctx);
  }

 private:
  // Appends the symbol of a declaration with a name; null without one.
  ExtractedSymbol* declare(TSNode n, NodeType type, const Context& ctx) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return nullptr;
    ExtractedSymbol& sym = add_symbol(node_text(name, src_), n, type);
    if (const std::string* container = container_of(ctx)) sym.parent = *container;
    return &sym;
  }

  // Classes, interfaces and objects, with the supertypes a class lists;
  // returns the name for the body's context.
  std::optional<int> record_type(TSNode n, const Context& ctx) {
    const bool is_object = kind(n) == "object_declaration";
    const bool is_interface = !is_object && has_child_of_kind(n, "interface");
    ExtractedSymbol* sym = declare(n, is_interface ? NodeType::Interface : NodeType::Class, ctx);
    if (!sym) return std::nullopt;
    if (is_object) {
      sym->signature = "object";
    } else {
      const TSNode modifiers = first_child_of_kind(n, "modifiers");
      if (!is_null(modifiers) && has_child_of_kind(modifiers, "class_modifier")) {
        sym->description = "data class";
      }
    }
    const std::string name = sym->name;
    for_each_child(n, [&](TSNode list) {
      if (kind(list) != "delegation_specifiers") return;
      for_each_child(list, [&](TSNode spec) {
        if (kind(spec) != "delegation_specifier") return;
        const std::string_view target = supertype(spec, src_);
        if (target.empty() || target == ",") return;
        add_reference(name, std::string(target), spec, EdgeType::Implements);
      });
    });
    return intern(name);
  }

  // Appends a function (a method inside a container); returns the enclosing
  // name of its body.
  std::optional<int> record_function(TSNode n, const Context& ctx) {
    const std::string* container = container_of(ctx);
    ExtractedSymbol* sym = declare(n, container ? NodeType::Method : NodeType::Function, ctx);
    if (!sym) return std::nullopt;
    if (container) sym->qualified_name = *container + "." + sym->name;
    return intern(sym->qualified_name.value_or(sym->name));
  }

  void record_call(TSNode n, const Context& ctx) {
    const std::string path = callee_path(n, src_);
    if (text::after_last(path, '.').empty()) return;
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", n, EdgeType::Calls);
    set_dotted_target(ref, path);
    if (const TSNode callee = ts_node_named_child(n, 0); is_named_kind(callee, "navigation_expression")) {
      ref.constructed_class = constructed_class(ts_node_named_child(callee, 0), src_);
    }
  }
};

}  // namespace

void extract_kotlin_file(TSNode root, std::string_view source, FileExtraction& out) {
  KotlinWalk(source, out).run(root);
}

}  // namespace ostrel
