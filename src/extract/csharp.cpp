#include "extract/csharp.h"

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

// The first access keyword decides: `protected internal` is Public,
// `private protected` Private, `internal` PublicCrate; none is Private.
Visibility csharp_visibility(TSNode decl, std::string_view source) {
  std::optional<Visibility> found;
  for_each_child(decl, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (found || (k != "modifier" && k != "public" && k != "private" && k != "internal" &&
                  k != "protected")) {
      return;
    }
    const std::string_view t = node_view(c, source);
    if (t.find("public") != std::string_view::npos) {
      found = Visibility::Public;
    } else if (t.find("private") != std::string_view::npos) {
      found = Visibility::Private;
    } else if (t.find("protected") != std::string_view::npos) {
      found = Visibility::Public;
    } else if (t.find("internal") != std::string_view::npos) {
      found = Visibility::PublicCrate;
    }
  });
  return found.value_or(Visibility::Private);
}

bool is_type_name(TSNode n) {
  const std::string_view k = kind(n);
  return k == "identifier" || k == "generic_name" || k == "qualified_name";
}

// `using [global] [static] [Alias =] Name;`: the import it makes, if any.
std::optional<ExtractedImport> using_import(TSNode n, std::string_view source) {
  std::optional<std::string_view> alias_candidate;
  std::optional<std::string_view> name;
  bool is_alias = false;
  for_each_child(n, [&](TSNode c) {
    const std::string_view k = kind(c);
    if (k == ";" || k == "global" || k == "static" || k == "using" || k == "comment") return;
    if (k == "=") {
      is_alias = true;
    } else if (k == "identifier" && !is_alias && !alias_candidate && !name) {
      alias_candidate = node_view(c, source);
    } else {
      name = node_view(c, source);
    }
  });
  ExtractedImport import;
  if (is_alias) {
    if (!name) return std::nullopt;
    if (alias_candidate) import.alias = std::string(*alias_candidate);
  } else if (!name) {
    name = alias_candidate;
  }
  const std::string_view specifier = text::trim(name.value_or(""));
  // An empty name or a tuple alias (`using P = (int, int);`) imports nothing.
  if (specifier.empty() || specifier.front() == '(') return std::nullopt;
  import.specifier = std::string(specifier);
  import.imported_names = {std::string(last_dotted(specifier))};
  import.position = node_position(n);
  return import;
}

class CSharpWalk {
 public:
  CSharpWalk(std::string_view source, FileExtraction& out) : src_(source), out_(out) {}

  void visit(TSNode n, int depth) {
    if (depth > kMaxSyntaxDepth) return;
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "record_declaration") return visit_class(n, depth);
    if (k == "interface_declaration") return visit_interface(n, depth);
    if (k == "method_declaration" || k == "constructor_declaration") return visit_method(n, depth);
    if (k == "local_function_statement") return visit_local_function(n, depth);
    if (k == "lambda_expression" || k == "anonymous_method_expression") return visit_lambda(n, depth);
    if (k == "invocation_expression") return visit_invocation(n, depth);
    if (k == "using_directive") {
      if (auto import = using_import(n, src_)) out_.imports.push_back(std::move(*import));
    } else if (k == "namespace_declaration") {
      record(n, NodeType::Module, Visibility::Public, std::nullopt);
    } else if (k == "enum_declaration") {
      record(n, NodeType::Enum, csharp_visibility(n, src_), container_);
    } else if (k == "object_creation_expression") {
      record_creation(n);
    }
    visit_children(n, depth);
  }

 private:
  void visit_children(TSNode n, int depth) {
    for_each_child(n, [&](TSNode c) { visit(c, depth + 1); });
  }

  void visit_body(TSNode n, int depth) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) visit_children(body, depth + 1);
  }

  // Appends the symbol of a declaration and returns its name; nothing for a
  // declaration without a name.
  std::optional<std::string> record(TSNode n, NodeType type, Visibility visibility,
                                    std::optional<std::string> parent) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return std::nullopt;
    ExtractedSymbol sym;
    sym.name = node_text(name, src_);
    sym.parent = std::move(parent);
    sym.span = node_span(n);
    sym.visibility = visibility;
    sym.kind = type;
    return push_symbol(out_.symbols, std::move(sym));
  }

  // Base class and interfaces are recorded alike, type arguments included.
  void visit_class(TSNode n, int depth) {
    const auto name = record(n, NodeType::Class, csharp_visibility(n, src_), container_);
    if (!name) return visit_children(n, depth);
    for_each_child(n, [&](TSNode list) {
      if (kind(list) != "base_list") return;
      for_each_child(list, [&](TSNode base) {
        if (!is_type_name(base)) return;
        out_.references.push_back({.caller = *name,
                                   .target = node_text(base, src_),
                                   .position = node_position(base),
                                   .kind = EdgeType::Implements});
      });
    });
    auto outer = std::exchange(container_, *name);
    visit_body(n, depth);
    container_ = std::move(outer);
  }

  void visit_interface(TSNode n, int depth) {
    const auto name = record(n, NodeType::Interface, csharp_visibility(n, src_), container_);
    if (!name) return visit_children(n, depth);
    auto outer = std::exchange(container_, *name);
    visit_body(n, depth);
    container_ = std::move(outer);
  }

  void visit_method(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    const std::string name = node_text(name_node, src_);
    ExtractedSymbol sym;
    sym.name = name;
    if (container_) sym.qualified_name = *container_ + "." + name;
    sym.parent = container_;
    sym.span = node_span(n);
    sym.visibility = csharp_visibility(n, src_);
    sym.kind = NodeType::Method;
    auto outer = std::exchange(enclosing_, sym.qualified_name.value_or(name));
    push_symbol(out_.symbols, std::move(sym));
    visit_body(n, depth);
    enclosing_ = std::move(outer);
  }

  void visit_local_function(TSNode n, int depth) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return visit_children(n, depth);
    ExtractedSymbol sym;
    sym.name = node_text(name_node, src_);
    sym.qualified_name = sym.name;
    sym.span = node_span(n);
    sym.visibility = Visibility::Private;
    sym.kind = NodeType::Function;
    auto outer = std::exchange(enclosing_, push_symbol(out_.symbols, std::move(sym)));
    visit_children(n, depth);
    enclosing_ = std::move(outer);
  }

  void visit_lambda(TSNode n, int depth) {
    auto outer = std::exchange(enclosing_, record_anonymous_function(n, src_, out_, enclosing_));
    visit_children(n, depth);
    enclosing_ = std::move(outer);
  }

  // The callee is the text before the first '(': items.Where(p).First()
  // calls Where on items. Only the argument lists are walked further.
  void visit_invocation(TSNode n, int depth) {
    std::string_view path = node_view(n, src_);
    path = text::trim(path.substr(0, path.find('(')));
    const std::string_view target = last_dotted(path);
    if (!target.empty()) {
      ExternalReference ref{.caller = enclosing_, .target = std::string(target), .position = node_position(n)};
      if (path.find('.') != std::string_view::npos) ref.qualified_path = std::string(path);
      out_.references.push_back(std::move(ref));
    }
    for_each_child(n, [&](TSNode c) {
      if (kind(c) == "argument_list") visit_children(c, depth + 1);
    });
  }

  // new List<int>() uses List<int>; `new()` and array creations name no type.
  void record_creation(TSNode n) {
    TSNode type{};
    for_each_child(n, [&](TSNode c) {
      if (is_null(type) && is_type_name(c)) type = c;
    });
    if (is_null(type)) return;
    out_.references.push_back({.caller = enclosing_,
                               .target = node_text(type, src_),
                               .position = node_position(n),
                               .kind = EdgeType::Uses});
  }

  std::string_view src_;
  FileExtraction& out_;
  // The caller of references: "<module>" outside methods and functions.
  std::string enclosing_{kModuleScope};
  // The plain name of the innermost class, record or interface.
  std::optional<std::string> container_;
};

}  // namespace

void extract_csharp_file(TSNode root, std::string_view source, FileExtraction& out) {
  CSharpWalk(source, out).visit(root, 0);
}

}  // namespace ostrel
