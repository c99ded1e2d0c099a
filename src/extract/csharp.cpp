#include "extract/csharp.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/anonymous.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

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
  import.imported_names = {std::string(text::after_last(specifier, '.'))};
  import.position = node_position(n);
  return import;
}

class CSharpWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

 protected:
  void visit(TSNode n, const Context& at, const Descend& descend) override {
    Context ctx = at;
    const std::string_view k = kind(n);
    if (k == "class_declaration" || k == "record_declaration" || k == "interface_declaration") {
      if (const auto name = record_type(n, at)) {
        ctx.container = *name;
        return descend_body(n, ctx, descend);
      }
    } else if (k == "method_declaration" || k == "constructor_declaration") {
      if (const auto name = record_method(n, at)) {
        ctx.scope = *name;
        return descend_body(n, ctx, descend);
      }
    } else if (k == "local_function_statement") {
      if (const auto name = record_local_function(n)) ctx.scope = *name;
    } else if (k == "lambda_expression" || k == "anonymous_method_expression") {
      ctx.scope = anonymous_scope(n, at, descend);
    } else if (k == "invocation_expression") {
      // The callee (for the calls of a chain) and the arguments are walked.
      record_invocation(n, at);
    } else if (k == "using_directive") {
      if (auto import = using_import(n, src_)) out_.imports.push_back(std::move(*import));
    } else if (k == "namespace_declaration") {
      record(n, NodeType::Module, Visibility::Public, nullptr);
    } else if (k == "enum_declaration") {
      record(n, NodeType::Enum, csharp_visibility(n, src_), container_of(at));
    } else if (k == "object_creation_expression") {
      record_creation(n, at);
    }
    descend(n, ctx);
  }

 private:
  static void descend_body(TSNode n, const Context& ctx, const Descend& descend) {
    const TSNode body = field(n, "body");
    if (!is_null(body)) descend(body, ctx);
  }

  // Appends the symbol of a declaration; null for a declaration without a
  // name.
  ExtractedSymbol* record(TSNode n, NodeType type, Visibility visibility, const std::string* parent) {
    const TSNode name = field(n, "name");
    if (is_null(name)) return nullptr;
    ExtractedSymbol& sym = add_symbol(node_text(name, src_), n, type);
    if (parent) sym.parent = *parent;
    sym.visibility = visibility;
    return &sym;
  }

  // Classes and records with their base types (base class and interfaces
  // alike, type arguments included), and interfaces, whose bases are not
  // recorded; returns the name for the body's context.
  std::optional<int> record_type(TSNode n, const Context& ctx) {
    const bool is_interface = kind(n) == "interface_declaration";
    const ExtractedSymbol* sym = record(n, is_interface ? NodeType::Interface : NodeType::Class,
                                       csharp_visibility(n, src_), container_of(ctx));
    if (!sym) return std::nullopt;
    const std::string name = sym->name;
    if (!is_interface) {
      for_each_child(n, [&](TSNode list) {
        if (kind(list) != "base_list") return;
        for_each_child(list, [&](TSNode base) {
          if (is_type_name(base)) add_reference(name, node_text(base, src_), base, EdgeType::Implements);
        });
      });
    }
    return intern(name);
  }

  // Appends a method or constructor; returns the enclosing name of its body.
  std::optional<int> record_method(TSNode n, const Context& ctx) {
    const std::string* container = container_of(ctx);
    ExtractedSymbol* sym = record(n, NodeType::Method, csharp_visibility(n, src_), container);
    if (!sym) return std::nullopt;
    if (container) sym->qualified_name = *container + "." + sym->name;
    sym->parameters = csharp_arity(field(n, "parameters"));
    return intern(sym->qualified_name.value_or(sym->name));
  }

  std::optional<int> record_local_function(TSNode n) {
    ExtractedSymbol* sym = record(n, NodeType::Function, Visibility::Private, nullptr);
    if (!sym) return std::nullopt;
    sym->qualified_name = sym->name;
    sym->parameters = csharp_arity(field(n, "parameters"));
    return intern(sym->name);
  }

  // A parameter each, but one with a default value may be left out and a
  // `params` array takes any number, none included; an extension method's
  // `this` parameter is its receiver when called as a method of it.
  Arity csharp_arity(TSNode parameters) const {
    Arity arity;
    uint32_t all = 0;
    bool params = false;
    bool extension = false;
    for_each_child(parameters, [&](TSNode p) {
      // The grammar writes a `params` array as the list's own tokens.
      if (kind(p) == "params") params = true;
      if (kind(p) != "parameter") return;
      ++all;
      if (is_null(first_child_of_kind(p, "="))) ++arity.least;
      for_each_named_child(p, [&](TSNode m) {
        if (kind(m) == "modifier" && node_view(m, src_) == "this" && all == 1) extension = true;
      });
    });
    if (extension && arity.least > 0) --arity.least;
    if (!params) arity.most = all;
    return arity;
  }

  // The callee is the function's text, white space removed:
  // items.Where(p).First() calls First on items.Where(p), and Where on items
  // when the walk reaches it.
  void record_invocation(TSNode n, const Context& ctx) {
    const TSNode function = field(n, "function");
    if (is_null(function)) return;
    const std::string path = text::remove_white_space(node_view(function, src_));
    if (text::after_last(path, '.').empty()) return;
    ExternalReference& ref = add_reference(std::string(scope_of(ctx)), "", n, EdgeType::Calls);
    set_dotted_target(ref, path);
    if (is_named_kind(function, "member_access_expression")) {
      ref.constructed_class = constructed_class(field(function, "expression"), src_);
    }
    ref.arguments = count_arguments(field(n, "arguments"));
  }

  // new List<int>() uses List<int>; `new()` and array creations name no type.
  void record_creation(TSNode n, const Context& ctx) {
    const TSNode type = first_child(n, is_type_name);
    if (is_null(type)) return;
    add_reference(std::string(scope_of(ctx)), node_text(type, src_), n, EdgeType::Uses);
  }
};

}  // namespace

void extract_csharp_file(TSNode root, std::string_view source, FileExtraction& out) {
  CSharpWalk(source, out).run(root);
}

}  // namespace ostrel
