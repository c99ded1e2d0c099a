// The repository's JSON compilation database as the C/C++ resolver holds
// it: where it is found, the include directories each compiled file declares,
// and the directories shared by the compiled files of one directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ostrel {

namespace fs = std::filesystem;

// Which search list an include directory belongs to.
enum class FlagKind : uint8_t {
  Quote = 0,   // quoted includes only
  User = 1,    // quoted and angled includes
  System = 2,  // quoted and angled includes, after the user list
};

// Include directories as repository-relative slash keys ("" is the root);
// each list holds a key once, in order of first appearance.
struct IncludeDirs {
  std::vector<std::string> quote;
  std::vector<std::string> user;
  std::vector<std::string> system;

  std::vector<std::string>& of(FlagKind kind);
  bool operator==(const IncludeDirs&) const = default;
};

// What became of the database. `name` is the candidate's relative name
// ("build/compile_commands.json").
namespace database_status {
struct Absent {
  bool operator==(const Absent&) const = default;
};
struct Unreadable {
  std::string name;
  std::string message;
  bool operator==(const Unreadable&) const = default;
};
// More than half of the entries name files outside the repository root.
struct ForeignTree {
  std::string name;
  uint64_t outside = 0;
  uint64_t total = 0;
  bool operator==(const ForeignTree&) const = default;
};
struct Loaded {
  std::string name;
  // File entries kept.
  uint64_t described = 0;
  // C/C++ (and Objective-C) source files of the index; 0 until reconciled.
  uint64_t sources = 0;
  bool operator==(const Loaded&) const = default;
};
}  // namespace database_status

using DatabaseStatus = std::variant<database_status::Absent, database_status::Unreadable,
                                    database_status::ForeignTree, database_status::Loaded>;

struct CompileCommands {
  DatabaseStatus status = database_status::Absent{};
  // File key -> its own include directories; empty unless loaded.
  std::map<std::string, IncludeDirs, std::less<>> files;
  // Directory key -> the include directories all its compiled files share;
  // filled by reconciliation.
  std::map<std::string, IncludeDirs, std::less<>> dirs;
};

// How a file's include directories were found.
enum class IncludeTier : uint8_t {
  Declared = 0,   // the file has its own entry
  Inherited = 1,  // the nearest enclosing directory with compiled files
  None = 2,
};

struct IncludeLookup {
  // Valid while the database is unchanged; null when the tier is None.
  const IncludeDirs* dirs = nullptr;
  IncludeTier tier = IncludeTier::None;
};

// The relative names tried below the root, in order; the first regular file wins.
extern const std::vector<std::string_view> kCompileCommandsCandidates;

// Size cap of the database file (real databases run to tens of megabytes).
inline constexpr uint64_t kCompileCommandsCap = 256ull << 20;

// Locates, reads and parses the database of the repository at `root`. Never
// fails: problems become the status. The file must be a regular file whose
// real path lies inside the repository; entries are judged against the
// canonical root.
CompileCommands load_compile_commands(const fs::path& root);

// The parsing half of load_compile_commands; `root` is the absolute
// repository root that entries must lie under.
CompileCommands parse_compile_commands(std::string_view bytes, std::string_view name,
                                       const fs::path& root);

// Shell-like splitting of a "command" string: quotes, backslash escapes and
// Unicode White_Space separators.
std::vector<std::string> split_command_line(std::string_view text);

// The include-directory flags among the arguments, in argument order.
std::vector<std::pair<FlagKind, std::string>> scan_include_flags(
    const std::vector<std::string>& arguments);

// `path` if absolute, else `directory`/`path`; then normalised lexically.
fs::path join_and_normalise(const fs::path& directory, const fs::path& path);

// Drops the entries of files the index does not hold, counts the index's
// sources and rebuilds the per-directory lists. Only for a loaded database;
// on failure the database is left as it was.
void reconcile_with_index(CompileCommands& database, const std::vector<std::string>& indexed_files);

// The include directories that apply to a file key: its own entry, else the
// nearest enclosing directory's shared lists, else none.
IncludeLookup include_dirs_for(const CompileCommands& database, std::string_view file_key);

// The status as the resolver's provenance line shows it.
std::string describe_status(const DatabaseStatus& status);

}  // namespace ostrel
