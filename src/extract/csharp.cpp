#include "extract/csharp.h"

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

  void run(TSNode root) {
    const ScopeContext start{names_.add(std::string(kModuleScope)), nullptr};
    walk_preorder(root, start, [this](TSNode n, const ScopeContext& ctx, const auto& descend) {
      visit(n, ctx, descend);
    });
  }

 private:
  // Records what the node declares, imports or references and has its
  // children walked with the context they are in.
  template <class Descend>
  void visit(TSNode n, ScopeContext ctx, const Descend& descend) {
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "record_declaration" || k == "interface_declaration") {
      if (const auto name = record_type(n, ctx)) {
        return descend_body(n, ScopeContext{ctx.enclosing, name}, descend);
      }
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (const auto name = record_method(n, ctx)) {
        return descend_body(n, ScopeContext{name, ctx.container}, descend);
      }
    } else if (k == "local_function_statement") {
      if (const auto name = record_local_function(n)) ctx.enclosing = name;
    } else if (k == "lambda_expression" || k == "anonymous_method_expression") {
      ctx.enclosing = names_.add(record_anonymous_function(n, src_, out_, *ctx.enclosing));
    } else if (k == "invocation_expression") {
      // Only the argument lists are walked further.
      record_invocation(n, ctx);
      return descend(n, ctx, [](TSNode c) { return kind(c) == "argument_list"; });
    } else if (k == "using_directive") {
      if (auto import = using_import(n, src_)) out_.imports.push_back(std::move(*import));
    } else if (k == "namespace_declaration") {
      record(n, NodeType::Module, Visibility::Public, nullptr);
    } else if (k == "enum_declaration") {
      record(n, NodeType::Enum, csharp_visibility(n, src_), ctx.container);
    } else if (k == "object_creation_expression") {
      record_creation(n, ctx);
    }
    descend(n, ctx);
  }

  template <class Descend>
  static void descend_body(TSNode n, const ScopeContext& ctx, const Descend& descend) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, ctx);
  }

  // Appends the symbol of a declaration and returns its name; null for a
  // declaration without a name.
  const std::string* record(TSNode n, NodeType type, Visibility visibility, const std::string* parent) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return nullptr;
    ExtractedSymbol sym;
    sym.name = node_text(name, src_);
    if (parent) sym.parent = *parent;
    sym.span = node_span(n);
    sym.visibility = visibility;
    sym.kind = type;
    return names_.add(push_symbol(out_.symbols, std::move(sym)));
  }

  // Classes and records with their base types (base class and interfaces
  // alike, type arguments included), and interfaces, whose bases are not
  // recorded.
  const std::string* record_type(TSNode n, const ScopeContext& ctx) {
    const bool is_interface = kind(n) == "interface_declaration";
    const std::string* name = record(n, is_interface ? NodeType::Interface : NodeType::Class,
                                     csharp_visibility(n, src_), ctx.container);
    if (!name || is_interface) return name;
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
    return name;
  }

  // Appends a method or constructor; returns the enclosing name of its body.
  const std::string* record_method(TSNode n, const ScopeContext& ctx) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return nullptr;
    const std::string name = node_text(name_node, src_);
    ExtractedSymbol sym;
    sym.name = name;
    if (ctx.container) {
      sym.qualified_name = *ctx.container + "." + name;
      sym.parent = *ctx.container;
    }
    sym.span = node_span(n);
    sym.visibility = csharp_visibility(n, src_);
    sym.kind = NodeType::Method;
    const std::string* body_name = names_.add(sym.qualified_name.value_or(name));
    push_symbol(out_.symbols, std::move(sym));
    return body_name;
  }

  const std::string* record_local_function(TSNode n) {
    const TSNode name_node = field(n, "name");
    if (is_null(name_node)) return nullptr;
    ExtractedSymbol sym;
    sym.name = node_text(name_node, src_);
    sym.qualified_name = sym.name;
    sym.span = node_span(n);
    sym.visibility = Visibility::Private;
    sym.kind = NodeType::Function;
    return names_.add(push_symbol(out_.symbols, std::move(sym)));
  }

  // The callee is the text before the first '(': items.Where(p).First()
  // calls Where on items.
  void record_invocation(TSNode n, const ScopeContext& ctx) {
    std::string_view path = node_view(n, src_);
    path = text::trim(path.substr(0, path.find('(')));
    const std::string_view target = last_dotted(path);
    if (target.empty()) return;
    ExternalReference ref{
        .caller = *ctx.enclosing, .target = std::string(target), .position = node_position(n)};
    if (path.find('.') != std::string_view::npos) ref.qualified_path = std::string(path);
    out_.references.push_back(std::move(ref));
  }

  // new List<int>() uses List<int>; `new()` and array creations name no type.
  void record_creation(TSNode n, const ScopeContext& ctx) {
    TSNode type{};
    for_each_child(n, [&](TSNode c) {
      if (is_null(type) && is_type_name(c)) type = c;
    });
    if (is_null(type)) return;
    out_.references.push_back({.caller = *ctx.enclosing,
                               .target = node_text(type, src_),
                               .position = node_position(n),
                               .kind = EdgeType::Uses});
  }

  std::string_view src_;
  FileExtraction& out_;
  NamePool names_;
};

}  // namespace

void extract_csharp_file(TSNode root, std::string_view source, FileExtraction& out) {
  CSharpWalk(source, out).run(root);
}

}  // namespace ostrel
