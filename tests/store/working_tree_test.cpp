// Working-tree currency on real checkouts: git repositories made in temp
// dirs (and plain directories outside git), graphs whose inventory the
// writer filled from the checkout as it was.
#include "store/working_tree.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "indexer/writer.h"
#include "store/loader.h"
#include "store/tree_fingerprint.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "support/temp_dir.h"
#include "util/sha256.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::commit_all;
using testing::git;
using testing::init_repo;
using testing::TempDir;
using testing::write_file;

// A graph whose file nodes and inventory describe `files` of the checkout
// as they are on disk now, written the way a build writes them.
void index_checkout(const fs::path& graph, const fs::path& checkout, const std::vector<std::string>& files) {
  // Each failure throws, so a test stops there instead of going on to assess a graph that is only
  // partly written.
  auto store = Ostrel::open_or_create(graph, OstrelConfig::oss());
  if (!store) throw std::runtime_error(store.error().message());
  // The scope is rooted at the checkout, so a file is recorded under its path relative to it. That
  // is the form the expected lists use, such as src/a.ts.
  const PathScope scope(checkout);
  for (const auto& rel : files) {
    const fs::path file = checkout / rel;
    auto written = store->upsert_node(
        indexer::file_node(file, scope, language_from_path(rel), CInterface{}, 1));
    if (!written) throw std::runtime_error(written.error().message());
  }
  // The inventory comes last: the call gets nothing but the connection, so it can only learn of
  // the files from the nodes the loop has already stored.
  auto guard = store->write_conn();
  if (!indexer::fill_file_inventory(guard->conn())) throw std::runtime_error("inventory");
}

// The index_state row and the list of paths that differ from HEAD that a
// build of the checkout as it is now leaves, with `tree` as the indexed tree.
void record_build(const fs::path& graph, const fs::path& checkout, std::optional<std::string> tree) {
  // This opens the same graph that index_checkout filled, so the state row joins the nodes and
  // hashes already there.
  auto store = Ostrel::open_or_create(graph, OstrelConfig::oss());
  if (!store) throw std::runtime_error(store.error().message());
  indexer::IndexState state;
  state.project_key = "0123456789abcdef";
  state.root = checkout;
  state.git_tree = std::move(tree);
  // The flag is derived from the list so that the two agree: with a.ts edited since the commit,
  // the list is {"a.ts"} and the flag is true. A checkout whose changed paths cannot be listed is
  // recorded as having none.
  state.uncommitted_files = working_tree::changed_paths(checkout).value_or(std::vector<std::string>{});
  state.has_uncommitted_changes = !state.uncommitted_files.empty();
  auto guard = store->write_conn();
  // The row is written before the list. The tests below lose the list by setting
  // index_state.stats_json to NULL, so it has to have a row to live in.
  if (!indexer::write_index_state(guard->conn(), state)) throw std::runtime_error("index_state");
  if (!indexer::write_uncommitted_files(guard->conn(), state)) throw std::runtime_error("uncommitted_files");
}

// A committed repository at `dir` holding `files` (text "v1 <path>").
void commit_files(const fs::path& dir, const std::vector<std::string>& files) {
  // The path is part of the text, so files with different paths never share their bytes. A test
  // can also change "v1 src/a.py" to "v2 src/a.py" and keep the size at 12 bytes, newline
  // included, which leaves size alone unable to reveal the edit.
  init_repo(dir);
  for (const auto& f : files) write_file(dir / f, "v1 " + f + "\n");
  commit_all(dir);
}

// Holds one checkout and one graph per test. The graph sits in a directory of its own, so writing
// it never makes an untracked file in the repository under test. Each call to assess() starts from
// nothing, which makes it the reference that the memo tests further down compare with.
class Currency_ : public ::testing::Test {
 protected:
  Currency assess(const OstrelConfig& config = OstrelConfig::oss()) const {
    return working_tree::assess(graph_, repo_.path(), config);
  }
  // A committed repository holding `files` (text "v1 <path>"), indexed.
  void make_repo(const std::vector<std::string>& files) {
    // The commit and the inventory see the same bytes, so a test that starts here begins with
    // disk, HEAD and graph in agreement, and whatever it then finds comes from its own changes.
    commit_files(repo_.path(), files);
    index_checkout(graph_, repo_.path(), files);
  }

  // Members are built in this order and destroyed in reverse: the isolated home is in place before
  // the repository directory exists and outlasts it, and store_dir_ has to come before graph_,
  // whose path is computed from it.
  testing::IsolatedHome home_;
  TempDir repo_;
  TempDir store_dir_;
  fs::path graph_ = store_dir_ / "g.db";
};

// The total is passed apart from the list because the two can differ: thirty changed files give a
// total of 30 and a list of 25. The edits_not_here field keeps its default, and a test that
// expects entries there sets them itself.
Currency diverged(std::vector<DriftedFile> files, uint64_t total) {
  Currency c;
  c.state = Currency::State::Diverged;
  c.files = std::move(files);
  c.total = total;
  return c;
}

// Begins with the full stop that closes the sentence listing the files, so it is appended to that
// list without a separator.
const std::string kRemedy =
    ". The graph still answers for the content it indexed — rebuild it (`ostrel-build --project-path <path> "
    "--mode build`) to ask about what is on disk.";

TEST_F(Currency_, CleanCheckoutIsCurrent) {
  make_repo({"src/a.ts", "src/b.py"});
  const Currency c = assess();
  EXPECT_EQ(c, Currency::current());
  EXPECT_EQ(json::write(c.to_json()), R"({"state":"current"})");
  EXPECT_EQ(c.describe(), std::nullopt);
}

// The JSON is compared as exact text, so the check also fixes the key order, which is
// alphabetical: drift before path, and files before state before total.
TEST_F(Currency_, OneEditDivergesWithTotalOne) {
  make_repo({"src/a.ts", "src/b.py"});
  write_file(repo_ / "src/a.ts", "v2\n");
  const Currency c = assess();
  EXPECT_EQ(c, diverged({{"src/a.ts", FileDrift::Modified}}, 1));
  EXPECT_EQ(json::write(c.to_json()),
            R"({"files":[{"drift":"modified","path":"src/a.ts"}],"state":"diverged","total":1})");
  EXPECT_EQ(c.describe(),
            "working tree has moved away from the indexed content in 1 file(s): src/a.ts (modified)" + kRemedy);
}

// The edit is made before indexing and never committed, so git reports a.go as modified although
// the graph holds those very bytes. Git's report only names a file to look at; the verdict comes
// from comparing its hash with the inventory.
TEST_F(Currency_, UncommittedEditWithTheIndexedBytesIsCurrent) {
  init_repo(repo_.path());
  write_file(repo_ / "a.go", "package a\n");
  commit_all(repo_.path());
  write_file(repo_ / "a.go", "package a // edited before the build\n");
  index_checkout(graph_, repo_.path(), {"a.go"});
  EXPECT_EQ(assess(), Currency::current());
}

// Inventory entries are keyed by path, so a move with unchanged bytes still counts as two
// differences. They come back sorted by path, not in the order git names the two ends of the
// rename.
TEST_F(Currency_, RenameGivesAddedAndRemoved) {
  make_repo({"src/a.ts"});
  git(repo_.path(), {"mv", "src/a.ts", "src/c.ts"});
  EXPECT_EQ(assess(), diverged({{"src/a.ts", FileDrift::Removed}, {"src/c.ts", FileDrift::Added}}, 2));
}

// Git reports a.rs as deleted, and a lookup of indexed files that are gone can find it as well.
// The total has to stay 1 however many ways lead to the same path.
TEST_F(Currency_, DeletedFileIsReportedOnce) {
  make_repo({"a.rs", "b.rs"});
  fs::remove(repo_ / "a.rs");
  EXPECT_EQ(assess(), diverged({{"a.rs", FileDrift::Removed}}, 1));
}

// Indexed files git says nothing of: one never committed, found removed
// once gone by the lookup apart from git; one ignored since the build,
// removed from then on, as a build would leave it out wherever it leads.
TEST_F(Currency_, IndexedFilesGitDoesNotTrackAreRemovedWhenGone) {
  init_repo(repo_.path());
  write_file(repo_ / "a.rs", "v1\n");
  commit_all(repo_.path());
  write_file(repo_ / "loose.rs", "v1\n");
  write_file(repo_ / "gen/out.rs", "v1\n");
  index_checkout(graph_, repo_.path(), {"a.rs", "gen/out.rs", "loose.rs"});
  EXPECT_EQ(assess(), Currency::current());
  // The exclude file ignores gen/ without adding an untracked .gitignore to the checkout. The file
  // out.rs is still on disk with its indexed bytes, so being ignored is the only thing that can
  // make it Removed.
  write_file(repo_ / ".git/info/exclude", "gen/\n");
  EXPECT_EQ(assess(), diverged({{"gen/out.rs", FileDrift::Removed}}, 1));
  // Both link targets hold "v1\n", the same bytes as the indexed out.rs. A check that followed the
  // link and compared content would find a match, whether the target lies inside the checkout or
  // outside it.
  TempDir outside;
  write_file(outside / "out.rs", "v1\n");
  write_file(repo_ / "gen/real.rs", "v1\n");
  fs::remove(repo_ / "gen/out.rs");
  fs::create_symlink(repo_ / "gen/real.rs", repo_ / "gen/out.rs");
  EXPECT_EQ(assess(), diverged({{"gen/out.rs", FileDrift::Removed}}, 1));
  fs::remove(repo_ / "gen/out.rs");
  fs::create_symlink(outside / "out.rs", repo_ / "gen/out.rs");
  EXPECT_EQ(assess(), diverged({{"gen/out.rs", FileDrift::Removed}}, 1));
  // Here loose.rs goes as well. It was never committed, so git has no deletion to report, and only
  // the inventory knows that it existed.
  fs::remove(repo_ / "loose.rs");
  fs::remove_all(repo_ / "gen");
  EXPECT_EQ(assess(), diverged({{"gen/out.rs", FileDrift::Removed}, {"loose.rs", FileDrift::Removed}}, 2));
}

TEST_F(Currency_, NewFilesCountOnlyOnTheIndexedSurface) {
  make_repo({"src/a.ts"});
  OstrelConfig config = OstrelConfig::oss();
  // The limit is lowered so that a small file can exceed it: big.ts has 101 bytes against 100.
  // Each of the other rejected files fails for a different reason: a hidden directory, an unknown
  // extension, or a dependency directory.
  config.max_file_size = 100;
  write_file(repo_ / "src/new.ts", "x\n");
  write_file(repo_ / ".hidden/x.ts", "x\n");
  write_file(repo_ / "notes.xyz", "x\n");
  write_file(repo_ / "node_modules/lib/x.js", "x\n");
  write_file(repo_ / "big.ts", std::string(101, 'x'));
  EXPECT_EQ(assess(config), diverged({{"src/new.ts", FileDrift::Added}}, 1));
}

TEST_F(Currency_, ThirtyDriftedFilesListTwentyFive) {
  std::vector<std::string> files;
  // The zero padding makes text order equal number order. Without it f10.py would sort before
  // f2.py, and the checks on the first and last listed file would not hold.
  for (int i = 0; i < 30; ++i) files.push_back("f" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".py");
  make_repo(files);
  for (const auto& f : files) write_file(repo_ / f, "v2\n");
  const Currency c = assess();
  ASSERT_EQ(c.state, Currency::State::Diverged);
  EXPECT_EQ(c.total, 30u);
  ASSERT_EQ(c.files.size(), 25u);
  EXPECT_EQ(c.files.front().path, "f00.py");
  EXPECT_EQ(c.files.back().path, "f24.py");
  // The sentence names five files and counts the rest from the total, not from the cut list: 30 -
  // 5 = 25. That this equals the list's limit of 25 is a coincidence of the numbers chosen.
  EXPECT_EQ(c.describe(),
            "working tree has moved away from the indexed content in 30 file(s): f00.py (modified), f01.py "
            "(modified), f02.py (modified), f03.py (modified), f04.py (modified), and 25 more" +
                kRemedy);
}

TEST_F(Currency_, NoInventoryWhateverTheCheckout) {
  init_repo(repo_.path());
  testing::create_graph(graph_);  // no file_exports rows
  EXPECT_EQ(assess(), Currency::unknown(UnknownReason::NoInventory));

  // A graph that does not exist gets the same answer as an empty one, and asking must not create
  // it. The last step drops the table itself, so a failing query also has to end in this answer
  // and not in an error.
  const fs::path missing = store_dir_ / "missing.db";
  EXPECT_EQ(working_tree::assess(missing, repo_.path(), OstrelConfig::oss()),
            Currency::unknown(UnknownReason::NoInventory));
  EXPECT_FALSE(fs::exists(missing));

  testing::run_sql(graph_, "DROP TABLE file_exports;");
  EXPECT_EQ(assess(), Currency::unknown(UnknownReason::NoInventory));
}

TEST_F(Currency_, GitExitingWithAnErrorIsGitRefused) {
  make_repo({"a.ts"});
  testing::FakeGit fake("exit 128");
  const Currency c = assess();
  EXPECT_EQ(c, Currency::unknown(UnknownReason::GitRefused));
  EXPECT_EQ(json::write(c.to_json()), R"({"reason":{"kind":"git_refused"},"state":"unknown"})");
}

TEST_F(Currency_, UnreadableRepositoryConfigurationIsGitRefusedWithoutRunningGit) {
  make_repo({"a.ts"});
  // An include this reader does not follow: filter drivers cannot be known.
  write_file(repo_ / ".git/config", "[include]\n\tpath = other\n");
  testing::FakeGit fake("touch \"$HOME/git-ran\"; exec \"$REAL_GIT\" \"$@\"");
  EXPECT_EQ(assess(), Currency::unknown(UnknownReason::GitRefused));
  EXPECT_FALSE(fs::exists(home_.home() / "git-ran"));
}

// Git's porcelain status names paths from the repository root, proj/src/a.ts, while the inventory
// of this project says src/a.ts. Paths have to be cut down to the project before they are looked
// up, and those outside it, such as other/new.ts, dropped.
TEST_F(Currency_, ProjectInASubDirectorySeesItsOwnEdits) {
  init_repo(repo_.path());
  write_file(repo_ / "proj/src/a.ts", "v1\n");
  write_file(repo_ / "other/b.ts", "v1\n");
  commit_all(repo_.path());
  const fs::path project = repo_ / "proj";
  index_checkout(graph_, project, {"src/a.ts"});
  const auto assess_project = [&] { return working_tree::assess(graph_, project, OstrelConfig::oss()); };

  write_file(repo_ / "other/b.ts", "v2\n");
  write_file(repo_ / "other/new.ts", "v2\n");
  EXPECT_EQ(assess_project(), Currency::current());

  write_file(project / "src/a.ts", "v2\n");
  write_file(project / "src/new.ts", "v2\n");
  EXPECT_EQ(assess_project(),
            diverged({{"src/a.ts", FileDrift::Modified}, {"src/new.ts", FileDrift::Added}}, 2));
}


// A directory replaced by a link: a build's walk never follows a link into
// a directory, so its files are gone wherever the link points (inside the
// checkout, where they are added under their real path, or outside it).
TEST_F(Currency_, FilesBehindADirectoryLinkAreGoneWhereverTheLinkLeads) {
  make_repo({"src/a.ts", "src/b.ts", "top.ts"});
  fs::rename(repo_ / "src", repo_ / "real");
  fs::create_directory_symlink("real", repo_ / "src");
  EXPECT_EQ(assess(), diverged({{"real/a.ts", FileDrift::Added},
                                {"real/b.ts", FileDrift::Added},
                                {"src/a.ts", FileDrift::Removed},
                                {"src/b.ts", FileDrift::Removed}},
                               4));

  // The outside files repeat the committed text exactly, so their hashes match the inventory. Only
  // the rule about directory links can make src/a.ts and src/b.ts count as gone.
  TempDir outside;
  write_file(outside / "a.ts", "v1 src/a.ts\n");
  write_file(outside / "b.ts", "v1 src/b.ts\n");
  fs::remove(repo_ / "src");
  fs::create_directory_symlink(outside.path(), repo_ / "src");
  EXPECT_EQ(assess(), diverged({{"real/a.ts", FileDrift::Added},
                                {"real/b.ts", FileDrift::Added},
                                {"src/a.ts", FileDrift::Removed},
                                {"src/b.ts", FileDrift::Removed}},
                               4));

  // The checkout itself reached through a link changes nothing.
  fs::remove(repo_ / "src");
  fs::rename(repo_ / "real", repo_ / "src");
  TempDir links;
  fs::create_directory_symlink(repo_.path(), links / "checkout");
  EXPECT_EQ(working_tree::assess(graph_, links / "checkout", OstrelConfig::oss()), Currency::current());
}
TEST_F(Currency_, RepositoryFilterDriversNeverRun) {
  make_repo({"a.ts"});
  const fs::path marker = home_.home() / "filter-ran";
  write_file(repo_ / ".gitattributes", "*.ts filter=evil\n");
  // The driver passes its input through unchanged, so the marker is the only trace a run would
  // leave. It is configured after make_repo because the commit there would otherwise run it.
  git(repo_.path(), {"config", "filter.evil.clean", "touch '" + marker.string() + "'; cat"});
  git(repo_.path(), {"config", "filter.evil.smudge", "touch '" + marker.string() + "'; cat"});
  // New modification time, same bytes: git must look at the content again.
  fs::last_write_time(repo_ / "a.ts", fs::last_write_time(repo_ / "a.ts") + std::chrono::hours(1));

  // Untracked .gitattributes is no source file and a.ts kept its bytes.
  EXPECT_EQ(assess(), Currency::current());
  // This goes through git too, so it must come before the marker is checked. It answers true
  // because .gitattributes is untracked, although the graph itself is current.
  EXPECT_TRUE(indexer::has_uncommitted_changes(repo_.path()));
  EXPECT_FALSE(fs::exists(marker));

  // The fixture is sound: a plain status does run the driver.
  git(repo_.path(), {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

TEST(CurrencyOutsideGit, WalksTheCheckout) {
  testing::IsolatedHome home;
  TempDir dir;
  TempDir store_dir;
  const fs::path graph = store_dir / "g.db";
  write_file(dir / "src/a.ts", "v1\n");
  write_file(dir / "src/b.ts", "v1\n");
  write_file(dir / "c.rb", "v1\n");
  index_checkout(graph, dir.path(), {"c.rb", "src/a.ts", "src/b.ts"});
  const auto assess = [&] { return working_tree::assess(graph, dir.path(), OstrelConfig::oss()); };
  EXPECT_EQ(assess(), Currency::current());

  write_file(dir / "src/a.ts", "v2\n");
  write_file(dir / "src/new.py", "v2\n");
  // The file moves into a hidden directory, which the walk leaves out: it is Removed at its old
  // path and not Added at the new one. The untouched c.rb is compared as well and does not appear.
  fs::create_directories(dir / ".moved");
  fs::rename(dir / "src/b.ts", dir / ".moved/b.ts");
  EXPECT_EQ(assess(), diverged({{"src/a.ts", FileDrift::Modified},
                                {"src/b.ts", FileDrift::Removed},
                                {"src/new.py", FileDrift::Added}},
                               3));
}

TEST(StatusPaths, ReadsPorcelainZOutput) {
  using namespace std::string_literals;
  // The s suffix keeps the embedded NULs; a plain literal would end at the first one. A rename or
  // copy record is followed by a second name without status letters, so "R  new.ts" also yields
  // "o" and "C  c2.rs" also yields "c1.rs". The empty record before "AM b" is skipped.
  const std::string output = " M src/a.ts\0R  new.ts\0o\0?? dir/x.py\0\0AM b\0C  c2.rs\0c1.rs\0"s;
  EXPECT_EQ(working_tree::status_paths(output),
            (std::vector<std::string>{"src/a.ts", "new.ts", "o", "dir/x.py", "b", "c2.rs", "c1.rs"}));
  // The record "ab" is too short to hold two status letters, a space and a path, so it is passed
  // over and reading goes on with the next.
  EXPECT_EQ(working_tree::status_paths("ab\0 M ok.ts\0"s), (std::vector<std::string>{"ok.ts"}));
  // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, encoded as EF BF BD. The record
  // also lacks its closing NUL and is still read.
  EXPECT_EQ(working_tree::status_paths(" M bad\xff.ts"), (std::vector<std::string>{"bad\xEF\xBF\xBD.ts"}));
  EXPECT_TRUE(working_tree::status_paths("").empty());
}

TEST(Verdict, SortsDropsRepeatsAndCutsAtTwentyFive) {
  EXPECT_EQ(working_tree::verdict({}), Currency::current());
  // Only an entry equal in both path and drift is a repeat, so five entries become four: the
  // second {"b", Removed} goes, while "b" as Modified and "b" as Removed both stay. Order is by
  // path, then by drift.
  EXPECT_EQ(working_tree::verdict({{"b", FileDrift::Removed},
                                   {"a/x", FileDrift::Added},
                                   {"b", FileDrift::Modified},
                                   {"a", FileDrift::Unreadable},
                                   {"b", FileDrift::Removed}}),
            diverged({{"a", FileDrift::Unreadable},
                      {"a/x", FileDrift::Added},
                      {"b", FileDrift::Modified},
                      {"b", FileDrift::Removed}},
                     4));
}

TEST(Classify, UnreadableAndLinksLeavingTheCheckout) {
  TempDir dir;
  TempDir outside;
  write_file(outside / "secret.ts", "v1\n");
  write_file(dir / "a.ts", "v1\n");
  fs::create_symlink(outside / "secret.ts", dir / "link.ts");
  fs::create_directory(dir / "dir.ts");
  // The link's target has exactly the hash recorded for link.ts, so Removed there cannot come from
  // different content. The path dir.ts exists but is a directory, which counts as the file being
  // gone.
  const working_tree::Inventory inventory = {
      {"a.ts", sha256_hex("v1\n")}, {"link.ts", sha256_hex("v1\n")}, {"dir.ts", sha256_hex("")}};
  const auto config = OstrelConfig::oss();
  EXPECT_EQ(working_tree::classify("a.ts", dir.path(), inventory, config), std::nullopt);
  EXPECT_EQ(working_tree::classify("link.ts", dir.path(), inventory, config), FileDrift::Removed);
  EXPECT_EQ(working_tree::classify("dir.ts", dir.path(), inventory, config), FileDrift::Removed);
  // A path that is neither in the inventory nor on disk is no difference at all, as with a file
  // created and deleted again between two builds.
  EXPECT_EQ(working_tree::classify("missing.ts", dir.path(), inventory, config), std::nullopt);
  // Root can read a file whatever its mode, so taking the permissions away would have no effect
  // and the check would fail for a reason unrelated to classify.
  if (::geteuid() != 0) {
    fs::permissions(dir / "a.ts", fs::perms::none);
    EXPECT_EQ(working_tree::classify("a.ts", dir.path(), inventory, config), FileDrift::Unreadable);
  }
}

TEST(ContentHash, IsSha256OfTheBytes) {
  TempDir dir;
  write_file(dir / "a", "abc");
  // The expected text is the published SHA-256 test vector for "abc". A missing file and a
  // directory both give no hash, so callers must tell those cases apart by other means.
  EXPECT_EQ(working_tree::content_hash_of(dir / "a"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(working_tree::content_hash_of(dir / "missing"), std::nullopt);
  EXPECT_EQ(working_tree::content_hash_of(dir.path()), std::nullopt);
}

TEST(Describe, UnknownReasons) {
  const std::pair<UnknownReason, std::string> cases[] = {
      {UnknownReason::NoInventory,
       "this graph records no per-file content hashes, so whether it matches the working tree cannot be "
       "determined"},
      {UnknownReason::GitRefused,
       "this is a git checkout and git would not report its status, so whether the graph matches the working "
       "tree cannot be determined"},
      {UnknownReason::NoCheckout,
       "no checkout is bound to this reader, so there is no working tree to compare the graph against"},
  };
  // Each reason is a clause that completes the same opening, so its text starts in lower case and
  // has no closing full stop.
  for (const auto& [reason, text] : cases) {
    EXPECT_EQ(Currency::unknown(reason).describe(),
              "cannot tell whether this graph matches the working tree: " + text);
  }
}


// The memo on a settled checkout (every time an hour back, so its
// fingerprint can be trusted): reused on the watches' word while nothing
// that matters changes, by its stat data when a watch cannot vouch, and
// assessed anew, equal to a fresh assessment, after every change.
class Memo_ : public Currency_ {
 protected:
  using Counts = working_tree::detail::MemoCounts;
  using Fault = working_tree::detail::WatchFault;

  // The setting is made through a free function, not on the memo, so it would outlast a test. It
  // is reset on both sides: a failed ASSERT leaves the test body early, and TearDown still runs.
  void SetUp() override { working_tree::detail::set_watch_fault(Fault::None); }
  void TearDown() override { working_tree::detail::set_watch_fault(Fault::None); }

  // The home directory is aged along with the checkout because the user's ignore file lives there
  // and can change the verdict. Any change made after this call carries a fresh time again.
  void settle() const {
    testing::age_tree(repo_.path());
    testing::age_tree(home_.home());
    testing::age(graph_);
  }
  Currency memo_assess() { return memo_.assess(graph_, repo_.path(), OstrelConfig::oss()); }
  Counts counts() const { return working_tree::detail::memo_counts(memo_); }
  // Settles, assesses anew and then once more: the second answer is the
  // watches' word. Answers the counts after both.
  Counts settled_and_watched() {
    settle();
    const Currency first = memo_assess();
    // The counts are taken after the first answer because that one may be an assessment or a
    // reuse, depending on what came before. Only the second is pinned down: one more watch reuse
    // and no more assessments.
    const Counts before = counts();
    EXPECT_EQ(memo_assess(), first);
    const Counts after = counts();
    EXPECT_EQ(after.watch_reuses, before.watch_reuses + 1) << "a settled checkout is reused without stat data";
    EXPECT_EQ(after.assessments, before.assessments);
    return after;
  }

  // One memo lives through a whole test and its counts only grow, so the checks compare
  // differences and not absolute numbers.
  working_tree::CurrencyMemo memo_;
};

TEST_F(Memo_, EveryChangeIsSeenByTheNextAnswer) {
  make_repo({"src/a.py", "src/b.py", "lib/c.ts"});
  const auto git_in_repo = [&](std::vector<std::string> args) { git(repo_.path(), args); };
  // The changes build on one another, so their order matters: the ignore rule covers the directory
  // created one step earlier, and the commit takes in everything done up to then.
  const std::vector<std::pair<const char*, std::function<void()>>> changes = {
      {"an edit keeping the size", [&] { write_file(repo_ / "src/a.py", "v2 src/a.py\n"); }},
      {"a file added in a new directory", [&] { write_file(repo_ / "src/deep/new.py", "x\n"); }},
      {"a file ignored", [&] { write_file(repo_ / ".gitignore", "src/deep/\n"); }},
      {"a file removed", [&] { fs::remove(repo_ / "src/b.py"); }},
      {"a directory renamed", [&] { fs::rename(repo_ / "lib", repo_ / "lib2"); }},
      {"a commit", [&] { commit_all(repo_.path(), "second"); }},
      {"a branch switch", [&] { git_in_repo({"checkout", "-q", "-b", "side"}); }},
      {"the user's ignore file", [&] { write_file(home_.home() / ".config/git/ignore", "*.py\n"); }},
  };
  for (const auto& [what, change] : changes) {
    SCOPED_TRACE(what);
    const Counts before = settled_and_watched();
    change();
    // The expected value is a fresh assessment rather than a fixed list, since the verdict shifts
    // as the changes pile up. The fresh one does not go through memo_, so the count below rises by
    // exactly one, for the memo's own work.
    EXPECT_EQ(memo_assess(), assess());
    EXPECT_EQ(counts().assessments, before.assessments + 1);
  }
}

TEST_F(Memo_, OnlyWhatTheStatDataCoversDisturbsTheWatch) {
  make_repo({"src/a.py"});
  write_file(repo_ / "src/notes.xyz", "off the surface\n");
  Counts before = settled_and_watched();
  write_file(repo_ / "src/notes.xyz", "still off the surface\n");
  EXPECT_EQ(memo_assess(), Currency::current());
  EXPECT_EQ(counts().watch_reuses, before.watch_reuses + 1);

  // Opened for writing and closed unchanged: the watch reports it, the stat
  // data still hold and the watch is set anew.
  const int fd = ::open((repo_ / "src/a.py").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // The counts are taken again so that the two answers below are measured from here: the first is
  // a stat reuse, the second a watch reuse, and neither is an assessment.
  before = counts();
  EXPECT_EQ(memo_assess(), Currency::current());
  EXPECT_EQ(counts().stat_reuses, before.stat_reuses + 1);
  EXPECT_EQ(memo_assess(), Currency::current());
  EXPECT_EQ(counts().watch_reuses, before.watch_reuses + 1);
  EXPECT_EQ(counts().assessments, before.assessments);
}

TEST_F(Memo_, AWatchThatCannotVouchFallsBackToStatData) {
  make_repo({"src/a.py"});
  for (const Fault fault : {Fault::AddFails, Fault::Overflow}) {
    SCOPED_TRACE(fault == Fault::AddFails ? "the watch limit reached" : "the event queue overflowed");
    // The fault is set before the assessment that would set up the watches, so the answer that
    // follows is already remembered without a usable watch.
    working_tree::detail::set_watch_fault(fault);
    settle();
    ASSERT_EQ(memo_assess(), Currency::current());
    const Counts before = counts();
    EXPECT_EQ(memo_assess(), Currency::current());
    EXPECT_EQ(counts().stat_reuses, before.stat_reuses + 1);
    EXPECT_EQ(counts().watch_reuses, before.watch_reuses);

    write_file(repo_ / "src/a.py", "v2 src/a.py\n");
    EXPECT_EQ(memo_assess(), diverged({{"src/a.py", FileDrift::Modified}}, 1));
    EXPECT_EQ(counts().assessments, before.assessments + 1);

    // The fault gone, the next fresh assessment is watched again.
    working_tree::detail::set_watch_fault(Fault::None);
    // Restoring the indexed bytes does two jobs: it is a change that forces a fresh assessment,
    // and it leaves the checkout current for the next fault's round.
    write_file(repo_ / "src/a.py", "v1 src/a.py\n");
    settled_and_watched();
  }
}

TEST(DirectoryInterest, WhatMatters) {
  using working_tree::DirectoryInterest;
  // The flag says whether new and vanished names matter too; the set names files whose content
  // matters. With the flag set, creating or moving b.txt counts even though it is not named, while
  // modifying it does not. An empty name stands for an event on the directory itself and matters
  // in both.
  const DirectoryInterest named{false, {"a.py"}};
  const DirectoryInterest surface{true, {"a.py"}};
  const struct {
    const DirectoryInterest& interest;
    uint32_t mask;
    const char* name;
    bool matters;
  } cases[] = {
      {named, IN_MODIFY, "a.py", true},
      {named, IN_CREATE, "b.py", false},
      {named, IN_ATTRIB, "", true},
      {named, IN_IGNORED, "", true},
      {surface, IN_CREATE, "b.txt", true},
      {surface, IN_MOVED_FROM, "b.txt", true},
      {surface, IN_MODIFY, "b.txt", false},
      {surface, IN_CLOSE_WRITE, "a.py", true},
      {surface, IN_DELETE_SELF, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.interest.matters(c.mask, c.name), c.matters) << c.mask << " " << c.name;
  }
}

}  // namespace
}  // namespace ostrel

namespace ostrel {
namespace {

TEST_F(Currency_, HeadOnAnotherTreeIsComparedThroughTheTreesDifference) {
  make_repo({"a.ts", "b.ts"});
  record_build(graph_, repo_.path(), loader::detect_tree_id(repo_.path()));
  ASSERT_EQ(assess(), Currency::current());

  // Once committed, both files are clean against HEAD, so git's status lists nothing. Only the
  // difference between the indexed tree and HEAD's tree can lead to them.
  write_file(repo_ / "a.ts", "v2 a.ts\n");
  write_file(repo_ / "c.ts", "v1 c.ts\n");
  commit_all(repo_.path(), "second");
  EXPECT_EQ(assess(), diverged({{"a.ts", FileDrift::Modified}, {"c.ts", FileDrift::Added}}, 2));

  // A tree the repository does not hold: the difference cannot be listed.
  {
    // The block closes this connection before the graph is assessed. The id written has the right
    // length of 40 hex digits, so it fails for being absent from the repository and not for its
    // form.
    auto conn = sqlite::Connection::open(graph_, sqlite::OpenMode::ReadWrite);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(conn->execute("UPDATE index_state SET git_tree = ?1", std::string(40, 'a')));
  }
  const Currency moved = assess();
  EXPECT_EQ(moved, Currency::unknown(UnknownReason::CheckoutMoved));
  EXPECT_EQ(moved.to_json(), Json({{"reason", {{"kind", "checkout_moved"}}}, {"state", "unknown"}}));
  EXPECT_NE(moved.describe()->find("moved to another commit"), std::string::npos) << *moved.describe();
}

// However the graph kept what differed from HEAD when it was built (in its
// statistics; in a table of its own, as graphs of an earlier build did; or
// not at all, with only the flag set), an edit discarded since is seen.
TEST_F(Currency_, PathsThatDifferedAtBuildTimeAreAlwaysCompared) {
  // These two rework a finished graph into the other forms. Clearing stats_json removes the list
  // from the row but leaves the flag that record_build set, which is all the last case has to go
  // on.
  const auto in_table = [](const fs::path& graph) {
    testing::run_sql(graph,
                     "UPDATE index_state SET stats_json = NULL; "
                     "CREATE TABLE uncommitted_files (file_path TEXT PRIMARY KEY); "
                     "INSERT INTO uncommitted_files VALUES ('a.ts');");
  };
  const auto unlisted = [](const fs::path& graph) {
    testing::run_sql(graph, "UPDATE index_state SET stats_json = NULL;");
  };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> keep;
    std::optional<std::vector<std::string>> differed;
  } cases[] = {
      {"in the build's statistics", nullptr, std::vector<std::string>{"a.ts"}},
      {"in a table of its own", in_table, std::vector<std::string>{"a.ts"}},
      {"not at all", unlisted, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir repo;
    const fs::path graph = store_dir_ / (std::string(c.what) + ".db");
    commit_files(repo.path(), {"a.ts", "b.ts"});
    write_file(repo / "a.ts", "v2 a.ts\n");
    index_checkout(graph, repo.path(), {"a.ts", "b.ts"});
    record_build(graph, repo.path(), loader::detect_tree_id(repo.path()));
    if (c.keep) c.keep(graph);
    const auto assess_repo = [&] { return working_tree::assess(graph, repo.path(), OstrelConfig::oss()); };
    EXPECT_EQ(working_tree::build_record(graph).differed, c.differed);
    ASSERT_EQ(assess_repo(), Currency::current());
    // This puts a.ts back to its committed bytes. The status is then clean and HEAD is still the
    // indexed tree, so neither names the file; only what the graph kept about its build can bring
    // it up for comparison.
    git(repo.path(), {"checkout", "--", "a.ts"});
    Currency expected = diverged({{"a.ts", FileDrift::Modified}}, 1);
    // Only a kept list tells that the graph, not the checkout, holds the edit.
    if (c.differed) expected.edits_not_here = {"a.ts"};
    EXPECT_EQ(assess_repo(), expected);
  }
}

// An empty list and no list are different answers: the first says that nothing differed from HEAD,
// the second that this is not known. One entry that is not text spoils the whole list, since a
// shortened one would pass for complete.
TEST(DifferedInStats, OnlyAWholeListOfTexts) {
  const std::pair<const char*, std::optional<std::vector<std::string>>> cases[] = {
      {R"({"uncommitted_files":["a.ts","b/c.py"]})", std::vector<std::string>{"a.ts", "b/c.py"}},
      {R"({"uncommitted_files":[],"other":1})", std::vector<std::string>{}},
      {R"({"other":["a.ts"]})", std::nullopt},
      {R"({"uncommitted_files":["a.ts",1]})", std::nullopt},
      {R"({"uncommitted_files":"a.ts"})", std::nullopt},
      {R"(["a.ts"])", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [stats, expected] : cases) EXPECT_EQ(working_tree::differed_in_stats(stats), expected) << stats;
}

// Inside git, a directory below the checkout that holds a repository of its
// own (a submodule, a checkout nested in the work tree) is left out of the
// build's walk: git reports no change inside it. Its files are no files of
// the checkout for the check either.
TEST_F(Currency_, FilesInsideANestedRepositoryAreNotTheCheckouts) {
  make_repo({"a.py", "lib/n.py"});
  ASSERT_EQ(assess(), Currency::current());
  // A .git directory inside lib is enough to exclude it, although the outer repository committed
  // lib/n.py and its bytes are unchanged. The new file beside it is not reported as Added for the
  // same reason.
  init_repo(repo_ / "lib");
  write_file(repo_ / "lib/new.py", "x\n");
  EXPECT_EQ(assess(), diverged({{"lib/n.py", FileDrift::Removed}}, 1));
  // With the inner repository gone, lib belongs to the checkout again: n.py still has its indexed
  // hash and drops out of the list, and new.py now counts.
  fs::remove_all(repo_ / "lib/.git");
  EXPECT_EQ(assess(), diverged({{"lib/new.py", FileDrift::Added}}, 1));

  // Outside git the walk enters every directory.
  TempDir plain;
  write_file(plain / "a.py", "v1\n");
  write_file(plain / "lib/n.py", "v1\n");
  init_repo(plain / "lib");
  const fs::path plain_graph = store_dir_ / "plain.db";
  index_checkout(plain_graph, plain.path(), {"a.py", "lib/n.py"});
  EXPECT_EQ(working_tree::assess(plain_graph, plain.path(), OstrelConfig::oss()), Currency::current());
}

}  // namespace
}  // namespace ostrel
