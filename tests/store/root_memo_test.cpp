#include "store/root_memo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>

#include "repo/git_cmd.h"
#include "support/git_repo.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace ostrel::root_memo {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const std::string kA(40, 'a');
const std::string kB(40, 'b');
const std::string kC(64, 'c');

TEST(RootMemoText, ReadsOnlyWellFormedFiles) {
  const std::string header = "ostrel root commits 1\n";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"empty memo", header, true},
      {"records", header + kA + " " + kB + "\n" + kC + " " + kA + "," + kB + "\n", true},
      {"no header", kA + " " + kB + "\n", false},
      {"another version", "ostrel root commits 2\n", false},
      {"header without newline", "ostrel root commits 1", false},
      {"last line unterminated", header + kA + " " + kB, false},
      {"upper-case id", header + std::string(40, 'A') + " " + kB + "\n", false},
      {"short id", header + kA.substr(1) + " " + kB + "\n", false},
      {"no roots", header + kA + " \n", false},
      {"empty root in list", header + kA + " " + kB + ",\n", false},
      {"two spaces", header + kA + "  " + kB + "\n", false},
      {"same head twice", header + kA + " " + kB + "\n" + kA + " " + kC + "\n", false},
      {"blank line", header + "\n", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text).has_value(), c.accepted) << c.name;
  const std::vector<Record> records = {{kA, kB}, {kC, kA + "," + kB}};
  EXPECT_EQ(parse(render(records)), records);
}

TEST(RootMemoFile, RemembersNewestFirstAndBoundsItsRecords) {
  testing::TempDir store;
  const StoreMemo memo(store.path(), Access::ReadWrite);
  EXPECT_EQ(memo.recall(kA), std::nullopt);
  memo.record(kA, kB);
  memo.record(kC, kA);
  EXPECT_EQ(memo.recall(kA), kB);
  EXPECT_EQ(memo.recall(kC), kA);
  const auto text = read_regular_file(store / std::string(kFileName), 1 << 20);
  ASSERT_TRUE(text);
  EXPECT_EQ(parse(*text), (std::vector<Record>{{kC, kA}, {kA, kB}}));

  for (size_t i = 0; i < kMaxRecords + 5; ++i) {
    char head[41];
    std::snprintf(head, sizeof head, "%040zx", i + 1);
    memo.record(head, kB);
  }
  const auto bounded = parse(*read_regular_file(store / std::string(kFileName), 1 << 20));
  ASSERT_TRUE(bounded);
  EXPECT_EQ(bounded->size(), kMaxRecords);
  EXPECT_EQ(memo.recall(kA), std::nullopt);  // the oldest went first

  memo.record("not a commit", kB);  // refused, the file stays as it was
  EXPECT_EQ(parse(*read_regular_file(store / std::string(kFileName), 1 << 20)), bounded);
}

TEST(RootMemoFile, ReadersAndAMissingStoreWriteNothingAndMalformedFilesAreIgnored) {
  testing::TempDir store;
  StoreMemo(store.path(), Access::ReadOnly).record(kA, kB);
  EXPECT_FALSE(fs::exists(store / std::string(kFileName)));
  StoreMemo(store / "missing", Access::ReadWrite).record(kA, kB);
  EXPECT_FALSE(fs::exists(store / "missing"));

  write_file(store / std::string(kFileName), "ostrel root commits 1\n" + kA + " " + kB + "\ngarbage\n");
  const StoreMemo memo(store.path(), Access::ReadWrite);
  EXPECT_EQ(memo.recall(kA), std::nullopt);
  memo.record(kC, kA);  // the malformed file is replaced
  EXPECT_EQ(memo.recall(kC), kA);
  EXPECT_EQ(memo.recall(kA), std::nullopt);
}

TEST(RootMemoFile, ConcurrentWritersKeepEachOthersRecords) {
  testing::TempDir store;
  // Each writer waits for the others however long a loaded machine keeps
  // them: what is tested is the merge, not the bound on the wait.
  detail::set_lock_wait(std::chrono::minutes(10));
  constexpr size_t kWriters = 8, kEach = 12;
  std::vector<std::thread> writers;
  for (size_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      const StoreMemo memo(store.path(), Access::ReadWrite);
      for (size_t i = 0; i < kEach; ++i) {
        char head[41];
        std::snprintf(head, sizeof head, "%040zx", w * kEach + i + 1);
        memo.record(head, kB);
      }
    });
  }
  for (auto& t : writers) t.join();
  detail::set_lock_wait(std::nullopt);
  const auto records = parse(*read_regular_file(store / std::string(kFileName), 1 << 20));
  ASSERT_TRUE(records);
  EXPECT_EQ(records->size(), kWriters * kEach);
}

// A lock another process keeps is waited for a bounded time (pinned short
// here), and the records are then left unwritten, as LockBusy.
TEST(RootMemoFile, ALockHeldByAnotherProcessIsWaitedForABoundedTime) {
  testing::TempDir store, scratch;
  detail::set_lock_wait(std::chrono::milliseconds(20));
  {
    const testing::LockHolder holder(store / (std::string(kFileName) + ".lock"), scratch.path());
    EXPECT_EQ(StoreMemo(store.path(), Access::ReadWrite).record_all({{kA, kB}}), Recorded::LockBusy);
    DeferredMemo deferred(store.path());
    deferred.record(kC, kA);
    EXPECT_EQ(deferred.flush(), Recorded::LockBusy);
    EXPECT_FALSE(fs::exists(store / std::string(kFileName)));
  }
  EXPECT_EQ(StoreMemo(store.path(), Access::ReadWrite).record_all({{kA, kB}}), Recorded::Done);
  detail::set_lock_wait(std::nullopt);
  EXPECT_EQ(StoreMemo(store.path(), Access::ReadOnly).recall(kA), kB);
}

TEST(RootMemoFile, DeferredRecordsWaitForFlushAndAStoreMadeMeanwhile) {
  testing::TempDir scratch;
  const fs::path store = scratch / "store";
  DeferredMemo memo(store);
  memo.record(kA, kB);
  EXPECT_EQ(memo.recall(kA), kB);  // its own records answer at once
  fs::create_directory(store);
  EXPECT_FALSE(fs::exists(store / std::string(kFileName)));
  EXPECT_EQ(memo.flush(), Recorded::Done);
  EXPECT_EQ(StoreMemo(store, Access::ReadOnly).recall(kA), kB);

  // Nothing pending after a flush; a store that never appeared is no failure.
  DeferredMemo gone(scratch / "never");
  gone.record(kC, kA);
  EXPECT_EQ(gone.flush(), Recorded::Done);
  EXPECT_FALSE(fs::exists(scratch / "never"));
}

// A checkout without a remote takes its identity from its root commits: the
// store's memo spares the walk once HEAD's commit is known, gives the same
// identity, and is never used where ancestry can be rewritten.
class RootMemoIdentity : public ::testing::Test {
 protected:
  RootMemoIdentity() {
    testing::init_repo(repo_.path());
    write_file(repo_ / "a.txt", "a\n");
    root_ = testing::commit_all(repo_.path());
    write_file(repo_ / "b.txt", "b\n");
    testing::commit_all(repo_.path());
  }

  // The identity of `dir` through the memo, and the number of walks it took.
  std::pair<std::string, uint64_t> derive(const fs::path& dir) {
    const StoreMemo memo(store_.path(), Access::ReadWrite);
    const uint64_t before = project_id::detail::root_walks();
    auto id = ProjectId::derive(dir, &memo);
    EXPECT_TRUE(id);
    return {id ? id->identity : "", project_id::detail::root_walks() - before};
  }

  testing::IsolatedHome home_;
  testing::TempDir store_;
  testing::TempDir repo_;
  std::string root_;
};

TEST_F(RootMemoIdentity, TheSecondDerivationWalksNothing) {
  EXPECT_EQ(derive(repo_.path()), std::make_pair(root_, uint64_t{1}));
  EXPECT_EQ(derive(repo_.path()), std::make_pair(root_, uint64_t{0}));
  const auto plain = ProjectId::derive(repo_.path());
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->identity, root_);
  write_file(repo_ / "c.txt", "c\n");
  testing::commit_all(repo_.path());  // a new HEAD commit: walked once
  EXPECT_EQ(derive(repo_.path()).second, 1u);
  EXPECT_EQ(derive(repo_.path()).second, 0u);
}

// The memo file is outside input: a well-formed record that names no root
// commit of this repository is not believed, the history is walked and the
// record replaced.
TEST_F(RootMemoIdentity, ARecordNamingNoRootCommitIsWalkedAndReplaced) {
  const std::string head = testing::git(repo_.path(), {"rev-parse", "HEAD"}).substr(0, 40);
  const std::string tree = testing::git(repo_.path(), {"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  const std::vector<std::pair<const char*, std::string>> forged = {
      {"an id the repository lacks", kA},
      {"a commit with a parent", head},
      {"a tree", tree},
      {"a root beside a missing id", root_ + "," + kA},
  };
  for (const auto& [what, roots] : forged) {
    write_file(store_ / std::string(kFileName), render({{head, roots}}));
    EXPECT_EQ(derive(repo_.path()), std::make_pair(root_, uint64_t{1})) << what;
    EXPECT_EQ(StoreMemo(store_.path(), Access::ReadOnly).recall(head), root_) << what;
  }
}

// A server keeps one ConfirmedMemo with each opened graph: the roots the
// store remembers are checked against the repository once, then believed,
// and the store's file is never written.
TEST_F(RootMemoIdentity, ConfirmedRootsAreCheckedOnceAndNeverWritten) {
  EXPECT_EQ(derive(repo_.path()).second, 1u);  // walked and recorded
  const std::string recorded = testing::read_file(store_ / std::string(kFileName));
  const ConfirmedMemo confirmed(store_.path());
  for (const uint64_t expected_runs : {1u, 0u, 0u}) {
    const uint64_t before = ostrel::detail::git_runs();
    const auto id = ProjectId::derive(repo_.path(), &confirmed);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->identity, root_);
    EXPECT_EQ(ostrel::detail::git_runs() - before, expected_runs);
  }
  EXPECT_EQ(testing::read_file(store_ / std::string(kFileName)), recorded);
}

TEST_F(RootMemoIdentity, ShallowClonesAndGraftsAreAlwaysWalked) {
  testing::TempDir clones;
  const fs::path shallow = clones / "shallow";
  testing::git(clones.path(), {"clone", "-q", "--depth", "1", "file://" + repo_.path().string(), shallow.string()});
  testing::git(shallow, {"remote", "remove", "origin"});
  for (int i = 0; i < 2; ++i) EXPECT_EQ(derive(shallow).second, 1u);

  write_file(repo_ / ".git" / "info" / "grafts", "");
  for (int i = 0; i < 2; ++i) EXPECT_EQ(derive(repo_.path()).second, 1u);
  EXPECT_FALSE(fs::exists(store_ / std::string(kFileName)));
}

}  // namespace
}  // namespace ostrel::root_memo
