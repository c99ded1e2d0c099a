// The Rust extractor: symbols, imports and references of one file, and the
// item helpers (visibility, doc comment, function symbol, use-tree leaves)
// that the Rust resolver reuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

// One name brought into scope by a use declaration.
struct RustUseLeaf {
  // Full path joined with "::"; for a glob, the module whose names come in.
  std::string path;
  // The name bound in the importing module (last identifier or alias);
  // absent for globs, for `as _` and for non-identifier last segments.
  std::optional<std::string> name;
  // The alias of an `as` clause other than "_".
  std::optional<std::string> alias;
  bool is_glob = false;
  bool operator==(const RustUseLeaf&) const = default;
};

// Walks the whole tree from its root with scope "<module>" and no enclosing
// inline module.
void extract_rust_file(TSNode root, std::string_view source, FileExtraction& out);

// "pub" Public, "pub(crate)" PublicCrate, "pub(super)" PublicSuper; any other
// modifier (pub(in path), pub(self), crate) and none at all Private.
Visibility rust_visibility(TSNode item, std::string_view source);

// The comment right before the item with its comment markers removed and
// trimmed (present even when empty); absent when the previous sibling is no
// comment. Only the last line of a multi-line `///` block counts.
std::optional<std::string> rust_doc_comment(TSNode item, std::string_view source);

// A Function symbol for a function_item with signature "fn name(params) -> ret"
// (no generics, qualifiers or where-clause); absent without a name.
std::optional<ExtractedSymbol> rust_function_symbol(TSNode item, std::string_view source);

// Appends the leaves of the use tree rooted at `node` under `prefix` (empty
// at the top, where callers pass a use declaration's "argument").
void rust_use_leaves(TSNode node, std::string_view source, std::string_view prefix,
                     std::vector<RustUseLeaf>& out);

// prefix::segment, or whichever side is not empty.
std::string join_rust_path(std::string_view prefix, std::string_view segment);

}  // namespace ostrel
