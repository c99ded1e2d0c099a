/*
 * Maps project keys and git trees to database files in a directory, and decides which of those
 * files stay. Directory names pass through parse_graph_file_name, the gate shared by listing,
 * pruning and lookup without a tree; a listed file is then checked with stat and, when the caller
 * asks for it, opened for its metadata. Pruning has two stages: plan_prune only chooses, and prune
 * deletes what was chosen along with its side files. Temporary files of builds have a name pattern
 * of their own and are judged by their owner process and idle time. Nothing is cached between
 * calls, so each one works from what the directory holds at that moment.
 */
#include "store/graph_catalog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cassert>
#include <cerrno>
#include <cstdio>

#include "store/schema.h"
#include "store/loader.h"
#include "store/sqlite.h"
#include "util/files.h"
#include "util/text.h"

namespace ostrel::graph_catalog {

namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kGraphSuffix = ".db";
// Between the key and the tree slug.
constexpr std::string_view kTreeMark = "_t";
// Used twice, by plan_prune to remove a graph of another format and by prune to decide which
// graphs to open. Both must use the same limit: a graph that was not opened has format version 0,
// which plan_prune would take for a mismatch.
constexpr seconds kFormatGrace{86400};
// A build's temporary file not written for this long is abandoned.
constexpr seconds kAbandonedAfter{86400};

// Includes "_" because sanitize_key_slug writes it for replaced characters, so
// parse_graph_file_name has to accept it when reading the name back.
bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

FileTime modification_time(const struct stat& st) {
  return FileTime{seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)};
}

// The sort is stable, so graphs with equal times stay in the order they came in, which for a
// directory listing is name order.
void sort_newest_first(std::vector<StoredGraph>& graphs) {
  std::stable_sort(graphs.begin(), graphs.end(),
                   [](const StoredGraph& a, const StoredGraph& b) { return a.modified > b.modified; });
}

// Whether an age is more than a limit, without converting the limit to
// nanoseconds (a limit of many years would overflow them).
bool older_than(nanoseconds age, seconds limit) {
  // With a limit of 86400 s, an age of exactly 86400 s is not older, while 86400.5 s is: its whole
  // part equals the limit and the age exceeds that whole part.
  const auto whole = std::chrono::floor<seconds>(age);
  return whole > limit || (whole == limit && age > whole);
}

// Whether the path's metadata can be read (links followed).
bool path_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

bool is_kept_path(const fs::path& path, const std::vector<fs::path>& keep) {
  return std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return same_path(k, path); });
}

// A column that could not be read gives none, the same as a NULL.
std::optional<std::string> optional_text(const sqlite::Statement& row, int column) {
  auto value = row.get<std::optional<std::string>>(column);
  return value ? *value : std::nullopt;
}

}  // namespace

bool is_valid_project_key(std::string_view key) {
  return key.size() == 16 && std::all_of(key.begin(), key.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string sanitize_key_slug(std::string_view raw) {
  // Repairing first means each character has exactly one byte that is not a continuation byte,
  // which the loop relies on to count characters. For example "feat/é" becomes "feat__": the slash
  // gives one "_", the first byte of "é" gives the other, and its second byte is dropped.
  const std::string valid = text::repair_utf8(raw);
  std::string slug;
  slug.reserve(valid.size());
  for (char c : valid) {
    const auto b = static_cast<unsigned char>(c);
    if (is_slug_char(c) && c != '_') {
      slug.push_back(c);
    } else if ((b & 0xC0) != 0x80) {  // one "_" per character, not per byte
      slug.push_back('_');
    }
  }
  return slug;
}

// An empty slug is not the same as no slug: it gives "<key>_t.db" instead of "<key>.db", and
// parse_graph_file_name keeps the two apart as well.
std::string file_name(std::string_view key, const std::optional<std::string>& slug) {
  std::string name(key);
  if (slug) {
    name += kTreeMark;
    name += *slug;
  }
  name += kGraphSuffix;
  return name;
}

std::optional<std::pair<std::string, std::optional<std::string>>> parse_graph_file_name(
    std::string_view name) {
  // Names with something after the suffix, such as "<key>.db.tmp-..." or "<key>.db-journal", drop
  // out here.
  if (!name.ends_with(kGraphSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kGraphSuffix.size());
  if (stem.size() < 16 || !is_valid_project_key(stem.substr(0, 16))) return std::nullopt;
  std::string key(stem.substr(0, 16));
  const std::string_view rest = stem.substr(16);
  if (rest.empty()) return std::make_pair(std::move(key), std::optional<std::string>());
  if (!rest.starts_with(kTreeMark)) return std::nullopt;
  // The 2 is the length of kTreeMark and has to change with it. An empty slug passes the check
  // below.
  const std::string_view slug = rest.substr(2);
  if (!std::all_of(slug.begin(), slug.end(), is_slug_char)) return std::nullopt;
  return std::make_pair(std::move(key), std::optional<std::string>(slug));
}

std::vector<CatalogEntry> graphs_in(const fs::path& dir) {
  std::vector<CatalogEntry> entries;
  const auto names = sorted_entry_names(dir);
  if (!names) return entries;
  for (const auto& name : *names) {
    auto parsed = parse_graph_file_name(name);
    if (!parsed) continue;
    entries.push_back({name, std::move(parsed->first), std::move(parsed->second), dir / name});
  }
  return entries;
}

std::vector<CatalogEntry> graphs_of(const fs::path& dir, std::string_view key) {
  auto entries = graphs_in(dir);
  std::erase_if(entries, [&](const CatalogEntry& e) { return e.key != key; });
  return entries;
}

// Takes the raw tree id and turns it into a slug itself. Passing a slug works too, since
// sanitizing one again leaves it unchanged.
std::optional<fs::path> existing_graph(const fs::path& dir, std::string_view key,
                                       const std::optional<std::string>& tree) {
  if (tree) {
    fs::path tree_graph = dir / file_name(key, sanitize_key_slug(*tree));
    if (path_exists(tree_graph)) return tree_graph;
  }
  fs::path bare = dir / file_name(key, std::nullopt);
  if (path_exists(bare)) return bare;
  return std::nullopt;
}

Expected<fs::path, Unresolved> resolve(const fs::path& dir, std::string_view key,
                                       const std::optional<std::string>& tree) {
  // The key goes into a file name unchecked, so callers must validate it first; builds with NDEBUG
  // drop this check.
  assert(is_valid_project_key(key));
  if (tree) {
    if (auto found = existing_graph(dir, key, tree)) return std::move(*found);
    return unexpected(Unresolved{NoGraph{}});
  }
  const auto entries = graphs_of(dir, key);
  if (entries.empty()) return unexpected(Unresolved{NoGraph{}});
  // A single graph answers even when it was built for a tree, since the caller named none and
  // there is nothing to choose between.
  if (entries.size() == 1) return entries.front().path;
  SeveralTrees several;
  for (const auto& e : entries) {
    const bool bare = !e.tree_slug || e.tree_slug->empty();
    several.labels.push_back(bare ? "<no tree>" : *e.tree_slug);
  }
  std::sort(several.labels.begin(), several.labels.end());
  return unexpected(Unresolved{std::move(several)});
}

namespace {

// The graph files of the store, newest first; each one's metadata is read
// only when `read_it` says so (it is given the file's age).
std::vector<StoredGraph> graph_files(const std::function<bool(const StoredGraph&)>& read_it) {
  std::vector<StoredGraph> graphs;
  for (auto& entry : graphs_in(loader::get_ostrel_base_dir())) {
    StoredGraph graph;
    graph.path = std::move(entry.path);
    struct stat st {};
    // Links are followed, so a link to a regular file is listed with its target's size and time. A
    // file that vanished after the directory was listed is skipped.
    if (::stat(graph.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    graph.key = std::move(entry.key);
    graph.tree_slug = std::move(entry.tree_slug);
    graph.size_bytes = static_cast<uint64_t>(st.st_size);
    graph.modified = modification_time(st);
    // The predicate runs after path, size and time are filled in, so it may use those, but the
    // metadata still holds its defaults.
    if (read_it(graph)) graph.metadata = read_metadata(graph.path);
    graphs.push_back(std::move(graph));
  }
  sort_newest_first(graphs);
  return graphs;
}

}  // namespace

std::vector<StoredGraph> list_graphs() {
  return graph_files([](const StoredGraph&) { return true; });
}

GraphMetadata read_metadata(const fs::path& path) {
  GraphMetadata metadata;
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!conn) return metadata;
  // The version is read before and apart from the index_state row, so a graph without a readable
  // row still reports its format. A failed check and a file with no recorded version both leave 0.
  if (auto version = schema::check_schema_version(*conn); version && *version) {
    metadata.format_version = **version;
  }
  auto stmt = conn->prepare("SELECT id_scheme, project_identity, root_path, git_branch FROM index_state LIMIT 1");
  if (!stmt) return metadata;
  if (auto row = stmt->step(); row && *row) {
    metadata.id_scheme = optional_text(*stmt, 0);
    metadata.project_identity = optional_text(*stmt, 1);
    metadata.root_path = optional_text(*stmt, 2);
    metadata.git_branch = optional_text(*stmt, 3);
  }
  return metadata;
}

// Applies the rules in a fixed order: a path in `keep` is exempt from all of them, then format,
// then age, and last the size limit over whatever is left. The metadata of graphs past the format
// grace must already be loaded; one that could not be read has version 0 and counts as a mismatch.
PrunePlan plan_prune(std::vector<StoredGraph> graphs, const PrunePolicy& policy,
                     const std::vector<fs::path>& keep, FileTime now) {
  sort_newest_first(graphs);
  PrunePlan plan;
  // Kept files in list order (newest first), so the size pass takes from the back.
  std::vector<StoredGraph> kept;
  for (auto& graph : graphs) {
    // A modification time in the future counts as age zero.
    const nanoseconds age = std::max(now - graph.modified, nanoseconds(0));
    if (is_kept_path(graph.path, keep)) {
      kept.push_back(std::move(graph));
    } else if (graph.metadata.format_version != schema::kCurrentVersion && older_than(age, kFormatGrace)) {
      plan.removed.emplace_back(std::move(graph), PruneReason::FormatMismatch);
    } else if (policy.max_age && older_than(age, *policy.max_age)) {
      plan.removed.emplace_back(std::move(graph), PruneReason::TooOld);
    } else {
      kept.push_back(std::move(graph));
    }
  }
  for (const auto& graph : kept) plan.kept_bytes += graph.size_bytes;

  // With a limit of 100 and kept sizes 50, 40 and 30, newest first, the total of 120 loses the 30
  // and the loop stops at 90.
  while (policy.max_bytes && plan.kept_bytes > *policy.max_bytes) {
    auto oldest = std::find_if(kept.rbegin(), kept.rend(),
                               [&](const StoredGraph& g) { return !is_kept_path(g.path, keep); });
    // Only protected files are left. Their bytes count towards the total, so the store may stay
    // over the limit.
    if (oldest == kept.rend()) break;
    plan.kept_bytes -= oldest->size_bytes;
    plan.removed.emplace_back(std::move(*oldest), PruneReason::OverBudget);
    // base() of a reverse iterator points one past its element, so the iterator is advanced first
    // to erase the element that was just moved out.
    kept.erase(std::next(oldest).base());
  }
  for (const auto& [graph, reason] : plan.removed) plan.removed_bytes += graph.size_bytes;
  return plan;
}

PrunePlan plan_prune(std::vector<StoredGraph> graphs, const PrunePolicy& policy,
                     const std::vector<fs::path>& keep) {
  const FileTime now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  return plan_prune(std::move(graphs), policy, keep, now);
}

PruneReport prune(const PrunePolicy& policy, const std::vector<fs::path>& keep) {
  PruneReport report;
  // One time serves both the choice of graphs to open and the plan; with two readings, a graph
  // could cross the grace limit in between and be judged without its metadata.
  const FileTime now = std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now());
  // The plan reads a graph's format only when the graph is not kept and past
  // the format grace, so only such graphs are opened: a store of young
  // graphs is pruned without opening any.
  auto graphs = graph_files([&](const StoredGraph& graph) {
    return !is_kept_path(graph.path, keep) && older_than(std::max(now - graph.modified, nanoseconds(0)), kFormatGrace);
  });
  report.plan = plan_prune(std::move(graphs), policy, keep, now);
  for (const auto& [graph, reason] : report.plan.removed) {
    std::error_code ec;
    // fs::remove returns false without an error when the file does not exist, so that case is
    // reported as a failure too and adds nothing to the freed bytes.
    if (!fs::remove(graph.path, ec) || ec) {
      const std::string why = ec ? ec.message() : "the file was already gone";
      report.failures.emplace_back(graph.path, why);
      continue;
    }
    ++report.removed;
    report.freed_bytes += graph.size_bytes;
    // A rollback journal left behind would be played back into the next
    // graph written under this name, so it goes with its graph.
    sqlite::remove_side_files(graph.path);
  }
  return report;
}

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";

// A run of ASCII digits at the front of `text`, consumed; none without one.
std::optional<std::string_view> take_digits(std::string_view& text) {
  size_t n = 0;
  while (n < text.size() && text[n] >= '0' && text[n] <= '9') ++n;
  if (n == 0) return std::nullopt;
  const std::string_view digits = text.substr(0, n);
  text.remove_prefix(n);
  return digits;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Whether the process may still run: kill(pid, 0) says it does not exist.
bool process_is_gone(long pid) { return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

}  // namespace

// For example, "0123456789abcdef.db.tmp-4242-7-0a1b2c3d" gives 4242. The part before the last mark
// must itself be a valid graph file name, so temporary files of other programs are not matched.
std::optional<long> temporary_owner(std::string_view name) {
  const size_t mark = name.rfind(kTemporaryMark);
  if (mark == std::string_view::npos || !parse_graph_file_name(name.substr(0, mark))) return std::nullopt;
  std::string_view rest = name.substr(mark + kTemporaryMark.size());
  const auto pid = take_digits(rest);
  // At most nine digits keep the number within a 32-bit pid_t, so std::stol cannot overflow and
  // the cast in process_is_gone keeps the value.
  if (!pid || pid->size() > 9 || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  if (!take_digits(rest) || !rest.starts_with('-')) return std::nullopt;
  rest.remove_prefix(1);
  if (rest.size() != 8 || !std::all_of(rest.begin(), rest.end(), is_hex_digit)) return std::nullopt;
  const long owner = std::stol(std::string(*pid));
  // Zero must not reach kill, where it stands for the caller's whole process group and not for one
  // process.
  if (owner <= 0) return std::nullopt;
  return owner;
}

SweepReport remove_abandoned_temporaries(const fs::path& dir, FileTime now) {
  SweepReport report;
  const auto names = sorted_entry_names(dir);
  if (!names) return report;
  for (const auto& name : *names) {
    const auto owner = temporary_owner(name);
    if (!owner) continue;
    const fs::path path = dir / name;
    struct stat st {};
    // lstat does not follow links, so a symbolic link is left alone whatever it points to.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const nanoseconds idle = std::max(now - modification_time(st), nanoseconds(0));
    // A file stays only while its process may exist and it was written within the last day. A
    // process that exists but may not be signalled fails with EPERM, not ESRCH, and so counts as
    // running.
    if (!process_is_gone(*owner) && !older_than(idle, kAbandonedAfter)) continue;
    std::error_code ec;
    if (!fs::remove(path, ec) || ec) {
      report.failures.emplace_back(path, ec ? ec.message() : "the file was already gone");
      continue;
    }
    ++report.removed;
    sqlite::remove_side_files(path);
  }
  return report;
}

SweepReport remove_abandoned_temporaries(const fs::path& dir) {
  return remove_abandoned_temporaries(dir, std::chrono::time_point_cast<nanoseconds>(std::chrono::system_clock::now()));
}

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // Stops at the last unit, so larger values just grow in GB. For example, 1572864 bytes become
  // 1536.0, then 1.5 with the unit MB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

// Only the time changes: readers take a published graph as a file that never
// changes in place, so not even a no-op write goes through SQLite.
void touch(const fs::path& path) {
  // Without O_CREAT a missing file stays missing, and O_NONBLOCK keeps the open from waiting if
  // the path is a FIFO with no reader.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // The first entry is the access time, left as it is; the second is the modification time, set to
  // the current time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

}  // namespace ostrel::graph_catalog
