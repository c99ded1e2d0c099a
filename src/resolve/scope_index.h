// Package and namespace scopes of Go, Java/Kotlin and C# files, so call
// resolution can find a callee declared in another file of the same scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/keyed_hash.h"
#include "util/text_table.h"

namespace ostrel {

namespace fs = std::filesystem;

struct FileScope {
  // "go:{dir}:{pkg}:main|test", "jvm:{dir}:{pkg}", "cs:{project dir}:{namespace}"
  // or "php:{namespace}" (PHP namespaces span the whole project).
  std::string own;
  // Own scope first, then the main scope a test scope sees.
  std::vector<std::string> visible;
};

class ScopeIndex {
 public:
  // Reads each Go, Java, Kotlin, C# and PHP file below root to find its scope,
  // on `workers` threads (the index is the same for any number).
  // Never fails: unreadable or unclassifiable files get no scope.
  static ScopeIndex build(const fs::path& root, const std::vector<std::string>& files, size_t workers = 1);

  // Enters one file's scope (what build does for each file it can classify).
  void insert_scope(const std::string& file_path, FileScope scope);

  // Registers a stored symbol as a member of its file's own scope (or not,
  // by the language's membership rules).
  void add_member(const std::string& file_path, const std::string& name, const std::string& node_type,
                  const std::optional<std::string>& qualified_name, const std::string& visibility);

  // The one file declaring `name` in a scope visible from `file_path`; for
  // a C# file, in the nearest of its namespace and those around it that
  // declares the name.
  std::optional<std::string> lookup_member(const std::string& file_path, const std::string& name) const;

  // The one file declaring `name` in the scope keyed `scope`; none when no
  // file or several do.
  std::optional<std::string> lookup_in_scope(std::string_view scope, std::string_view name) const;

  const FileScope* scope_of(const std::string& file_path) const;

  // Whether some file's own scope key begins with `prefix` ("php:").
  bool any_scope_of(std::string_view prefix) const;

 private:
  // A member of a scope in a flat table of slots, where a map would give
  // each a node of its own (a large Go tree has millions): its name (kept
  // counted in names_; null in a free slot), the scope's number in texts_,
  // and the files declaring it: the first one registered (its number in
  // texts_) and whether another one declares it too (then no lookup that
  // reaches the scope has a single answer). The names are kept apart from
  // texts_ because nothing looks them up by number.
  struct MemberSlot {
    const char* name = nullptr;
    uint32_t scope = 0;
    uint32_t path_and_several = 0;  // the path's number; the top bit: several
  };
  static constexpr uint32_t kSeveral = 1U << 31;
  // The slot of `name` (whose hash is `name_hash`) in the scope numbered
  // `scope`, or the free slot where it would go.
  size_t slot_of(uint32_t scope, std::string_view name, uint64_t name_hash) const;
  // Keyed per process: names cannot be chosen to share a probe run.
  static uint64_t name_hash_of(std::string_view name) { return keyed_hash(name); }
  // Where a member's probe starts: its name's hash mixed with its scope.
  static uint64_t member_hash(uint32_t scope, uint64_t name_hash);
  // Doubles the slots when one more member would fill more than three quarters.
  void make_room_for_member();

  std::map<std::string, FileScope> files_;
  // The scope keys and paths, kept once each.
  TextTable texts_;
  TextArena names_;
  // Only looked up, never walked: its order reaches no answer. A power of
  // two slots, at most three quarters used.
  std::vector<MemberSlot> members_;
  size_t member_count_ = 0;
};

// The scope key of a PHP namespace ("App\Models" -> "php:App\Models";
// the global namespace, "", -> "php:").
inline std::string php_scope_key(std::string_view ns) { return "php:" + std::string(ns); }

// The main scope a test scope sees ("go:d:p:test" -> "go:d:p:main",
// "jvm:a/src/test:p" -> "jvm:a/src/main:p", jvmTest -> jvmMain); none otherwise.
std::optional<std::string> main_scope_of(std::string_view key);

// Whether a stored node type is a type, the kind of symbol a JVM package or
// a C# namespace holds as a member.
bool is_scope_type(std::string_view node_type);

}  // namespace ostrel
