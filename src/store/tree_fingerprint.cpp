#include "store/tree_fingerprint.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <ctime>
#include <set>
#include <utility>

#include "repo/ignore.h"
#include "repo/git_facts.h"
#include "repo/types.h"
#include "repo/walk.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel::working_tree {

namespace fs = std::filesystem;

namespace {

// Deeper directories are not walked; the fingerprint is then untrusted.
constexpr int kMaxDepth = 256;

int64_t nanoseconds(const timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

StatData stat_data(const struct stat& st) {
  return {true,
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          static_cast<uint32_t>(st.st_mode),
          static_cast<int64_t>(st.st_size),
          nanoseconds(st.st_mtim),
          nanoseconds(st.st_ctim),
          static_cast<uint64_t>(st.st_nlink)};
}

StatData stat_path(const fs::path& path, bool follow) {
  struct stat st {};
  const int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  return rc == 0 ? stat_data(st) : StatData{};
}

// The start of the current second of the clock file times are taken from.
int64_t current_second_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000;
}

// Whether a file of this name can be on the indexed surface: an extension
// of a language the configuration enables.
bool is_candidate(std::string_view name, const OstrelConfig& config) {
  const auto extension = repo::file_extension(fs::path(std::string(name)));
  if (!extension || !text::is_valid_utf8(*extension)) return false;
  const Language language = language_from_extension(*extension);
  return language != Language::Unknown && config.is_language_enabled(language);
}

bool is_hidden(std::string_view name) { return name.starts_with('.'); }

struct SurfaceWalk {
  Fingerprint& fingerprint;
  const OstrelConfig& config;
  std::set<std::string> files;  // relative paths of the candidate files added

  // The directory's own stat data is taken before its entries are read, so
  // an entry made or removed after the read changes it.
  void walk(const fs::path& dir, const std::string& relative, int depth) {
    if (depth > kMaxDepth) {
      fingerprint.trusted = false;
      return;
    }
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
      if (fd >= 0) ::close(fd);
      fingerprint.add(dir, false);
      return;
    }
    record(dir, stat_data(st));
    DIR* stream = ::fdopendir(fd);
    if (stream == nullptr) {
      ::close(fd);
      fingerprint.trusted = false;
      return;
    }
    std::vector<std::pair<std::string, bool>> entries;  // name, is a directory
    while (const dirent* entry = ::readdir(stream)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(std::string(name), is_directory(fd, *entry));
    }
    ::closedir(stream);
    for (const auto& [name, is_dir] : entries) visit(dir, relative, name, is_dir, depth);
  }

  void visit(const fs::path& dir, const std::string& relative, const std::string& name, bool is_dir, int depth) {
    const std::string child = relative.empty() ? name : relative + "/" + name;
    if (is_dir) {
      // Hidden directories are never on the surface, nor are excluded ones.
      if (is_hidden(name) || (text::is_valid_utf8(child) && config.should_exclude(child))) return;
      walk(dir / name, child, depth + 1);
      return;
    }
    // Hidden files are the ignore and attribute files that shape status.
    if (!is_hidden(name) && !is_candidate(name, config)) return;
    fingerprint.add(dir / name, true);
    if (!is_hidden(name)) files.insert(child);
  }

  static bool is_directory(int dir_fd, const dirent& entry) {
    if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
    struct stat st {};
    return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
  }

  void record(const fs::path& dir, StatData data) {
    if (data.mtime_ns >= fingerprint.racy_from_ns) fingerprint.trusted = false;
    fingerprint.entries.push_back({dir, false, data});
  }
};

// A reference name safe to join below the git directory.
bool is_plain_ref(std::string_view name) {
  if (!name.starts_with("refs/") || !text::is_valid_utf8(name)) return false;
  for (const auto& part : fs::path(std::string(name))) {
    if (part == ".." || part == ".") return false;
  }
  return true;
}

// The files of the repository and of the user that decide what status says.
void add_git(Fingerprint& fingerprint, const git_facts::RepoLayout& layout) {
  fingerprint.add(layout.work_tree / ".git", false);
  for (const char* name : {"HEAD", "index", "config.worktree"}) fingerprint.add(layout.git_dir / name, true);
  for (const char* name : {"packed-refs", "config", "info/exclude", "reftable/tables.list"}) {
    fingerprint.add(layout.common_dir / name, true);
  }
  const auto head = git_facts::read_head(layout.git_dir);
  if (head.kind == git_facts::HeadState::Kind::Symbolic) {
    if (!is_plain_ref(head.text)) {
      fingerprint.trusted = false;
      return;
    }
    fingerprint.add(layout.common_dir / head.text, true);
  }
}

void add_user_config(Fingerprint& fingerprint) {
  fingerprint.add("/etc/gitconfig", true);
  const char* home = std::getenv("HOME");
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (home != nullptr && *home != '\0') fingerprint.add(fs::path(home) / ".gitconfig", true);
  fs::path config_home;
  if (xdg != nullptr && *xdg != '\0') {
    config_home = xdg;
  } else if (home != nullptr && *home != '\0') {
    config_home = fs::path(home) / ".config";
  }
  if (config_home.empty()) return;
  fingerprint.add(config_home / "git" / "config", true);
  fingerprint.add(config_home / "git" / "ignore", true);
}

// The ancestors decide which repository holds the checkout and give the
// walk outside git their ignore files. Their own stat data would change
// with every file made beside the checkout (in /tmp, say): only the
// entries that matter are taken, absent ones too.
void add_ancestors(Fingerprint& fingerprint, const fs::path& real_checkout) {
  for (fs::path dir = real_checkout.parent_path();; dir = dir.parent_path()) {
    for (const char* name : {".git", ".gitignore", ".ignore"}) fingerprint.add(dir / name, false);
    if (dir == dir.parent_path()) break;
  }
}

}  // namespace

bool Fingerprint::still_holds() const {
  for (const auto& entry : entries) {
    if (stat_path(entry.path, entry.follow) != entry.data) return false;
  }
  return true;
}

void Fingerprint::add(fs::path path, bool follow) {
  StatData data = stat_path(path, follow);
  if (data.present && data.mtime_ns >= racy_from_ns) trusted = false;
  entries.push_back({std::move(path), follow, data});
}

Fingerprint begin_fingerprint(const fs::path& graph) {
  Fingerprint fingerprint;
  fingerprint.racy_from_ns = current_second_ns();
  fingerprint.add(graph, true);
  return fingerprint;
}

void add_checkout(Fingerprint& fingerprint, const fs::path& checkout, const Inventory* indexed,
                  const OstrelConfig& config) {
  const auto layout = git_facts::discover(checkout);
  if (layout.has_value()) {
    add_git(fingerprint, layout.value());
    add_user_config(fingerprint);
    // The excludes file decides which untracked files status lists;
    // core.excludesFile (the repository's or the user's) may name one
    // anywhere.
    if (auto excludes = excludes_file(layout.value())) fingerprint.add(std::move(*excludes), true);
  } else if (!layout.is_known_absent()) {
    fingerprint.trusted = false;  // git's view cannot be read now: ask again next time
  }
  const fs::path real_checkout = canonical_or_given(checkout);
  add_ancestors(fingerprint, real_checkout);
  if (checkout != real_checkout) fingerprint.add(checkout, false);
  // Its entry points decide which output folders are on the surface.
  fingerprint.add(checkout / "package.json", true);
  SurfaceWalk surface{fingerprint, config, {}};
  surface.walk(checkout, "", 0);
  if (indexed == nullptr) return;
  for (const auto& [path, hash] : *indexed) {
    if (!surface.files.contains(path)) fingerprint.add(checkout / fs::path(path), true);
  }
}

namespace {

bool is_link(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool is_real_directory(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The directory whose events tell of `path` and the name `path` (or its
// first absent ancestor) has there: an absent entry shows up as the making
// of its first absent ancestor in the nearest present one.
std::pair<fs::path, std::string> watched_place(const fs::path& path, bool present) {
  fs::path dir = path.parent_path();
  std::string name = path.filename().string();
  while (!present && dir != dir.parent_path() && !is_real_directory(dir)) {
    name = dir.filename().string();
    dir = dir.parent_path();
  }
  return {dir, name};
}

// Whether `dir` is reached through no link: a watch set on it now watches
// what a later stat of a path below it reads.
bool reached_directly(const fs::path& dir) {
  std::error_code error;
  const fs::path real = fs::canonical(dir, error);
  return !error && real == dir.lexically_normal();
}

// A watch does not tell of its directory's ancestors being renamed or
// removed: each one's own directory tells of it by name.
void watch_ancestors(std::map<fs::path, DirectoryInterest>& directories) {
  std::vector<fs::path> watched;
  for (const auto& [dir, interest] : directories) watched.push_back(dir);
  std::set<fs::path> done;  // directories whose ancestors are named already
  for (const auto& dir : watched) {
    for (fs::path at = dir; at != at.parent_path() && done.insert(at).second; at = at.parent_path()) {
      const std::string name = at.filename().string();
      if (!name.empty()) directories[at.parent_path()].names.insert(name);  // empty: a trailing separator
    }
  }
}

// Sets every watch of `plan`; false when one could not be set.
bool set_watches(DirectoryWatch& watch, const WatchPlan& plan) {
  for (const auto& [dir, interest] : plan.directories) {
    if (!watch.add(dir, interest)) return false;
  }
  for (const auto& file : plan.files) {
    if (!watch.add_file(file)) return false;
  }
  return true;
}

}  // namespace

std::optional<WatchPlan> plan_watches(const Fingerprint& fingerprint) {
  WatchPlan plan;
  for (size_t i = 0; i < fingerprint.entries.size(); ++i) {
    const auto& entry = fingerprint.entries[i];
    const bool link = is_link(entry.path);
    const bool file = entry.data.present && S_ISREG(entry.data.mode);
    if ((link && entry.follow) || (file && entry.data.links > 1)) plan.restat.push_back(i);
    if (file && !link) plan.files.push_back(entry.path);
    if (!link && entry.data.present && S_ISDIR(entry.data.mode)) plan.directories[entry.path].any_entry = true;
    auto [dir, name] = watched_place(entry.path, entry.data.present);
    if (name.empty()) continue;  // the root itself: its own watch tells of it
    plan.directories[dir].names.insert(std::move(name));
  }
  watch_ancestors(plan.directories);
  for (const auto& [dir, interest] : plan.directories) {
    if (!reached_directly(dir)) return std::nullopt;
  }
  return plan;
}

size_t watch_budget() {
  constexpr size_t kDefault = 16'384;
  size_t budget = kDefault;
  if (const char* set = std::getenv("TARVIK_OSTREL_MAX_WATCHES")) {
    const std::string_view text(set);
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc() && end == text.data() + text.size() && !text.empty()) budget = value;
  }
  std::ifstream limit_file("/proc/sys/fs/inotify/max_user_watches");
  size_t limit = 0;
  if (limit_file >> limit) budget = std::min(budget, limit / 8);
  return budget;
}

bool CurrencyMemo::watch_vouches(const Entry& entry) {
  if (!entry.watch || !entry.watch->quiet()) return false;
  for (const size_t i : entry.restat) {
    const auto& held = entry.fingerprint->entries[i];
    if (stat_path(held.path, held.follow) != held.data) return false;
  }
  return true;
}

bool CurrencyMemo::arm(Entry& entry) {
  entry.watch.reset();
  entry.restat.clear();
  // Set before the stat data is read again: a change after that read is
  // then reported, one before it shows in the stat data.
  auto plan = plan_watches(*entry.fingerprint);
  // Beyond the budget no watch is set at all: the stat data is read instead.
  auto watch = plan && plan->watches() <= watch_budget() ? std::make_shared<DirectoryWatch>() : nullptr;
  const bool armed = watch && watch->usable() && set_watches(*watch, *plan);
  entry.unwatchable = !armed;
  if (!entry.fingerprint->still_holds()) return false;
  if (armed) {
    entry.watch = std::move(watch);
    entry.restat = std::move(plan->restat);
  }
  return true;
}

void CurrencyMemo::keep(std::shared_ptr<const Entry> entry) {
  std::lock_guard lock(mutex_);
  last_ = std::move(entry);
}

Currency CurrencyMemo::assess(const fs::path& graph, const fs::path& checkout, const OstrelConfig& config) {
  std::shared_ptr<const Entry> last;
  {
    std::lock_guard lock(mutex_);
    last = last_;
  }
  if (last && last->graph == graph && last->checkout == checkout) {
    if (watch_vouches(*last)) {
      ++watch_reuses_;
      return last->answer;
    }
    // Read first so that a real change costs no watches; read again once
    // they are set.
    if (last->fingerprint->still_holds()) {
      ++stat_reuses_;
      if (last->unwatchable) return last->answer;
      auto rearmed = std::make_shared<Entry>(*last);
      if (arm(*rearmed)) {
        keep(std::move(rearmed));
        return last->answer;
      }
    }
  }
  return assess_anew(graph, checkout, config);
}

Currency CurrencyMemo::assess_anew(const fs::path& graph, const fs::path& checkout, const OstrelConfig& config) {
  ++assessments_;
  auto fingerprint = std::make_shared<Fingerprint>(begin_fingerprint(graph));
  std::optional<Inventory> indexed;
  BuildRecord built;
  if (auto conn = sqlite::Connection::open(graph, sqlite::OpenMode::ReadOnly)) {
    indexed = inventory(*conn);
    built = build_record(*conn);
  }
  add_checkout(*fingerprint, checkout, indexed ? &*indexed : nullptr, config);
  auto entry = std::make_shared<Entry>();
  entry->graph = graph;
  entry->checkout = checkout;
  entry->answer = assess_inventory(indexed, built, checkout, config);
  entry->fingerprint = std::move(fingerprint);
  // git's refusal may pass: it is asked again. An untrusted fingerprint is
  // never reused, watched or not.
  const bool refused =
      entry->answer.state == Currency::State::Unknown && entry->answer.reason == UnknownReason::GitRefused;
  if (!entry->fingerprint->trusted || refused) return entry->answer;
  // Changed since the fingerprint was taken: the answer may be out of date
  // already, and the next call assesses anew.
  if (!arm(*entry)) return entry->answer;
  keep(entry);
  return entry->answer;
}

namespace detail {
MemoCounts memo_counts(const CurrencyMemo& memo) {
  return {memo.watch_reuses_.load(), memo.stat_reuses_.load(), memo.assessments_.load()};
}
}  // namespace detail

}  // namespace ostrel::working_tree
