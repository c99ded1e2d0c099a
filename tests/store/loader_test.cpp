/*
 * Exercises how the loader picks the store directory, names and finds graph files, reads the tree
 * and branch of a checkout, and moves graphs from a previous project key to the current one. Each
 * store test points TARVIK_OSTREL_DIR at a directory of its own, so the loader calls work on files
 * the test made. Git answers come from real repositories, from a wrapper that logs each call
 * before running git, or from a scripted git with answers set through the environment. The
 * migration tests first build SQLite files with unmerged WAL content, then check the files and the
 * rows inside them.
 */
#include "store/loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include "repo/git_cmd.h"
#include "support/git_repo.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::FakeGit;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// The shell command that drops the fixed arguments every git run starts with.
std::string skip_fixed_prefix() { return "shift " + std::to_string(git_fixed_prefix().size() - 1); }

// Sixteen lower-case hexadecimal digits, the only form the key check accepts.
const std::string kKey = "0123456789abcdef";

TEST(GraphStore, BaseDirectory) {
  TempDir home;
  ScopedEnv h("HOME", home.path().string());
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  const fs::path fallback = home / ".local/share/tarvik/ostrel";
  struct Case {
    std::optional<std::string> store;
    std::optional<std::string> xdg;
    fs::path expected;
  };
  // A blank override counts as unset, but any other is taken literally: "/srv/store " keeps its
  // trailing space and a relative path stays relative. XDG_DATA_HOME is stricter: "/data" gains
  // tarvik/ostrel, while "not-absolute" is passed over for the HOME fallback.
  const Case cases[] = {
      {std::nullopt, std::nullopt, fallback},
      {"", std::nullopt, fallback},
      {" \t ", std::nullopt, fallback},
      {"/srv/store ", std::nullopt, "/srv/store "},
      {"relative/store", std::nullopt, "relative/store"},
      {std::nullopt, "/data", "/data/tarvik/ostrel"},
      {std::nullopt, "not-absolute", fallback},
  };
  for (const auto& c : cases) {
    // Both overrides last for one iteration, so no case sees the values of the one before it.
    ScopedEnv store("TARVIK_OSTREL_DIR", c.store);
    ScopedEnv data("XDG_DATA_HOME", c.xdg);
    EXPECT_EQ(loader::get_ostrel_base_dir(), c.expected) << c.store.value_or("<unset>");
  }
  // Without HOME the user database names the home directory.
  ScopedEnv no_home("HOME", std::nullopt);
  ScopedEnv store("TARVIK_OSTREL_DIR", std::nullopt);
  // An account may have no entry or no home directory in the user database; the check is then
  // skipped, as there is nothing to compare with.
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
    EXPECT_EQ(loader::get_ostrel_base_dir(), fs::path(pw->pw_dir) / ".local/share/tarvik/ostrel");
  }
}

TEST(GraphStore, FileNamesAndKeyValidation) {
  ScopedEnv store("TARVIK_OSTREL_DIR", "/store");
  const std::string tree(40, 'c');
  EXPECT_EQ(loader::get_ostrel_db_path(kKey).value(), fs::path("/store/" + kKey + ".db"));
  EXPECT_EQ(loader::get_ostrel_db_path_for_key(kKey, tree).value(),
            fs::path("/store/" + kKey + "_t" + tree + ".db"));
  // A tree name need not be a hash: in "main/v1.2" the slash and the dot each become an
  // underscore, which keeps the name a single path component.
  EXPECT_EQ(loader::get_ostrel_db_path_for_key(kKey, "main/v1.2").value(),
            fs::path("/store/" + kKey + "_tmain_v1_2.db"));
  EXPECT_EQ(loader::get_ostrel_db_path_for_key(kKey, std::nullopt).value(),
            fs::path("/store/" + kKey + ".db"));
  // Replacement goes by character, not by byte: the dot, the two-byte é, the slash and the invalid
  // byte 0xFF give four underscores for five bytes.
  EXPECT_EQ(loader::sanitize_key_slug("a-Z_9.\xC3\xA9/\xFF"), "a-Z_9____");

  // Wrong case, 15 digits, 17 digits, a path, a letter past f, and nothing at all. The path is
  // exactly 16 characters long, so its length alone would not get it refused.
  for (const std::string bad : {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0",
                                "../../../etc/pas", "0123456789abcdeg", ""}) {
    EXPECT_FALSE(loader::is_valid_project_key(bad)) << bad;
    const auto path = loader::get_ostrel_db_path_for_key(bad, tree);
    ASSERT_FALSE(path.has_value()) << bad;
    EXPECT_THAT(path.error().message(), ::testing::HasSubstr("16 lower-case hexadecimal digits"));
    EXPECT_FALSE(loader::ostrel_exists(bad));
  }
  EXPECT_TRUE(loader::is_valid_project_key(kKey));
}

// A graph is the key followed by ".db" or by "_t", a tree name and ".db". Side files without their
// database do not count, nor does a longer name that merely starts with the key, such as the key
// plus "x.db".
TEST(GraphStore, ExistsForBareOrTreeGraphsOnly) {
  TempDir base;
  ScopedEnv store("TARVIK_OSTREL_DIR", base.path().string());
  EXPECT_FALSE(loader::ostrel_exists(kKey));
  write_file(base / (kKey + ".db-wal"), "");
  write_file(base / (kKey + "_tabc.db-shm"), "");
  write_file(base / (kKey + "x.db"), "");
  EXPECT_FALSE(loader::ostrel_exists(kKey));
  write_file(base / (kKey + "_tabc.db"), "");
  EXPECT_TRUE(loader::ostrel_exists(kKey));
  fs::remove(base / (kKey + "_tabc.db"));
  write_file(base / (kKey + ".db"), "");
  EXPECT_TRUE(loader::ostrel_exists(kKey));

  // A store directory that does not exist means no graph, not an error.
  ScopedEnv missing("TARVIK_OSTREL_DIR", (base / "missing").string());
  EXPECT_FALSE(loader::ostrel_exists(kKey));
}

// Counts whole lines only. The newline in the search keeps "rev-parse HEAD" from matching
// "rev-parse HEAD^{tree}", and the check of the preceding byte rejects a match at the end of a
// longer line. The line must not be empty, or the search would not advance.
size_t count_lines(const fs::path& log, const std::string& line) {
  // The wrapper creates the log with its first call, so no file means no calls.
  if (!fs::exists(log)) return 0;
  const std::string text = testing::read_file(log);
  size_t n = 0;
  // Stepping by the line's length stops on its newline, not past it, so the byte before the next
  // line is still there to check. In "x\nx\n" the matches are at 0 and 2.
  for (size_t pos = 0; (pos = text.find(line + "\n", pos)) != std::string::npos; pos += line.size()) {
    if (pos == 0 || text[pos - 1] == '\n') ++n;
  }
  return n;
}

TEST(GraphStore, TreeIdIsRememberedPerDirectoryAndCommit) {
  testing::IsolatedHome home;
  TempDir dir;
  TempDir outside;
  TempDir logs;
  testing::init_repo(dir.path());
  testing::commit_all(dir.path(), "one");
  const fs::path log = logs / "calls";
  // Logs the subcommand words after the fixed prefix, then runs the real git.
  FakeGit wrapper(skip_fixed_prefix() + "; echo \"$*\" >> '" + log.string() + "'; exec \"$REAL_GIT\" \"$@\"");

  const std::string tree1 = testing::git(dir.path(), {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  EXPECT_EQ(loader::detect_tree_id(dir.path()), tree1);
  EXPECT_EQ(loader::detect_tree_id(dir.path()), tree1);
  // Two detections but one tree query: the second answer came from memory.
  EXPECT_EQ(count_lines(log, "rev-parse HEAD^{tree}"), 1u);

  testing::write_file(dir / "f", "x");
  testing::commit_all(dir.path(), "two");
  const std::string tree2 = testing::git(dir.path(), {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  EXPECT_EQ(loader::detect_tree_id(dir.path()), tree2);
  // The new commit changes HEAD, so the remembered tree no longer applies and git is asked exactly
  // once more.
  EXPECT_EQ(count_lines(log, "rev-parse HEAD^{tree}"), 2u);
  EXPECT_EQ(count_lines(log, "rev-parse HEAD"), 0u);  // HEAD came from the files

  // Outside a repository git is asked for HEAD every time and nothing is kept.
  EXPECT_EQ(loader::detect_tree_id(outside.path()), std::nullopt);
  EXPECT_EQ(loader::detect_tree_id(outside.path()), std::nullopt);
  EXPECT_EQ(count_lines(log, "rev-parse HEAD"), 2u);
  // Still two: without a HEAD commit the tree is never asked for.
  EXPECT_EQ(count_lines(log, "rev-parse HEAD^{tree}"), 2u);
}

// A git that answers HEAD with a fixed commit and the tree with $TREE_ANSWER.
const std::string kAnsweringGit = skip_fixed_prefix() +
    "\n"
    "case \"$*\" in\n"
    "  'rev-parse HEAD') echo 1111111111111111111111111111111111111111 ;;\n"
    "  'rev-parse HEAD^{tree}') echo \"$TREE_ANSWER\" ;;\n"
    "  'rev-parse --abbrev-ref HEAD') echo \"$BRANCH_ANSWER\" ;;\n"
    "  *) exit 1 ;;\n"
    "esac";

// The scripted git always reports the same HEAD commit, so only the directory tells the cases
// apart; reusing one could return the tree remembered from an earlier case.
TEST(GraphStore, TreeAnswerMustBeLongerThanSixHexDigits) {
  FakeGit fake(kAnsweringGit);
  struct Case {
    const char* answer;
    std::optional<std::string> tree;
  };
  // Seven digits pass and six do not. Upper case is accepted and returned unchanged, while the g
  // in "abcdefg1" spoils an answer that is long enough.
  const Case cases[] = {{"abcdef1", "abcdef1"}, {"ABCDEF12", "ABCDEF12"}, {"abcdef", std::nullopt},
                        {"abcdefg1", std::nullopt}, {"", std::nullopt}};
  for (const auto& c : cases) {
    TempDir dir;  // a fresh directory each time: nothing remembered yet
    ScopedEnv answer("TREE_ANSWER", c.answer);
    EXPECT_EQ(loader::detect_tree_id(dir.path()), c.tree) << c.answer;
  }
}

TEST(GraphStore, BranchFromFilesOrGit) {
  testing::IsolatedHome home;
  TempDir dir;
  testing::init_repo(dir.path());
  testing::commit_all(dir.path());
  EXPECT_EQ(loader::detect_git_branch(dir.path()), "main");
  EXPECT_EQ(loader::detect_git_commit(dir.path()), testing::git(dir.path(), {"rev-parse", "HEAD"}).substr(0, 40));
  testing::git(dir.path(), {"checkout", "-q", "--detach"});
  // A detached HEAD names no branch, so the result is empty rather than a commit id.
  EXPECT_EQ(loader::detect_git_branch(dir.path()), std::nullopt);

  FakeGit fake(kAnsweringGit);
  TempDir outside;
  // For a detached HEAD, git prints the word HEAD instead of a branch name; it must not be taken
  // for a branch called HEAD.
  ScopedEnv detached("BRANCH_ANSWER", "HEAD");
  EXPECT_EQ(loader::detect_git_branch(outside.path()), std::nullopt);
  ScopedEnv named("BRANCH_ANSWER", "feature/x");
  EXPECT_EQ(loader::detect_git_branch(outside.path()), "feature/x");
}

// A graph file whose index_state row sits in the WAL, copied together with
// its -wal and -shm files while the writer still holds them.
void make_graph(const fs::path& scratch, const fs::path& target, const std::string& id) {
  const fs::path src = scratch / "src.db";
  // The scratch directory serves several calls, and CREATE TABLE would fail on a database left by
  // the previous one.
  fs::remove(src);
  sqlite3* db = nullptr;
  // A failed ASSERT leaves only this helper, which must return void for that; the calling test
  // goes on.
  ASSERT_EQ(sqlite3_open(src.c_str(), &db), SQLITE_OK);
  // With automatic checkpoints off, the table and its row stay in the WAL and are not written back
  // to the main file.
  const std::string sql =
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "CREATE TABLE index_state (id TEXT PRIMARY KEY, id_scheme TEXT, project_identity TEXT);"
      "INSERT INTO index_state VALUES ('" + id + "', 'git-remote', 'old');";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  // The copy has to come before the close: closing the last connection checkpoints the WAL into
  // the main file and deletes it, and the copies would no longer depend on their side files.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    fs::copy_file(src.string() + suffix, target.string() + suffix);
  }
  sqlite3_close(db);
  fs::remove(src.string() + "-wal");
  fs::remove(src.string() + "-shm");
}

// Appends the three columns of every row to one flat list, so comparing it with three values also
// proves there is exactly one row. A file that cannot be opened or has no such table gives an
// empty list.
std::vector<std::string> index_state_row(const fs::path& path) {
  sqlite3* db = nullptr;
  std::vector<std::string> row;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, id_scheme, project_identity FROM index_state", -1, &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0; i < 3; ++i) row.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)));
    }
    sqlite3_finalize(stmt);
  }
  // Runs even when the open failed, since SQLite usually hands back a handle to release in that
  // case too; closing a null handle does nothing.
  sqlite3_close(db);
  return row;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GraphStore, MigrationMovesGraphsWithSideFilesAndRewritesTheirRow) {
  TempDir base;
  TempDir scratch;
  ScopedEnv store("TARVIK_OSTREL_DIR", base.path().string());
  const std::string old_key = "aaaaaaaaaaaaaaaa";
  const std::string new_key = "bbbbbbbbbbbbbbbb";
  make_graph(scratch.path(), base / (old_key + ".db"), old_key);
  make_graph(scratch.path(), base / (old_key + "_tabc.db"), old_key);
  // The target name for this tree is already taken, so the old graph must stay where it is. Plain
  // text is enough, as neither file should be opened as a database.
  write_file(base / (old_key + "_tdef.db"), "old def");
  write_file(base / (new_key + "_tdef.db"), "current def");
  write_file(base / (old_key + "_tghi.db-wal"), "orphan side file");
  write_file(base / "notes.txt", "unrelated");

  ProjectId project;
  project.key = new_key;
  project.previous_key = old_key;
  project.kind = ProjectIdKind::GitRemote;
  project.identity = "h/o/r";
  const auto migration = loader::migrate_previous_graphs(project);
  ASSERT_TRUE(migration.has_value());

  using Move = std::pair<fs::path, fs::path>;
  EXPECT_EQ(migration->moved, (std::vector<Move>{
                                  {base / (old_key + ".db"), base / (new_key + ".db")},
                                  {base / (old_key + "_tabc.db"), base / (new_key + "_tabc.db")},
                              }));
  // A skipped graph is reported by the target that was in the way, not by its old name.
  EXPECT_EQ(migration->skipped, (std::vector<fs::path>{base / (new_key + "_tdef.db")}));
  EXPECT_EQ(testing::read_file(base / (new_key + "_tdef.db")), "current def");
  const std::vector<std::string> expected_row = {new_key, "git-remote", "h/o/r"};
  // The row existed only in the WAL, so finding it here shows that the side files moved along with
  // the graph. Its project_identity has changed from "old" to the current one.
  EXPECT_EQ(index_state_row(base / (new_key + ".db")), expected_row);
  EXPECT_EQ(index_state_row(base / (new_key + "_tabc.db")), expected_row);
  const auto names = names_in(base.path());
  // Searching for a substring also catches the -wal and -shm files of the bare graph.
  for (const auto& n : names) EXPECT_EQ(n.find(old_key + ".db"), std::string::npos) << n;
  const std::vector<std::string> untouched = {old_key + "_tdef.db", old_key + "_tghi.db-wal", "notes.txt"};
  EXPECT_THAT(names, ::testing::IsSupersetOf(untouched));

  // Nothing to do without a differing previous key.
  project.previous_key = std::nullopt;
  EXPECT_TRUE(loader::migrate_previous_graphs(project)->moved.empty());
  // A previous key that is no valid key moves nothing and is not reported as an error.
  project.previous_key = "../../etc/passwd";
  EXPECT_TRUE(loader::migrate_previous_graphs(project)->moved.empty());
}

// The keys are valid and differ, so only the missing directory can make the result empty; it
// counts as success.
TEST(GraphStore, MigrationWithUnlistableStoreIsEmpty) {
  TempDir base;
  ScopedEnv store("TARVIK_OSTREL_DIR", (base / "missing").string());
  ProjectId project;
  project.key = "bbbbbbbbbbbbbbbb";
  project.previous_key = "aaaaaaaaaaaaaaaa";
  const auto migration = loader::migrate_previous_graphs(project);
  ASSERT_TRUE(migration.has_value());
  EXPECT_TRUE(migration->moved.empty());
  EXPECT_TRUE(migration->skipped.empty());
}

TEST(Ensure, MigratesAPreviousKeyOncePerProcess) {
  testing::IsolatedHome home;
  TempDir repo;
  TempDir base;
  ScopedEnv store("TARVIK_OSTREL_DIR", base.path().string());
  testing::init_repo(repo.path());
  testing::git(repo.path(), {"remote", "add", "origin", "ssh://git@HostA:22/Team/Repo.git"});
  const ProjectId derived = ProjectId::derive(repo.path()).value();
  // The test depends on this remote giving a previous key as well as a current one.
  ASSERT_TRUE(derived.previous_key.has_value());
  const fs::path old_graph = base / (*derived.previous_key + ".db");
  write_file(old_graph, "");

  const auto first = loader::project_id_for_path(repo.path());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->key, derived.key);
  EXPECT_TRUE(fs::exists(base / (derived.key + ".db")));
  EXPECT_FALSE(fs::exists(old_graph));

  // Puts the store back as it was before the first call. The second call must then leave the old
  // graph alone, which shows that the migration is not repeated within the process.
  fs::remove(base / (derived.key + ".db"));
  write_file(old_graph, "");
  ASSERT_TRUE(loader::project_id_for_path(repo.path()).has_value());
  EXPECT_TRUE(fs::exists(old_graph));
  EXPECT_FALSE(fs::exists(base / (derived.key + ".db")));
}

// A reader's derivation moves nothing, however often it runs.
TEST(Ensure, DerivingForAReaderMovesNothing) {
  testing::IsolatedHome home;
  TempDir repo;
  TempDir base;
  ScopedEnv store("TARVIK_OSTREL_DIR", base.path().string());
  testing::init_repo(repo.path());
  testing::git(repo.path(), {"remote", "add", "origin", "ssh://git@HostB:22/Team/Other.git"});
  const ProjectId derived = ProjectId::derive(repo.path()).value();
  ASSERT_TRUE(derived.previous_key.has_value());
  const fs::path old_graph = base / (*derived.previous_key + ".db");
  write_file(old_graph, "");

  const auto id = loader::project_id_of(repo.path());
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->key, derived.key);
  // Unlike project_id_for_path, project_id_of returns the current key but leaves the graph under
  // its previous name.
  EXPECT_TRUE(fs::exists(old_graph));
  EXPECT_FALSE(fs::exists(base / (derived.key + ".db")));
  EXPECT_EQ(loader::project_id_of(repo / "gone").error().message(),
            "Failed to canonicalize project path " + (repo / "gone").string() + ": No such file or directory");
}

// The failure comes back as an error value that names the path and the system's reason, not as an
// exception.
TEST(Ensure, DirectoryThatCannotBeResolved) {
  TempDir dir;
  const auto result = loader::project_id_for_path(dir / "gone");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(),
            "Failed to canonicalize project path " + (dir / "gone").string() + ": No such file or directory");
}

}  // namespace
}  // namespace ostrel
