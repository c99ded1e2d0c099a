#include "extract/rust.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "extract/anonymous.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr std::string_view kPathSeparator = "::";

bool is_comment(TSNode n) {
  return is_named_kind(n, "line_comment") || is_named_kind(n, "block_comment");
}

bool is_attribute(TSNode n) {
  return is_named_kind(n, "attribute_item") || is_named_kind(n, "inner_attribute_item");
}

void strip_leading(std::string_view& s, std::string_view marker) {
  while (s.starts_with(marker)) s.remove_prefix(marker.size());
}

std::optional<std::string> doc_from(TSNode comment, std::string_view source) {
  if (!is_comment(comment)) return std::nullopt;
  std::string_view t = node_view(comment, source);
  for (std::string_view marker : {"///", "//!", "//", "/*"}) strip_leading(t, marker);
  while (t.ends_with("*/")) t.remove_suffix(2);
  return std::string(text::trim(t));
}

// The function symbol with the documentation of the given previous sibling:
// the walk knows each item's previous sibling without asking the tree again.
std::optional<ExtractedSymbol> function_symbol(TSNode item, TSNode prev, std::string_view source) {
  const TSNode name = field(item, "name");
  if (is_null(name)) return std::nullopt;
  ExtractedSymbol sym;
  sym.name = node_text(name, source);
  sym.signature = "fn " + sym.name;
  if (TSNode params = field(item, "parameters"); !is_null(params)) {
    *sym.signature += node_view(params, source);
  }
  if (TSNode ret = field(item, "return_type"); !is_null(ret)) {
    *sym.signature += " -> ";
    *sym.signature += node_view(ret, source);
  }
  sym.description = doc_from(prev, source);
  sym.visibility = rust_visibility(item, source);
  sym.kind = NodeType::Function;
  sym.span = node_span(item);
  return sym;
}

// The name of the type an impl block is for: a generic type without its
// arguments and lifetimes (`Writer<'a, T>` gives Writer), any other type as
// written (`written`, the type node's text).
std::string implementing_type_name(TSNode type, std::string_view source, const std::string& written) {
  const TSNode base = is_named_kind(type, "generic_type") ? field(type, "type") : TSNode{};
  return is_null(base) ? written : node_text(base, source);
}

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (true) {
    const size_t cut = path.find(kPathSeparator, start);
    segments.push_back(path.substr(start, cut - start));
    if (cut == std::string_view::npos) break;
    start = cut + kPathSeparator.size();
  }
  return segments;
}

// The import specifier of a use leaf seen `module_depth` inline modules deep;
// absent when the path names something inside this file (self:: within an
// inline module, or no more super:: than enclosing inline modules).
std::optional<std::string> use_specifier(const std::string& path, uint32_t module_depth) {
  const auto segments = split_path(path);
  uint32_t supers = 0;
  while (supers < segments.size() && segments[supers] == "super") ++supers;
  if (supers == 0) {
    if (segments.front() == "self" && module_depth > 0) return std::nullopt;
    return path;
  }
  if (supers <= module_depth) return std::nullopt;
  std::string spec;
  for (uint32_t i = 0; i < supers - module_depth; ++i) spec = join_rust_path(spec, "super");
  for (size_t i = supers; i < segments.size(); ++i) spec = join_rust_path(spec, segments[i]);
  return spec;
}

void use_leaves(TSNode node, std::string_view source, std::string_view prefix,
                std::vector<RustUseLeaf>& out, int level) {
  if (level > kMaxSyntaxDepth || !ts_node_is_named(node)) return;
  const std::string_view k = kind(node);
  if (k == "identifier") {
    const std::string name = node_text(node, source);
    out.push_back({join_rust_path(prefix, name), name, std::nullopt, false});
  } else if (k == "scoped_identifier") {
    RustUseLeaf leaf{join_rust_path(prefix, node_view(node, source)), std::nullopt, std::nullopt,
                     false};
    if (TSNode name = field(node, "name"); is_named_kind(name, "identifier")) {
      leaf.name = node_text(name, source);
    }
    out.push_back(std::move(leaf));
  } else if (k == "self") {
    if (prefix.empty()) return;
    const size_t cut = prefix.rfind(kPathSeparator);
    const std::string_view last =
        cut == std::string_view::npos ? prefix : prefix.substr(cut + kPathSeparator.size());
    out.push_back({std::string(prefix), std::string(last), std::nullopt, false});
  } else if (k == "use_as_clause") {
    const TSNode path = field(node, "path");
    if (is_null(path)) return;
    RustUseLeaf leaf{join_rust_path(prefix, node_view(path, source)), std::nullopt, std::nullopt,
                     false};
    if (TSNode alias = field(node, "alias"); !is_null(alias) && node_view(alias, source) != "_") {
      leaf.alias = node_text(alias, source);
      leaf.name = leaf.alias;
    }
    out.push_back(std::move(leaf));
  } else if (k == "use_wildcard") {
    const TSNode module =
        first_child(node, [](TSNode c) { return ts_node_is_named(c) && kind(c) != "*"; });
    std::string path =
        is_null(module) ? std::string(prefix) : join_rust_path(prefix, node_view(module, source));
    if (!path.empty()) out.push_back({std::move(path), std::nullopt, std::nullopt, true});
  } else if (k == "use_list") {
    for_each_named_child(node, [&](TSNode c) { use_leaves(c, source, prefix, out, level + 1); });
  } else if (k == "scoped_use_list") {
    const TSNode path = field(node, "path");
    const std::string inner =
        is_null(path) ? std::string(prefix) : join_rust_path(prefix, node_view(path, source));
    const TSNode list = field(node, "list");
    if (is_null(list)) return;
    for_each_named_child(list, [&](TSNode c) { use_leaves(c, source, inner, out, level + 1); });
  }
}

// What the walk knows about the siblings before a node.
struct Preceding {
  TSNode prev{};
  // An attribute mentioning "path" stands among the attributes and comments
  // right before the node (it names an out-of-line module's file).
  bool path_attribute = false;

  void pass(TSNode sibling, std::string_view source) {
    if (is_attribute(sibling)) {
      path_attribute =
          path_attribute || node_view(sibling, source).find("path") != std::string_view::npos;
    } else if (!is_comment(sibling)) {
      path_attribute = false;
    }
    prev = sibling;
  }
};

// The crates of the standard library a path can start with.
bool is_standard_crate(std::string_view name) {
  return name == "std" || name == "core" || name == "alloc" || name == "proc_macro";
}

// The names of the standard library a file's calls are written with: a
// path that starts at one of its crates (`std::fs::copy`), or a name a
// `use` of one binds where that `use` holds (`IoError` after `use
// std::io::Error as IoError`, `symlink` after `use std::os::unix::fs::symlink`
// in a function's body). Such a call names nothing of the project, however
// the project names its own functions and types.
class StandardNames {
 public:
  // Records the names a `use` declaration binds in the block, module body
  // or file around it.
  void bind(TSNode use, const std::vector<RustUseLeaf>& leaves) {
    const TSNode scope = ts_node_parent(use);
    if (is_null(scope)) return;
    for (const RustUseLeaf& leaf : leaves) {
      if (!leaf.name) continue;
      const std::string_view path = strip_absolute(leaf.path);
      bindings_[*leaf.name].push_back(
          {is_standard_crate(path.substr(0, path.find("::"))), ts_node_start_byte(scope), ts_node_end_byte(scope)});
    }
  }

  // A module the file declares, which a path of its name means rather than
  // a crate of that name (`mod core;`, then `core::Cell`).
  void declare_module(std::string name) { modules_.insert(std::move(name)); }

  // Marks the calls written with a name of the standard library with that
  // name, as an alias that no import of the project brings.
  void mark(std::vector<ExternalReference>& references) const {
    for (ExternalReference& ref : references) {
      if (ref.kind != EdgeType::Calls || !ref.written_alias.empty()) continue;
      const std::string_view first = first_name(ref);
      if (!first.empty() && is_standard(first, ref)) ref.written_alias = std::string(first);
    }
  }

 private:
  struct Binding {
    bool standard = false;
    uint32_t from = 0;  // the bytes of the scope where it holds
    uint32_t to = 0;
  };

  static std::string_view strip_absolute(std::string_view path) {
    return path.starts_with("::") ? path.substr(2) : path;
  }

  // The name a call is written with: a bare call's, or a path's first
  // segment; empty when that is no plain name (`x.f`, `<T as U>::f`).
  static std::string_view first_name(const ExternalReference& ref) {
    if (!ref.qualified_path) return ref.target;
    const std::string_view path = strip_absolute(*ref.qualified_path);
    const std::string_view first = path.substr(0, path.find("::"));
    const bool plain = std::all_of(first.begin(), first.end(), [](char c) {
      return c == '_' || static_cast<unsigned char>(c) >= 0x80 || std::isalnum(static_cast<unsigned char>(c));
    });
    return plain ? first : std::string_view();
  }

  bool is_standard(std::string_view first, const ExternalReference& ref) const {
    if (!ref.qualified_path) return bound_standard(first, ref.position.byte).value_or(false);
    // An absolute path names a crate, never a module of the file.
    if (ref.qualified_path->starts_with("::")) return is_standard_crate(first);
    return bound_standard(first, ref.position.byte)
        .value_or(is_standard_crate(first) && !modules_.contains(first));
  }

  // Whether the `use` that binds `name` at byte `at` is one of the standard
  // library; none where no `use` binds it. The innermost scope that binds
  // it decides; two bindings there (under opposite cfg attributes) must
  // both be standard.
  std::optional<bool> bound_standard(std::string_view name, uint64_t at) const {
    const auto found = bindings_.find(name);
    if (found == bindings_.end()) return std::nullopt;
    std::optional<uint32_t> innermost;  // the size of the innermost scope
    bool standard = false;
    for (const Binding& b : found->second) {
      if (at < b.from || at >= b.to) continue;
      const uint32_t size = b.to - b.from;
      if (!innermost || size < *innermost) {
        innermost = size;
        standard = b.standard;
      } else if (size == *innermost) {
        standard = standard && b.standard;
      }
    }
    if (!innermost) return std::nullopt;
    return standard;
  }

  std::map<std::string, std::vector<Binding>, std::less<>> bindings_;
  std::set<std::string, std::less<>> modules_;
};

// One file's walk, in pre-order with a stack of its own, so nesting depth
// never reaches the call stack. A visit records what its node defines or
// calls and has the children it wants walked visited next
// (visit_children), each with the enclosing name (`scope_`) of that moment:
// a function or closure sets it for its children and restores it.
class RustWalk {
 public:
  RustWalk(std::string_view source, FileExtraction& out) : source_(source), out_(out), anonymous_(source, out) {}

  // Walks the tree from `root`.
  void run(TSNode root);

  // Marks the calls written with a name of the standard library, once the
  // whole file, and so every `use` of it, is walked.
  void mark_standard_calls() const { standard_.mark(out_.references); }

 private:
  // A node the walk visits next, with what its visit needs of the walk so
  // far; a null node marks where the walk leaves the node last entered.
  struct Pending {
    TSNode node{};
    Preceding before;
    uint32_t module_depth = 0;
    int level = 0;
    int scope = 0;  // into scopes_
  };

  void visit(TSNode node, const Preceding& before, uint32_t module_depth, int level);
  // Has the children of `node` visited once the visit under way is done,
  // in order, before the node's next sibling.
  void visit_children(TSNode node, uint32_t module_depth, int level);
  // The current enclosing name as an index into scopes_.
  int scope_index();
  void function_item(TSNode node, const Preceding& before, uint32_t module_depth, int level);
  void type_item(TSNode node, const Preceding& before, NodeType type);
  void mod_item(TSNode node, const Preceding& before, uint32_t module_depth, int level);
  void use_declaration(TSNode node, uint32_t module_depth);
  void impl_item(TSNode node, uint32_t module_depth, int level);
  void call_expression(TSNode node);
  void closure_expression(TSNode node, uint32_t module_depth, int level);
  // Appends the method or function and walks its children with its name as scope.
  void enter_function(TSNode node, ExtractedSymbol sym, uint32_t module_depth, int level);

  std::string_view source_;
  FileExtraction& out_;
  std::optional<std::string> scope_ = std::string(kModuleScope);
  StandardNames standard_;
  // The nodes from the root to the one visited, for the ancestors a
  // closure's name is read from.
  std::vector<TSNode> path_;
  AnonymousFunctions anonymous_;
  // The nodes still to visit, the next last.
  std::vector<Pending> stack_;
  // The children the visit under way has asked for, in order.
  std::vector<Pending> scheduled_;
  // The enclosing names the pending nodes are visited in; the one of the
  // visit under way.
  std::vector<std::optional<std::string>> scopes_;
  int visit_scope_ = 0;
};

void RustWalk::run(TSNode root) {
  scopes_.assign(1, scope_);
  stack_.push_back({root, Preceding{}, 0, 0, 0});
  while (!stack_.empty()) {
    const Pending next = stack_.back();
    stack_.pop_back();
    if (is_null(next.node)) {
      path_.pop_back();
      continue;
    }
    visit_scope_ = next.scope;
    scope_ = scopes_[static_cast<size_t>(next.scope)];
    visit(next.node, next.before, next.module_depth, next.level);
    stack_.insert(stack_.end(), scheduled_.rbegin(), scheduled_.rend());
    scheduled_.clear();
  }
}

int RustWalk::scope_index() {
  if (scope_ == scopes_[static_cast<size_t>(visit_scope_)]) return visit_scope_;
  scopes_.push_back(scope_);
  return static_cast<int>(scopes_.size() - 1);
}

void RustWalk::visit(TSNode node, const Preceding& before, uint32_t module_depth, int level) {
  if (!ts_node_is_named(node)) return;
  // On the path until the walk leaves the node's children.
  path_.push_back(node);
  stack_.push_back(Pending{});
  const std::string_view k = kind(node);
  if (k == "function_item") {
    function_item(node, before, module_depth, level);
    return;
  }
  if (k == "struct_item" || k == "enum_item" || k == "trait_item") {
    type_item(node, before,
              k == "struct_item" ? NodeType::Struct
              : k == "enum_item" ? NodeType::Enum
                                 : NodeType::Trait);
  } else if (k == "mod_item") {
    mod_item(node, before, module_depth, level);
    return;
  } else if (k == "use_declaration") {
    use_declaration(node, module_depth);
  } else if (k == "impl_item") {
    impl_item(node, module_depth, level);
    return;
  } else if (k == "call_expression") {
    call_expression(node);
  } else if (k == "closure_expression") {
    closure_expression(node, module_depth, level);
    return;
  }
  visit_children(node, module_depth, level);
}

void RustWalk::visit_children(TSNode node, uint32_t module_depth, int level) {
  const int scope = scope_index();
  Preceding before;
  for_each_child(node, [&](TSNode child) {
    if (ts_node_is_named(child)) scheduled_.push_back({child, before, module_depth, level + 1, scope});
    before.pass(child, source_);
  });
}

void RustWalk::enter_function(TSNode node, ExtractedSymbol sym, uint32_t module_depth, int level) {
  // A nested fn hands its enclosing function's scope back, so calls after
  // it in the same body are still recorded.
  auto outer = std::move(scope_);
  scope_ = push_symbol(out_.symbols, std::move(sym));
  visit_children(node, module_depth, level);
  scope_ = std::move(outer);
}

void RustWalk::function_item(TSNode node, const Preceding& before, uint32_t module_depth,
                             int level) {
  auto sym = function_symbol(node, before.prev, source_);
  if (!sym) {
    visit_children(node, module_depth, level);
    return;
  }
  enter_function(node, std::move(*sym), module_depth, level);
}

void RustWalk::type_item(TSNode node, const Preceding& before, NodeType type) {
  const TSNode name = field(node, "name");
  if (is_null(name)) return;
  ExtractedSymbol& sym = add_symbol(out_, node_text(name, source_), node, type);
  sym.description = doc_from(before.prev, source_);
  sym.visibility = rust_visibility(node, source_);
}

void RustWalk::mod_item(TSNode node, const Preceding& before, uint32_t module_depth, int level) {
  if (const TSNode name = field(node, "name"); !is_null(name)) standard_.declare_module(node_text(name, source_));
  if (!is_null(field(node, "body"))) {
    visit_children(node, module_depth + 1, level);
    return;
  }
  // `mod x;` at file level loads x.rs or x/mod.rs, unless a path attribute
  // names another file.
  const TSNode name = field(node, "name");
  if (module_depth == 0 && !before.path_attribute && !is_null(name) &&
      !node_view(name, source_).empty()) {
    ExtractedImport imp;
    imp.specifier = "self::" + node_text(name, source_);
    imp.position = node_position(node);
    out_.imports.push_back(std::move(imp));
  }
  visit_children(node, module_depth, level);
}

void RustWalk::use_declaration(TSNode node, uint32_t module_depth) {
  const TSNode argument = field(node, "argument");
  if (is_null(argument)) return;
  std::vector<RustUseLeaf> leaves;
  rust_use_leaves(argument, source_, "", leaves);
  standard_.bind(node, leaves);
  for (auto& leaf : leaves) {
    auto specifier = use_specifier(leaf.path, module_depth);
    if (!specifier) continue;
    ExtractedImport imp;
    imp.specifier = std::move(*specifier);
    if (leaf.name) imp.imported_names.push_back(std::move(*leaf.name));
    imp.alias = std::move(leaf.alias);
    imp.wildcard = leaf.is_glob;
    imp.position = node_position(node);
    out_.imports.push_back(std::move(imp));
  }
}

// The implemented trait and the methods of an impl block; nothing else of it
// (associated constants and types, macro calls in the body) is walked.
void RustWalk::impl_item(TSNode node, uint32_t module_depth, int level) {
  std::optional<std::string> type;
  if (TSNode t = field(node, "type"); !is_null(t)) type = node_text(t, source_);
  if (TSNode trait = field(node, "trait"); !is_null(trait) && type) {
    // The implementing type's node is named without generic arguments or
    // lifetimes: `impl<'a, T> Sink for Writer<'a, T>` is Writer's.
    add_reference(out_, implementing_type_name(field(node, "type"), source_, *type), node_text(trait, source_), node,
                  EdgeType::Implements);
  }
  const TSNode body = field(node, "body");
  if (is_null(body)) return;
  Preceding before;
  for_each_child(body, [&](TSNode child) {
    if (is_named_kind(child, "function_item")) {
      if (auto sym = function_symbol(child, before.prev, source_)) {
        sym->kind = NodeType::Method;
        sym->parent = type;
        enter_function(child, std::move(*sym), module_depth, level + 1);
      }
    }
    before.pass(child, source_);
  });
}

void RustWalk::call_expression(TSNode node) {
  TSNode function = field(node, "function");
  if (!scope_ || is_null(function)) return;
  // A turbofish (`parse::<u32>(s)`, `mem::take::<T>(x)`) calls the function
  // named before it: the type arguments name no callee.
  if (is_named_kind(function, "generic_function")) function = field(function, "function");
  if (is_null(function)) return;
  if (is_long_callee(function)) {
    // The far end of a long chain: copying its whole callee for each call
    // would cost the chain's square. Its method is named on an unnamed
    // object, a target that, like any `x.f`, no path resolves.
    ExternalReference& ref = add_long_callee_call(out_, *scope_, function, node, source_, ".:");
    ref.target = "()." + ref.target;
    ref.qualified_path.reset();
    ref.unnamed_receiver = false;
    return;
  }
  const std::string callee = node_text(function, source_);
  if (callee.ends_with("!")) return;
  ExternalReference& ref = add_reference(out_, *scope_, "", node, EdgeType::Calls);
  const size_t cut = callee.rfind(kPathSeparator);
  if (cut == std::string::npos) {
    ref.target = callee;
  } else {
    ref.target = callee.substr(cut + kPathSeparator.size());
    ref.qualified_path = callee;
  }
}

void RustWalk::closure_expression(TSNode node, uint32_t module_depth, int level) {
  auto outer = scope_;
  // One too deep to be named is walked as part of the function around it.
  if (auto name = anonymous_.record(node, PathStep::ancestors(path_), outer ? *outer : kModuleScope)) {
    scope_ = std::move(*name);
  }
  visit_children(node, module_depth, level);
  scope_ = std::move(outer);
}

}  // namespace

void extract_rust_file(TSNode root, std::string_view source, FileExtraction& out) {
  RustWalk walk(source, out);
  walk.run(root);
  walk.mark_standard_calls();
}

Visibility rust_visibility(TSNode item, std::string_view source) {
  const TSNode modifier = first_child_of_kind(item, "visibility_modifier");
  if (is_null(modifier)) return Visibility::Private;
  const std::string_view t = node_view(modifier, source);
  if (t == "pub") return Visibility::Public;
  if (t == "pub(crate)") return Visibility::PublicCrate;
  if (t == "pub(super)") return Visibility::PublicSuper;
  return Visibility::Private;
}

std::optional<std::string> rust_doc_comment(TSNode item, std::string_view source) {
  return doc_from(ts_node_prev_sibling(item), source);
}

std::optional<ExtractedSymbol> rust_function_symbol(TSNode item, std::string_view source) {
  return function_symbol(item, ts_node_prev_sibling(item), source);
}

void rust_use_leaves(TSNode node, std::string_view source, std::string_view prefix,
                     std::vector<RustUseLeaf>& out) {
  use_leaves(node, source, prefix, out, 0);
}

std::string join_rust_path(std::string_view prefix, std::string_view segment) {
  if (prefix.empty()) return std::string(segment);
  if (segment.empty()) return std::string(prefix);
  std::string joined(prefix);
  joined += kPathSeparator;
  joined += segment;
  return joined;
}

}  // namespace ostrel
