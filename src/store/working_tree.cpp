#include "store/working_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <system_error>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "repo/surface.h"
#include "repo/walk.h"
#include "store/loader.h"
#include "store/sqlite.h"
#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

// ------------------------------------------------------------------- Texts

std::string_view to_text(FileDrift drift) {
  switch (drift) {
    case FileDrift::Modified: return "modified";
    case FileDrift::Added: return "added";
    case FileDrift::Removed: return "removed";
    case FileDrift::Unreadable: return "unreadable";
  }
  return "modified";
}

std::string_view to_text(UnknownReason reason) {
  switch (reason) {
    case UnknownReason::NoInventory: return "no_inventory";
    case UnknownReason::GitRefused: return "git_refused";
    case UnknownReason::NoCheckout: return "no_checkout";
    case UnknownReason::CheckoutMoved: return "checkout_moved";
  }
  return "no_inventory";
}

Json to_json(FileDrift drift) { return std::string(to_text(drift)); }

Json to_json(const DriftedFile& file) { return Json{{"drift", to_json(file.drift)}, {"path", file.path}}; }

Json to_json(UnknownReason reason) { return Json{{"kind", std::string(to_text(reason))}}; }

Currency Currency::unknown(UnknownReason why) {
  Currency c;
  c.state = State::Unknown;
  c.reason = why;
  return c;
}

Json Currency::to_json() const {
  switch (state) {
    case State::Current: return Json{{"state", "current"}};
    case State::Diverged: {
      Json list = Json::array();
      for (const auto& file : files) list.push_back(ostrel::to_json(file));
      Json answer{{"files", std::move(list)}, {"state", "diverged"}, {"total", total}};
      if (!edits_not_here.empty()) answer["edits_not_here"] = edits_not_here;
      return answer;
    }
    case State::Unknown: return Json{{"reason", ostrel::to_json(reason)}, {"state", "unknown"}};
  }
  return Json{{"state", "current"}};
}

namespace {

std::string_view reason_text(UnknownReason reason) {
  switch (reason) {
    case UnknownReason::NoInventory:
      return "this graph records no per-file content hashes, so whether it matches the working tree cannot be "
             "determined";
    case UnknownReason::GitRefused:
      return "this is a git checkout and git would not report its status, so whether the graph matches the "
             "working tree cannot be determined";
    case UnknownReason::NoCheckout:
      return "no checkout is bound to this reader, so there is no working tree to compare the graph against";
    case UnknownReason::CheckoutMoved:
      return "the checkout has moved to another commit, whose tree is not the one this graph indexed, and git "
             "could not list the files that differ between the two";
  }
  return "";
}

// The caveat's last sentence, the remedy, for a graph that does not match
// the checkout.
constexpr std::string_view kRebuildRemedy =
    " The graph still answers for the content it indexed — rebuild it (`ostrel-build --project-path <path> --mode "
    "build`) to ask about what is on disk.";
constexpr std::string_view kRestartRemedy =
    " The graph still answers for the content it indexed — a graph of the checkout as it is now has been built "
    "since this server started, and the server keeps answering from the graph it started on: restart ostrel-mcp "
    "(`--project-path <path>`) to ask about what is on disk.";

// How many drifted files the caveat names.
constexpr size_t kNamedInCaveat = 5;

// How the caveat names a drifted file: by its drift, or, for a file whose
// edit the graph holds and this checkout does not, by that.
std::string_view drift_label(const DriftedFile& file, const std::vector<std::string>& edits_not_here) {
  if (std::binary_search(edits_not_here.begin(), edits_not_here.end(), file.path)) {
    return "edited in the graph, not in this checkout";
  }
  return to_text(file.drift);
}

}  // namespace

std::optional<std::string> Currency::describe(Remedy remedy) const {
  const std::string_view remedy_text = remedy == Remedy::Restart ? kRestartRemedy : kRebuildRemedy;
  switch (state) {
    case State::Current: return std::nullopt;
    case State::Diverged: {
      std::string listed;
      const size_t named = std::min(files.size(), kNamedInCaveat);
      for (size_t i = 0; i < named; ++i) {
        if (i > 0) listed += ", ";
        listed += files[i].path + " (" + std::string(drift_label(files[i], edits_not_here)) + ")";
      }
      if (total > named) listed += ", and " + std::to_string(total - named) + " more";
      const std::string opening = edits_not_here.size() == total
                                      ? "this graph was built from uncommitted edits that are not in this checkout, in "
                                      : "working tree has moved away from the indexed content in ";
      return opening + std::to_string(total) + " file(s): " + listed + "." + std::string(remedy_text);
    }
    case State::Unknown: {
      std::string text = "cannot tell whether this graph matches the working tree: " + std::string(reason_text(reason));
      if (reason == UnknownReason::CheckoutMoved) {
        text += remedy == Remedy::Restart
                    ? "; a graph of this commit has been built since this server started: restart ostrel-mcp "
                      "(`--project-path <path>`) to answer from it"
                    : "; build a graph of this commit (`ostrel-build --project-path <path> --mode build`) to ask "
                      "about it";
      }
      return text;
    }
  }
  return std::nullopt;
}

namespace working_tree {

// --------------------------------------------------------------- Inventory

std::optional<Inventory> inventory(const fs::path& graph) {
  auto conn = sqlite::Connection::open(graph, sqlite::OpenMode::ReadOnly);
  if (!conn) return std::nullopt;
  return inventory(*conn);
}

std::optional<Inventory> inventory(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT file_path, content_hash FROM file_exports WHERE content_hash IS NOT NULL");
  if (!stmt) return std::nullopt;
  Inventory out;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    auto hash = row.get<std::string>(1);
    if (path && hash) out.insert_or_assign(std::move(*path), std::move(*hash));
  });
  if (!walked) return std::nullopt;
  return out;
}

BuildRecord build_record(const fs::path& graph) {
  auto conn = sqlite::Connection::open(graph, sqlite::OpenMode::ReadOnly);
  if (!conn) return {};
  return build_record(*conn);
}

std::optional<std::vector<std::string>> differed_in_stats(std::string_view stats_json) {
  const Json stats = json::parse_or_discarded(stats_json);
  if (!stats.is_object()) return std::nullopt;
  const auto listed = stats.find(std::string(kDifferedKey));
  if (listed == stats.end() || !listed->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const Json& path : *listed) {
    if (!path.is_string()) return std::nullopt;  // a list that cannot be read whole vouches for nothing
    paths.push_back(path.get<std::string>());
  }
  return paths;
}

namespace {

// The same list as graphs written before it moved into the build's
// statistics kept it, in a table of its own; none when there is no such
// table or it cannot be read whole.
std::optional<std::vector<std::string>> differed_in_table(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT file_path FROM uncommitted_files ORDER BY file_path");
  if (!stmt) return std::nullopt;
  std::vector<std::string> paths;
  bool complete = true;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    if (path) {
      paths.push_back(std::move(*path));
    } else {
      complete = false;
    }
  });
  if (!walked || !complete) return std::nullopt;
  return paths;
}

}  // namespace

BuildRecord build_record(sqlite::Connection& conn) {
  BuildRecord record;
  auto stmt = conn.prepare("SELECT git_tree, has_uncommitted_changes, stats_json FROM index_state LIMIT 1");
  if (!stmt) return record;
  auto row = stmt->step();
  if (!row || !*row) return record;
  if (auto tree = stmt->get<std::optional<std::string>>(0)) record.tree = std::move(*tree);
  // An unreadable flag counts as set: the whole inventory is then checked.
  auto flag = stmt->get<int64_t>(1);
  record.uncommitted = !flag || *flag != 0;
  if (auto stats = stmt->get<std::optional<std::string>>(2); stats && *stats) {
    record.differed = differed_in_stats(**stats);
  }
  if (!record.differed) record.differed = differed_in_table(conn);
  return record;
}

std::optional<std::string> content_hash_of(const fs::path& file) {
  Sha256 hash;
  if (!read_regular_file_chunks(file, UINT64_MAX, [&](std::string_view piece) { hash.update(piece); })) {
    return std::nullopt;
  }
  const auto digest = hash.digest();
  return to_hex(digest.data(), digest.size());
}

// ---------------------------------------------------------- Classification

namespace {

// A regular file (links followed) whose real path stays inside the checkout.
bool is_file_in_checkout(const fs::path& absolute, const fs::path& real_checkout) {
  std::error_code ec;
  if (!fs::is_regular_file(absolute, ec)) return false;
  const fs::path real = fs::canonical(absolute, ec);
  return !ec && is_within(real_checkout, real);
}

// How CheckoutFiles learns what kind of entry a name is: one lstat per path,
// or one read of each directory's entries, which answers for every file of
// a directory at once where most of its files are asked about.
enum class EntryLookup { PerPath, ByListing };

// Whether the files of other repositories below a checkout count as its
// own: inside git they do not (the build's walk leaves them out, since git
// reports no change inside them); outside git every directory is walked.
enum class NestedRepositories { Apart, Included };

// `is_file_in_checkout` for many paths of one checkout: a file that is no
// link has its directory's real path and its own name, and each directory's
// links are resolved once. As in the build's walk, which never follows a
// link into a directory, a path that passes through a link to a directory
// below the checkout names no file of it, wherever the link leads; nor,
// with NestedRepositories::Apart, does a path through a directory below the
// checkout that holds a ".git" entry.
class CheckoutFiles {
 public:
  explicit CheckoutFiles(const fs::path& checkout, EntryLookup lookup = EntryLookup::PerPath,
                         NestedRepositories nested = NestedRepositories::Included)
      : checkout_(checkout.native()), real_checkout_(canonical_or_given(checkout)), lookup_(lookup),
        nested_apart_(nested == NestedRepositories::Apart) {
    while (checkout_.size() > 1 && checkout_.back() == '/') checkout_.pop_back();
  }

  const fs::path& real_checkout() const { return real_checkout_; }

  bool contains(const fs::path& absolute) {
    const std::string& text = absolute.native();
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return is_file_in_checkout(absolute, real_checkout_);
    const std::string_view name = std::string_view(text).substr(slash + 1);
    Dir& dir = directory(text.substr(0, slash));
    if (dir.through_link) return false;
    if (nested_apart_ && in_nested_repository(text.substr(0, slash))) return false;
    const Entry entry = entry_of(dir, text, name);
    if (entry == Entry::Missing) return false;
    if (entry == Entry::Regular && dir.real && !name.empty() && name != "." && name != "..") {
      return dir.within || is_within(real_checkout_, *dir.real / name);
    }
    return is_file_in_checkout(absolute, real_checkout_);
  }

 private:
  // Missing: no such name (so no file, link or not); Other: a link or an
  // entry the listing does not type, looked at the slow way.
  enum class Entry { Regular, Missing, Other };

  struct Dir {
    std::optional<fs::path> real;  // none when it cannot be resolved
    bool within = false;           // the real path lies in the checkout
    // A link to a directory lies on the way from the checkout to it.
    bool through_link = false;
    // ByListing: the directory's names and their dirent types; none until
    // read, or when it cannot be read.
    std::optional<std::map<std::string, unsigned char, std::less<>>> listing;
    bool listed = false;
  };

  Entry entry_of(Dir& dir, const std::string& absolute, std::string_view name) {
    if (lookup_ == EntryLookup::ByListing) {
      if (!dir.listed) dir.listing = list_directory(absolute.substr(0, absolute.size() - name.size()));
      dir.listed = true;
      if (dir.listing) {
        const auto found = dir.listing->find(name);
        if (found == dir.listing->end()) return Entry::Missing;
        if (found->second == DT_REG) return Entry::Regular;
        if (found->second != DT_UNKNOWN) return Entry::Other;
      }
    }
    struct stat own {};
    return ::lstat(absolute.c_str(), &own) == 0 && S_ISREG(own.st_mode) ? Entry::Regular : Entry::Other;
  }

  // The entries of the directory `path` by name; none when it cannot be read.
  static std::optional<std::map<std::string, unsigned char, std::less<>>> list_directory(const std::string& path) {
    DIR* handle = ::opendir(path.c_str());
    if (handle == nullptr) return std::nullopt;
    std::map<std::string, unsigned char, std::less<>> names;
    bool complete = true;
    for (;;) {
      errno = 0;  // readdir tells its end from a failure by errno alone
      const dirent* entry = ::readdir(handle);
      if (entry == nullptr) {
        complete = errno == 0;
        break;
      }
      names.emplace(entry->d_name, entry->d_type);
    }
    ::closedir(handle);
    if (!complete) return std::nullopt;
    return names;
  }

  Dir& directory(std::string path) {
    auto found = dirs_.find(path);
    if (found != dirs_.end()) return found->second;
    Dir dir;
    std::error_code ec;
    fs::path real = fs::canonical(path.empty() ? fs::path("/") : fs::path(path), ec);
    if (!ec) {
      dir.within = is_within(real_checkout_, real);
      if (const auto below = below_checkout(path); below && !below->empty()) {
        dir.through_link = real != real_checkout_ / *below;
      }
      dir.real = std::move(real);
    }
    return dirs_.emplace(std::move(path), std::move(dir)).first->second;
  }

  // The part of `path` below the checkout as given; none for a path that
  // does not start with it.
  std::optional<fs::path> below_checkout(std::string_view path) const {
    if (path == checkout_) return fs::path();
    if (path.size() <= checkout_.size() || !path.starts_with(checkout_) || path[checkout_.size()] != '/') {
      return std::nullopt;
    }
    return fs::path(path.substr(checkout_.size() + 1)).lexically_normal();
  }

  // Whether `dir` or a directory between it and the checkout (the checkout
  // itself not counted) holds a ".git" entry; one lstat per directory.
  bool in_nested_repository(const std::string& dir) {
    std::vector<std::string> unknown;  // from `dir` up
    bool nested = false;
    for (std::string at = dir; below_checkout(at).value_or(fs::path()).has_filename();) {
      if (const auto known = nested_.find(at); known != nested_.end()) {
        nested = known->second;
        break;
      }
      const size_t slash = at.rfind('/');
      unknown.push_back(at);
      at.resize(slash == std::string::npos ? 0 : slash);
    }
    for (auto it = unknown.rbegin(); it != unknown.rend(); ++it) {
      struct stat st {};
      nested = nested || ::lstat((*it + "/.git").c_str(), &st) == 0;
      nested_.emplace(std::move(*it), nested);
    }
    return nested;
  }

  std::string checkout_;  // as given, without trailing "/"
  fs::path real_checkout_;
  EntryLookup lookup_;
  bool nested_apart_;
  std::map<std::string, Dir, std::less<>> dirs_;
  std::map<std::string, bool, std::less<>> nested_;  // in_nested_repository by directory
};

std::optional<FileDrift> classify_in(std::string_view relative, const fs::path& checkout, CheckoutFiles& files,
                                     const Inventory& inventory, const repo::IndexedSurface& surface) {
  const fs::path absolute = checkout / fs::path(std::string(relative));
  const bool is_file = files.contains(absolute);
  const auto indexed = inventory.find(std::string(relative));
  if (indexed != inventory.end()) {
    if (!is_file) return FileDrift::Removed;
    const auto hash = content_hash_of(absolute);
    if (!hash) return FileDrift::Unreadable;
    if (*hash == indexed->second) return std::nullopt;
    return FileDrift::Modified;
  }
  if (is_file && repo::is_storable_path(relative) && surface.contains(relative, absolute)) return FileDrift::Added;
  return std::nullopt;
}

}  // namespace

std::optional<FileDrift> classify(std::string_view relative, const fs::path& checkout, const Inventory& inventory,
                                  const OstrelConfig& config) {
  const repo::IndexedSurface surface(checkout, config);
  CheckoutFiles files(checkout);
  return classify_in(relative, checkout, files, inventory, surface);
}

Currency verdict(std::vector<DriftedFile> drifted) {
  if (drifted.empty()) return Currency::current();
  std::sort(drifted.begin(), drifted.end());
  drifted.erase(std::unique(drifted.begin(), drifted.end()), drifted.end());
  Currency c;
  c.state = Currency::State::Diverged;
  c.total = drifted.size();
  if (drifted.size() > Currency::kMaxListed) drifted.resize(Currency::kMaxListed);
  c.files = std::move(drifted);
  return c;
}

// --------------------------------------------------------------------- git

namespace {

// Submodules are never entered: git would read each one's own configuration
// and run the filter drivers named there, which the overrides (read from the
// top repository's configuration only) cannot switch off. A repository's
// core.checkStat=minimal and core.trustctime=false would have git trust a
// file whose size and modification time were kept through an edit: the stat
// data are compared whole, so such a file is compared by content.
GitCmd status_command(const std::vector<std::string>& overrides, const fs::path& dir) {
  return GitCmd::in_dir(dir).args(overrides).args(
      {"-c", "core.checkStat=default", "-c", "core.trustctime=true", "status", "--ignore-submodules=all"});
}

std::optional<ProcessResult> status_in(const git_facts::RepoLayout& layout, const fs::path& dir,
                                       std::initializer_list<std::string_view> args) {
  auto overrides = git_facts::filter_driver_overrides(layout);
  if (!overrides) return std::nullopt;
  return status_command(*overrides, dir).args(args).raw();
}

// A tree id as git prints it (SHA-1 or SHA-256, lower-case hexadecimal), so
// that a recorded text can never pass for an option.
bool is_object_id(std::string_view text) {
  if (text.size() != 40 && text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::optional<ProcessResult> git_status(const fs::path& dir, std::initializer_list<std::string_view> args) {
  const auto layout = git_facts::discover(dir);
  if (!layout.has_value()) return std::nullopt;
  return status_in(layout.value(), dir, args);
}

// The non-empty NUL-separated pieces of git's output, ill-formed UTF-8
// repaired.
std::vector<std::string> nul_pieces(std::string_view output) {
  std::vector<std::string> pieces;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\0', start);
    if (end == std::string_view::npos) end = output.size();
    if (end > start) pieces.push_back(text::repair_utf8(output.substr(start, end - start)));
    start = end + 1;
  }
  return pieces;
}

std::optional<std::vector<std::string>> tree_difference(const fs::path& dir, const std::string& from,
                                                        const std::string& to) {
  if (!is_object_id(from) || !is_object_id(to)) return std::nullopt;
  const ProcessResult listed = GitCmd::in_dir(dir)
                                   .args({"diff-tree", "-r", "-z", "--name-only", "--no-renames",
                                          "--ignore-submodules=all", "--no-ext-diff", "--no-textconv"})
                                   .args({std::string_view(from), std::string_view(to), "--"})
                                   .raw();
  if (!listed.ok()) return std::nullopt;
  return nul_pieces(listed.out);
}

std::vector<std::string> status_paths(std::string_view output) {
  const std::vector<std::string> pieces = nul_pieces(output);
  std::vector<std::string> paths;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const std::string& piece = pieces[i];
    if (piece.size() < 4) continue;
    paths.push_back(piece.substr(3));
    const char x = piece[0], y = piece[1];
    const bool has_source = x == 'R' || x == 'C' || y == 'R' || y == 'C';
    if (has_source && i + 1 < pieces.size()) paths.push_back(pieces[++i]);
  }
  return paths;
}

std::vector<std::string> skipped_paths(std::string_view output) {
  std::vector<std::string> paths;
  for (std::string& piece : nul_pieces(output)) {
    // "<tag> <path>"; a tag is one ASCII letter (or "?").
    if (piece.size() < 3 || piece[1] != ' ') continue;
    const char tag = piece[0];
    if ((tag >= 'a' && tag <= 'z') || tag == 'S') paths.push_back(piece.substr(2));
  }
  return paths;
}

namespace {

// The checkout's "/"-separated path below the repository top, which git's
// paths start with; "" at the top (or when the two cannot be related).
std::string project_prefix(const fs::path& work_tree, const fs::path& real_checkout) {
  const fs::path real_top = canonical_or_given(work_tree);
  if (!is_within(real_top, real_checkout)) return {};
  std::string prefix = real_checkout.lexically_relative(real_top).generic_string();
  if (prefix == ".") prefix.clear();
  return prefix;
}

// A git path relative to the checkout; none when it lies outside it.
std::optional<std::string> below_prefix(const std::string& path, const std::string& prefix) {
  if (prefix.empty()) return path;
  if (path.size() <= prefix.size() + 1 || !path.starts_with(prefix) || path[prefix.size()] != '/') {
    return std::nullopt;
  }
  return path.substr(prefix.size() + 1);
}

// Indexed paths not already found drifted that are no file any more
// (`absent`, see absent_paths).
void add_removed(const std::vector<std::string>& absent, const std::set<std::string>& settled,
                 std::vector<DriftedFile>& drifted) {
  for (const auto& path : absent) {
    if (!settled.contains(path)) drifted.push_back({path, FileDrift::Removed});
  }
}

// The indexed paths and the other paths git named (`named`) that an ignore
// rule as it stands now leaves out of a build: a rule added after the
// build, in any of the files git or the walk reads, or core.ignoreCase
// turned on.
std::set<std::string> ignored_now(const fs::path& checkout, const Inventory& inventory,
                                  const std::vector<std::string>& named) {
  std::vector<std::string> paths;
  paths.reserve(inventory.size() + named.size());
  for (const auto& [path, hash] : inventory) paths.push_back(path);
  for (const auto& path : named) {
    if (!inventory.contains(path)) paths.push_back(path);
  }
  // In path order, so that each directory's ignore files are read once.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  const std::vector<std::string> found = repo::ignored_paths(checkout, paths);
  return {found.begin(), found.end()};
}

// Indexed paths ignored now (`ignored`, see ignored_now) that are not
// drifted already: removed, as the walk outside git finds them. git names
// none of them: a file that became ignored is neither a changed tracked
// file nor an untracked one.
void add_ignored(const std::set<std::string>& ignored, const Inventory& inventory, std::vector<DriftedFile>& drifted) {
  std::set<std::string> found;
  for (const auto& file : drifted) found.insert(file.path);
  for (const auto& path : ignored) {
    if (inventory.contains(path) && !found.contains(path)) drifted.push_back({path, FileDrift::Removed});
  }
}

void add_all_indexed(const Inventory& inventory, std::vector<std::string>& paths) {
  for (const auto& [path, hash] : inventory) paths.push_back(path);
}

// The paths a status taken against HEAD as it is now cannot speak for:
// those that differed from HEAD when the graph was built (a discarded edit
// leaves no trace in a later status) and those that differ between the
// graph's tree and HEAD's (a commit, a checkout or a reset leaves the status
// clean). Relative to the checkout; none when the difference between the
// trees cannot be listed.
std::optional<std::vector<std::string>> unvouched_paths(const BuildRecord& built, const CheckoutStatus& observed,
                                                        const std::string& prefix, const Inventory& inventory,
                                                        const fs::path& checkout) {
  std::vector<std::string> paths;
  if (built.differed) {
    paths = *built.differed;
  } else if (built.uncommitted) {
    add_all_indexed(inventory, paths);  // an older graph that kept no list: every indexed file
  }
  if (built.tree == observed.head_tree) return paths;
  if (!built.tree || !observed.head_tree) {
    add_all_indexed(inventory, paths);  // one side has no tree to compare: every indexed file
    return paths;
  }
  auto differing = tree_difference(checkout, *built.tree, *observed.head_tree);
  if (!differing) return std::nullopt;
  for (const auto& printed : *differing) {
    if (auto relative = below_prefix(printed, prefix)) paths.push_back(std::move(*relative));
  }
  return paths;
}

// Records the listed drifted files that differed from HEAD at build time
// and that git does not name now: HEAD being the same, the checkout holds
// HEAD's content there and the graph an edit this checkout does not have.
void mark_edits_not_here(Currency& currency, const BuildRecord& built, const std::set<std::string>& listed_now) {
  if (!built.differed) return;
  const std::set<std::string> differed(built.differed->begin(), built.differed->end());
  for (const auto& file : currency.files) {
    if (differed.contains(file.path) && !listed_now.contains(file.path)) currency.edits_not_here.push_back(file.path);
  }
}

// git's report on the paths it names and on those it cannot speak for (see
// unvouched_paths); every other indexed path is either unchanged in git's
// eyes or, when `absent` lists it, removed. `absent` is looked up apart
// from git because git names no file it neither tracks nor sees (an
// indexed file that was never committed and is gone).
Currency assess_git(const CheckoutStatus& observed, const BuildRecord& built, const fs::path& checkout,
                    const Inventory& inventory, const std::vector<std::string>& absent, const OstrelConfig& config) {
  const auto& status = observed.status;
  const auto& listing = observed.listing;
  if (!status || !status->ok() || (listing && !listing->ok())) return Currency::unknown(UnknownReason::GitRefused);
  CheckoutFiles files(checkout, EntryLookup::PerPath, NestedRepositories::Apart);
  const std::string prefix = project_prefix(observed.work_tree, files.real_checkout());
  auto unvouched = unvouched_paths(built, observed, prefix, inventory, checkout);
  if (!unvouched) return Currency::unknown(UnknownReason::CheckoutMoved);

  // What git names as differing now, then what it cannot speak for.
  std::vector<std::string> named;
  for (const auto& printed : status_paths(status->out)) {
    if (auto relative = below_prefix(printed, prefix)) named.push_back(std::move(*relative));
  }
  // Edits of these never show in the status: each is compared itself.
  for (const auto& printed : listing ? skipped_paths(listing->out) : std::vector<std::string>()) {
    if (auto relative = below_prefix(printed, prefix)) named.push_back(std::move(*relative));
  }
  const std::set<std::string> listed_now(named.begin(), named.end());
  named.insert(named.end(), unvouched->begin(), unvouched->end());
  const std::set<std::string> ignored = ignored_now(checkout, inventory, named);

  const repo::IndexedSurface surface(checkout, config);
  std::vector<DriftedFile> drifted;
  std::set<std::string> settled;  // classified already, drifted or not
  for (const auto& relative : named) {
    if (!settled.insert(relative).second) continue;
    // A file a build would leave out is no new file (git lists a file
    // taken out of the index, ignored or not).
    if (!inventory.contains(relative) && ignored.contains(relative)) continue;
    if (auto drift = classify_in(relative, checkout, files, inventory, surface)) drifted.push_back({relative, *drift});
  }
  add_removed(absent, settled, drifted);
  add_ignored(ignored, inventory, drifted);
  Currency currency = verdict(std::move(drifted));
  if (built.tree == observed.head_tree) {
    // A file ignored now holds no edit of the graph's that this checkout
    // lacks: a build would leave it out.
    std::set<std::string> accounted = listed_now;
    accounted.insert(ignored.begin(), ignored.end());
    mark_edits_not_here(currency, built, accounted);
  }
  return currency;
}

Currency assess_walk(const fs::path& checkout, const Inventory& inventory, const OstrelConfig& config) {
  CheckoutFiles files(checkout);
  const repo::IndexedSurface surface(checkout, config);
  std::vector<DriftedFile> drifted;
  std::set<std::string> seen;
  for (const auto& file : repo::walk_builder(checkout).files()) {
    if (!repo::is_storable_path(file.relative)) continue;
    if (!files.contains(file.path)) continue;
    if (!inventory.contains(file.relative) && !surface.contains(file.relative, file.path)) continue;
    seen.insert(file.relative);
    if (auto drift = classify_in(file.relative, checkout, files, inventory, surface)) {
      drifted.push_back({file.relative, *drift});
    }
  }
  for (const auto& [path, hash] : inventory) {
    if (!seen.contains(path)) drifted.push_back({path, FileDrift::Removed});
  }
  return verdict(std::move(drifted));
}

}  // namespace

Currency assess(const fs::path& graph, const fs::path& checkout, const OstrelConfig& config) {
  std::optional<Inventory> indexed;
  BuildRecord built;
  {  // closed before git and the files are looked at
    auto conn = sqlite::Connection::open(graph, sqlite::OpenMode::ReadOnly);
    if (!conn) return Currency::unknown(UnknownReason::NoInventory);
    indexed = inventory(*conn);
    built = build_record(*conn);
  }
  return assess_inventory(indexed, built, checkout, config);
}

PendingStatus start_observing(const fs::path& checkout) {
  PendingStatus pending;
  const auto layout = git_facts::discover(checkout);
  pending.observed_.outside_git = layout.is_known_absent();
  if (!layout.has_value()) return pending;
  pending.observed_.work_tree = layout.value().work_tree;
  // No git at all when status could not be run safely.
  const auto overrides = git_facts::filter_driver_overrides(layout.value());
  if (!overrides) return pending;
  pending.running_ = status_command(*overrides, checkout).args({"--porcelain=v1", "-z", "-uall"}).start();
  // The entries no status looks at are listed only when the index marks
  // some (or cannot be read): most never do. No filter runs here, but the
  // same overrides keep that true whatever git does next.
  if (const auto marked = git_facts::index_has_skipped_entries(layout.value()); !marked.has_value() || marked.value()) {
    pending.listing_ =
        GitCmd::in_dir(checkout).args(*overrides).args({"ls-files", "-v", "-z", "--full-name"}).start();
  }
  pending.checkout_ = checkout;
  return pending;
}

CheckoutStatus PendingStatus::finish() {
  if (running_) {
    observed_.status = running_->finish();
    running_.reset();
  }
  if (listing_) {
    observed_.listing = listing_->finish();
    listing_.reset();
  }
  // Asked once git's status is in: HEAD's tree is remembered per commit, so
  // a caller that has just asked for it (the builder) starts no second git.
  if (!checkout_.empty()) observed_.head_tree = loader::detect_tree_id(checkout_);
  return std::move(observed_);
}

CheckoutStatus observe(const fs::path& checkout) { return start_observing(checkout).finish(); }

std::vector<std::string> absent_paths(const Inventory& inventory, const fs::path& checkout) {
  CheckoutFiles files(checkout, EntryLookup::ByListing, NestedRepositories::Apart);
  std::vector<std::string> absent;
  for (const auto& [path, hash] : inventory) {
    if (!files.contains(checkout / fs::path(path))) absent.push_back(path);
  }
  return absent;
}

Currency assess_observed(const std::optional<Inventory>& indexed, const BuildRecord& built,
                         const CheckoutStatus& observed, const fs::path& checkout, const OstrelConfig& config) {
  if (!indexed || indexed->empty()) return Currency::unknown(UnknownReason::NoInventory);
  if (observed.outside_git) return assess_walk(checkout, *indexed, config);
  return assess_git(observed, built, checkout, *indexed, absent_paths(*indexed, checkout), config);
}

Currency assess_pending(const std::optional<Inventory>& indexed, const BuildRecord& built, PendingStatus status,
                        const fs::path& checkout, const OstrelConfig& config) {
  if (!indexed || indexed->empty() || status.outside_git()) {
    return assess_observed(indexed, built, status.finish(), checkout, config);
  }
  // One stat or more per indexed file: on a large checkout as long as git's
  // own look, so it runs beside it rather than after it.
  auto absent = std::async(std::launch::async, absent_paths, std::cref(*indexed), std::cref(checkout));
  const CheckoutStatus observed = status.finish();
  return assess_git(observed, built, checkout, *indexed, absent.get(), config);
}

Currency assess_inventory(const std::optional<Inventory>& indexed, const BuildRecord& built,
                          const fs::path& checkout, const OstrelConfig& config) {
  // Without an inventory there is nothing to compare: git is not asked.
  if (!indexed || indexed->empty()) return Currency::unknown(UnknownReason::NoInventory);
  return assess_pending(indexed, built, start_observing(checkout), checkout, config);
}

std::optional<std::vector<std::string>> changed_paths(const fs::path& checkout) {
  const auto layout = git_facts::discover(checkout);
  if (!layout.has_value()) return std::nullopt;
  const auto status = status_in(layout.value(), checkout, {"--porcelain=v1", "-z", "-uall"});
  if (!status || !status->ok()) return std::nullopt;
  const std::string prefix = project_prefix(layout.value().work_tree, canonical_or_given(checkout));
  std::vector<std::string> paths;
  for (const auto& printed : status_paths(status->out)) {
    if (auto relative = below_prefix(printed, prefix)) paths.push_back(std::move(*relative));
  }
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  return paths;
}

}  // namespace working_tree
}  // namespace ostrel
