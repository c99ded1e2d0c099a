/*
 * Checks the two gates in front of reading history: whether a path argument may be used as a
 * pathspec, and whether a directory is the checkout a graph was built from. The path tests need no
 * repository and compare the cleaned path or the reason for refusal. The binding tests create a
 * real git repository, derive its project key, and pass both to bind_repo, which must accept that
 * pair and refuse a wrong directory or key.
 */
#include "history/binding.h"

#include <gtest/gtest.h>

#include "repo/project_id.h"
#include "util/text.h"
#include "support/git_repo.h"
#include "support/temp_dir.h"

namespace ostrel::history {
namespace {

using testing::TempDir;

struct PathCase {
  std::string given;
  std::optional<std::string> accepted;  // none: refused with `reason`
  std::string reason;
};

TEST(ValidatePathspec, AcceptsRepositoryPathsAndRefusesTheRestWithTheFirstReason) {
  // Outer whitespace and repeated leading "./" are removed, while an inner "./" is kept. A ".."
  // counts only as a whole component, so src/..foo passes, and a backslash separates components as
  // a slash does. The length limit includes 4096, and a path with nothing left after cleaning is
  // empty.
  const std::vector<PathCase> cases = {
      {"  src/main.rs\t", "src/main.rs", ""},
      {"./src/main.rs", "src/main.rs", ""},
      {"././a", "a", ""},
      {"src/..foo", "src/..foo", ""},
      {"a\\b/./c/", "a\\b/./c/", ""},
      {std::string(4096, 'x'), std::string(4096, 'x'), ""},
      {"", std::nullopt, "it is empty"},
      {"   ", std::nullopt, "it is empty"},
      {"./", std::nullopt, "it is empty"},
      {"././", std::nullopt, "it is empty"},
      {std::string(4097, 'x'), std::nullopt, "it is longer than any path git will hold"},
      {std::string("a\0b", 3), std::nullopt, "it contains a NUL"},
      {"-p", std::nullopt, "it starts with '-', which git's option parser would read as a flag"},
      {"/etc/passwd", std::nullopt, "it is absolute, and history is only mined inside the bound repository"},
      {"\\x", std::nullopt, "it is absolute, and history is only mined inside the bound repository"},
      {"C:/x", std::nullopt, "it is absolute, and history is only mined inside the bound repository"},
      {"src/../x", std::nullopt, "it walks out of the repository ('..')"},
      {"src\\..\\x", std::nullopt, "it walks out of the repository ('..')"},
  };
  for (const auto& c : cases) {
    auto got = validate_pathspec(c.given);
    if (c.accepted) {
      ASSERT_TRUE(got) << c.given << ": " << got.error().message;
      EXPECT_EQ(*got, *c.accepted);
    } else {
      ASSERT_FALSE(got) << c.given;
      EXPECT_EQ(got.error().kind, HistoryError::Kind::Pathspec);
      // The reason is matched with the text on both sides of it, so a longer or different reason
      // that merely contains the expected words fails.
      EXPECT_NE(got.error().message.find(": " + c.reason + ". Give a path"), std::string::npos)
          << got.error().message;
    }
  }
}

TEST(ValidatePathspec, RefusalQuotesTheArgumentAsGiven) {
  // The message keeps the two leading spaces: checks run on the cleaned path, but the caller sees
  // the argument as typed.
  auto got = validate_pathspec("  ../x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message,
            "'  ../x' is not a path inside this repository: it walks out of the repository ('..'). Give a path "
            "relative to the repository root, as the graph spells it.");
}

class BindRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::init_repo(repo_.path());
    testing::commit_all(repo_.path(), "first");
    // The key is taken from the same directory that the tests bind, so it is the one bind_repo
    // should find there.
    key_ = ProjectId::derive(repo_.path())->key;
  }
  // Declared before repo_, so it is in place before the repository is created and is torn down
  // after it.
  testing::IsolatedHome home_;
  TempDir repo_;
  std::string key_;
};

TEST_F(BindRepo, BindsTheGraphsOwnCheckoutWithItsTree) {
  auto bound = bind_repo(repo_.path(), key_, RootSource::GraphIndexState);
  ASSERT_TRUE(bound) << bound.error().message;
  EXPECT_EQ(bound->project_key, key_);
  EXPECT_TRUE(bound->tree.has_value());
  EXPECT_EQ(bound->root_source, RootSource::GraphIndexState);
}

TEST_F(BindRepo, RefusesAMissingDirectoryAFileAndAnotherProject) {
  const auto file = repo_.path() / "f.txt";
  testing::write_file(file, "x");
  // An existing file is refused in the same way as a missing path, because a checkout has to be a
  // directory.
  for (const auto& path : {repo_.path() / "missing", file}) {
    auto bound = bind_repo(path, key_, RootSource::Launcher);
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error().kind, HistoryError::Kind::Checkout);
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // message begins with the text.
    EXPECT_EQ(bound.error().message.rfind("no checkout at '" + path.string() + "' to read history from.", 0), 0u);
  }
  // The directory is a valid checkout here and only the key differs; the message must name both
  // projects.
  auto other = bind_repo(repo_.path(), "ffffffffffffffff", RootSource::Launcher);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().kind, HistoryError::Kind::ProjectMismatch);
  EXPECT_NE(other.error().message.find("is project " + key_ + " and this graph is project ffffffffffffffff"),
            std::string::npos);
  // Keys are compared by exact spelling, so the right key in upper case is refused.
  auto upper = bind_repo(repo_.path(), text::ascii_upper(key_), RootSource::Launcher);
  EXPECT_FALSE(upper);
}

}  // namespace
}  // namespace ostrel::history
