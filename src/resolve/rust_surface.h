// The name surface of one Rust module file: the names it declares, the names
// its `use` and `extern crate` declarations bind, its glob imports and the
// same for its inline modules. Shallow: no types, visibility or impl blocks.
#pragma once

#include <tree_sitter/api.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/syntax.h"
#include "util/keyed_hash.h"

namespace ostrel {

namespace fs = std::filesystem;

// A Rust path as segments; a path written with a leading "::" starts with "::".
using RustPath = std::vector<std::string>;

// The kind of one declaration.
enum class Declared : uint8_t {
  FileModule = 0,    // `mod name;`: the text lives in another file
  InlineModule = 1,  // `mod name { ... }`
  Item = 2,          // any other named item
};

struct ModuleSurface {
  std::vector<RustPath> globs;  // paths of `use path::*;`, in source order
  // Each declared name with the kind of each of its declarations.
  std::unordered_map<std::string, std::vector<Declared>, KeyedTextHash> items;
  // Inline module bodies by name; a later body of one name replaces an earlier one.
  std::unordered_map<std::string, std::shared_ptr<const ModuleSurface>, KeyedTextHash> modules;
  // Each name bound by a use leaf or `extern crate`, with every path it is bound to.
  std::unordered_map<std::string, std::vector<RustPath>, KeyedTextHash> uses;
  // The body may declare more than it shows: an item-level macro invocation,
  // or (top surface only) a syntax error.
  bool incomplete = false;
};

// What a name means in one surface (globs, parents and inline bodies not searched).
struct SurfaceLookup {
  enum class Kind {
    Declaration,  // declared, always with the same kind, and not bound
    Binding,      // not declared, bound by exactly one path
    Ambiguous,    // declared and bound, bound twice, or declared with two kinds
    NotFound,
  };
  Kind kind = Kind::NotFound;
  Declared declared = Declared::Item;  // for Declaration
  RustPath path;                       // for Binding
};

// The segments of a path text: trimmed, split at every "::", each piece
// trimmed, empty pieces dropped (so leading "::" vanish).
RustPath split_rust_path(std::string_view path);

// Largest module file that is parsed for its surface.
inline constexpr uint64_t kMaxSurfaceFileBytes = 4ull << 20;

// The surface of the file at `path` (relative to `root`, or absolute): a
// regular UTF-8 file of at most 4 MiB whose real path lies inside `root`,
// parsed with the Rust grammar; none otherwise. A syntax error marks the
// surface incomplete.
std::optional<ModuleSurface> parse_surface(ParserCache& parsers, const fs::path& root, const fs::path& path);

// The surface of a node whose named children are items: a file's root node
// or the body of an inline module.
ModuleSurface collect_surface(TSNode node, std::string_view text);

SurfaceLookup lookup(const ModuleSurface& surface, std::string_view name);

}  // namespace ostrel
