// C and C++ includes resolved as the build declares them (compile commands
// database), then by the repository's own shape (the including file's
// directory, include roots, unique path suffixes); headers paired with the
// sources that define the functions they declare.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "resolve/compile_commands.h"
#include "resolve/module_resolver.h"

namespace ostrel {

class CCppResolver final : public ModuleResolver {
 public:
  // Loads the compile commands database of `root`.
  explicit CCppResolver(const fs::path& root);
  ~CCppResolver() override;

  // Reconciles the database, zeroes the counters and replaces the index of
  // C/C++ files, include roots, path suffixes and header/source pairs.
  void index_files(const IndexedFiles& indexed) const override;
  // At most one file once indexed; before that, unchecked quoted candidates.
  std::vector<fs::path> resolve(std::string_view specifier, const fs::path& from_file,
                                const std::vector<fs::path>& roots) const override;
  // The sources paired with a header (at most eight, sorted).
  std::vector<fs::path> paired_files(std::string_view specifier,
                                     const fs::path& file) const override;
  std::optional<std::string> provenance() const override;
  std::string_view name() const override { return "c_cpp"; }

  // The index that index_files builds (opaque outside the resolver).
  struct Index;

 private:
  std::optional<fs::path> resolve_source_only(const Index& index, std::string_view spec,
                                              const fs::path& from_dir) const;

  // "c/c++ index lock", taken before the database lock when both are held.
  mutable std::shared_mutex index_lock_;
  mutable std::unique_ptr<const Index> index_;
  // "c/c++ compile db lock".
  mutable std::shared_mutex compile_db_lock_;
  mutable CompileCommands compile_commands_;

  mutable std::atomic<uint64_t> declared_{0};
  mutable std::atomic<uint64_t> inherited_{0};
  mutable std::atomic<uint64_t> source_only_{0};
  mutable std::atomic<uint64_t> angled_{0};
  mutable std::atomic<uint64_t> refused_{0};
};

}  // namespace ostrel
