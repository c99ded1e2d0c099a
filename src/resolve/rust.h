// Rust use paths resolved to files through the repository's Cargo crates,
// the module layout rules and the name surfaces of module files, following
// re-exports and single glob imports.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "extract/syntax.h"
#include "resolve/module_resolver.h"
#include "resolve/rust_crate.h"
#include "resolve/rust_surface.h"
#include "util/keyed_hash.h"

namespace ostrel {

// A module given by the directory of its file-backed children and the
// candidate files that may hold its own text, in order of preference.
struct ModuleLocation {
  fs::path dir;
  std::vector<fs::path> files;
  bool operator==(const ModuleLocation&) const = default;
};

// One module pinned to the file that holds it.
struct ModuleRef {
  fs::path dir;  // where its file-backed children live
  fs::path file;
  // Inline `mod name { ... }` blocks from the top of `file` to the module,
  // outermost first; empty for a whole-file module.
  std::vector<std::string> inline_names;
  bool operator==(const ModuleRef&) const = default;
};

// Paths are repository-relative and compared after lexical normalisation;
// only construction and surface parsing touch the file system.
class RustResolver final : public ModuleResolver {
 public:
  // Reads the Cargo manifests under root; never fails.
  explicit RustResolver(const fs::path& root);

  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  // Replaces the set of files that module paths may reach.
  void index_files(const IndexedFiles& indexed) const override;
  std::string_view name() const override { return "rust"; }

  const std::vector<RustCrate>& crates() const { return crates_; }
  bool has_index() const;
  bool is_indexed(const fs::path& path) const;

  // --- Layout rules (pure functions of the crates and the file index) ---
  // The innermost crate whose directory contains the file (the later one of two alike).
  const RustCrate* crate_of(const fs::path& file) const;
  // The root module governing `file` inside `crate`.
  std::optional<ModuleLocation> crate_root_of(const fs::path& file, const RustCrate& crate) const;
  // Where the modules a file declares live; a root file declares them in its root's directory.
  std::optional<fs::path> child_module_dir(const fs::path& file) const;
  std::optional<ModuleLocation> self_module(const fs::path& file) const;
  // The module `n` (>= 1) levels above the file's module; none above the crate root.
  std::optional<ModuleLocation> super_module(const fs::path& file, size_t n) const;
  // The location pinned to its first indexed file.
  std::optional<ModuleRef> first_indexed(const ModuleLocation& location) const;

  // --- Path resolution ---
  // The one file a path reaches when it had to follow a re-export or glob import.
  std::optional<fs::path> follow_bindings(const ModuleLocation& location, std::span<const std::string> rest) const;
  // Files that may hold the module or item, composed from the path alone.
  std::vector<fs::path> candidate_files(const ModuleLocation& location, std::span<const std::string> rest) const;

  // The cached surface of a repository-relative file; null when it has none.
  std::shared_ptr<const ModuleSurface> surface_of(const fs::path& path) const;

 private:
  struct Walk;
  struct Anchor;
  enum class Outcome { Module, Item, Unresolved };
  struct WalkOutcome {
    Outcome outcome = Outcome::Unresolved;
    ModuleRef module;  // for Module
    fs::path file;     // for Item
  };

  WalkOutcome walk_path(const ModuleRef& start, std::span<const std::string> segments, bool past_end,
                        Walk& walk) const;
  std::optional<Anchor> anchor_path(const ModuleRef& module, std::span<const std::string> path) const;
  std::optional<ModuleRef> extern_crate_root(std::string_view name) const;
  // The crate that a name stands for: one crate of that name, or several in one directory.
  const RustCrate* unique_crate(std::string_view name) const;
  // The surface of the module's file, descended through its inline names.
  const ModuleSurface* module_surface(const ModuleRef& module, std::shared_ptr<const ModuleSurface>& hold) const;

  std::vector<RustCrate> crates_;
  fs::path root_;
  mutable std::mutex files_lock_;
  mutable std::optional<std::unordered_set<std::string, KeyedTextHash>> files_;
  mutable std::mutex surfaces_lock_;
  mutable std::map<std::string, std::shared_ptr<const ModuleSurface>> surfaces_;
  mutable ParserCache parsers_;  // used under surfaces_lock_
};

// The module directory of a file: its parent for main.rs, mod.rs and lib.rs,
// else the parent joined with the file's stem.
std::optional<fs::path> module_dir_of(const fs::path& file);

// The remainder of the normalised path below base (all of it for an empty
// base); none when the path does not start with base's components.
std::optional<fs::path> strip_base(const fs::path& path, const fs::path& base);

// A path segment that can name a module or item: Unicode alphabetic or '_'
// first, then alphabetic, numeric or '_'; never self, Self, crate or super.
bool is_path_identifier(std::string_view text);

}  // namespace ostrel
