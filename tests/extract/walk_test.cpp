/*
 * Checks which files a directory walk yields, in what order, and what a parsing run over them
 * reports, using small trees written to temporary directories. The tests reach the code at three
 * depths: walked takes the bare walk, kept adds the configuration's filter, and walk_and_parse
 * goes on to parse the files and send progress messages, which Recorder turns into text. Several
 * tests check one tree before and after init_repo, because git's rules count only inside a
 * repository, so the order of set-up and checks matters there. The later tests compare whole runs
 * across worker counts.
 */
#include "extract/walk.h"

#include <gtest/gtest.h>

#include <thread>
#include <tuple>

#include "support/git_repo.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::IsolatedHome;
using testing::TempDir;
using testing::write_file;

// Returns paths relative to root in the order the walk gives them, so a comparison checks order as
// well as membership. No configuration goes in, so a path missing here was left out by the walk's
// own rules and not by language, exclusion or size settings.
std::vector<std::string> walked(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& f : repo::walk_builder(root).files()) out.push_back(f.relative);
  return out;
}

// Goes one stage beyond walked by applying config. A path that walked lists and this omits was
// dropped by the configuration.
std::vector<std::string> kept(const fs::path& root, const OstrelConfig& config = OstrelConfig::defaults()) {
  std::vector<std::string> out;
  for (const auto& f : repo::kept_source_files(root, config)) out.push_back(f.relative);
  return out;
}

// Every progress message as one line of text.
struct Recorder {
  std::vector<std::string> lines;
  // The returned callable holds a pointer to this Recorder, so the Recorder must stay alive and in
  // place until the run that uses the sink has ended.
  ProgressSink sink() {
    return [this](const ExtractionProgress& p) {
      std::visit(
          [&](const auto& m) {
            using M = std::decay_t<decltype(m)>;
            // The message type is picked at compile time. An alternative not named in the first
            // three branches lands in the last one, which compiles only if it has files, symbols
            // and failed.
            if constexpr (std::is_same_v<M, ExtractionProgress::Started>) {
              lines.push_back("started " + std::to_string(m.files));
            } else if constexpr (std::is_same_v<M, ExtractionProgress::FileParsed>) {
              // Only the file name is recorded, so the expected lines don't depend on where the
              // temporary directory lies.
              lines.push_back("parsed " + m.path.filename().string() + " " + std::to_string(m.symbols));
            } else if constexpr (std::is_same_v<M, ExtractionProgress::FileFailed>) {
              lines.push_back("failed " + m.path.filename().string() + " " + m.reason);
            } else {
              lines.push_back("finished " + std::to_string(m.files) + " " + std::to_string(m.symbols) +
                              " " + std::to_string(m.failed));
            }
          },
          p.message);
    };
  }
};

// GoogleTest builds a new fixture for each test, so no files, repositories or git settings carry
// over from one test to the next.
class Walk : public ::testing::Test {
 protected:
  // Takes the place of the user's home directory: the tests write a global excludes file below it
  // and the walk picks that up, while the settings of whoever runs the tests stay out of the
  // results.
  IsolatedHome home_;
  TempDir root_;
};

// Names are compared one path component at a time, as unsigned bytes. The directory "a" sorts
// before "a.go" because it is a prefix of it, so its contents come first; comparing whole paths
// would put "a.go" ahead, since '.' is 0x2E and '/' is 0x2F. Upper case (0x42) precedes '_' (0x5F)
// and lower case (0x61), and the bytes from 0xC3 up come last, where a signed comparison would put
// them first.
TEST_F(Walk, EntriesComeDepthFirstInNameByteOrder) {
  for (const char* f : {"b.go", "a.go", "B.go", "a/z.go", "a/b/c.go", "_x.go", "\xc3\xa9.go"}) {
    write_file(root_ / f, "package p\n");
  }
  // The extra parentheses keep the preprocessor from splitting the braced list at its commas;
  // lists of one element do without them.
  EXPECT_EQ(walked(root_.path()), (std::vector<std::string>{"B.go", "_x.go", "a/b/c.go", "a/z.go",
                                                            "a.go", "b.go", "\xc3\xa9.go"}));
}

// A leading dot hides a file or a whole directory at whatever depth it stands, even when the files
// below it have ordinary names.
TEST_F(Walk, HiddenNamesAreNeverSeen) {
  write_file(root_ / ".github/workflows/ci.py", "x = 1\n");
  write_file(root_ / ".hidden.go", "package p\n");
  write_file(root_ / "src/.cache/x.go", "package p\n");
  write_file(root_ / "src/x.go", "package p\n");
  EXPECT_EQ(walked(root_.path()), std::vector<std::string>{"src/x.go"});
}

TEST_F(Walk, DotIgnoreAppliesOutsideGitButGitignoreDoesNot) {
  write_file(root_ / ".ignore", "skipped.go\n");
  write_file(root_ / ".gitignore", "kept.go\n");
  write_file(root_ / "skipped.go", "package p\n");
  write_file(root_ / "kept.go", "package p\n");
  EXPECT_EQ(walked(root_.path()), std::vector<std::string>{"kept.go"});

  // Once the root is a repository both files count: .ignore still drops skipped.go and .gitignore
  // now drops kept.go, which leaves nothing.
  testing::init_repo(root_.path());
  EXPECT_TRUE(walked(root_.path()).empty());
}

// The root's "*.go" matches both files. The "!keep.go" in sub/.ignore brings back just the one it
// names, so drop.go stays ignored.
TEST_F(Walk, DotIgnoreTakesPrecedenceOverGitignore) {
  testing::init_repo(root_.path());
  write_file(root_ / ".gitignore", "*.go\n");
  write_file(root_ / "sub/.ignore", "!keep.go\n");
  write_file(root_ / "sub/keep.go", "package p\n");
  write_file(root_ / "sub/drop.go", "package p\n");
  EXPECT_EQ(walked(root_.path()), std::vector<std::string>{"sub/keep.go"});
}

TEST_F(Walk, GlobalExcludesApplyOnlyInsideARepository) {
  // This is git's default place for a user's excludes when core.excludesFile is not set.
  write_file(home_.home() / ".config/git/ignore", "*.gen.go\n");
  write_file(root_ / "a.gen.go", "package p\n");
  write_file(root_ / "a.go", "package p\n");
  EXPECT_EQ(walked(root_.path()), (std::vector<std::string>{"a.gen.go", "a.go"}));
  testing::init_repo(root_.path());
  EXPECT_EQ(walked(root_.path()), std::vector<std::string>{"a.go"});
}

TEST_F(Walk, ParentGitignoreAppliesToASubdirectoryRoot) {
  testing::init_repo(root_.path());
  write_file(root_ / ".gitignore", "gen/\n/app/top.go\n");
  write_file(root_ / "app/gen/x.go", "package p\n");
  write_file(root_ / "app/top.go", "package p\n");
  write_file(root_ / "app/main.go", "package p\n");
  EXPECT_EQ(walked(root_ / "app"), std::vector<std::string>{"main.go"});
  // A trailing slash on the root must change neither the matching nor the relative paths.
  EXPECT_EQ(walked(root_.path().string() + "/app/"), std::vector<std::string>{"main.go"});
}

TEST_F(Walk, LinkedWorktreeUsesTheCommonInfoExclude) {
  testing::init_repo(root_ / "main");
  // The worktree's new branch starts at HEAD, so main needs a commit first.
  testing::commit_all(root_ / "main");
  testing::git(root_ / "main", {"worktree", "add", "-q", "-b", "side", (root_ / "side").string()});
  // In a linked worktree .git is a file that leads to a private directory under
  // main/.git/worktrees. info/exclude is not kept there but in the common directory, so the walk
  // has to follow the link back to main/.git to find this pattern.
  write_file(root_ / "main/.git/info/exclude", "local.go\n");
  write_file(root_ / "side/local.go", "package p\n");
  write_file(root_ / "side/kept.go", "package p\n");
  EXPECT_EQ(walked(root_ / "side"), std::vector<std::string>{"kept.go"});
}

// git reports no change inside another repository below its work tree (a
// submodule, a nested checkout), so inside git the walk leaves it out and
// names it where sources would have been looked for; outside git it walks
// every directory.
TEST_F(Walk, NestedRepositoriesAreLeftOutInsideGit) {
  write_file(root_ / "a.go", "package p\n");
  write_file(root_ / "sub/s.go", "package s\n");
  // A .git file marks a nested repository just as a .git directory does.
  write_file(root_ / "sub/.git", "gitdir: ../.git/modules/sub\n");  // a submodule's link file
  write_file(root_ / "lib/inner/n.go", "package n\n");
  testing::init_repo(root_ / "lib/inner");
  write_file(root_ / "vendor/dep/d.go", "package d\n");
  testing::init_repo(root_ / "vendor/dep");
  const std::vector<std::string> everything = {"a.go", "lib/inner/n.go", "sub/s.go", "vendor/dep/d.go"};
  EXPECT_EQ(walked(root_.path()), everything);

  // From here the root is a repository itself, which turns the three inner ones into nested
  // repositories.
  testing::init_repo(root_.path());
  const auto walk = repo::walk_builder(root_.path()).walk();
  ASSERT_EQ(walk.files.size(), 1u);
  EXPECT_EQ(walk.files[0].relative, "a.go");
  EXPECT_EQ(walk.nested_repositories, (std::vector<std::string>{"lib/inner", "sub", "vendor/dep"}));
  // Excluded directories hold no sources: nothing there is named.
  EXPECT_EQ(repo::source_files(root_.path(), OstrelConfig::defaults()).nested_repositories,
            (std::vector<std::string>{"lib/inner", "sub"}));
  // The root's own repository, found above a subdirectory, is no nested one.
  EXPECT_EQ(walked(root_ / "lib"), std::vector<std::string>{});
  // The same directory that was left out above is walked normally when it is the root, since its
  // own .git then belongs to the root.
  EXPECT_EQ(walked(root_ / "lib/inner"), std::vector<std::string>{"n.go"});
}

// The excludes file git reads, wherever its configuration names it: here
// the repository's own core.excludesFile, which wins over the user's.
TEST_F(Walk, TheRepositorysOwnExcludesFileApplies) {
  testing::init_repo(root_.path());
  TempDir elsewhere;
  write_file(elsewhere / "excluded", "*.gen.go\n");
  // If this file were still read, a.go would vanish as well. The result shows that
  // core.excludesFile replaces the default file and isn't added to it.
  write_file(home_.home() / ".config/git/ignore", "a.go\n");
  testing::git(root_.path(), {"config", "core.excludesFile", (elsewhere / "excluded").string()});
  write_file(root_ / "a.gen.go", "package p\n");
  write_file(root_ / "a.go", "package p\n");
  EXPECT_EQ(walked(root_.path()), std::vector<std::string>{"a.go"});
}

// A link to a file is listed when its target lies inside the root, as with alias.go. Links to
// directories are not entered, and links that dangle or point to files outside the root are left
// out.
TEST_F(Walk, SymbolicLinksNeverLeadOutOfTheRoot) {
  TempDir outside;
  write_file(outside / "secret.go", "package secret\n");
  write_file(outside / "pkg/x.go", "package x\n");
  write_file(root_ / "src/real.go", "package p\n");
  fs::create_symlink(outside / "secret.go", root_ / "src/secret.go");
  fs::create_symlink(outside / "pkg", root_ / "pkg");
  fs::create_symlink(root_ / "src/real.go", root_ / "alias.go");
  fs::create_symlink(root_ / "src", root_ / "src/loop");  // a cycle, not entered
  fs::create_symlink(root_ / "gone.go", root_ / "dangling.go");
  EXPECT_EQ(walked(root_.path()), (std::vector<std::string>{"alias.go", "src/real.go"}));

  const auto run = walk_and_parse(ExtractOptions{}, root_.path());
  // ASSERT stops the test here on a mismatch, so the indexing below can't run past the end.
  ASSERT_EQ(run.parsed_files.size(), 2u);
  EXPECT_EQ(run.parsed_files[0].path, root_ / "alias.go");  // under the link's own path
}

TEST_F(Walk, KeepRulesFilterLanguagesExclusionsAndSize) {
  write_file(root_ / "node_modules/lib/index.js", "f()\n");
  write_file(root_ / "src/app.py", "x = 1\n");
  write_file(root_ / "src/notes.md", "# notes\n");
  write_file(root_ / "src/Makefile", "all:\n");
  write_file(root_ / "src/lib.rs", "fn f() {}\n");
  EXPECT_EQ(walked(root_.path()).size(), 5u);  // the walk enters node_modules
  EXPECT_EQ(kept(root_.path()), (std::vector<std::string>{"src/app.py", "src/lib.rs"}));

  OstrelConfig only_rust = OstrelConfig::defaults();
  // Assigning replaces the default languages, so app.py drops out although nothing else about it
  // changed.
  only_rust.languages = {"Rust"};
  EXPECT_EQ(kept(root_.path(), only_rust), std::vector<std::string>{"src/lib.rs"});
}

// The limit is inclusive: with 100 set, 100 bytes pass and 101 don't. The larger file is filtered
// out before parsing begins, so it appears neither in the "started" count nor as a failure.
TEST_F(Walk, FileOfExactlyTheSizeLimitIsKeptAndOneByteMoreIsNot) {
  write_file(root_ / "exact.go", std::string(100, '\n'));
  write_file(root_ / "over.go", std::string(101, '\n'));
  ExtractOptions options;
  options.config.max_file_size = 100;
  Recorder rec;
  options.with_progress(rec.sink());
  const auto run = walk_and_parse(options, root_.path());
  ASSERT_EQ(run.parsed_files.size(), 1u);
  EXPECT_EQ(run.parsed_files[0].path.filename(), "exact.go");
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"started 1", "parsed exact.go 0", "finished 1 0 0"}));
}

// Even with no files the run sends both the opening and the closing message, so a listener can
// rely on the pair.
TEST_F(Walk, EmptyRepositoryReportsZeros) {
  Recorder rec;
  const auto run = walk_and_parse(ExtractOptions{}.with_progress(rec.sink()), root_.path());
  EXPECT_TRUE(run.parsed_files.empty());
  EXPECT_TRUE(run.parse_failures.empty());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"started 0", "finished 0 0 0"}));
}

// Four files take different paths. a.go parses cleanly; b.go has a syntax error, so it is listed
// in parse_failures yet still counts as parsed and yields its symbol; c.c lacks only a semicolon,
// which counts as a missing node and not as a failure; d.go can't be read as text and is dropped.
TEST_F(Walk, RunCollectsFilesFailuresAndTotals) {
  write_file(root_ / "a.go", "package p\nimport \"fmt\"\nfunc A() { fmt.Println(len(x)) }\n");
  write_file(root_ / "b.go", "package p\nfunc B() { a b c }\n");
  write_file(root_ / "c.c", "int x = 1\n");  // only a MISSING node
  // The byte 0xFF can't occur in valid UTF-8, so this file is rejected even though the byte sits
  // in a comment.
  write_file(root_ / "d.go", "package p\n// \xff\n");
  Recorder rec;
  ExtractOptions options;
  options.with_progress(rec.sink());
  const auto run = walk_and_parse(options, root_.path());
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"started 4", "parsed a.go 1", "parsed b.go 1",
                                                 "parsed c.c 0",
                                                 "failed d.go Unsupported or failed to parse",
                                                 "finished 3 2 0"}));
  ASSERT_EQ(run.parsed_files.size(), 3u);
  ASSERT_EQ(run.parse_failures.size(), 1u);
  EXPECT_EQ(run.parse_failures[0].path, root_ / "b.go");
  EXPECT_EQ(run.parse_failures[0].language, Language::Go);
  EXPECT_EQ(run.parsed_files[2].report.missing_nodes, 1u);
  EXPECT_EQ(run.total_symbols, 2u);
  EXPECT_EQ(run.total_imports, 1u);
  EXPECT_EQ(run.total_references, 1u);  // Println; len went to the builtin calls
  ASSERT_EQ(run.dropped_files.size(), 1u);  // kept with its cause, for the build's warning
  EXPECT_EQ(run.dropped_files[0].path, root_ / "d.go");
  EXPECT_EQ(run.dropped_files[0].cause, ParseFileError::NotUtf8);
}

// An exception from the callback is swallowed, so a broken listener costs the progress display and
// not the results.
TEST_F(Walk, ThrowingProgressSinkDoesNotStopTheWalk) {
  write_file(root_ / "a.go", "package p\n");
  ExtractOptions options;
  options.with_progress([](const ExtractionProgress&) { throw std::runtime_error("full"); });
  EXPECT_EQ(walk_and_parse(options, root_.path()).parsed_files.size(), 1u);
}

// The run as one comparable text: every file with its hash and counts,
// the failures, the dropped files and the totals.
std::string run_text(const ExtractionRun& run) {
  std::string out;
  // Entries are written in the order the run holds them, so two runs with the same files in a
  // different order give different texts.
  for (const auto& f : run.parsed_files) {
    const FileExtraction& e = f.extraction;
    out += f.path.filename().string() + " " + f.content_hash + " " + std::to_string(e.symbols.size()) + " " +
           std::to_string(e.imports.size()) + " " + std::to_string(e.references.size()) + " " +
           std::to_string(f.report.error_nodes) + "\n";
  }
  for (const auto& f : run.parse_failures) out += "failure " + f.path.filename().string() + "\n";
  for (const auto& f : run.dropped_files) out += "dropped " + f.path.filename().string() + "\n";
  return out + std::to_string(run.total_symbols) + " " + std::to_string(run.total_imports) + " " +
         std::to_string(run.total_references);
}

// More files than the workers may hold in flight, in several languages,
// with parse errors and unreadable files among them: every number of
// workers yields the run and the progress of one worker, on the caller's
// thread.
TEST_F(Walk, EveryNumberOfWorkersYieldsTheOneWorkerRunAndProgress) {
  for (int i = 0; i < 50; ++i) {
    // Starting at 100 keeps the numbers at three digits, so name order equals numeric order.
    const std::string n = std::to_string(100 + i);
    write_file(root_ / ("g" + n + ".go"), "package p\nfunc F" + n + "() { G" + n + "() }\n");
    // Eight of the 50 Python files (i = 0, 7, up to 49) get a syntax error.
    write_file(root_ / ("p" + n + ".py"), i % 7 == 0 ? "def f(:\n" : "def f" + n + "():\n    g()\n");
    // Six files (i = 0, 9, up to 45) are not valid UTF-8, which brings the total to 50 + 50 + 6 =
    // 106.
    if (i % 9 == 0) write_file(root_ / ("t" + n + ".ts"), "// \xff\n");
  }
  auto walk = [&](uint32_t workers, std::vector<std::string>& lines) {
    Recorder rec;
    ExtractOptions options;
    options.config.workers = workers;
    const auto caller = std::this_thread::get_id();
    bool elsewhere = false;
    // Wraps the recorder's sink to note whether a call arrives on a thread other than the one that
    // started the run. Here rec outlives the run, and its lines are moved out only afterwards.
    options.with_progress([&, sink = rec.sink()](const ExtractionProgress& p) {
      elsewhere = elsewhere || std::this_thread::get_id() != caller;
      sink(p);
    });
    const std::string text = run_text(walk_and_parse(options, root_.path()));
    EXPECT_FALSE(elsewhere) << workers;
    lines = std::move(rec.lines);
    return text;
  };
  std::vector<std::string> one_lines;
  const std::string one = walk(1, one_lines);
  // Pins the reference run first; otherwise runs that all lost the same files would still compare
  // equal.
  ASSERT_EQ(one_lines.size(), 108u);  // started, 106 files, finished
  // 0 leaves the number to the hardware, as the Workers test shows.
  for (uint32_t workers : {2u, 3u, 8u, 64u, 0u}) {
    std::vector<std::string> lines;
    EXPECT_EQ(walk(workers, lines), one) << workers;
    EXPECT_EQ(lines, one_lines) << workers;
  }
}

TEST(Workers, CountIsConfiguredOrHardwareAndAtMostOnePerFile) {
  // hardware_concurrency may return 0 when the number is unknown, hence the floor of 1.
  const size_t hardware = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  const std::vector<std::tuple<uint32_t, size_t, size_t>> cases = {
      {1, 100, 1}, {8, 100, 8}, {8, 3, 3}, {8, 0, 1}, {0, 100000, hardware}, {0, 1, 1},
  };
  // The count is the smaller of workers and files, but at least 1: 8 workers for 3 files give 3,
  // and for no files 1. A configured 0 takes the hardware's number before the same cap, so one
  // file gets one worker.
  for (const auto& [configured, files, expected] : cases) {
    EXPECT_EQ(extraction::worker_count(configured, files), expected) << configured << " " << files;
  }
  // With fewer files in flight than workers, some of the 8 would have to sit idle.
  EXPECT_GE(extraction::files_in_flight(8), 8u);
}

// A root that doesn't exist gives an empty list and no exception.
TEST_F(Walk, MissingRootYieldsNothing) {
  EXPECT_TRUE(walked(root_ / "absent").empty());
}

}  // namespace
}  // namespace ostrel
