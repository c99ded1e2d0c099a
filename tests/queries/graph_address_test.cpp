// Graph addresses: from a checkout directory, and to the one graph file of
// the store that answers for them.
#include "queries/graph_address.h"

#include <gtest/gtest.h>

#include "store/loader.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel::queries {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// Graph files are named after the key: 0123456789abcdef.db without a tree,
// 0123456789abcdef_t0f3a.db for the tree 0f3a.
constexpr const char* kKey = "0123456789abcdef";

// A store directory holding the given file names.
struct Store {
  // Must be declared before env, whose initializer reads its path; members are initialized in
  // declaration order.
  TempDir dir;
  ScopedEnv env{"TARVIK_OSTREL_DIR", dir.path().string()};
  explicit Store(const std::vector<std::string>& files) {
    // Empty files are enough, because the address is resolved from file names without opening a
    // graph.
    for (const auto& f : files) write_file(dir / f, "");
  }
};

// The file name the address resolves to, or the error's display.
std::string resolved(const GraphAddress& address) {
  auto path = resolve_graph_db(address);
  return path ? path->filename().string() : display(path.error());
}

TEST(GraphFile, ResolvesOneFilePerAddress) {
  const std::string k = kKey;
  struct Case {
    std::vector<std::string> files;
    std::optional<std::string> tree;
    std::string expected;
  };
  // A tree that is asked for never falls back to a different tree's graph, only to the bare one.
  // The label refs/x becomes refs_x in the file name, but the error shows it as given.
  const Case cases[] = {
      // with a tree: its graph, else the bare graph
      {{k + ".db"}, "0f3a", k + ".db"},
      {{k + ".db", k + "_t0f3a.db"}, "0f3a", k + "_t0f3a.db"},
      {{k + "_tbeef.db"}, "0f3a", "Ostrel not available for project: " + k + " (tree '0f3a')"},
      {{k + "_trefs_x.db"}, "refs/x", k + "_trefs_x.db"},
      {{}, "refs/x", "Ostrel not available for project: " + k + " (tree 'refs/x')"},
      // without a tree: the only graph, whichever kind
      {{k + "_t0f3a.db"}, std::nullopt, k + "_t0f3a.db"},
      {{k + ".db"}, std::nullopt, k + ".db"},
      {{k + "_t.db"}, std::nullopt, k + "_t.db"},
      {{}, std::nullopt, "Ostrel not available for project: " + k},
      // side files, backups and other keys' graphs are never candidates
      {{k + ".db", k + "_t0f3a.db-wal", k + "_t0f3a.db.bak", "fedcba9876543210_t0f3a.db", k + "_t0f3a.dbx"},
       std::nullopt, k + ".db"},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps the files of one case from being candidates in the next.
    Store store(c.files);
    EXPECT_EQ(resolved(GraphAddress{kKey, c.tree}), c.expected) << c.expected;
  }
}

TEST(GraphFile, SeveralTreesAreRefusedWithTheirLabels) {
  const std::string k = kKey;
  // Returns the listed labels, or an empty string when a check fails, which none of the
  // expectations below equals.
  const auto several = [&](const std::vector<std::string>& files) {
    Store store(files);
    auto path = resolve_graph_db(GraphAddress{kKey, std::nullopt});
    EXPECT_FALSE(path);
    if (path) return std::string();
    const auto* e = std::get_if<QueryError::SeveralTrees>(&path.error().v);
    EXPECT_TRUE(e);
    if (!e) return std::string();
    EXPECT_EQ(e->project, k);
    return e->trees;
  };
  // Labels are sorted as text, and "<" falls between the digits and the letters: 0f3a comes before
  // <no tree>, and beef after it.
  EXPECT_EQ(several({k + ".db", k + "_t0f3a.db"}), "0f3a, <no tree>");
  EXPECT_EQ(several({k + ".db", k + "_tbeef.db"}), "<no tree>, beef");
  // A file whose label is empty, ending in _t.db, is also listed as <no tree>.
  EXPECT_EQ(several({k + "_tbeef.db", k + "_t0f3a.db", k + "_t.db"}), "0f3a, <no tree>, beef");
}

TEST(GraphFile, TextsThatAreNotKeysNameNoFile) {
  Store store({"x.db"});
  auto path = resolve_graph_db(GraphAddress{"../x", std::nullopt});
  ASSERT_FALSE(path);
  // Text that is not a key is refused as a bad parameter, not reported as a graph that is
  // unavailable.
  EXPECT_TRUE(std::holds_alternative<QueryError::InvalidParameters>(path.error().v));
}

TEST(GraphFile, OpensOnlyAGraphOfThisFormat) {
  Store store({});
  const fs::path bare = store.dir / (std::string(kKey) + ".db");
  testing::create_graph(bare);
  const GraphAddress address{kKey, std::nullopt};
  auto handle = open_ostrel(address);
  ASSERT_TRUE(handle) << display(handle.error());
  EXPECT_TRUE(handle->read_conn_public());

  // Leaves 9 as the recorded format in place of 10. The first handle is still in scope, so the
  // second open has to read the version again and not rely on the earlier success.
  testing::run_sql(bare,
                   "INSERT INTO schema_version (version) VALUES (9); DELETE FROM schema_version WHERE version = 10;");
  auto old = open_ostrel(address);
  ASSERT_FALSE(old);
  EXPECT_TRUE(display(old.error()).starts_with("Query failed: Failed to open Ostrel: Ostrel at " + bare.string() +
                                               " was written in format v9, but this build reads v10."))
      << display(old.error());

  fs::remove(bare);
  auto gone = open_ostrel(address);
  ASSERT_FALSE(gone);
  EXPECT_EQ(display(gone.error()), std::string("Ostrel not available for project: ") + kKey);
  // SQLite creates a missing database file by default, so an open that fails could still leave an
  // empty one behind.
  EXPECT_FALSE(fs::exists(bare));  // nothing was created
}

TEST(GraphAddressForPath, KeyAndTreeOfACheckout) {
  testing::IsolatedHome home;
  TempDir repo;
  Store store({});
  testing::init_repo(repo.path());
  write_file(repo / "a.txt", "a\n");
  testing::commit_all(repo.path());
  // Asks for the id of HEAD's tree, not of the commit. The output ends in a newline, which is why
  // one is added to the address's tree in the comparison.
  const std::string tree = testing::git(repo.path(), {"rev-parse", "HEAD^{tree}"});

  auto address = GraphAddress::for_path(repo.path());
  ASSERT_TRUE(address);
  EXPECT_TRUE(loader::is_valid_project_key(address->project));
  EXPECT_EQ(address->tree.value_or("") + "\n", tree);

  // The directory does not exist, so the call fails while making the path canonical. The message
  // names the path as it was passed.
  auto missing = GraphAddress::for_path(repo / "missing");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(display(missing.error())
                  .starts_with("Invalid parameters: Cannot address '" + (repo / "missing").string() +
                               "': Failed to canonicalize project path "))
      << display(missing.error());
}

}  // namespace
}  // namespace ostrel::queries
