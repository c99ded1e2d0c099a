/*
 * Tests the readers that answer questions about a repository from its files: configuration values,
 * the layout, references, HEAD, filter drivers and the flags in the index. An answer is a value,
 * known absent or unknown, and much of the testing is about keeping the last two apart. Tests of
 * odd file content write it by hand into a directory that layout_of() presents as a repository.
 * The others let git build the repository, find its layout with discover() and hold the readers'
 * answers against git's. Where git runs, IsolatedHome is set up before the first command.
 */
#include "repo/git_facts.h"

#include <gtest/gtest.h>

#include "repo/git_cmd.h"
#include "support/git_repo.h"
#include "util/text.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using git_facts::AnswerKind;
using git_facts::RepoLayout;
using testing::TempDir;
using testing::write_file;

// A layout whose git directory is `dir` itself, for reading files written by hand.
RepoLayout layout_of(const fs::path& dir) { return {dir, dir, dir}; }

struct ConfigCase {
  const char* name;
  const char* text;
  const char* key;
  AnswerKind kind;
  // Compared only when the answer has a value, so rows of the other kinds leave it empty.
  const char* value;
};

// KnownAbsent is expected only from a file that was understood to its end. One construct the
// reader does not follow makes the answer Unknown wherever it stands: an include after the key
// could still replace the value already found, so that value must not be returned.
TEST(GitFacts, ConfigValueReadsOnlyWhatItFullyUnderstands) {
  const ConfigCase cases[] = {
      {"quoted subsection", "[remote \"origin\"]\n\turl = git@h:a/b.git\n", "remote.origin.url",
       AnswerKind::Value, "git@h:a/b.git"},
      {"subsection is case-sensitive", "[remote \"Origin\"]\nurl = x/y\n", "remote.origin.url",
       AnswerKind::KnownAbsent, ""},
      {"section is not", "[Remote \"origin\"]\nURL = x/y\n", "remote.origin.url", AnswerKind::Value,
       "x/y"},
      {"old-style header lower-cased", "[Remote.Origin]\nurl = x/y\n", "remote.origin.url",
       AnswerKind::Value, "x/y"},
      {"comment after value", "[tarvik]\nprojectId = abc ; note\n", "tarvik.projectId",
       AnswerKind::Value, "abc"},
      {"hash comment", "[tarvik]\nprojectId = abc # note\n", "tarvik.projectid", AnswerKind::Value,
       "abc"},
      {"quoted value keeps ; and #", "[tarvik]\nprojectId = \"a;b#c\"\n", "tarvik.projectId",
       AnswerKind::Value, "a;b#c"},
      {"quoted backslash", "[tarvik]\nprojectId = \"a\\\\b\"\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"unquoted backslash", "[tarvik]\nprojectId = a\\tb\n", "tarvik.projectId", AnswerKind::Unknown,
       ""},
      {"last occurrence wins", "[tarvik]\nprojectId = one\n[tarvik]\nprojectid = two\n",
       "tarvik.projectId", AnswerKind::Value, "two"},
      {"empty value", "[tarvik]\nprojectId =\n", "tarvik.projectId", AnswerKind::Unknown, ""},
      {"missing key", "[core]\nbare = false\n", "tarvik.projectId", AnswerKind::KnownAbsent, ""},
      {"include after the key", "[tarvik]\nprojectId = a\n[include]\npath = x\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"includeIf", "[includeIf \"gitdir:/x/\"]\npath = x\n[tarvik]\nprojectId = a\n",
       "tarvik.projectId", AnswerKind::Unknown, ""},
      {"key before any section", "projectId = a\n[tarvik]\nprojectId = b\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"header without ]", "[tarvik\nprojectId = a\n", "tarvik.projectId", AnswerKind::Unknown, ""},
      {"unquoted header with blank", "[tar vik]\nprojectId = a\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"bare boolean", "[core]\nbare\n[tarvik]\nprojectId = a\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"key after header on one line", "[tarvik] projectId = a\n", "tarvik.projectId",
       AnswerKind::Value, "a"},
      {"continuation", "[tarvik]\nprojectId = ab\\\ncd\n", "tarvik.projectId", AnswerKind::Value,
       "abcd"},
      {"dangling continuation", "[tarvik]\nprojectId = ab\\\n", "tarvik.projectId",
       AnswerKind::Unknown, ""},
      {"CRLF and comments", "# c\r\n; c\r\n[tarvik]\r\n  projectId = a\r\n", "tarvik.projectId",
       AnswerKind::Value, "a"},
      {"dotted subsection", "[branch \"feat.x\"]\nremote = up\n", "branch.feat.x.remote",
       AnswerKind::Value, "up"},
  };
  // Each row gets a directory of its own, so no config text outlives its row.
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "config", c.text);
    const auto answer = git_facts::config_value(layout_of(dir.path()), c.key);
    EXPECT_EQ(answer.kind(), c.kind) << c.name;
    if (answer.has_value()) {
      EXPECT_EQ(answer.value(), c.value) << c.name;
    }
  }
  // With no config file the answer is unknown, while a readable file that lacks the key gives
  // known absent.
  TempDir none;
  EXPECT_TRUE(git_facts::config_value(layout_of(none.path()), "a.b").is_unknown());
}

// The part before the first dot and the part after the last one are lowered; what lies between is
// a subsection and keeps its case. "A.b.C.D" splits into "A", "b.C" and "D" and becomes "a.b.C.d".
TEST(GitFacts, ConfigKeyNormalisation) {
  EXPECT_EQ(git_facts::normalize_config_key("Remote.Origin.URL"), "remote.Origin.url");
  EXPECT_EQ(git_facts::normalize_config_key("A.b.C.D"), "a.b.C.d");
  EXPECT_EQ(git_facts::normalize_config_key("Core.Bare"), "core.bare");
  EXPECT_EQ(git_facts::normalize_config_key("CORE"), "core");
  // The name comes back lowered and without the blanks around "=". An underscore in the name, an
  // empty name or a quote left open gives nothing rather than a partial pair.
  EXPECT_EQ(git_facts::parse_key_value("Url = x"), (std::pair<std::string, std::string>{"url", "x"}));
  EXPECT_EQ(git_facts::parse_key_value("u_rl = x"), std::nullopt);
  EXPECT_EQ(git_facts::parse_key_value(" = x"), std::nullopt);
  EXPECT_EQ(git_facts::parse_key_value("a = \""), std::nullopt);
}

TEST(GitFacts, DiscoversARealRepositoryFromASubdirectory) {
  testing::IsolatedHome home;
  TempDir dir;
  testing::init_repo(dir.path());
  fs::create_directories(dir / "a/b");
  // The search starts two levels below .git, so it has to climb, and the layout must name the top
  // directory rather than the one asked about.
  const auto layout = git_facts::discover(dir / "a/b");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout.value().work_tree, dir.path());
  EXPECT_EQ(layout.value().git_dir, dir / ".git");
  EXPECT_EQ(layout.value().common_dir, dir / ".git");
  // Unborn branch: no commit yet, so the readers leave it to git.
  EXPECT_TRUE(git_facts::head_commit(layout.value()).is_unknown());
  EXPECT_TRUE(git_facts::head_branch(layout.value()).is_unknown());

  // The layout found before the first commit is used again after it and after the detach. The
  // readers therefore have to take HEAD and the references from disk at each call; a remembered
  // answer would still be unknown here.
  const std::string id = testing::commit_all(dir.path());
  EXPECT_EQ(git_facts::head_commit(layout.value()).value(), id);
  EXPECT_EQ(git_facts::head_branch(layout.value()).value(), "main");
  testing::git(dir.path(), {"checkout", "-q", "--detach"});
  EXPECT_EQ(git_facts::head_commit(layout.value()).value(), id);
  // A detached HEAD is a definite "no branch", so this is known absent, unlike the unborn branch
  // above, which is unknown.
  EXPECT_TRUE(git_facts::head_branch(layout.value()).is_known_absent());
}

TEST(GitFacts, OutsideAnyRepositoryIsKnownAbsent) {
  // Relies on the temporary directory lying outside any repository, since the search climbs
  // through its parents. A start path that does not exist gets the same answer.
  TempDir dir;
  EXPECT_TRUE(git_facts::discover(dir.path()).is_known_absent());
  EXPECT_TRUE(git_facts::discover(dir / "missing/deeper").is_known_absent());
}

TEST(GitFacts, LinkedWorktreeReadsSharedConfigAndItsOwnHead) {
  testing::IsolatedHome home;
  TempDir dir;
  const fs::path main = dir / "main";
  testing::init_repo(main);
  const std::string first = testing::commit_all(main, "one");
  testing::git(main, {"remote", "add", "origin", "git@example.com:team/app.git"});
  testing::git(main, {"worktree", "add", "-q", "-b", "feature", (dir / "wt").string()});
  // Moves only main on, while "feature" stays at the first commit. Reading the main checkout's
  // HEAD by mistake would give the second id and fail the check on head_commit below.
  testing::commit_all(main, "two");
  // A relative "gitdir:" path, and the worktree's commondir file pointing back.
  write_file(dir / "wt/.git", "gitdir: ../main/.git/worktrees/wt\n");
  // The content is relative to the worktree's own git directory: "../.." from
  // main/.git/worktrees/wt leads to main/.git, the common directory expected below.
  ASSERT_EQ(testing::read_file(main / ".git/worktrees/wt/commondir"), "../..\n");

  const auto layout = git_facts::discover(dir / "wt");
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout.value().work_tree, dir / "wt");
  EXPECT_EQ(layout.value().git_dir, main / ".git/worktrees/wt");
  EXPECT_EQ(layout.value().common_dir, main / ".git");
  // The remote was added in the main checkout, so the value can be found only through common_dir;
  // HEAD, in contrast, is read from git_dir.
  EXPECT_EQ(git_facts::config_value(layout.value(), "remote.origin.url").value(),
            "git@example.com:team/app.git");
  EXPECT_EQ(git_facts::head_commit(layout.value()).value(), first);
  EXPECT_EQ(git_facts::head_branch(layout.value()).value(), "feature");
}

// A .git file that cannot be followed still shows that something is there. The answer is unknown,
// so a caller does not take the place for one without a repository. The three contents lack the
// "gitdir:" prefix, name a missing directory and hold a blank path.
TEST(GitFacts, GitFileThatLeadsNowhereIsUnknown) {
  for (const char* content : {"not a pointer\n", "gitdir: missing-dir\n", "gitdir:   \n"}) {
    TempDir dir;
    write_file(dir / ".git", content);
    fs::create_directories(dir / "sub");
    EXPECT_TRUE(git_facts::discover(dir / "sub").is_unknown()) << content;
  }
}

TEST(GitFacts, RefOnlyInPackedRefs) {
  testing::IsolatedHome home;
  TempDir dir;
  testing::init_repo(dir.path());
  const std::string id = testing::commit_all(dir.path());
  testing::git(dir.path(), {"pack-refs", "--all", "--prune"});
  // Pruning removed the loose file, so the checks below can succeed only by reading packed-refs.
  ASSERT_FALSE(fs::exists(dir / ".git/refs/heads/main"));
  const auto layout = git_facts::discover(dir.path()).value();
  EXPECT_EQ(git_facts::resolve_ref(layout, "refs/heads/main"), id);
  EXPECT_EQ(git_facts::head_commit(layout).value(), id);
  EXPECT_EQ(git_facts::head_branch(layout).value(), "main");
}

TEST(GitFacts, ReferenceFilesWrittenByHand) {
  TempDir dir;
  const std::string id(40, 'a');
  // Ids of 40 and of 64 hex digits are both accepted, upper-case digits included, and come back
  // with their case unchanged.
  const std::string id256(64, 'B');
  // Lines the lookup has to pass over surround the one it needs: a header, a tag with its "^" line
  // and a line without a blank. The wanted line ends in CR LF, and the CR must not become part of
  // the name.
  write_file(dir / "packed-refs",
             "# pack-refs with: peeled\n" + std::string(40, 'f') + " refs/tags/v1\n^" + std::string(40, 'e') +
                 "\n" + id + " refs/heads/main\r\nnoblank\n");
  write_file(dir / "refs/heads/long", id256 + "\n");
  write_file(dir / "refs/heads/bad", "not an id\n");
  // refs/c0 -> c1 -> ... -> c7 (eight names): c7 holds the id.
  for (int i = 0; i < 7; ++i) {
    write_file(dir / ("refs/c" + std::to_string(i)), "ref: refs/c" + std::to_string(i + 1) + "\n");
  }
  write_file(dir / "refs/c7", id + "\n");
  // One step more than the longest chain that resolves: from c0 the eighth name holds the id, from
  // d0 it would be the ninth, so the result is empty. Such a bound also ends references that point
  // at each other.
  write_file(dir / "refs/d0", "ref: refs/c0\n");  // nine names

  const RepoLayout layout = layout_of(dir.path());
  struct Case {
    const char* name;
    std::optional<std::string> id;
  };
  // A name that contains ".." or backslashes, or that does not start with "refs/", gives no id. A
  // file that exists but holds no id, as refs/heads/bad does, gives none either.
  const Case cases[] = {
      {"refs/heads/main", id},        {"refs/heads/long", id256}, {"refs/heads/bad", std::nullopt},
      {"refs/heads/none", std::nullopt}, {"refs/c0", id},         {"refs/d0", std::nullopt},
      {"refs/heads/../../packed-refs", std::nullopt},             {"HEAD", std::nullopt},
      {"refs\\heads\\main", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(git_facts::resolve_ref(layout, c.name), c.id) << c.name;

  struct HeadCase {
    const char* head;
    git_facts::HeadState::Kind kind;
    const char* text;
  };
  using Kind = git_facts::HeadState::Kind;
  // Kept in a named variable because the rows below store pointers into it. It is written to HEAD
  // without a final newline, which must still read as a detached id.
  const std::string upper_id(40, 'A');
  const HeadCase heads[] = {
      {"ref: refs/heads/main\n", Kind::Symbolic, "refs/heads/main"},
      {upper_id.c_str(), Kind::Detached, upper_id.c_str()},
      {"abc123\n", Kind::Unreadable, ""},
  };
  for (const auto& h : heads) {
    write_file(dir / "HEAD", h.head);
    const auto state = git_facts::read_head(dir.path());
    EXPECT_EQ(state.kind, h.kind) << h.head;
    EXPECT_EQ(state.text, h.text) << h.head;
  }
  // HEAD itself is readable here, but the branch it names is neither a loose file nor in
  // packed-refs. As with an unborn branch, both the commit and the branch are unknown.
  write_file(dir / "HEAD", "ref: refs/heads/none\n");
  EXPECT_TRUE(git_facts::head_commit(layout).is_unknown());
  EXPECT_TRUE(git_facts::head_branch(layout).is_unknown());
  // The commit is found by following the chain to c7, but refs/c0 is not under refs/heads/, so no
  // branch name can be given.
  write_file(dir / "HEAD", "ref: refs/c0\n");
  EXPECT_EQ(git_facts::head_commit(layout).value(), id);
  EXPECT_TRUE(git_facts::head_branch(layout).is_unknown());  // not a branch
}

// A driver gets all three overrides, clean, smudge and process, even if the config sets just one
// of them. An empty list means there is nothing to override; no list means that the drivers could
// not all be determined, and a caller must not treat the two alike.
TEST(GitFacts, FilterOverridesCoverEveryDriverOrRefuse) {
  struct Case {
    const char* name;
    const char* config;
    std::optional<std::vector<std::string>> overrides;
  };
  const std::vector<std::string> x = {"-c", "filter.x.clean=", "-c", "filter.x.smudge=", "-c",
                                      "filter.x.process="};
  // The order follows the driver names, not the file: "a.b" comes before "b" though it is written
  // second. The name "a=b" is refused because git ends the key of a -c argument at the first "=",
  // so "filter.a=b.clean=" would set "filter.a" instead.
  const Case cases[] = {
      {"none", "[core]\nbare = false\n", std::vector<std::string>{}},
      {"one driver", "[filter \"x\"]\nclean = touch m\n", x},
      {"old-style header", "[Filter.X]\nsmudge = touch m\n", x},
      {"two drivers, sorted", "[filter \"b\"]\nprocess = p\n[filter \"a.b\"]\nclean = c\n",
       std::vector<std::string>{"-c", "filter.a.b.clean=", "-c", "filter.a.b.smudge=", "-c",
                                "filter.a.b.process=", "-c", "filter.b.clean=", "-c", "filter.b.smudge=",
                                "-c", "filter.b.process="}},
      {"filter section without a name", "[filter]\nclean = c\n", std::vector<std::string>{}},
      {"include", "[include]\npath = other\n", std::nullopt},
      {"unreadable construct", "[filter \"x\"]\nclean\n", std::nullopt},
      {"name git cannot carry", "[filter \"a=b\"]\nclean = c\n", std::nullopt},
      {"empty name", "[filter \"\"]\nclean = c\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / "config", c.config);
    EXPECT_EQ(git_facts::filter_driver_overrides(layout_of(dir.path())), c.overrides) << c.name;
  }
  TempDir missing;
  EXPECT_EQ(git_facts::filter_driver_overrides(layout_of(missing.path())), std::nullopt);

  // A checkout's own config.worktree counts too.
  TempDir wt;
  // This file names no driver, so the overrides expected below can come only from config.worktree.
  write_file(wt / "config", "[core]\nbare = false\n");
  write_file(wt / "config.worktree", "[filter \"x\"]\nclean = c\n");
  EXPECT_EQ(git_facts::filter_driver_overrides(layout_of(wt.path())), x);
}

// git status would run the repository's clean filter on a file whose stat
// data changed; the overrides keep it from running.
TEST(GitFacts, FilterDriverOfTheRepositoryNeverRuns) {
  testing::IsolatedHome home;
  TempDir dir;
  // The marker lives outside the repository; inside it, it would show up as an untracked file in
  // the status output.
  TempDir out;
  const fs::path marker = out / "marker";
  testing::init_repo(dir.path());
  write_file(dir / ".gitattributes", "* filter=x\n");
  write_file(dir / "a.txt", "hello\n");
  testing::commit_all(dir.path());
  // Configured only after the commit, so that staging the files cannot create the marker. The
  // "cat" passes the content through unchanged, which leaves a.txt equal to its blob with or
  // without the filter.
  testing::git(dir.path(), {"config", "filter.x.clean", "touch '" + marker.string() + "'; cat"});
  testing::git(dir.path(), {"config", "filter.x.smudge", "touch '" + marker.string() + "'; cat"});
  // A changed time makes the stat data in the index stale, so git has to read the file again, and
  // that is when a clean filter would run.
  fs::last_write_time(dir / "a.txt", fs::last_write_time(dir / "a.txt") + std::chrono::hours(1));

  const auto layout = git_facts::discover(dir.path());
  ASSERT_TRUE(layout.has_value());
  const auto overrides = git_facts::filter_driver_overrides(layout.value());
  ASSERT_TRUE(overrides.has_value());
  const auto status = GitCmd::in_dir(dir.path())
                          .args(*overrides)
                          .args({"status", "--porcelain=v1", "-z", "-uall"})
                          .raw();
  EXPECT_TRUE(status.ok());
  EXPECT_EQ(status.out, "");
  // Has to be checked before the plain git status below, which creates the marker.
  EXPECT_FALSE(fs::exists(marker));

  // The fixture is armed: plain git status does run the filter.
  testing::git(dir.path(), {"status", "--porcelain"});
  EXPECT_TRUE(fs::exists(marker));
}

// Whether `git ls-files -v` tags some entry as one status does not look at
// (assume-unchanged: lower case; skip-worktree: "S").
bool git_lists_skipped(const fs::path& repo) {
  const std::string listed = testing::git(repo, {"ls-files", "-v"});
  for (const auto line : text::lines(listed)) {
    // The tag is the first byte of a line: an ordinary entry reads "H z.py", an assume-unchanged
    // one "h z.py" and a skip-worktree one "S z.py".
    if (!line.empty() && ((line[0] >= 'a' && line[0] <= 'z') || line[0] == 'S')) return true;
  }
  return false;
}

// A path longer than the 12 bits an entry has for its length (no file
// system holds one: it is put in the index alone).
const std::string kLongPath = [] {
  std::string path;
  // 600 times 9 characters plus the 7 of "long.py" make 5407, well above 4095, the largest number
  // 12 bits can hold.
  for (int i = 0; i < 600; ++i) path += "mmmmmmmm/";
  return path + "long.py";
}();

void add_long_entry(const fs::path& repo) {
  // Stores the content of a.py as a blob and takes its id, so a.py must exist by now. The newline
  // git prints after the id has to go, because the id stands in the middle of the --cacheinfo
  // argument.
  const std::string blob(text::trim(testing::git(repo, {"hash-object", "-w", "a.py"})));
  testing::git(repo, {"update-index", "--add", "--cacheinfo", "100644," + blob + "," + kLongPath});
}

// A committed repository of four files and the long entry, `init` run on
// it first; its layout.
RepoLayout indexed_repo(const fs::path& repo, const std::vector<std::vector<std::string>>& init) {
  // An "init" command replaces the plain one, since the object format is fixed when a repository
  // is created; only that command is then run. Other commands follow the plain init but come
  // before the first commit, so a chosen index version is in force when the index is first
  // written.
  if (!init.empty() && init.front().front() == "init") {
    testing::git(repo, init.front());
  } else {
    testing::init_repo(repo);
    for (const auto& command : init) testing::git(repo, command);
  }
  for (const char* file : {"a.py", "b.py", "dir/c.py", "z.py"}) write_file(repo / file, "x\n");
  testing::commit_all(repo);
  // Comes after the commit, as no file stands behind this entry. In the index it sorts between
  // dir/c.py and z.py, so a reader has to get past it to see a mark on z.py.
  add_long_entry(repo);
  return git_facts::discover(repo).value();
}

// Indexes git writes, read for the entries no status looks at: the answer
// is git's own, or unknown where the index keeps entries elsewhere.
TEST(GitFacts, IndexEntriesStatusDoesNotLookAt) {
  testing::IsolatedHome home;
  using Commands = std::vector<std::vector<std::string>>;
  // Version 4 stores each path as a difference from the one before it, so the entries have to be
  // walked in another way than in the older versions.
  const Commands v4 = {{"config", "index.version", "4"}};
  const struct {
    const char* what;
    Commands init;   // instead of a plain `git init`, or after it
    Commands marks;  // after the first commit
    AnswerKind kind;
  } cases[] = {
      {"none marked", {}, {}, AnswerKind::Value},
      {"assume-unchanged", {}, {{"update-index", "--assume-unchanged", "z.py"}}, AnswerKind::Value},
      {"skip-worktree", {}, {{"update-index", "--skip-worktree", "z.py"}}, AnswerKind::Value},
      {"both, then neither",
       {},
       {{"update-index", "--assume-unchanged", "b.py"},
        {"update-index", "--skip-worktree", "dir/c.py"},
        {"update-index", "--no-assume-unchanged", "b.py"},
        {"update-index", "--no-skip-worktree", "dir/c.py"}},
       AnswerKind::Value},
      {"version 4, none marked", v4, {}, AnswerKind::Value},
      {"version 4, skip-worktree", v4, {{"update-index", "--skip-worktree", "z.py"}}, AnswerKind::Value},
      {"version 4, assume-unchanged", v4, {{"update-index", "--assume-unchanged", kLongPath}}, AnswerKind::Value},
      {"SHA-256 objects",
       {{"init", "-q", "--object-format=sha256", "-b", "main"}},
       {{"update-index", "--assume-unchanged", "z.py"}},
       AnswerKind::Value},
      {"a split index", {}, {{"update-index", "--split-index"}}, AnswerKind::Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir repo;
    const RepoLayout layout = indexed_repo(repo.path(), c.init);
    for (const auto& command : c.marks) testing::git(repo.path(), command);
    // Asked after the marks are set. The rows give only the kind of answer; whether an entry is
    // skipped is taken from git's own listing of the same index.
    const auto answer = git_facts::index_has_skipped_entries(layout);
    ASSERT_EQ(answer.kind(), c.kind);
    if (answer.has_value()) {
      EXPECT_EQ(answer.value(), git_lists_skipped(repo.path()));
    }
  }
  TempDir fresh;
  testing::init_repo(fresh.path());
  // A new repository has no index file yet. That is a definite "no skipped entries", not an
  // unknown.
  const auto no_index = git_facts::index_has_skipped_entries(git_facts::discover(fresh.path()).value());
  EXPECT_EQ(no_index.kind(), AnswerKind::Value);
  EXPECT_FALSE(no_index.value()) << "nothing tracked yet";
}

// No cut of an index, nor bytes of another format, ever passes for one
// that marks nothing.
TEST(GitFacts, IndexBytesCutShortOrForeignAreNeverClean) {
  testing::IsolatedHome home;
  for (const bool v4 : {false, true}) {
    TempDir repo;
    indexed_repo(repo.path(), v4 ? std::vector<std::vector<std::string>>{{"config", "index.version", "4"}}
                                  : std::vector<std::vector<std::string>>{});
    testing::git(repo.path(), {"update-index", "--assume-unchanged", "z.py"});  // the last entry
    const std::string index = testing::read_file(repo / ".git/index");
    // The uncut index must be read correctly first, or the loop below would prove nothing. The 20
    // is the length of a SHA-1 id in bytes, which the raw bytes do not tell by themselves.
    ASSERT_EQ(git_facts::index_has_skipped_entries(index, 20), true);
    // Tries each length from 0 to one byte short of the whole. A cut may give no answer, or true
    // if the mark was already seen, but false would hide the mark on z.py, which is in the last
    // entry and so is lost by nearly every cut.
    for (size_t size = 0; size < index.size(); ++size) {
      const auto cut = git_facts::index_has_skipped_entries(std::string_view(index).substr(0, size), 20);
      EXPECT_NE(cut, std::optional<bool>(false)) << size;
    }
    // Read with 32-byte ids, the fields after each id are looked for in the wrong place. The
    // outcome is left open except for false.
    EXPECT_NE(git_facts::index_has_skipped_entries(index, 32), std::optional<bool>(false));
  }
  // The length 12 is given because the literal contains zero bytes and would otherwise end after
  // "DIRC". With a count of zero entries it would pass for an empty index if the version were not
  // checked.
  const std::string version_5 = std::string("DIRC\0\0\0\5\0\0\0\0", 12) + std::string(20, '\0');
  EXPECT_EQ(git_facts::index_has_skipped_entries(version_5, 20), std::nullopt);
  EXPECT_EQ(git_facts::index_has_skipped_entries(std::string(64, 'x'), 20), std::nullopt);
}

}  // namespace
}  // namespace ostrel
