#include "extract/extraction.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "extract/builtins.h"
#include "extract/c_cpp.h"
#include "extract/csharp.h"
#include "extract/go.h"
#include "extract/java.h"
#include "extract/kotlin.h"
#include "extract/php.h"
#include "extract/python.h"
#include "extract/ruby.h"
#include "extract/rust.h"
#include "extract/typescript.h"
#include "extract/markers.h"
#include "extract/value_uses.h"
#include "util/text.h"

namespace ostrel {

namespace {

// C has no overloads, and its `f()` takes any arguments: the counts of its
// calls and functions tell nothing, and are not kept.
void forget_arities(FileExtraction& out) {
  for (auto& symbol : out.symbols) {
    symbol.parameters.reset();
    symbol.parameter_types.reset();
  }
  for (auto& reference : out.references) {
    reference.arguments.reset();
    reference.argument_types.clear();
  }
}

// Parameter types tell apart only overloads: a function or method that no
// other of its name and class in the file shares them with keeps none. But
// a Kotlin function named like a class (`fun Reader(hex: String)`) keeps
// them: a call of the name may construct the class instead, and the types
// tell which.
void keep_overloads_parameter_types(Language lang, FileExtraction& out) {
  std::map<std::pair<std::string_view, std::string_view>, size_t> namesakes;
  const auto key = [](const ExtractedSymbol& s) {
    return std::pair<std::string_view, std::string_view>(s.parent ? std::string_view(*s.parent) : "", s.name);
  };
  for (const auto& symbol : out.symbols) {
    if (symbol.parameters) ++namesakes[key(symbol)];
  }
  const auto named_like_class = [&](const ExtractedSymbol& s) {
    return lang == Language::Kotlin && !s.parent && !s.name.empty() &&
           std::isupper(static_cast<unsigned char>(s.name.front())) != 0;
  };
  for (auto& symbol : out.symbols) {
    if (symbol.parameter_types && (!symbol.parameters || namesakes[key(symbol)] < 2) && !named_like_class(symbol) &&
        !symbol.keeps_parameter_types) {
      symbol.parameter_types.reset();
    }
  }
}

void run_extractor(Language lang, TSNode root, std::string_view src, FileExtraction& out) {
  switch (lang) {
    case Language::Rust: extract_rust_file(root, src, out); break;
    case Language::TypeScript:
    case Language::JavaScript: extract_typescript_file(root, src, out); break;
    case Language::Python: extract_python_file(root, src, out); break;
    case Language::Go: extract_go_file(root, src, out); break;
    case Language::Java: extract_java_file(root, src, out); break;
    case Language::CSharp: extract_csharp_file(root, src, out); break;
    case Language::Kotlin: extract_kotlin_file(root, src, out); break;
    case Language::Ruby: extract_ruby_file(root, src, out); break;
    case Language::Php: extract_php_file(root, src, out); break;
    case Language::Cpp: extract_c_cpp_file(root, src, out); break;
    case Language::C:
      extract_c_cpp_file(root, src, out);
      forget_arities(out);
      break;
    case Language::Unknown: break;
  }
}

// Moves unqualified calls to builtins into builtin_calls, keeping the
// relative order of both lists. A route registration names a handler of the
// repository even when it shares a builtin's name (`def list()` serving
// GET /items), so it stays, as does a call of a name the file binds
// itself. The kept references are compacted in place.
void capture_builtins(Language lang, FileExtraction& out) {
  if (!has_builtin_names(lang)) return;
  auto& refs = out.references;
  size_t kept = 0;
  for (size_t i = 0; i < refs.size(); ++i) {
    ExternalReference& ref = refs[i];
    if (ref.kind == EdgeType::Calls && !ref.qualified_path && is_builtin_name(lang, ref.target) &&
        !ref.metadata.contains("route_registration") && !out.own_names.contains(ref.target)) {
      out.builtin_calls.push_back(std::move(ref));
    } else {
      if (kept != i) refs[kept] = std::move(ref);
      ++kept;
    }
  }
  refs.erase(refs.begin() + static_cast<std::ptrdiff_t>(kept), refs.end());
}

// The value uses of the file's own functions and methods.
void capture_value_uses(TSNode root, std::string_view source, FileExtraction& out) {
  std::set<std::string, std::less<>> functions;
  for (const auto& symbol : out.symbols) {
    if (symbol.kind == NodeType::Function || symbol.kind == NodeType::Method) functions.insert(symbol.name);
  }
  out.value_uses = find_value_uses(root, source, functions);
}

// The marks of each symbol's declaration: the deepest node whose bytes are
// the symbol's span, met in one walk that carries each node's parent and
// the decorators right before it among its parent's children (a search
// from the root per symbol, tree-sitter's parent lookup and a scan of the
// siblings before each declaration would cost the depth or the number of
// siblings: a generated file nesting thousands of functions, or holding
// thousands side by side, would take their square). A span no node has
// exactly (none an extractor makes today) is searched for alone.
void capture_marks(TSNode root, std::string_view source, FileExtraction& out) {
  if (is_null(root) || out.symbols.empty() || !grammar_has_marks(ts_node_language(root))) return;
  using Span = std::pair<uint32_t, uint32_t>;
  const auto span_of = [](const ExtractedSymbol& s) {
    return Span{static_cast<uint32_t>(s.span.start_byte), static_cast<uint32_t>(s.span.end_byte)};
  };
  struct Found {
    TSNode decl{};
    TSNode parent{};
    std::vector<TSNode> decorators;
  };
  std::map<Span, Found> found;
  for (const auto& symbol : out.symbols) found.emplace(span_of(symbol), Found{});
  // The decorators before each child that has some, by the child's node.
  std::map<const void*, std::vector<TSNode>> decorated;
  std::vector<TSNode> run;
  walk_preorder(root, 0, [&](TSNode n, int, const walk_detail::Descend<int>& descend) {
    // Pre-order: a deeper node of the same span comes later and wins.
    if (auto it = found.find({ts_node_start_byte(n), ts_node_end_byte(n)}); it != found.end()) {
      const auto before = decorated.find(n.id);
      it->second = {n, descend.ancestors().up(0), before == decorated.end() ? std::vector<TSNode>{} : before->second};
    }
    // Only into children where some span starts.
    run.clear();
    descend(n, 0, [&](TSNode c) {
      if (ts_node_is_named(c)) {
        if (!run.empty()) decorated[c.id] = run;
        note_decorator_run(run, c);
      }
      const auto next = found.lower_bound({ts_node_start_byte(c), 0});
      return next != found.end() && next->first.first <= ts_node_end_byte(c);
    });
  });
  for (auto& symbol : out.symbols) {
    const Found& at = found.at(span_of(symbol));
    if (!is_null(at.decl)) {
      symbol.marks = declaration_marks(at.decl, at.parent, at.decorators, source);
      continue;
    }
    const Span span = span_of(symbol);
    symbol.marks = declaration_marks(ts_node_descendant_for_byte_range(root, span.first, span.second), source);
  }
}

}  // namespace

FileExtraction extract_symbols(Language lang, const TSTree* tree, std::string_view source) {
  FileExtraction out;
  if (!tree) return out;
  run_extractor(lang, ts_tree_root_node(tree), source, out);
  keep_overloads_parameter_types(lang, out);
  capture_builtins(lang, out);
  capture_value_uses(ts_tree_root_node(tree), source, out);
  capture_marks(ts_tree_root_node(tree), source, out);
  return out;
}

std::string Arity::text() const {
  std::string out = std::to_string(least);
  if (!most) return out + "+";
  if (*most != least) out += "-" + std::to_string(*most);
  return out;
}

namespace {

// The number at the head of `text`, and what follows it; none without one
// or beyond 32 bits.
std::optional<uint32_t> take_number(std::string_view& text) {
  size_t digits = 0;
  uint64_t value = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits])) && digits < 10) {
    value = value * 10 + static_cast<uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || value > UINT32_MAX) return std::nullopt;
  text.remove_prefix(digits);
  return static_cast<uint32_t>(value);
}

}  // namespace

std::optional<Arity> Arity::parse(std::string_view text) {
  const auto least = take_number(text);
  if (!least) return std::nullopt;
  if (text.empty()) return Arity{*least, *least};
  if (text == "+") return Arity{*least, std::nullopt};
  if (text.front() != '-') return std::nullopt;
  text.remove_prefix(1);
  const auto most = take_number(text);
  if (!most || !text.empty() || *most < *least) return std::nullopt;
  return Arity{*least, *most};
}

std::optional<uint32_t> count_arguments(TSNode list) {
  if (is_null(list)) return std::nullopt;
  uint32_t count = 0;
  for_each_named_child(list, [&](TSNode c) {
    if (kind(c).find("comment") == std::string_view::npos) ++count;
  });
  return count;
}

std::string push_symbol(std::vector<ExtractedSymbol>& symbols, ExtractedSymbol symbol) {
  symbols.push_back(std::move(symbol));
  return symbols.back().name;
}

ExtractedSymbol& add_symbol(FileExtraction& out, std::string name, TSNode n, NodeType kind) {
  ExtractedSymbol& s = out.symbols.emplace_back();
  s.name = std::move(name);
  s.span = node_span(n);
  s.visibility = Visibility::Public;
  s.kind = kind;
  return s;
}

ExternalReference& add_reference(FileExtraction& out, std::string caller, std::string target,
                                 TSNode at, EdgeType kind) {
  ExternalReference& r = out.references.emplace_back();
  r.caller = std::move(caller);
  r.target = std::move(target);
  r.position = node_position(at);
  r.kind = kind;
  return r;
}

void set_dotted_target(ExternalReference& ref, std::string_view written) {
  const size_t dot = written.rfind('.');
  ref.target = std::string(dot == std::string_view::npos ? written : written.substr(dot + 1));
  if (dot != std::string_view::npos) ref.qualified_path = std::string(written);
}

bool is_long_callee(TSNode fn) {
  return !is_null(fn) && ts_node_end_byte(fn) - ts_node_start_byte(fn) > kMaxCalleeBytes;
}

ExternalReference& add_long_callee_call(FileExtraction& out, std::string caller, TSNode fn, TSNode at,
                                        std::string_view source, std::string_view separators) {
  constexpr size_t kTail = 256;
  std::string_view tail = node_view(fn, source);
  tail = tail.substr(tail.size() - std::min(tail.size(), kTail));
  const size_t cut = tail.find_last_of(separators);
  const std::string_view name = text::trim(cut == std::string_view::npos ? tail : tail.substr(cut + 1));
  ExternalReference& ref = add_reference(out, std::move(caller), std::string(name), at, EdgeType::Calls);
  // Written as the resolution pass writes the path of a call on an object
  // it does not name; a path also keeps the call from reading as a bare one.
  ref.qualified_path = "()." + std::string(name);
  ref.unnamed_receiver = true;
  const SourcePosition where = node_position(at);
  out.long_callees.add("line " + std::to_string(where.line));
  return ref;
}

namespace {

// A name node that is one plain identifier.
bool is_plain_identifier(TSNode n, std::string_view source) {
  if (is_null(n)) return false;
  const std::string_view k = kind(n);
  if (k != "identifier" && k != "type_identifier" && k != "simple_identifier") return false;
  const std::string_view text = node_view(n, source);
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$';
  });
}

// The node naming what a construction makes: the callee of `C()`, the
// class of `new C()` (written with its arguments), the type of `C{}`;
// null for any other node.
TSNode constructed_name(TSNode n) {
  const std::string_view k = kind(n);
  if (k == "call" || k == "call_expression") {
    const TSNode fn = field(n, "function");
    // Kotlin's call has no field names: the callee is its first child.
    return is_null(fn) ? ts_node_named_child(n, 0) : fn;
  }
  if (k == "new_expression") return is_null(field(n, "arguments")) ? TSNode{} : field(n, "constructor");
  if (k == "object_creation_expression") {
    // Java and C#: `new C()`, `new C<T>()` (its class); an anonymous class
    // body makes an object of another class.
    if (!is_null(first_child_of_kind(n, "class_body"))) return TSNode{};
    const TSNode type = field(n, "type");
    const bool generic = is_named_kind(type, "generic_type") || is_named_kind(type, "generic_name");
    return generic ? ts_node_named_child(type, 0) : type;
  }
  if (k == "composite_literal" || k == "compound_literal_expression") return field(n, "type");
  return TSNode{};
}

}  // namespace

std::string constructed_class(TSNode receiver, std::string_view source) {
  TSNode n = receiver;
  for (int depth = 0; depth < kMaxSyntaxDepth && !is_null(n); ++depth) {
    if (is_named_kind(n, "parenthesized_expression")) {
      n = ts_node_named_child(n, 0);
    } else if (is_named_kind(n, "unary_expression") && node_view(field(n, "operator"), source) == "&") {
      n = field(n, "operand");
    } else {
      break;
    }
  }
  if (is_null(n)) return {};
  const TSNode name = constructed_name(n);
  return is_plain_identifier(name, source) ? node_text(name, source) : std::string();
}

}  // namespace ostrel
