#include "extract/kotlin.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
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

  void visit(TSNode n, int depth) {
    if (depth > kMaxSyntaxDepth) return;
    const std::string_view k = kind(n);
    if (k == "call_expression") return record_call(n);
    if (k == "class_declaration" || k == "object_declaration") return visit_class(n, depth);
    if (k == "function_declaration") return visit_function(n, depth);
    if (k == "lambda_literal" || k == "anonymous_function") return visit_lambda(n, depth);
    // The `import` keyword token inside the statement is no import of its own.
    if (is_named_kind(n, "import")) {
      if (auto import = kotlin_import(n, src_)) out_.imports.push_back(std::move(*import));
    }
    visit_children(n, depth);
  }

 private:
  void visit_children(TSNode n, int depth) {
    for_each_child(n, [&](TSNode c) { visit(c, depth + 1); });
  }

  // The children of every direct child of the given kind.
  void visit_parts(TSNode n, std::string_view part, int depth) {
    for_each_child(n, [&](TSNode c) {
      if (kind(c) == part) visit_children(c, depth + 1);
    });
  }

  ExtractedSymbol declared(TSNode n, TSNode name) const {
    ExtractedSymbol sym;
    sym.name = node_text(name, src_);
    sym.parent = container_;
    sym.span = node_span(n);
    sym.visibility = Visibility::Public;
    return sym;
  }

  // Classes, interfaces and objects; only their class bodies are walked.
  void visit_class(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    ExtractedSymbol sym = declared(n, name_node);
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
    const std::string name = push_symbol(out_.symbols, std::move(sym));
    for_each_child(n, [&](TSNode list) {
      if (kind(list) != "delegation_specifiers") return;
      for_each_child(list, [&](TSNode spec) {
        if (kind(spec) != "delegation_specifier") return;
        const std::string_view target = supertype(spec, src_);
        if (target.empty() || target == ",") return;
        out_.references.push_back({.caller = name,
                                   .target = std::string(target),
                                   .position = node_position(spec),
                                   .kind = EdgeType::Implements});
      });
    });
    auto outer = std::exchange(container_, name);
    visit_parts(n, "class_body", depth);
    container_ = std::move(outer);
  }

  void visit_function(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    ExtractedSymbol sym = declared(n, name_node);
    sym.kind = container_ ? NodeType::Method : NodeType::Function;
    if (container_) sym.qualified_name = *container_ + "." + sym.name;
    auto outer = std::exchange(enclosing_, sym.qualified_name.value_or(sym.name));
    push_symbol(out_.symbols, std::move(sym));
    visit_parts(n, "function_body", depth);
    enclosing_ = std::move(outer);
  }

  void visit_lambda(TSNode n, int depth) {
    auto outer = std::exchange(enclosing_, record_anonymous_function(n, src_, out_, enclosing_));
    visit_children(n, depth);
    enclosing_ = std::move(outer);
  }

  // Records the call; its receiver, arguments and trailing lambda are not
  // walked.
  void record_call(TSNode n) {
    const std::string_view path = callee_path(n, src_);
    const std::string_view target = last_dotted(path);
    if (target.empty()) return;
    ExternalReference ref{.caller = enclosing_, .target = std::string(target), .position = node_position(n)};
    if (path.find('.') != std::string_view::npos) ref.qualified_path = std::string(path);
    out_.references.push_back(std::move(ref));
  }

  std::string_view src_;
  FileExtraction& out_;
  // The caller of calls: "<module>" outside functions.
  std::string enclosing_{kModuleScope};
  // The plain name of the innermost class, interface or object.
  std::optional<std::string> container_;
};

}  // namespace

void extract_kotlin_file(TSNode root, std::string_view source, FileExtraction& out) {
  KotlinWalk(source, out).visit(root, 0);
}

}  // namespace ostrel
