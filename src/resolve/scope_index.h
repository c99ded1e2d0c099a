// Package and namespace scopes of Go, Java/Kotlin and C# files, so call
// resolution can find a callee declared in another file of the same scope.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/text_table.h"

namespace ostrel {

namespace fs = std::filesystem;

struct FileScope {
  // "go:{dir}:{pkg}:main|test", "jvm:{dir}:{pkg}" or "cs:{project dir}:{namespace}".
  std::string own;
  // Own scope first, then the main scope a test scope sees.
  std::vector<std::string> visible;
};

class ScopeIndex {
 public:
  // Reads each Go, Java, Kotlin and C# file below root to find its scope,
  // on `workers` threads (the index is the same for any number).
  // Never fails: unreadable or unclassifiable files get no scope.
  static ScopeIndex build(const fs::path& root, const std::vector<std::string>& files, size_t workers = 1);

  // Enters one file's scope (what build does for each file it can classify).
  void insert_scope(const std::string& file_path, FileScope scope);

  // Registers a stored symbol as a member of its file's own scope (or not,
  // by the language's membership rules).
  void add_member(const std::string& file_path, const std::string& name, const std::string& node_type,
                  const std::optional<std::string>& qualified_name, const std::string& visibility);

  // The one file declaring `name` in a scope visible from `file_path`.
  std::optional<std::string> lookup_member(const std::string& file_path, const std::string& name) const;

  const FileScope* scope_of(const std::string& file_path) const;

 private:
  // The files declaring a name in a scope: the first one registered (its
  // number in texts_), and whether another one declares it too (then no
  // lookup that reaches the scope has a single answer).
  struct Members {
    uint32_t path = 0;
    bool several = false;
  };
  // The numbers of a scope key and a name in texts_, in one value.
  static uint64_t member_key(uint32_t scope, uint32_t name) { return (uint64_t{scope} << 32) | name; }

  // A member key and its files in a flat table: a slot a key, where a map
  // would give each key a node of its own (a large Go tree has millions).
  static constexpr uint64_t kNoKey = UINT64_MAX;  // a free slot: texts are numbered below 2^32 - 1
  struct MemberSlot {
    uint64_t key = kNoKey;
    Members members;
  };
  // The slot holding `key`, or the free slot where it would go.
  size_t slot_of(uint64_t key) const;
  // The files of `key`, and whether this call added the key.
  std::pair<Members*, bool> members_of(uint64_t key);
  // The files of `key`; none when no file declares it.
  const Members* find_members(uint64_t key) const;

  std::map<std::string, FileScope> files_;
  // The member keys and paths, kept once each.
  TextTable texts_;
  // Only looked up, never walked: its order reaches no answer. A power of
  // two slots, at most three quarters used.
  std::vector<MemberSlot> members_;
  size_t member_count_ = 0;
};

// The main scope a test scope sees ("go:d:p:test" -> "go:d:p:main",
// "jvm:a/src/test:p" -> "jvm:a/src/main:p", jvmTest -> jvmMain); none otherwise.
std::optional<std::string> main_scope_of(std::string_view key);

}  // namespace ostrel
