// Facts about a git repository read straight from its files, without starting
// git: where the repository is, what HEAD names, and local configuration.
// Anything these readers do not fully understand is reported as Unknown so
// the caller can ask git instead (through GitCmd).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::git_facts {

enum class AnswerKind { Value, KnownAbsent, Unknown };

// A fact from the repository's files: the value; known absent (go without it,
// do not run git); or unknown (ask git where there is a git equivalent).
template <class T>
class Answer {
 public:
  static Answer of(T v) { return Answer(AnswerKind::Value, std::move(v)); }
  static Answer known_absent() { return Answer(AnswerKind::KnownAbsent, std::nullopt); }
  static Answer unknown() { return Answer(AnswerKind::Unknown, std::nullopt); }

  AnswerKind kind() const { return kind_; }
  bool has_value() const { return kind_ == AnswerKind::Value; }
  bool is_known_absent() const { return kind_ == AnswerKind::KnownAbsent; }
  bool is_unknown() const { return kind_ == AnswerKind::Unknown; }
  const T& value() const& { return *value_; }
  T&& value() && { return std::move(*value_); }

 private:
  Answer(AnswerKind k, std::optional<T> v) : kind_(k), value_(std::move(v)) {}
  AnswerKind kind_;
  std::optional<T> value_;
};

struct RepoLayout {
  // The directory holding the ".git" entry.
  std::filesystem::path work_tree;
  // The per-checkout git directory (a linked worktree's own directory).
  std::filesystem::path git_dir;
  // Where the shared configuration and references live.
  std::filesystem::path common_dir;
};

struct HeadState {
  enum class Kind { Symbolic, Detached, Unreadable };
  Kind kind = Kind::Unreadable;
  // The reference name (Symbolic) or the commit id (Detached).
  std::string text;
};

// One key of a configuration file: "section[.subsection].name" with section
// and name lower-cased, and its value as written.
struct ConfigEntry {
  std::string key;
  std::string value;
};

// The repository containing `start`; KnownAbsent when no ".git" entry lies on
// the way to the file-system root or the device boundary.
Answer<RepoLayout> discover(const std::filesystem::path& start);
// The common directory named by `git_dir`'s "commondir" file, else `git_dir`.
std::filesystem::path read_commondir(const std::filesystem::path& git_dir);
HeadState read_head(const std::filesystem::path& git_dir);
// The commit id a reference names, following at most eight names in a chain.
std::optional<std::string> resolve_ref(const RepoLayout& layout, std::string_view name);
Answer<std::string> head_commit(const RepoLayout& layout);
// The checked-out branch; KnownAbsent for a detached HEAD.
Answer<std::string> head_branch(const RepoLayout& layout);
// Whether something in the repository's common directory makes git read
// ancestry other than what the commits record: grafts, replace references
// (loose or packed) or a reference store this reader does not follow.
// Anything unreadable counts as such. (A shallow boundary is left to the caller.)
bool ancestry_replaced(const std::filesystem::path& common_dir);
// A key of the repository's own configuration file; the last occurrence wins.
Answer<std::string> config_value(const RepoLayout& layout, std::string_view key);

// Section and name lower-cased, a subsection kept as given.
std::string normalize_config_key(std::string_view key);
// "name = value" with the name lower-cased; none for anything not read here.
std::optional<std::pair<std::string, std::string>> parse_key_value(std::string_view line);
// Every key of a configuration file in order; none when the file cannot be
// read or holds a construct this reader does not follow (includes among them).
std::optional<std::vector<ConfigEntry>> read_config_file(const std::filesystem::path& file);
std::optional<std::vector<ConfigEntry>> parse_config_text(std::string_view text);

// Whether some entry of an index file's bytes is marked assume-unchanged or
// skip-worktree: an entry whose edits git's status never lists. None when
// the bytes hold something this reader does not follow (a version other
// than 2 to 4, a split index, whose entries live in another file, an entry
// or extension cut short). `oid_size`: the byte length of an object id (20
// for SHA-1, 32 for SHA-256).
std::optional<bool> index_has_skipped_entries(std::string_view index, size_t oid_size);
// The same of the repository's own index (in its per-checkout git
// directory): false without an index (nothing is tracked); Unknown when
// the index or the object format cannot be read with certainty.
Answer<bool> index_has_skipped_entries(const RepoLayout& layout);

// Global options ("-c", "filter.<name>.clean=", ... for .smudge and .process)
// that switch off every filter driver the repository's own configuration
// defines, to be put before a command (`status`) that would run them. None
// when that configuration cannot be read with certainty: the caller must then
// not run the command.
std::optional<std::vector<std::string>> filter_driver_overrides(const RepoLayout& layout);

}  // namespace ostrel::git_facts
