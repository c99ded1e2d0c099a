#include "extract/c_cpp.h"

#include <algorithm>
#include <vector>

#include "extract/anonymous.h"
#include "extract/scoped_walk.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr int kNoName = -1;

// Symbol kind of the type-like definitions; nullopt for other nodes.
std::optional<NodeType> type_symbol_kind(TSNode n) {
  if (!ts_node_is_named(n)) return std::nullopt;
  const std::string_view k = kind(n);
  if (k == "namespace_definition") return NodeType::Module;
  if (k == "class_specifier") return NodeType::Class;
  if (k == "struct_specifier" || k == "union_specifier") return NodeType::Struct;
  if (k == "enum_specifier") return NodeType::Enum;
  return std::nullopt;
}

bool is_record_specifier(TSNode n) {
  return is_named_kind(n, "class_specifier") || is_named_kind(n, "struct_specifier") ||
         is_named_kind(n, "union_specifier");
}

// The header's stem: the last path component without ".h" and then ".hpp"
// endings (`net/socket.h` gives socket; `x.hh` stays x.hh).
std::string include_stem(std::string_view path) {
  if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) {
    path = path.substr(slash + 1);
  }
  for (std::string_view suffix : {std::string_view(".h"), std::string_view(".hpp")}) {
    while (path.ends_with(suffix)) path.remove_suffix(suffix.size());
  }
  return std::string(path);
}

bool is_identifier_start(unsigned char c) {
  return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80;
}

// Letters, digits, '_', '$' and any byte of a multi-byte UTF-8 character,
// not starting with a digit.
bool is_identifier(std::string_view s) {
  if (s.empty() || !is_identifier_start(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return is_identifier_start(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9');
  });
}

// C++ keywords that begin a declaration: a header read as C that names a
// "function" so has misread C++ (`MACRO namespace detail {`).
bool is_declaration_keyword(std::string_view s) {
  return s == "namespace" || s == "template" || s == "typename" || s == "class" || s == "using" || s == "operator";
}

// `operator==`, `operator()`, `operator new[]`, `operator bool`: the keyword
// and what it names, on one line.
bool is_operator_name(std::string_view s) {
  if (!s.starts_with("operator") || s.size() == 8) return false;
  if (is_identifier_start(static_cast<unsigned char>(s[8])) || (s[8] >= '0' && s[8] <= '9')) return false;
  const std::string_view rest = text::trim(s.substr(8));
  return !rest.empty() && rest.find('\n') == std::string_view::npos;
}

// Whether the declarator of a definition declares a function, through
// pointer declarators (`*make(int)`), rather than a bare name.
bool has_parameter_list(TSNode declarator) {
  TSNode n = declarator;
  while (is_named_kind(n, "pointer_declarator")) n = field(n, "declarator");
  return is_named_kind(n, "function_declarator");
}

}  // namespace

bool is_c_symbol_name(std::string_view name) {
  if (name.starts_with("::")) name.remove_prefix(2);
  while (true) {
    const size_t sep = name.find("::");
    const std::string_view piece = name.substr(0, sep);
    if (sep == std::string_view::npos) {
      if (is_operator_name(piece)) return true;
      const std::string_view plain = piece.starts_with('~') ? piece.substr(1) : piece;
      return is_identifier(plain) && !is_declaration_keyword(plain);
    }
    if (!is_identifier(piece)) return false;
    name.remove_prefix(sep + 2);
  }
}

namespace {

// The main walk; the enclosing name of a node is the caller of the calls
// beneath it.
class CWalk : public ScopedWalk {
 public:
  using ScopedWalk::ScopedWalk;

  // Walks the subtree of `node` with `enclosing` as its enclosing name.
  void run_within(TSNode node, std::string_view enclosing) {
    run(node, Context{intern(std::string(enclosing)), kNone});
  }

 private:
  void visit(TSNode n, const Context& ctx, const Descend& descend) override {
    if (const auto type_kind = type_symbol_kind(n)) {
      if (const TSNode name = field(n, "name"); !is_null(name) && readable(name)) {
        add_symbol(node_text(name, src_), n, *type_kind);
      }
    } else if (is_named_kind(n, "function_definition")) {
      const TSNode decl = field(n, "declarator");
      std::string name = is_null(decl) ? std::string() : c_declarator_name(decl, src_);
      if (!name.empty() && (!is_c_symbol_name(name) || !has_parameter_list(decl))) {
        // Walked like a definition without a name: its calls stay with the
        // enclosing name. A "definition" without a parameter list is code
        // the parser misread (`namespace detail {` after a macro).
        out_.skipped_names.add(name);
      } else if (!name.empty()) {
        // Only the body is walked: calls in parameters and member
        // initialisers are not attributed to the function.
        add_symbol(name, n, NodeType::Function);
        if (const TSNode body = field(n, "body"); !is_null(body)) {
          descend(body, Context{intern(std::move(name)), ctx.container});
        }
        return;
      }
    } else if (is_named_kind(n, "lambda_expression")) {
      descend(n, Context{anonymous_scope(n, ctx, descend), ctx.container});
      return;
    } else if (is_named_kind(n, "call_expression")) {
      record_call(n, scope_of(ctx));
    } else if (is_named_kind(n, "preproc_include")) {
      record_include(n);
    }
    descend(n, ctx);
  }

  // Whether the name node's text is a name; counts it as skipped when not
  // (`formatter<T, Char>`, a class template's whole text).
  bool readable(TSNode name) {
    const std::string_view text = node_view(name, src_);
    if (is_c_symbol_name(text)) return true;
    out_.skipped_names.add(std::string(text));
    return false;
  }

  // `p->close()` calls close with the path p->close; `make<int>(x)` ends in
  // '>' and names no target, so it records nothing.
  void record_call(TSNode call, std::string_view caller) {
    const TSNode fn = field(call, "function");
    if (is_null(fn)) return;
    const std::string_view callee = node_view(fn, src_);
    const size_t cut = callee.find_last_of(".:>");
    const std::string_view target = cut == std::string_view::npos ? callee : callee.substr(cut + 1);
    if (target.empty()) return;
    ExternalReference& ref =
        add_reference(std::string(caller), std::string(target), call, EdgeType::Calls);
    if (callee.find('.') != std::string_view::npos || callee.find("::") != std::string_view::npos ||
        callee.find("->") != std::string_view::npos) {
      ref.qualified_path = std::string(callee);
    }
    if (is_named_kind(fn, "field_expression") && node_view(field(fn, "operator"), src_) == ".") {
      ref.constructed_class = constructed_class(field(fn, "argument"), src_);
    }
  }

  // `#include <a/b.h>` imports "<a/b.h>", `#include "b.h"` imports "b.h";
  // a macro include names no path and imports nothing.
  void record_include(TSNode include) {
    for_each_child(include, [&](TSNode c) {
      const bool angled = is_named_kind(c, "system_lib_string");
      if (!angled && !is_named_kind(c, "string_literal")) return;
      std::string_view path = node_view(c, src_);
      const char open = angled ? '<' : '"';
      const char close = angled ? '>' : '"';
      if (path.size() > 1 && path.front() == open && path.back() == close) {
        path = path.substr(1, path.size() - 2);
      }
      if (path.empty()) return;
      ExtractedImport imp;
      imp.specifier = angled ? "<" + std::string(path) + ">" : std::string(path);
      imp.imported_names.push_back(include_stem(path));
      imp.position = node_position(include);
      out_.imports.push_back(std::move(imp));
    });
  }
};

// The interface pass; the context is the innermost enclosing class as an
// index into a pool of class names (kNoName outside any class).
class CInterfaceWalk {
 public:
  CInterfaceWalk(std::string_view source, CInterface& out) : source_(source), out_(out) {}

  void run(TSNode node) {
    walk_preorder(node, kNoName,
                  [this](TSNode n, int cls, const auto& descend) { visit(n, cls, descend); });
  }

 private:
  std::string_view class_name(int cls) const {
    return cls == kNoName ? std::string_view() : std::string_view(classes_[cls]);
  }

  template <class Descend>
  void visit(TSNode n, int cls, const Descend& descend) {
    if (is_named_kind(n, "declaration") || is_named_kind(n, "field_declaration")) {
      if (!has_static_storage(n, source_)) {
        for_each_field_child(n, "declarator", [&](TSNode d) {
          if (!contains_function_declarator(d)) return;
          if (auto name = c_qualified_function_name(d, source_, class_name(cls))) {
            out_.declares.push_back(std::move(*name));
          }
        });
      }
      descend(n, cls, is_record_specifier);
    } else if (is_record_specifier(n)) {
      const TSNode name = field(n, "name");
      std::string text = is_null(name) ? std::string() : node_text(name, source_);
      if (!text.empty()) {
        classes_.push_back(std::move(text));
        cls = static_cast<int>(classes_.size()) - 1;
      }
      descend(n, cls);
    } else if (is_named_kind(n, "function_definition")) {
      if (has_static_storage(n, source_)) return;
      const TSNode decl = field(n, "declarator");
      if (is_null(decl)) return;
      if (auto name = c_qualified_function_name(decl, source_, class_name(cls))) {
        out_.defines.push_back(std::move(*name));
      }
    } else {
      descend(n, cls);
    }
  }

  std::string_view source_;
  CInterface& out_;
  std::vector<std::string> classes_;
};

}  // namespace

void extract_c_cpp(TSNode node, std::string_view source, FileExtraction& out,
                   std::string_view enclosing) {
  CWalk(source, out).run_within(node, enclosing);
}

void collect_c_interface(TSNode node, std::string_view source, FileExtraction& out) {
  CInterfaceWalk(source, out.c_interface).run(node);
}

void extract_c_cpp_file(TSNode root, std::string_view source, FileExtraction& out) {
  extract_c_cpp(root, source, out, kModuleScope);
  collect_c_interface(root, source, out);
}

std::string c_declarator_name(TSNode declarator, std::string_view source) {
  TSNode n = declarator;
  while (!is_null(n)) {
    if (is_named_kind(n, "identifier") || is_named_kind(n, "field_identifier") ||
        is_named_kind(n, "qualified_identifier")) {
      return node_text(n, source);
    }
    if (!is_named_kind(n, "pointer_declarator") && !is_named_kind(n, "function_declarator")) break;
    n = field(n, "declarator");
  }
  return {};
}

std::optional<std::string> c_qualified_function_name(TSNode declarator, std::string_view source,
                                                      std::string_view innermost_class) {
  const std::string name = c_declarator_name(declarator, source);
  std::vector<std::string_view> pieces;
  std::string_view rest = text::trim(name);
  while (true) {
    const size_t sep = rest.find("::");
    const std::string_view piece = text::trim(rest.substr(0, sep));
    if (!piece.empty()) pieces.push_back(piece);
    if (sep == std::string_view::npos) break;
    rest.remove_prefix(sep + 2);
  }
  if (pieces.empty()) return std::nullopt;
  if (pieces.size() == 1) {
    if (innermost_class.empty()) return std::string(pieces[0]);
    return std::string(innermost_class) + "::" + std::string(pieces[0]);
  }
  return std::string(pieces[pieces.size() - 2]) + "::" + std::string(pieces.back());
}

bool has_static_storage(TSNode node, std::string_view source) {
  bool found = false;
  for_each_child(node, [&](TSNode c) {
    if (is_named_kind(c, "storage_class_specifier") && text::trim(node_view(c, source)) == "static") {
      found = true;
    }
  });
  return found;
}

bool contains_function_declarator(TSNode declarator) {
  // Any order finds the same answer; an explicit stack keeps deep nesting
  // such as `((((f))))(int)` off the call stack.
  std::vector<TSNode> pending{declarator};
  while (!pending.empty()) {
    const TSNode n = pending.back();
    pending.pop_back();
    if (is_named_kind(n, "function_declarator")) return true;
    if (is_named_kind(n, "init_declarator") || is_named_kind(n, "array_declarator") ||
        is_named_kind(n, "pointer_declarator") || is_named_kind(n, "reference_declarator") ||
        is_named_kind(n, "parenthesized_declarator")) {
      for_each_child(n, [&](TSNode c) { pending.push_back(c); });
    }
  }
  return false;
}

}  // namespace ostrel
