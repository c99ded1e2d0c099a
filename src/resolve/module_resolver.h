// The common interface of the nine language resolvers that turn import
// specifiers into repository files, and the resolver set of one build.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extract/extraction.h"

namespace ostrel {

namespace fs = std::filesystem;

// What the import pass lends every resolver before resolving: the indexed
// files and the C/C++ interfaces recorded on their file nodes.
struct IndexedFiles {
  // Stored repository-relative paths, each once, ordered component by component.
  std::vector<std::string> files;
  std::map<std::string, CInterface> c_interfaces;
};

// Answers are candidate paths (repository-relative, may not exist, may
// repeat, need not be normalised); the pass keeps those naming indexed files.
// Every operation is called through a const reference; state changed by
// index_files or caches sits behind the resolver's own lock.
class ModuleResolver {
 public:
  virtual ~ModuleResolver() = default;

  virtual std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                        const std::vector<fs::path>& roots) const;
  virtual std::vector<fs::path> resolve_namespace(std::string_view specifier,
                                                  const fs::path& from_file,
                                                  const std::vector<fs::path>& roots) const;
  // Directories of the imported package; members are filtered by includes_member.
  virtual std::vector<fs::path> resolve_package(std::string_view specifier,
                                                const fs::path& from_file,
                                                const std::vector<fs::path>& roots) const;
  virtual bool includes_member(const fs::path& path) const;
  virtual void index_files(const IndexedFiles& indexed) const;
  // Files that belong with the first resolved file (a header's sources).
  virtual std::vector<fs::path> paired_files(std::string_view specifier, const fs::path& file) const;
  // One line on how the resolver answered, asked once per pass.
  virtual std::optional<std::string> provenance() const;
  // The language key this resolver serves ("jvm", "python", ... "c_cpp").
  virtual std::string_view name() const = 0;
};

using ResolverSet = std::vector<std::unique_ptr<ModuleResolver>>;

// The nine resolvers in their fixed order: jvm, python, go, ruby, php, rust,
// typescript, csharp, c_cpp. Never fails; unreadable inputs are skipped.
ResolverSet build_resolvers(const fs::path& root);

// The resolver key of a file from its extension alone, compared exactly
// (case-sensitive) with the import pass's own extension table (not the
// walk's language detection): "c_cpp", "python", "typescript", "go", "rust",
// "jvm", "ruby", "csharp", "php".
std::optional<std::string_view> language_key_of(std::string_view path);

// The first resolver of the set whose name equals the key, or null.
const ModuleResolver* resolver_for(const ResolverSet& set, std::string_view key);

}  // namespace ostrel
