/*
 * Checks the store catalog: which file names count as graphs, how a store directory is listed,
 * what a prune plans and deletes, who owns a build temporary, and how sizes and touches behave.
 * Tests that list or prune a directory fill a TempDir and name it in TARVIK_OSTREL_DIR, because
 * list_graphs and prune take no directory argument. Planning is tested apart from the disk, on
 * StoredGraph values made in memory and a clock value passed in. Where files are aged, that step
 * has to follow the writing, since a write sets the modification time anew.
 */
#include "store/graph_catalog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/git_repo.h"
#include "support/graph_fixture.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using std::chrono::hours;
using std::chrono::seconds;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Keys are 16 lower-case hex digits; the parsing cases below refuse 15 digits and upper case.
constexpr const char* kKeyA = "0123456789abcdef";
constexpr const char* kKeyB = "1111111111111111";
constexpr const char* kKeyC = "2222222222222222";
constexpr uint64_t kMiB = 1048576;

FileTime now_time() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// Moves both the access and the modification time back by the given age. It returns void because
// gtest's ASSERT macros need that, and a failed ASSERT leaves only this helper, not the calling
// test.
void set_age(const fs::path& path, seconds age) {
  const auto when = std::chrono::system_clock::now() - age;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  // A timespec wants whole seconds and a remainder below 1000000000, so 1500000000 ns becomes {1,
  // 500000000}.
  const struct timespec times[2] = {{ns / 1000000000, ns % 1000000000}, {ns / 1000000000, ns % 1000000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The old rows are deleted first so that the given version is the only one in the table; an added
// 9 would otherwise sit beside the 10 of a fresh graph.
void set_version(const fs::path& db, int version) {
  testing::run_sql(db, "DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (" +
                           std::to_string(version) + ")");
}

// Makes a catalog entry without any file behind it. The name must start with the 16-digit key,
// which is cut from it, and the default size of 1 makes kept_bytes equal the number of kept graphs
// in cases that give no size.
StoredGraph graph(std::string name, uint32_t version, FileTime modified, uint64_t size = 1) {
  StoredGraph g;
  g.path = fs::path("/store") / name;
  g.key = name.substr(0, 16);
  g.modified = modified;
  g.size_bytes = size;
  g.metadata.format_version = version;
  return g;
}

// Keeps the order of the plan, so comparing the result checks the removal order as well as the
// reasons.
std::vector<std::pair<std::string, PruneReason>> removed(const PrunePlan& plan) {
  std::vector<std::pair<std::string, PruneReason>> out;
  for (const auto& [g, reason] : plan.removed) out.emplace_back(g.path.filename().string(), reason);
  return out;
}

std::vector<std::string> names(const std::vector<StoredGraph>& graphs) {
  std::vector<std::string> out;
  for (const auto& g : graphs) out.push_back(g.path.filename().string());
  return out;
}

TEST(GraphFileName, OnlyGraphNamesParse) {
  using Parsed = std::optional<std::pair<std::string, std::optional<std::string>>>;
  // The outer optional tells whether the name is a graph at all, the inner one whether it has a
  // tree slug. "_t" with nothing after it gives an empty slug, which differs from the nullopt of a
  // name without "_t".
  const std::vector<std::pair<std::string, Parsed>> cases = {
      {"0123456789abcdef.db", Parsed({kKeyA, std::nullopt})},
      {"0123456789abcdef_tab-C_9.db", Parsed({kKeyA, "ab-C_9"})},
      {"0123456789abcdef_t.db", Parsed({kKeyA, ""})},
      {"notes.db", std::nullopt},
      {"0123456789abcdef.DB", std::nullopt},
      {"0123456789abcdef.db-wal", std::nullopt},
      {"0123456789abcdef.db-journal", std::nullopt},
      {"0123456789abcdef.db.tmp-12-1", std::nullopt},
      {"0123456789abcdef_x.db", std::nullopt},
      {"0123456789ABCDEF.db", std::nullopt},
      {"0123456789abcde.db", std::nullopt},
      {"0123456789abcdef_t a.db", std::nullopt},
      {"_t0123456789abcdef.db", std::nullopt},
      {".db", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(graph_catalog::parse_graph_file_name(name), expected) << name;
  }
}

// Mixes graphs with look-alikes that must be left out: side files, an upper-case extension, a
// foreign name and a directory.
TEST(GraphStoreListing, ListsOnlyGraphFilesNewestFirstWithTheirMetadata) {
  TempDir store;
  ScopedEnv dir("TARVIK_OSTREL_DIR", store.path().string());
  const fs::path old_graph = store / (std::string(kKeyA) + ".db");
  const fs::path new_graph = store / (std::string(kKeyA) + "_tdeadbeef.db");
  testing::create_graph(old_graph,
                        "INSERT INTO index_state (id, root_path, id_scheme, project_identity, git_branch) "
                        "VALUES ('0123456789abcdef', '/repo', 'path', '/repo', 'main')");
  testing::create_graph(new_graph);
  set_version(new_graph, 9);
  // A valid name is enough to be listed, even when the content cannot be read as a database; the
  // format is then reported as 0.
  write_file(store / (std::string(kKeyB) + ".db"), "not a database");
  write_file(store / (std::string(kKeyA) + ".db-wal"), "");
  write_file(store / (std::string(kKeyA) + ".db-shm"), "");
  write_file(store / (std::string(kKeyC) + ".DB"), "");
  write_file(store / "notes.db", "");
  // The name would parse as a graph, so only the check for the file type can keep this directory
  // out of the list.
  fs::create_directory(store / "3333333333333333.db");
  // Ages are set after the last write to each graph. With 48, 24 and 1 hours the newest-first
  // order is new_graph, the kKeyB file, old_graph, which differs from the order of creation.
  set_age(old_graph, hours(48));
  set_age(store / (std::string(kKeyB) + ".db"), hours(24));
  set_age(new_graph, hours(1));

  const auto graphs = graph_catalog::list_graphs();
  EXPECT_EQ(names(graphs), (std::vector<std::string>{std::string(kKeyA) + "_tdeadbeef.db",
                                                     std::string(kKeyB) + ".db", std::string(kKeyA) + ".db"}));
  EXPECT_EQ(graphs[0].tree_slug, "deadbeef");
  EXPECT_EQ(graphs[0].metadata.format_version, 9u);
  EXPECT_EQ(graphs[1].metadata.format_version, 0u);  // not SQLite
  EXPECT_EQ(graphs[2].key, kKeyA);
  EXPECT_EQ(graphs[2].tree_slug, std::nullopt);
  EXPECT_EQ(graphs[2].metadata.format_version, 10u);
  EXPECT_EQ(graphs[2].metadata.root_path, "/repo");
  EXPECT_EQ(graphs[2].metadata.id_scheme, "path");
  EXPECT_EQ(graphs[2].metadata.git_branch, "main");
  EXPECT_EQ(graphs[2].size_bytes, fs::file_size(old_graph));
}

// A store directory that does not exist counts as an empty store, both for listing and for
// pruning, and is no error.
TEST(GraphStoreListing, MissingStoreListsNothing) {
  TempDir tmp;
  ScopedEnv dir("TARVIK_OSTREL_DIR", (tmp / "absent").string());
  EXPECT_TRUE(graph_catalog::list_graphs().empty());
  EXPECT_EQ(graph_catalog::prune(PrunePolicy{}, {}).removed, 0u);
}

TEST(PrunePlanning, FormatAgeAndSizeRules) {
  // One clock value serves both the entries and plan_prune, so the case of exactly 24 hours hits
  // the boundary and not a moment after it.
  const FileTime now = now_time();
  // With neither an age nor a size limit, only the format rule can remove something.
  const PrunePolicy off{std::nullopt, std::nullopt};
  struct Case {
    std::string what;
    std::vector<StoredGraph> graphs;
    PrunePolicy policy;
    std::vector<fs::path> keep;
    std::vector<std::pair<std::string, PruneReason>> expected;
    uint64_t kept_bytes;
  };
  const std::string a = std::string(kKeyA) + ".db", b = std::string(kKeyB) + ".db", c = std::string(kKeyC) + ".db";
  // In the 2 MiB case the total is 3 MiB; removing a, the oldest, leaves 2 MiB, which meets the
  // limit, so the pass stops. With a as keep file and a 1 MiB limit, a is passed over but still
  // counted, so c and then b must go. In the last case b (30 hours) precedes a (50 hours) in the
  // first pass; the 10 bytes left exceed 5, so c follows. The keep path with doubled and trailing
  // slashes must still match its graph.
  const std::vector<Case> cases = {
      {"a version-9 graph two days old goes even with both limits off",
       {graph(a, 9, now - hours(48))}, off, {}, {{a, PruneReason::FormatMismatch}}, 0},
      {"a version-9 graph one hour old stays", {graph(a, 9, now - hours(1))}, off, {}, {}, 1},
      {"exactly one day old stays", {graph(a, 0, now - hours(24))}, off, {}, {}, 1},
      {"a graph from the future has age 0", {graph(a, 9, now + hours(100))}, off, {}, {}, 1},
      {"older than the age limit", {graph(a, 10, now - hours(24 * 8)), graph(b, 10, now - hours(1))},
       PrunePolicy{seconds(7 * 86400), std::nullopt}, {}, {{a, PruneReason::TooOld}}, 1},
      {"three 1 MiB graphs under a 2 MiB limit lose the oldest",
       {graph(b, 10, now - hours(2), kMiB), graph(a, 10, now - hours(3), kMiB), graph(c, 10, now - hours(1), kMiB)},
       PrunePolicy{std::nullopt, 2 * kMiB}, {}, {{a, PruneReason::OverBudget}}, 2 * kMiB},
      {"the keep file is never removed, though old, of another format and too large",
       {graph(a, 9, now - hours(24 * 400), 5 * kMiB)}, PrunePolicy{seconds(86400), kMiB},
       {fs::path("/store//") / (a + "/")}, {}, 5 * kMiB},
      {"the size pass skips the keep file and counts it",
       {graph(a, 10, now - hours(5), kMiB), graph(b, 10, now - hours(1), kMiB), graph(c, 10, now - hours(2), kMiB)},
       PrunePolicy{std::nullopt, kMiB}, {fs::path("/store") / a},
       {{c, PruneReason::OverBudget}, {b, PruneReason::OverBudget}}, kMiB},
      {"age removals newest first, then size removals oldest first",
       {graph(a, 9, now - hours(50)), graph(b, 9, now - hours(30)), graph(c, 10, now - hours(10), 10)},
       PrunePolicy{std::nullopt, 5}, {},
       {{b, PruneReason::FormatMismatch}, {a, PruneReason::FormatMismatch}, {c, PruneReason::OverBudget}}, 0},
  };
  for (const auto& tc : cases) {
    const PrunePlan plan = graph_catalog::plan_prune(tc.graphs, tc.policy, tc.keep, now);
    EXPECT_EQ(removed(plan), tc.expected) << tc.what;
    EXPECT_EQ(plan.kept_bytes, tc.kept_bytes) << tc.what;
    // Adds up the sizes from the plan's own list, so that removed_bytes is checked against the
    // entries it stands for.
    uint64_t sum = 0;
    for (const auto& [g, reason] : plan.removed) sum += g.size_bytes;
    EXPECT_EQ(plan.removed_bytes, sum) << tc.what;
  }
}

TEST(Pruning, DeletesPlannedGraphsWithSideFilesAndNothingElse) {
  TempDir store;
  ScopedEnv dir("TARVIK_OSTREL_DIR", store.path().string());
  const fs::path keep = store / (std::string(kKeyA) + ".db");
  const fs::path old9 = store / (std::string(kKeyB) + "_tabc.db");
  testing::create_graph(keep);
  testing::create_graph(old9);
  set_version(old9, 9);
  // These share the graph's full name plus a suffix and must disappear together with it.
  for (const char* side : {"-wal", "-shm", "-journal"}) write_file(old9.string() + side, "x");
  write_file(store / "notes.db", "foreign");
  write_file(store / (std::string(kKeyC) + ".db.tmp-1-1"), "a build in progress");
  // Everything is made 90 days old, so notes.db and the temporary survive because of their names
  // and not because they are recent.
  for (const auto& entry : fs::directory_iterator(store.path())) set_age(entry.path(), hours(24 * 90));

  // The kept graph breaks both the one-day and the one-byte limit and stays only through the keep
  // list. The other graph breaks them too, yet is reported once, as a format mismatch, and removed
  // counts it as 1 although its three side files go as well.
  const PruneReport report = graph_catalog::prune(PrunePolicy{seconds(86400), 1}, {keep});
  EXPECT_EQ(report.removed, 1u);
  EXPECT_TRUE(report.failures.empty());
  EXPECT_EQ(removed(report.plan), (std::vector<std::pair<std::string, PruneReason>>{
                                      {std::string(kKeyB) + "_tabc.db", PruneReason::FormatMismatch}}));
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store.path())) left.push_back(entry.path().filename().string());
  // A directory iterator gives no fixed order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{std::string(kKeyA) + ".db", std::string(kKeyC) + ".db.tmp-1-1",
                                            "notes.db"}));
}

TEST(BuildTemporaries, OnlyTheBuildsOwnNamesNameAnOwner) {
  const std::string graph = "0123456789abcdef_tabc.db";
  // An accepted name is a graph file name, ".tmp-", the owner, a number and eight lower-case hex
  // digits. An owner of 0, a negative one or one of eleven digits gives no owner, and neither does
  // a suffix after the hex digits.
  const std::vector<std::pair<std::string, std::optional<long>>> cases = {
      {graph + ".tmp-4242-0-0badcafe", 4242},
      {"0123456789abcdef.db.tmp-7-13-ffffffff", 7},
      {graph + ".tmp-4242-0-0badcafe-journal", std::nullopt},
      {graph + ".tmp-4242-0-0BADCAFE", std::nullopt},
      {graph + ".tmp-4242-0-badcafe", std::nullopt},
      {graph + ".tmp-0-0-0badcafe", std::nullopt},
      {graph + ".tmp--1-0-0badcafe", std::nullopt},
      {graph + ".tmp-4242-0badcafe", std::nullopt},
      {graph + ".tmp-12345678901-0-0badcafe", std::nullopt},
      {"notes.db.tmp-4242-0-0badcafe", std::nullopt},
      {"0123456789abcdef.txt.tmp-4242-0-0badcafe", std::nullopt},
      {graph, std::nullopt},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(graph_catalog::temporary_owner(name), owner) << name;
}

TEST(FormatSize, Units) {
  // Below 1024 the count is printed in plain bytes, above it with one decimal: 1536 / 1024 is 1.5
  // KB. GB is the largest unit, so 5 * 2^40 bytes print as 5120.0 GB.
  const std::vector<std::pair<uint64_t, std::string>> cases = {
      {0, "0 B"},           {1023, "1023 B"},          {1024, "1.0 KB"},
      {1536, "1.5 KB"},     {1048576, "1.0 MB"},       {1073741824, "1.0 GB"},
      {5ull << 40, "5120.0 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(graph_catalog::format_size(bytes), text) << bytes;
}

TEST(Touch, RefreshesTheModificationTimeAndCreatesNothing) {
  TempDir store;
  const fs::path db = store / "g.db";
  testing::create_graph(db);
  set_age(db, hours(24 * 10));
  graph_catalog::touch(db);
  struct stat st {};
  ASSERT_EQ(::stat(db.c_str(), &st), 0);
  // The minute of slack allows for a slow run while still being far from the ten days set above.
  EXPECT_LT(std::abs(static_cast<long>(st.st_mtime - ::time(nullptr))), 60);
  graph_catalog::touch(store / "absent.db");
  EXPECT_FALSE(fs::exists(store / "absent.db"));
}

}  // namespace
}  // namespace ostrel
