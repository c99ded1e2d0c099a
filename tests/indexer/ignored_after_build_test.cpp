// A file indexed by a build and ignored afterwards, by the real ostrel-build
// on real git repositories: git lists neither changed tracked files that
// became ignored nor ignored untracked ones, so the ignore rules as they are
// now decide. The graph is then not current and auto mode rebuilds it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "repo/config.h"
#include "store/working_tree.h"
#include "support/git_repo.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::git;
using testing::TempDir;
using testing::write_file;

ProcessResult build(const fs::path& project, const fs::path& store, const std::string& mode) {
  ProcessOptions options;
  options.env = current_environment();
  options.env->push_back("TARVIK_OSTREL_DIR=" + store.string());
  return run_process({OSTREL_BUILD_BIN, "--project-path", project.string(), "--mode", mode, "--json"}, options);
}

struct IgnoredLater {
  const char* name;
  // Makes the checkout before the first build: a committed a.py at least.
  std::function<void(const fs::path& repo, const fs::path& home)> before;
  // Ignores the indexed file `ignored` after the build.
  std::function<void(const fs::path& repo, const fs::path& home)> after;
  std::string ignored;
};

void committed(const fs::path& repo) {
  testing::init_repo(repo);
  write_file(repo / "a.py", "def a():\n    pass\n");
  testing::commit_all(repo);
}

void untracked_gen(const fs::path& repo, const fs::path&) {
  committed(repo);
  write_file(repo / "gen.py", "def genf():\n    pass\n");
}

std::vector<IgnoredLater> cases() {
  return {
      {"gitignore", untracked_gen, [](const fs::path& r, const fs::path&) { write_file(r / ".gitignore", "gen.py\n"); },
       "gen.py"},
      {"info_exclude", untracked_gen,
       [](const fs::path& r, const fs::path&) { write_file(r / ".git/info/exclude", "gen.py\n"); }, "gen.py"},
      {"excludes_file_set_later", untracked_gen,
       [](const fs::path& r, const fs::path& home) {
         write_file(home / "my-excludes", "gen.py\n");
         git(r, {"config", "core.excludesFile", (home / "my-excludes").string()});
       },
       "gen.py"},
      {"nested_gitignore",
       [](const fs::path& r, const fs::path&) {
         committed(r);
         write_file(r / "sub/gen.py", "def genf():\n    pass\n");
       },
       [](const fs::path& r, const fs::path&) { write_file(r / "sub/.gitignore", "gen.py\n"); }, "sub/gen.py"},
      {"dot_ignore", untracked_gen, [](const fs::path& r, const fs::path&) { write_file(r / ".ignore", "gen.py\n"); },
       "gen.py"},
      {"linked_exclude_whose_target_changes",
       [](const fs::path& r, const fs::path& home) {
         untracked_gen(r, home);
         write_file(home / "exclude-target", "# nothing yet\n");
         fs::remove(r / ".git/info/exclude");
         fs::create_symlink(home / "exclude-target", r / ".git/info/exclude");
       },
       [](const fs::path&, const fs::path& home) { write_file(home / "exclude-target", "gen.py\n"); }, "gen.py"},
      {"bom_and_crlf", untracked_gen,
       [](const fs::path& r, const fs::path&) { write_file(r / ".gitignore", "\xEF\xBB\xBF# made elsewhere\r\ngen.py\r\n"); },
       "gen.py"},
      {"ignorecase_turned_on",
       [](const fs::path& r, const fs::path& home) {
         untracked_gen(r, home);
         git(r, {"config", "core.ignoreCase", "false"});
         write_file(r / ".git/info/exclude", "GEN.py\n");
       },
       [](const fs::path& r, const fs::path&) { git(r, {"config", "core.ignoreCase", "true"}); }, "gen.py"},
      {"committed_gitignore_drops_a_folder",
       [](const fs::path& r, const fs::path&) {
         committed(r);
         write_file(r / "gen/v.py", "def vend():\n    pass\n");
         testing::commit_all(r);
       },
       [](const fs::path& r, const fs::path&) {
         write_file(r / ".gitignore", "gen/\n");
         testing::commit_all(r);
       },
       "gen/v.py"},
      {"untracked_from_the_index_then_ignored",
       [](const fs::path& r, const fs::path&) {
         committed(r);
         write_file(r / "gen/v.py", "def vend():\n    pass\n");
         testing::commit_all(r);
       },
       [](const fs::path& r, const fs::path&) {
         git(r, {"rm", "-q", "--cached", "gen/v.py"});
         write_file(r / ".gitignore", "gen/\n");
       },
       "gen/v.py"},
  };
}

TEST(IgnoredAfterBuild, IsDriftAndAutoModeRebuilds) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    testing::IsolatedHome home;
    TempDir repo, store;
    c.before(repo.path(), home.home());
    const auto first = build(repo.path(), store.path(), "build");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    const auto still = build(repo.path(), store.path(), "auto");
    ASSERT_EQ(still.exit_code, 0) << still.err;
    ASSERT_THAT(still.out, HasSubstr("\"was_built\":false"));

    c.after(repo.path(), home.home());
    // The first graph, as a server started on it compares it.
    const fs::path graph = json::parse_or_discarded(first.out).value("db_path", "");
    const Currency now = working_tree::assess(graph, repo.path(), OstrelConfig::oss());
    EXPECT_EQ(now.state, Currency::State::Diverged) << now.to_json();
    EXPECT_EQ(now.files, (std::vector<DriftedFile>{{c.ignored, FileDrift::Removed}})) << now.to_json();
    // Left out by a build now, not an edit of the graph's this checkout lacks.
    EXPECT_TRUE(now.edits_not_here.empty()) << now.to_json();
    const auto rebuilt = build(repo.path(), store.path(), "auto");
    ASSERT_EQ(rebuilt.exit_code, 0) << rebuilt.err;
    EXPECT_THAT(rebuilt.out, HasSubstr("\"was_built\":true"));
    // The rebuilt graph leaves the file out and is current.
    const auto again = build(repo.path(), store.path(), "auto");
    EXPECT_THAT(again.out, HasSubstr("\"was_built\":false"));
    EXPECT_THAT(again.out, Not(HasSubstr("caveat")));
  }
}

}  // namespace
}  // namespace ostrel
