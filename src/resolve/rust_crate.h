// The Cargo crates of a repository: manifest discovery, the line-based
// manifest reader and the crate records the Rust resolver lays modules on.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

// One Cargo manifest that names a package. Paths are repository-relative.
struct RustCrate {
  // The [lib] name, else the [package] name, with '-' made '_'.
  std::string name;
  // The manifest's directory; empty for a manifest at the repository root.
  fs::path dir;
  // Where the library root's child modules live: the parent of lib_root,
  // else dir/src.
  fs::path src_dir;
  // Library root, then each listed target that exists, then src/main.rs if
  // it exists; no path twice.
  std::vector<fs::path> roots;
  // The library root file, present only when it exists inside the repository.
  std::optional<fs::path> lib_root;
};

// What the crate records need of one manifest.
struct CargoManifest {
  std::optional<std::string> package_name;  // first [package] name
  std::optional<std::string> lib_name;      // first [lib] name
  std::optional<std::string> lib_path;      // first [lib] path
  // Every [bin], [test], [bench] and [example] path, in manifest order.
  std::vector<std::string> target_paths;
};

// Section-and-key reading, not full TOML: '#' cuts the rest of a line (also
// inside strings), "[[bin]]" opens the section "bin", values lose their
// surrounding '"' and '\'' characters.
CargoManifest read_cargo_manifest(std::string_view text);

// One manifest found below the root: its directory relative to the root and its text.
struct ManifestFile {
  fs::path dir;
  std::string text;
};

// Every "Cargo.toml" down to 12 levels below root, skipping hidden, build,
// dependency and fixture directories; links are never followed into
// directories, and a manifest whose real path leaves the root is not read.
std::vector<ManifestFile> find_cargo_manifests(const fs::path& root);

// The crate of one manifest; none without a package name or with an empty
// name. Root files are those that exist as regular files whose real path lies
// inside the repository; a path leading outside it is not followed.
std::optional<RustCrate> make_rust_crate(const fs::path& root, const ManifestFile& manifest);

// The crates of every manifest below root, in walk order.
std::vector<RustCrate> discover_rust_crates(const fs::path& root);

}  // namespace ostrel
