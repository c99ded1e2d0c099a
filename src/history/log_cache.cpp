#include "history/log_cache.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <system_error>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace ostrel::history {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kInputFileBytes = 1u << 20;

// Adds one input file to `h`: absent, or its bytes. None when it exists but
// cannot be read whole, or names another file git would read (an include,
// or a mailmap setting) that this key would not see.
bool add_input_file(Sha256& h, const fs::path& file, bool is_config) {
  std::error_code ec;
  const auto status = fs::symlink_status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return false;
  h.update(std::string_view("\0", 1));
  if (!fs::exists(status)) {
    h.update("-");
    return true;
  }
  const auto bytes = read_regular_file(file, kInputFileBytes);
  if (!bytes) return false;
  if (is_config) {
    const std::string lower = text::ascii_lower(*bytes);
    if (lower.find("include") != std::string::npos || lower.find("mailmap") != std::string::npos) return false;
  }
  h.update("+");
  h.update(*bytes);
  return true;
}

// An environment variable's value when set and not empty.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// The configuration files git reads for a command in this repository, in
// git's order: system, the user's two, the repository's and the worktree's.
std::vector<fs::path> config_files(const git_facts::RepoLayout& layout) {
  std::vector<fs::path> files = {"/etc/gitconfig"};
  const auto home = env_path("HOME");
  if (const auto xdg = env_path("XDG_CONFIG_HOME")) {
    files.push_back(*xdg / "git" / "config");
  } else if (home) {
    files.push_back(*home / ".config" / "git" / "config");
  }
  if (home) files.push_back(*home / ".gitconfig");
  files.push_back(layout.common_dir / "config");
  files.push_back(layout.git_dir / "config.worktree");
  return files;
}

// The oldest commit time at or after `since` among the commits the walk
// from `head` meets when it stops at older ones (INT64_MAX when it meets
// none): what `git rev-list --since` lists is every commit such a walk
// reaches, merges included, so a log read with more filters met no other.
// None when git fails.
std::optional<int64_t> walk_floor(const fs::path& root, const std::string& head, int64_t since) {
  const ProcessResult listed = GitCmd::in_dir(root)
                                   .purpose("listing the commit times of the history window")
                                   .time_limit(kGitHistoryTimeLimit)
                                   .args({"rev-list", "--timestamp"})
                                   .arg("--since=" + iso_instant(since))
                                   .arg(head)
                                   .raw();
  if (!listed.ok()) return std::nullopt;
  int64_t floor = INT64_MAX;
  for (const std::string_view line : text::lines(listed.out)) {
    if (line.empty()) continue;
    int64_t time = 0;
    const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), time);
    if (error != std::errc{} || end == line.data()) return std::nullopt;
    floor = std::min(floor, time);
  }
  return floor;
}

// Whether a log kept as `entry` answers for the lookup's window start,
// working out the entry's floor the first time a later start asks.
bool answers_for(const LogLookup& lookup, LogCache::Entry& entry) {
  if (entry.since == lookup.since) return true;
  if (!entry.since || !lookup.since || *entry.since > *lookup.since) return false;
  if (!entry.floor) entry.floor = walk_floor(lookup.root, lookup.inputs.head, *entry.since);
  return entry.floor && *lookup.since <= *entry.floor;
}

size_t string_bytes(const std::string& s) { return sizeof(std::string) + (s.capacity() > 15 ? s.capacity() : 0); }

size_t bytes_of(const Mined& mined) {
  size_t n = sizeof(Mined) + mined.commits.capacity() * sizeof(CommitRecord);
  for (const auto& c : mined.commits) {
    n += string_bytes(c.sha) + string_bytes(c.author_name) + string_bytes(c.author_email) + string_bytes(c.subject);
    n += c.paths.capacity() * sizeof(std::string);
    for (const auto& p : c.paths) n += string_bytes(p);
  }
  for (const auto& [from, to] : mined.renames) n += 64 + string_bytes(from) + string_bytes(to);
  return n;
}

size_t bytes_of(const std::vector<RawCommit>& commits) {
  size_t n = sizeof(commits) + commits.capacity() * sizeof(RawCommit);
  for (const auto& c : commits) {
    n += string_bytes(c.sha) + string_bytes(c.author_name) + string_bytes(c.author_email) + string_bytes(c.subject);
    n += c.changes.capacity() * sizeof(FileChange);
    for (const auto& f : c.changes) {
      n += string_bytes(f.status) + string_bytes(f.path) + (f.previous ? string_bytes(*f.previous) : 0);
    }
  }
  return n;
}

}  // namespace

std::optional<LogInputs> log_inputs(const fs::path& root) {
  const auto layout = git_facts::discover(root);
  if (!layout.has_value() || git_facts::ancestry_replaced(layout.value().common_dir)) return std::nullopt;
  auto head = git_facts::head_commit(layout.value());
  if (!head.has_value()) return std::nullopt;
  Sha256 h;
  if (!add_input_file(h, layout.value().common_dir / "shallow", false)) return std::nullopt;
  for (const auto& file : config_files(layout.value())) {
    if (!add_input_file(h, file, true)) return std::nullopt;
  }
  if (!add_input_file(h, layout.value().work_tree / ".mailmap", false)) return std::nullopt;
  const auto digest = h.digest();
  return LogInputs{std::move(head).value(), to_hex(digest.data(), digest.size())};
}

void LogCache::set_capacity(size_t bytes) {
  std::lock_guard lock(mutex_);
  capacity_ = bytes;
  shrink_to(capacity_);
}

bool LogCache::enabled() const {
  std::lock_guard lock(mutex_);
  return capacity_ > 0;
}

std::optional<LogCache::Entry> LogCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  order_.splice(order_.begin(), order_, it->second);
  return it->second->second;
}

void LogCache::put(const std::string& key, Entry entry) {
  std::lock_guard lock(mutex_);
  if (const auto it = index_.find(key); it != index_.end()) {
    bytes_ -= it->second->second.bytes;
    order_.erase(it->second);
    index_.erase(it);
  }
  if (entry.bytes > capacity_) return;
  shrink_to(capacity_ - entry.bytes);
  bytes_ += entry.bytes;
  order_.emplace_front(key, std::move(entry));
  index_.emplace(key, order_.begin());
}

size_t LogCache::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

void LogCache::shrink_to(size_t bytes) {
  while (bytes_ > bytes && !order_.empty()) {
    bytes_ -= order_.back().second.bytes;
    index_.erase(order_.back().first);
    order_.pop_back();
  }
}

LogCache& process_log_cache() {
  static LogCache cache;
  return cache;
}

size_t estimated_bytes(const LogValue& value) {
  return std::visit([](const auto& v) { return bytes_of(v); }, value);
}

std::optional<LogLookup> prepare_lookup(const fs::path& root, std::string_view what, std::optional<int64_t> since) {
  if (!process_log_cache().enabled()) return std::nullopt;
  auto inputs = log_inputs(root);
  if (!inputs) return std::nullopt;
  std::string key = root.native();
  key += '\0';
  key += what;
  key += '\0';
  key += inputs->head + "\n" + inputs->digest;
  return LogLookup{root, std::move(key), std::move(*inputs), since};
}

Recalled recall(const LogLookup& lookup) {
  auto entry = process_log_cache().find(lookup.key);
  if (!entry) return {};
  const std::optional<int64_t> known_floor = entry->floor;
  const bool answers = answers_for(lookup, *entry);
  // A floor worked out is kept even when this start lies past it: the
  // entry answers for the starts before it until a new log replaces it.
  if (entry->since != lookup.since && answers) {
    entry->since = lookup.since;
    process_log_cache().put(lookup.key, *entry);
  } else if (entry->floor != known_floor) {
    process_log_cache().put(lookup.key, *entry);
  }
  if (!answers) return {};
  return {entry->value, entry->floor};
}

void keep(const LogLookup& lookup, LogValue value) {
  const auto after = log_inputs(lookup.root);
  if (!after || after->head != lookup.inputs.head || after->digest != lookup.inputs.digest) return;
  const size_t bytes = estimated_bytes(value);
  process_log_cache().put(lookup.key,
                          LogCache::Entry{lookup.since, std::make_shared<const LogValue>(std::move(value)), bytes});
}

std::string args_key(const std::vector<std::string>& args) {
  std::string key;
  for (const auto& a : args) {
    if (a.starts_with("--since=")) continue;
    key += a;
    key += '\n';
  }
  return key;
}

}  // namespace ostrel::history
