/*
 * Reads the syntax tree of a Rust file into a surface of declared names, bound names and globs,
 * and answers what one name means there. Parsing yields the root node, and a recursive walk over
 * its named children fills the maps, giving each inline module body a surface of its own.
 * Duplicates are kept while collecting, so that the lookup can tell one clear meaning from a
 * conflict. The result holds copied strings and outlives both the text and the tree.
 */
#include "resolve/rust_surface.h"

#include <algorithm>

#include "extract/rust.h"
#include "resolve/paths.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr std::string_view kItemKinds[] = {
    "function_item", "function_signature_item", "struct_item", "enum_item",       "union_item",
    "type_item",     "trait_item",              "const_item",  "static_item",     "macro_definition"};

bool is_item_kind(std::string_view k) {
  return std::find(std::begin(kItemKinds), std::end(kItemKinds), k) != std::end(kItemKinds);
}

void declare(ModuleSurface& s, TSNode node, std::string_view text, Declared kind) {
  const TSNode name = field(node, "name");
  // Each declaration adds an entry, even for a repeated name, because lookup compares the kinds.
  // Nodes without a name field are passed over.
  if (!is_null(name)) s.items[node_text(name, text)].push_back(kind);
}

void add_use_bindings(ModuleSurface& s, TSNode argument, std::string_view text) {
  std::vector<RustUseLeaf> leaves;
  rust_use_leaves(argument, text, "", leaves);
  for (const auto& leaf : leaves) {
    RustPath path = split_rust_path(leaf.path);
    // Splitting drops the leading "::", so it is put back as a segment of its own: "::a::b"
    // becomes {"::", "a", "b"}.
    if (text::trim(leaf.path).starts_with("::")) path.insert(path.begin(), "::");
    // A trailing self names the module before it, so "a::b::self" is stored as {"a", "b"}. A lone
    // "self" is a whole path and stays.
    if (path.size() >= 2 && path.back() == "self") path.pop_back();
    if (path.empty()) continue;
    if (leaf.is_glob) {
      s.globs.push_back(std::move(path));
    } else if (leaf.name) {
      s.uses[*leaf.name].push_back(std::move(path));
    }
  }
}

void add_extern_crate(ModuleSurface& s, TSNode node, std::string_view text) {
  const TSNode name = field(node, "name");
  if (is_null(name)) return;
  std::string crate = node_text(name, text);
  const TSNode alias = field(node, "alias");
  std::string bound = is_null(alias) ? crate : node_text(alias, text);
  // An alias of "_" binds no usable name, and "self" is the current crate rather than an external
  // one.
  if (bound == "_" || crate == "self") return;
  // The "::" segment marks the path as starting at a crate name, as in `use ::name`, so a local
  // module of that name is not meant.
  s.uses[std::move(bound)].push_back({"::", std::move(crate)});
}

bool holds_macro_invocation(TSNode node) {
  bool found = false;
  for_each_named_child(node, [&](TSNode c) { found = found || kind(c) == "macro_invocation"; });
  return found;
}

// `depth` counts enclosing inline modules; bodies nested deeper than the
// syntax-depth bound are not read and their surface is marked incomplete.
ModuleSurface collect(TSNode node, std::string_view text, int depth) {
  ModuleSurface s;
  // The file's own items are at depth 0, so the bound limits the recursion on deeply nested
  // modules.
  if (depth > kMaxSyntaxDepth) {
    s.incomplete = true;
    return s;
  }
  for_each_named_child(node, [&](TSNode child) {
    const std::string_view k = kind(child);
    if (k == "mod_item") {
      const TSNode body = field(child, "body");
      if (is_null(body)) {
        declare(s, child, text, Declared::FileModule);
        return;
      }
      declare(s, child, text, Declared::InlineModule);
      if (TSNode name = field(child, "name"); !is_null(name)) {
        // An incomplete mark on the nested surface stays there and is not passed up to the
        // enclosing one.
        s.modules[node_text(name, text)] = std::make_shared<const ModuleSurface>(collect(body, text, depth + 1));
      }
    } else if (is_item_kind(k)) {
      declare(s, child, text, Declared::Item);
    } else if (k == "foreign_mod_item") {
      if (TSNode body = field(child, "body"); !is_null(body)) {
        // An extern block opens no namespace, so its functions and statics count as names of the
        // enclosing module.
        for_each_named_child(body, [&](TSNode item) { declare(s, item, text, Declared::Item); });
      }
    } else if (k == "use_declaration") {
      if (TSNode argument = field(child, "argument"); !is_null(argument)) add_use_bindings(s, argument, text);
    } else if (k == "extern_crate_declaration") {
      add_extern_crate(s, child, text);
    } else if (k == "macro_invocation") {
      // The expansion could declare any name, so a name missing from this surface may still exist.
      s.incomplete = true;
    } else if (k == "expression_statement") {
      // An item-level call ending in a semicolon can be parsed as an expression statement, with
      // the macro invocation as its direct child.
      s.incomplete = s.incomplete || holds_macro_invocation(child);
    }
  });
  return s;
}

}  // namespace

RustPath split_rust_path(std::string_view path) {
  RustPath out;
  path = text::trim(path);
  size_t start = 0;
  // With "a::b::" the last round starts at the path's size and finds an empty piece, which is
  // dropped. After the final piece, start is size + 2 and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find("::", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = text::trim(path.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 2;
  }
  return out;
}

std::optional<ModuleSurface> parse_surface(ParserCache& parsers, const fs::path& root, const fs::path& path) {
  const auto text = read_text_in_root(root, path, kMaxSurfaceFileBytes);
  if (!text) return std::nullopt;
  const SyntaxTree tree = parse_with_language(parsers, "rust", *text, (root / path).string());
  if (!tree) return std::nullopt;
  const TSNode top = ts_tree_root_node(tree.get());
  ModuleSurface s = collect(top, *text, 0);
  // The flag covers errors anywhere in the tree, including those inside inline modules, but marks
  // just the top surface.
  if (ts_node_has_error(top)) s.incomplete = true;
  return s;
}

ModuleSurface collect_surface(TSNode node, std::string_view text) { return collect(node, text, 0); }

// The incomplete flag is not consulted here, so a caller must check it before taking NotFound as
// proof of absence.
SurfaceLookup lookup(const ModuleSurface& surface, std::string_view name) {
  const std::string key(name);
  const auto kinds = surface.items.find(key);
  const auto paths = surface.uses.find(key);
  const bool declared = kinds != surface.items.end() && !kinds->second.empty();
  const bool bound = paths != surface.uses.end() && !paths->second.empty();
  SurfaceLookup out;
  if (declared && bound) {
    out.kind = SurfaceLookup::Kind::Ambiguous;
  } else if (bound) {
    // Paths are counted, not compared: two uses binding one name to the same path are still
    // ambiguous.
    out.kind = paths->second.size() == 1 ? SurfaceLookup::Kind::Binding : SurfaceLookup::Kind::Ambiguous;
    if (paths->second.size() == 1) out.path = paths->second.front();
  } else if (declared) {
    const auto& list = kinds->second;
    // Two `mod x;` lines, such as cfg variants, agree and stay a declaration; `mod x;` beside `fn
    // x` gives FileModule and Item, which is ambiguous.
    const bool same = std::all_of(list.begin(), list.end(), [&](Declared d) { return d == list.front(); });
    out.kind = same ? SurfaceLookup::Kind::Declaration : SurfaceLookup::Kind::Ambiguous;
    out.declared = list.front();
  }
  return out;
}

}  // namespace ostrel
