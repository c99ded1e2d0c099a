// The command line addressing a checkout: the tree chosen by --tree, by
// --branch or from HEAD, and the refusals that need a repository.
#include "mcp/command_line.h"

#include <gtest/gtest.h>

#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::mcp {
namespace {

using testing::TempDir;

// A repository with two branches whose trees differ, so a test can tell which one an address
// chose. Members initialise in declaration order: `store` must stand before `env`, which reads its
// path, and `repo` before the constructor body that fills it.
struct Checkout {
  testing::IsolatedHome home;
  TempDir store;
  testing::ScopedEnv env{"TARVIK_OSTREL_DIR", store.path().string()};
  TempDir repo;
  std::string head_tree;
  std::string side_tree;

  Checkout() {
    testing::init_repo(repo.path());
    testing::write_file(repo / "a.txt", "a\n");
    testing::commit_all(repo.path());
    // `side` starts at the first commit and gains b.txt, so its tree holds a.txt and b.txt while
    // main's holds a.txt alone.
    testing::git(repo.path(), {"checkout", "-q", "-b", "side"});
    testing::write_file(repo / "b.txt", "b\n");
    testing::commit_all(repo.path());
    side_tree = tree_of("side");
    // Going back to main makes HEAD differ from `side`; without it both recorded trees would be
    // the same and the --branch check would prove nothing.
    testing::git(repo.path(), {"checkout", "-q", "main"});
    head_tree = tree_of("HEAD");
  }
  std::string tree_of(const std::string& rev) const {
    // The `^{tree}` suffix makes git resolve a commit to its tree's id. The output ends in a
    // newline, which is dropped so the id compares equal to the parsed one.
    std::string t = testing::git(repo.path(), {"rev-parse", rev + "^{tree}"});
    t.pop_back();
    return t;
  }
  std::string dir() const { return repo.path().string(); }
};

TEST(CommandLine, ChoosesTheTree) {
  Checkout c;
  auto plain = parse_address({"--project-path", c.dir()});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->address.tree, c.head_tree);
  EXPECT_EQ(plain->checkout, c.dir());

  auto branch = parse_address({"--project-path", c.dir(), "--branch", "side"});
  ASSERT_TRUE(branch) << branch.error();
  EXPECT_EQ(branch->address.tree, c.side_tree);
  // The branch changes only the tree: both addresses name the same project.
  EXPECT_EQ(branch->address.project, plain->address.project);

  // --tree wins, and the branch (which would not resolve) is never asked about.
  auto tree = parse_address({"--project-path", c.dir(), "--tree", "t", "--branch", "nosuch"});
  ASSERT_TRUE(tree) << tree.error();
  EXPECT_EQ(tree->address.tree, "t");

  // The checkout is kept exactly as written.
  auto relative = parse_address({"--project-path", c.dir() + "/."});
  ASSERT_TRUE(relative) << relative.error();
  EXPECT_EQ(relative->checkout, c.dir() + "/.");

  // A repeated option keeps its last value, here "b". Addressed by hash, the launch has no
  // checkout path.
  auto last = parse_address({"--project-hash", "0123456789abcdef", "--tree", "a", "--tree", "b"});
  ASSERT_TRUE(last);
  EXPECT_EQ(last->address.tree, "b");
  EXPECT_FALSE(last->checkout);
}

TEST(CommandLine, RefusalsThatNeedARepository) {
  Checkout c;
  const std::string d = c.dir();
  struct Case {
    std::vector<std::string> args;
    std::string refusal;
  };
  const Case cases[] = {
      {{"--project-path", d, "--branch", "nosuch"},
       "could not resolve branch 'nosuch' to a tree in " + d + " — is it a branch of that repository?"},
      {{"--project-path", d, "--branch", "-x"},
       "refusing branch '-x': a name beginning with \"-\" would be read by git as an option"},
      {{"--project-path", d, "--branch", "--output=/tmp/x"},
       "refusing branch '--output=/tmp/x': a name beginning with \"-\" would be read by git as an option"},
      // The value after --project-path is taken whatever it looks like.
      {{"--project-path", "--tree"},
       "Invalid parameters: Cannot address '--tree': Failed to canonicalize project path "},
  };
  for (const auto& cs : cases) {
    auto launch = parse_address(cs.args);
    // An accepted command line must end the test here, since the next line reads the error.
    ASSERT_FALSE(launch) << cs.refusal;
    // Only the beginning is compared, because the canonicalize refusal goes on after the text
    // listed.
    EXPECT_TRUE(launch.error().starts_with(cs.refusal)) << launch.error();
  }
}

TEST(CommandLine, StartupLine) {
  // Without a tree the line says it is still to be resolved, rather than showing an empty id.
  EXPECT_EQ(startup_line(queries::GraphAddress{"0123456789abcdef", std::nullopt}),
            "ostrel-mcp: serving project 0123456789abcdef (tree resolved on first query) over stdio");
  EXPECT_EQ(startup_line(queries::GraphAddress{"0123456789abcdef", "4b825dc"}),
            "ostrel-mcp: serving project 0123456789abcdef (tree 4b825dc) over stdio");
}

}  // namespace
}  // namespace ostrel::mcp
