/*
 * Works out where a project's graph is stored, whether it still fits the checkout, and which
 * identity the project has. Paths start at get_ostrel_base_dir, with file names built by
 * graph_catalog from a key and an optional tree slug. db_path_for_project looks up a graph by
 * HEAD's tree, while check_ostrel_staleness compares a stored row with the tree and checkout its
 * caller supplies. project_id_for_path also moves graphs filed under a previous key. Threads share
 * two pieces of state, each behind its own mutex: the previous keys already seen and the tree ids
 * already read.
 */
#include "store/loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "repo/git_cmd.h"
#include "repo/git_facts.h"
#include "store/root_memo.h"
#include "store/sqlite.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

std::string InvalidProjectKey::message() const {
  // The rejected key may hold any bytes, so it is repaired to valid UTF-8 before it is quoted.
  return "Invalid project key " + json::quote(text::repair_utf8(key)) +
         ": a project key is 16 lower-case hexadecimal digits, as derived from the checkout";
}

std::string CanonicalizeFailed::message() const {
  return "Failed to canonicalize project path " + text::repair_utf8(path.native()) + ": " + error.message();
}

namespace loader {

namespace {

// True the first time a previous key is offered in this process.
bool first_sight_of(const std::string& previous_key) {
  static std::mutex mutex;
  static std::set<std::string> seen;
  std::lock_guard lock(mutex);
  // insert tells whether the key was new, so the test and the marking are one step under the lock:
  // of two threads offering the same key, one gets true.
  return seen.insert(previous_key).second;
}

// An unset variable gives nullopt and an empty one gives an empty string, so each caller decides
// what empty means.
std::optional<std::string> env_value(const char* name) {
  const char* v = ::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  // An empty HOME is treated like an unset one, and the password entry of the real user id is
  // asked instead.
  if (auto home = env_value("HOME"); home && !home->empty()) return fs::path(*home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it has no limit to report, hence the fallback size. The strings in pw
  // point into this buffer, so it must outlive the copy into the returned path.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

// The per-user data directory: XDG_DATA_HOME when absolute, else ~/.local/share.
std::optional<fs::path> data_dir() {
  if (auto xdg = env_value("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg);
  }
  if (auto home = home_dir()) return *home / ".local" / "share";
  return std::nullopt;
}

bool path_exists(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the name itself, so a dangling symbolic link counts as existing. A
  // status error other than absence counts as not existing.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

// A rename that never replaces an existing file, even one created after the
// caller looked; falls back to a plain rename where the file system cannot.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  const int err = errno;
  // These two codes mean that the flag or the call is not supported here. Others go back to the
  // caller; EEXIST in the generic category is what migrate_previous_graphs recognises as
  // file_exists.
  if (err != EINVAL && err != ENOSYS) return {err, std::generic_category()};
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

// Points a moved graph's index_state row at the new key; false when the
// graph could not be opened or written (it then keeps the old id there).
bool rewrite_index_state(const fs::path& db_path, const ProjectId& project, const std::string& old_key) {
  // ReadWrite: a graph that vanished meanwhile is not created empty.
  auto conn = sqlite::Connection::open(db_path, sqlite::OpenMode::ReadWrite);
  if (!conn) return false;
  // read_staleness_row finds the row by id, so a moved graph whose row kept the old key would be
  // reported as having no index_state record.
  const auto updated = conn->execute("UPDATE index_state SET id = ?1, id_scheme = ?2, project_identity = ?3 WHERE id = ?4",
                                     project.key, to_text(project.kind), project.identity, old_key);
  return updated.has_value();
}

// Tree ids by directory and HEAD commit. A commit's tree does not change, so entries need no
// expiry: a new commit makes a new key. They stay until the process ends.
struct TreeMemo {
  std::mutex mutex;
  std::map<std::pair<fs::path, std::string>, std::optional<std::string>> trees;
};

TreeMemo& tree_memo() {
  static TreeMemo memo;
  return memo;
}

// Keeps output that is not an object id out of the memo. An echoed "HEAD^{tree}", for instance,
// fails at its first letter.
bool is_tree_answer(std::string_view s) {
  return s.size() > 6 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// Whether the path's metadata can be read (links followed).
bool readable(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The first eight characters of a tree id (the whole id when shorter).
std::string short_tree(std::string_view tree) {
  const std::string valid = text::repair_utf8(tree);
  size_t end = 0;
  // Each turn takes one lead byte and then its continuation bytes (10xxxxxx), so the cut cannot
  // fall inside a character. For a plain hexadecimal id that is simply eight bytes.
  for (int chars = 0; end < valid.size() && chars < 8; ++chars) {
    do ++end;
    while (end < valid.size() && (static_cast<unsigned char>(valid[end]) & 0xC0) == 0x80);
  }
  return valid.substr(0, end);
}

struct StalenessRow {
  std::optional<std::string> git_tree;
  std::optional<std::string> last_indexed_at;
  bool has_uncommitted_changes = false;
  std::optional<std::string> root_path;
  std::optional<std::string> git_branch;
};

std::optional<StalenessRow> read_staleness_row(sqlite::Connection& conn, std::string_view key) {
  auto stmt = conn.prepare(
      "SELECT git_tree, last_indexed_at, has_uncommitted_changes, root_path, git_branch "
      "FROM index_state WHERE id = ?");
  // A failed query, a missing row and an unreadable column all end in nullopt, which
  // check_ostrel_staleness reports as a missing record.
  if (!stmt || !stmt->bind(1, key)) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto tree = stmt->get<std::optional<std::string>>(0);
  auto indexed_at = stmt->get<std::optional<std::string>>(1);
  auto dirty = stmt->get<std::optional<int64_t>>(2);
  auto root = stmt->get<std::optional<std::string>>(3);
  auto branch = stmt->get<std::optional<std::string>>(4);
  if (!tree || !indexed_at || !dirty || !root || !branch) return std::nullopt;
  // Each column has two layers: whether it could be read, checked above, and whether it was NULL.
  // NULL texts stay absent, and a NULL flag counts as no uncommitted changes.
  return StalenessRow{*tree, *indexed_at, dirty->value_or(0) != 0, *root, *branch};
}

// The legacy graph's re-index time, when it is later than the stored one.
std::optional<std::string> legacy_reindex_after(std::string_view key, const std::string& indexed_at) {
  const auto legacy = legacy_home_graph_dir(key);
  if (!legacy || !readable(*legacy)) return std::nullopt;
  auto conn = sqlite::Connection::open(*legacy, sqlite::OpenMode::ReadOnly);
  if (!conn) return std::nullopt;
  auto stmt = conn->prepare("SELECT value FROM index_metadata WHERE key = 'last_indexed_at'");
  if (!stmt) return std::nullopt;
  auto row = stmt->step();
  if (!row || !*row) return std::nullopt;
  auto value = stmt->get<std::string>(0);
  // The times are compared as text, which follows time order only while both are written in the
  // same layout with the largest unit first. Equal times do not count as later.
  if (!value || *value <= indexed_at) return std::nullopt;
  return std::move(*value);
}

}  // namespace

fs::path get_ostrel_base_dir() {
  // The override is used as it stands, even when relative; a blank or non-UTF-8 value is ignored.
  // Without an override or any data directory, the store lies below the working directory.
  if (auto dir = env_value("TARVIK_OSTREL_DIR");
      dir && text::is_valid_utf8(*dir) && !text::is_blank(*dir)) {
    return fs::path(*dir);
  }
  return data_dir().value_or(fs::path(".")) / "tarvik" / "ostrel";
}

Expected<fs::path, InvalidProjectKey> get_ostrel_db_path(std::string_view key) {
  // No tree means the file named by the bare key.
  return get_ostrel_db_path_for_key(key, std::nullopt);
}

Expected<fs::path, InvalidProjectKey> get_ostrel_db_path_for_key(std::string_view key,
                                                                 const std::optional<std::string>& tree) {
  // The key goes into the file name unchanged, so it is checked first, whereas the tree is reduced
  // to a slug. An absent tree stays absent and does not become an empty slug.
  if (!is_valid_project_key(key)) return unexpected(InvalidProjectKey{std::string(key)});
  const auto slug = tree ? std::optional<std::string>(sanitize_key_slug(*tree)) : std::nullopt;
  return get_ostrel_base_dir() / graph_catalog::file_name(key, slug);
}

bool ostrel_exists(std::string_view key) {
  const auto bare = get_ostrel_db_path(key);
  if (!bare) return false;
  std::error_code ec;
  if (fs::exists(*bare, ec)) return true;
  // With no file under the bare key, a graph of this key for some tree is enough.
  return !graph_catalog::graphs_of(get_ostrel_base_dir(), key).empty();
}

std::optional<std::string> detect_git_commit(const fs::path& dir) {
  const auto layout = git_facts::discover(dir);
  // git_facts is asked first; a git process is started only when it yields no layout or no commit.
  if (layout.has_value()) {
    auto head = git_facts::head_commit(layout.value());
    if (head.has_value()) return std::move(head).value();
  }
  return GitCmd::in_dir(dir).purpose("reading HEAD's commit").args({"rev-parse", "HEAD"}).text();
}

// Starts the lookup without waiting for git, so the caller can do other work before finish. There
// are three outcomes: no commit leaves the result empty, a remembered tree is stored as the
// answer, and otherwise git is running and finish has to collect its output.
PendingTreeId start_detect_tree_id(const fs::path& dir) {
  PendingTreeId pending;
  const auto commit = detect_git_commit(dir);
  if (!commit) return pending;
  auto memo_key = std::make_pair(dir, *commit);
  TreeMemo& memo = tree_memo();
  {
    std::lock_guard lock(memo.mutex);
    if (auto it = memo.trees.find(memo_key); it != memo.trees.end()) {
      // On a hit neither running_ nor memo_key_ is set, which is how finish knows to hand out
      // answer_.
      pending.answer_ = it->second;
      return pending;
    }
  }
  pending.memo_key_ = std::move(memo_key);
  pending.running_ = GitCmd::in_dir(dir).purpose("reading HEAD's tree").args({"rev-parse", "HEAD^{tree}"}).start();
  return pending;
}

std::optional<std::string> PendingTreeId::finish() {
  // The answer can be taken once: it is swapped for nullopt here, and the path below resets the
  // running command, so a second call gives nullopt.
  if (!running_ || !memo_key_) return std::exchange(answer_, std::nullopt);
  auto tree = output_text(running_->finish());
  running_.reset();
  if (tree && !is_tree_answer(*tree)) tree.reset();
  auto key = std::move(*memo_key_);
  memo_key_.reset();
  // Only an answer is remembered: git refused or stopped (a file it would
  // block on, since removed; a time-out) is asked again next time.
  if (!tree) return tree;
  TreeMemo& memo = tree_memo();
  {
    // The lock is taken only now, not while waiting for git, so other lookups are not held up. Two
    // threads that asked the same question both write, which insert_or_assign allows.
    std::lock_guard lock(memo.mutex);
    memo.trees.insert_or_assign(std::move(key), tree);
  }
  return tree;
}

std::optional<std::string> detect_tree_id(const fs::path& dir) { return start_detect_tree_id(dir).finish(); }

std::optional<std::string> detect_git_branch(const fs::path& dir) {
  const auto layout = git_facts::discover(dir);
  if (layout.has_value()) {
    auto branch = git_facts::head_branch(layout.value());
    if (branch.has_value()) return std::move(branch).value();
    // A known absence is a final answer; a branch that merely could not be read goes on to git.
    if (branch.is_known_absent()) return std::nullopt;
  }
  auto name =
      GitCmd::in_dir(dir).purpose("reading the checked-out branch").args({"rev-parse", "--abbrev-ref", "HEAD"}).text();
  // git prints "HEAD" here when the head is detached, and that is not a branch name.
  if (name && *name == "HEAD") return std::nullopt;
  return name;
}

std::optional<fs::path> db_path_for_project(std::string_view key, const fs::path& dir) {
  // This is the tree of HEAD's commit, so uncommitted edits do not change which graph is looked
  // up.
  const auto tree = detect_tree_id(dir);
  if (!is_valid_project_key(key)) return std::nullopt;
  return graph_catalog::existing_graph(get_ostrel_base_dir(), key, tree);
}

// Returns the first reason found against using the graph, or nullopt when there is none. db_tree
// only selects the file; current_tree is what the tree recorded in the row is compared with.
std::optional<std::string> check_ostrel_staleness(std::string_view key, const std::optional<std::string>& db_tree,
                                                  const std::optional<std::string>& current_tree,
                                                  const std::optional<fs::path>& root) {
  const auto db = get_ostrel_db_path_for_key(key, db_tree);
  if (!db || !readable(*db)) return "Ostrel database does not exist";
  // Read-only: checking a graph never creates or changes one.
  auto conn = sqlite::Connection::open(*db, sqlite::OpenMode::ReadOnly);
  if (!conn) return "Failed to open Ostrel database";
  const auto row = read_staleness_row(*conn, key);
  if (!row) return "Ostrel has no index_state record";

  if (current_tree && row->git_tree && *current_tree != *row->git_tree) {
    return "Tree mismatch: Ostrel built from tree " + short_tree(*row->git_tree) + ", working tree at " +
           short_tree(*current_tree);
  }
  // A graph without a recorded tree cannot be shown to match a known one, so it counts as stale.
  if (current_tree && !row->git_tree) return "Ostrel was built without recording the indexed tree";
  if (row->has_uncommitted_changes) {
    // Matching trees say nothing about uncommitted edits, which lie outside HEAD's tree. Such a
    // graph is accepted only in the checkout it was built from; a missing root on either side
    // counts as a different checkout.
    const bool same_checkout = root && row->root_path && same_path(*root, fs::path(*row->root_path));
    if (!same_checkout) {
      return "Ostrel was built from an uncommitted working tree at " +
             row->root_path.value_or("an unrecorded path") + " (branch " + row->git_branch.value_or("unknown") +
             "), which is not this checkout";
    }
  }
  // With no current tree the comparisons above had nothing to work on, so the legacy graph's time
  // is the remaining evidence.
  if (!current_tree && row->last_indexed_at) {
    if (auto later = legacy_reindex_after(key, *row->last_indexed_at)) {
      return "Project re-indexed at " + *later + " but Ostrel built at " + *row->last_indexed_at;
    }
  }
  return std::nullopt;
}

// Yields the path of a database file, not of a directory; legacy_reindex_after opens it as one.
// Only HOME is consulted, without the password entry that home_dir falls back to, and an unset
// HOME leads to the working directory.
Expected<fs::path, InvalidProjectKey> legacy_home_graph_dir(std::string_view key) {
  if (!is_valid_project_key(key)) return unexpected(InvalidProjectKey{std::string(key)});
  auto home = env_value("HOME");
  const fs::path base = home && text::is_valid_utf8(*home) ? fs::path(*home) : fs::path(".");
  return base / ".tarvik" / "codebase" / graph_catalog::file_name(key, std::nullopt);
}

// A graph can appear both in moved and in rows_not_rewritten, since the rename stands even when
// its row could not be updated. A rename error other than an existing target ends the run: graphs
// moved so far stay moved, and the caller gets the error instead of the lists.
Expected<GraphStoreMigration, std::error_code> migrate_previous_graphs(const ProjectId& project) {
  GraphStoreMigration migration;
  if (!project.previous_key || *project.previous_key == project.key) return migration;
  const std::string& old_key = *project.previous_key;
  if (!is_valid_project_key(old_key) || !is_valid_project_key(project.key)) return migration;

  const fs::path base = get_ostrel_base_dir();
  for (const auto& entry : graph_catalog::graphs_of(base, old_key)) {
    const std::string& name = entry.name;
    const std::string new_name = graph_catalog::file_name(project.key, entry.tree_slug);
    const fs::path old_path = base / name;
    const fs::path new_path = base / new_name;
    // A graph already stored under the new key wins, and the old file stays where it is.
    if (path_exists(new_path)) {
      migration.skipped.push_back(new_path);
      continue;
    }
    if (const auto ec = rename_no_replace(old_path, new_path)) {
      // The target appeared after the check above, so the outcome is the same as if it had been
      // there.
      if (ec == std::errc::file_exists) {
        migration.skipped.push_back(new_path);
        continue;
      }
      return unexpected(ec);
    }
    // SQLite finds a journal by its database's name, so side files must be renamed before
    // rewrite_index_state opens the graph; otherwise a pending rollback would go unnoticed.
    for (std::string_view suffix : sqlite::kSideFileSuffixes) {
      const fs::path side = base / (name + std::string(suffix));
      if (!path_exists(side)) continue;
      std::error_code ignored;
      fs::rename(side, base / (new_name + std::string(suffix)), ignored);
    }
    if (!rewrite_index_state(new_path, project, old_key)) migration.rows_not_rewritten.push_back(new_path);
    migration.moved.emplace_back(old_path, new_path);
  }
  return migration;
}

namespace {

Expected<ProjectId, CanonicalizeFailed> derive_with(const fs::path& dir, const RootCommitMemo& memo) {
  auto derived = ProjectId::derive(dir, &memo);
  // The underlying error carries no path, so the directory is attached for the message.
  if (!derived) return unexpected(CanonicalizeFailed{dir, derived.error()});
  return std::move(derived).value();
}

// Moves the previous key's graphs the first time the key is seen in this
// process.
void migrate_once(const ProjectId& project) {
  // The key is marked before the move starts, so a second caller returns at once, even while the
  // first is still renaming.
  if (!project.previous_key || !first_sight_of(*project.previous_key)) return;
  if (!migrate_previous_graphs(project)) {
    // A failed rename leaves the graphs under the previous key; the key is
    // already seen, so it is not tried again, and the caller is not told
    // (its project is derived either way).
    return;
  }
}

}  // namespace

// Unlike project_id_for_path, this derives the identity without moving any graphs.
Expected<ProjectId, CanonicalizeFailed> project_id_of(const fs::path& dir) {
  return derive_with(dir, root_memo::StoreMemo(get_ostrel_base_dir(), root_memo::Access::ReadOnly));
}

Expected<ProjectId, CanonicalizeFailed> project_id_for_path(const fs::path& dir) {
  // The temporary memo lives until the whole call has returned, so passing it on by reference is
  // enough.
  return project_id_for_path(dir, root_memo::StoreMemo(get_ostrel_base_dir(), root_memo::Access::ReadOnly));
}

Expected<ProjectId, CanonicalizeFailed> project_id_for_path(const fs::path& dir, const RootCommitMemo& memo) {
  auto derived = derive_with(dir, memo);
  // Migration needs both the new and the previous key, so it follows a successful derivation; its
  // outcome does not alter the result.
  if (derived) migrate_once(*derived);
  return derived;
}

}  // namespace loader
}  // namespace ostrel
