/*
 * Finds the graph files in the store directory, decides which of them should go, and deletes
 * those. Control runs one way: prune calls list_graphs, which picks names through
 * parse_graph_file_name and adds size, time and metadata; plan_prune then splits that list into
 * kept and removed without touching the disk, and prune deletes what the plan names. Age and order
 * come from modification times, so touch is what keeps a reused graph young. A graph whose
 * metadata cannot be read is still listed, with defaults.
 */
#include "store/graph_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "store/schema.h"
#include "store/loader.h"
#include "store/sqlite.h"
#include "util/files.h"

namespace ostrel::graph_store {

namespace {

namespace fs = std::filesystem;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr std::string_view kGraphSuffix = ".db";
// One day. Until a graph of another format has passed this age, its format alone does not remove
// it, though the age and size rules still can.
constexpr seconds kFormatGrace{86400};

bool is_slug_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

FileTime modification_time(const struct stat& st) {
  return FileTime{seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)};
}

void sort_newest_first(std::vector<StoredGraph>& graphs) {
  std::stable_sort(graphs.begin(), graphs.end(),
                   [](const StoredGraph& a, const StoredGraph& b) { return a.modified > b.modified; });
}

// Whether an age is more than a limit, without converting the limit to
// nanoseconds (a limit of many years would overflow them).
bool older_than(nanoseconds age, seconds limit) {
  // Flooring lets the limit stay in seconds, and the second test catches the fraction. With a
  // limit of 10 s, an age of 10.5 s floors to 10, equals the limit and is still more than 10 s, so
  // it is older; exactly 10 s is not.
  const auto whole = std::chrono::floor<seconds>(age);
  return whole > limit || (whole == limit && age > whole);
}

bool is_kept_path(const fs::path& path, const std::vector<fs::path>& keep) {
  return std::any_of(keep.begin(), keep.end(), [&](const fs::path& k) { return same_path(k, path); });
}

// A column that could not be read and a column that holds NULL both come back as nullopt.
std::optional<std::string> optional_text(const sqlite::Statement& row, int column) {
  auto value = row.get<std::optional<std::string>>(column);
  return value ? *value : std::nullopt;
}

}  // namespace

std::optional<std::pair<std::string, std::optional<std::string>>> parse_graph_file_name(
    std::string_view name) {
  if (!name.ends_with(kGraphSuffix)) return std::nullopt;
  const std::string_view stem = name.substr(0, name.size() - kGraphSuffix.size());
  // The length test also guards the substr(16) below, which would throw on a shorter stem.
  if (stem.size() < 16 || !loader::is_valid_project_key(stem.substr(0, 16))) return std::nullopt;
  std::string key(stem.substr(0, 16));
  const std::string_view rest = stem.substr(16);
  if (rest.empty()) return std::make_pair(std::move(key), std::optional<std::string>());
  if (!rest.starts_with("_t")) return std::nullopt;
  const std::string_view slug = rest.substr(2);
  // all_of holds for no characters, so a key followed by "_t.db" gives a present but empty slug,
  // distinct from the nullopt of a bare key.
  if (!std::all_of(slug.begin(), slug.end(), is_slug_char)) return std::nullopt;
  return std::make_pair(std::move(key), std::optional<std::string>(slug));
}

std::vector<StoredGraph> list_graphs() {
  const fs::path base = loader::get_ostrel_base_dir();
  const auto names = sorted_entry_names(base);
  if (!names) return {};

  std::vector<StoredGraph> graphs;
  for (const auto& name : *names) {
    auto parsed = parse_graph_file_name(name);
    if (!parsed) continue;
    StoredGraph graph;
    graph.path = base / name;
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is listed with its target's size
    // and time. A file that vanished after the names were read is dropped here.
    if (::stat(graph.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    graph.key = std::move(parsed->first);
    graph.tree_slug = std::move(parsed->second);
    graph.size_bytes = static_cast<uint64_t>(st.st_size);
    graph.modified = modification_time(st);
    graph.metadata = read_metadata(graph.path);
    graphs.push_back(std::move(graph));
  }
  sort_newest_first(graphs);
  return graphs;
}

GraphMetadata read_metadata(const fs::path& path) {
  GraphMetadata metadata;
  auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadOnly);
  if (!conn) return metadata;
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

// The first pass judges each graph alone: keep list, then format, then age, so a graph that breaks
// both rules is recorded as FormatMismatch. The second pass looks at the total of what survived.
PrunePlan plan_prune(std::vector<StoredGraph> graphs, const PrunePolicy& policy,
                     const std::vector<fs::path>& keep, FileTime now) {
  sort_newest_first(graphs);
  PrunePlan plan;
  // Kept files in list order (newest first), so the size pass takes from the back.
  std::vector<StoredGraph> kept;
  for (auto& graph : graphs) {
    // A modification time in the future would give a negative age; it counts as zero.
    const nanoseconds age = std::max(now - graph.modified, nanoseconds(0));
    if (is_kept_path(graph.path, keep)) {
      // Listed paths skip every rule, but their bytes still count towards the size limit.
      kept.push_back(std::move(graph));
    } else if (graph.metadata.format_version != schema::kCurrentVersion && older_than(age, kFormatGrace)) {
      // The test is inequality, so a newer format counts as much as an older one.
      plan.removed.emplace_back(std::move(graph), PruneReason::FormatMismatch);
    } else if (policy.max_age && older_than(age, *policy.max_age)) {
      plan.removed.emplace_back(std::move(graph), PruneReason::TooOld);
    } else {
      kept.push_back(std::move(graph));
    }
  }
  for (const auto& graph : kept) plan.kept_bytes += graph.size_bytes;

  // With a limit of 100 and kept sizes 60, 30 and 40, newest first, the total of 130 loses the 40
  // and the loop ends at 90.
  while (policy.max_bytes && plan.kept_bytes > *policy.max_bytes) {
    auto oldest = std::find_if(kept.rbegin(), kept.rend(),
                               [&](const StoredGraph& g) { return !is_kept_path(g.path, keep); });
    // Only paths from the keep list are left, so the plan stays over the limit.
    if (oldest == kept.rend()) break;
    plan.kept_bytes -= oldest->size_bytes;
    plan.removed.emplace_back(std::move(*oldest), PruneReason::OverBudget);
    // A reverse iterator's base() lies one element behind the one it refers to, so it steps on
    // once before the conversion.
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
  report.plan = plan_prune(list_graphs(), policy, keep);
  for (const auto& [graph, reason] : report.plan.removed) {
    std::error_code ec;
    // remove returns false without an error when the path does not exist, hence the separate text.
    // A failed graph adds nothing to the counters.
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

std::string format_size(uint64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
  double value = static_cast<double>(bytes) / 1024.0;
  size_t unit = 0;
  // The last unit has no successor, so larger values stay in GB. 1572864 bytes become 1536.0 KB,
  // then 1.5 MB.
  while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
    value /= 1024.0;
    ++unit;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", value, kUnits[unit]);
  return buf;
}

void touch(const fs::path& path) {
  if (auto conn = sqlite::Connection::open(path, sqlite::OpenMode::ReadWrite)) {
    (void)conn->execute_batch("UPDATE index_state SET last_indexed_at = last_indexed_at WHERE 1");
  }
  // Without O_CREAT a missing file makes open fail, and O_NONBLOCK keeps a FIFO of this name from
  // blocking the call.
  const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  // The first entry is the access time, left alone; the second is the modification time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  (void)::futimens(fd, times);
  ::close(fd);
}

}  // namespace ostrel::graph_store
