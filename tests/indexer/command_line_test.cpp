#include "indexer/command_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>

#include <fstream>

#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/syntax.h"
#include "store/root_memo.h"
#include "support/git_repo.h"
#include "support/processes.h"
#include "util/process.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using indexer::CliArgs;
using indexer::CliExit;
using testing::ScopedEnv;
using testing::TempDir;

const std::string kUsage(indexer::kUsage);

// The scan's verdict as one comparable text.
std::string scanned(const std::vector<std::string>& args) {
  auto result = indexer::scan_arguments(args);
  if (const auto* exit = std::get_if<CliExit>(&result)) {
    return "exit " + std::to_string(exit->code) + " out[" + exit->out + "] err[" + exit->err + "]";
  }
  const auto& a = std::get<CliArgs>(result);
  const char* modes[] = {"auto", "build", "reuse"};
  return "run path=" + a.project_path.value_or("<none>") + " mode=" + modes[static_cast<int>(a.mode)] +
         " json=" + (a.json ? "on" : "off") + (a.jobs ? " jobs=" + std::to_string(*a.jobs) : "");
}

TEST(BuilderArguments, Scan) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "run path=<none> mode=auto json=off"},
      {{"--project-path", "a", "--json", "--json"}, "run path=a mode=auto json=on"},
      {{"--project-path", "a", "--project-path", "b"}, "run path=b mode=auto json=off"},
      {{"--project-path", "a", "--project-path"}, "run path=<none> mode=auto json=off"},
      {{"--project-path", "--json"}, "run path=--json mode=auto json=off"},
      {{"--mode", "build", "--mode", "auto"}, "run path=<none> mode=auto json=off"},
      {{"--mode", "reuse"}, "run path=<none> mode=reuse json=off"},
      {{"--jobs", "8", "--jobs", "1"}, "run path=<none> mode=auto json=off jobs=1"},
      {{"--jobs", "1024"}, "run path=<none> mode=auto json=off jobs=1024"},
      {{"--jobs"}, "exit 2 out[] err[ostrel-build: --jobs needs a value\n" + kUsage + "]"},
      {{"--jobs", "0"}, "exit 2 out[] err[ostrel-build: --jobs must be a number from 1 to 1024: 0\n" + kUsage + "]"},
      {{"--jobs", "1025"}, "exit 2 out[] err[ostrel-build: --jobs must be a number from 1 to 1024: 1025\n" + kUsage + "]"},
      {{"--jobs", "+4"}, "exit 2 out[] err[ostrel-build: --jobs must be a number from 1 to 1024: +4\n" + kUsage + "]"},
      {{"--jobs", "4x"}, "exit 2 out[] err[ostrel-build: --jobs must be a number from 1 to 1024: 4x\n" + kUsage + "]"},
      {{"-h"}, "exit 0 out[" + kUsage + "\n] err[]"},
      {{"--help", "--bogus"}, "exit 0 out[" + kUsage + "\n] err[]"},
      {{"--version", "x"}, "exit 0 out[ostrel-build " + std::string(kVersion) + "\n] err[]"},
      {{"--graph-format"}, "exit 0 out[10\n] err[]"},
      {{"x", "--version"}, "exit 2 out[] err[ostrel-build: unknown argument: x\n" + kUsage + "]"},
      {{"--mode=build"}, "exit 2 out[] err[ostrel-build: unknown argument: --mode=build\n" + kUsage + "]"},
      {{"--mode"}, "exit 2 out[] err[ostrel-build: --mode needs a value\n" + kUsage + "]"},
      {{"--mode", "BUILD"}, "exit 2 out[] err[ostrel-build: unknown mode: BUILD\n" + kUsage + "]"},
      {{"-hv"}, "exit 2 out[] err[ostrel-build: unknown argument: -hv\n" + kUsage + "]"},
      {{"--project-path", "\xff"}, "exit 2 out[] err[ostrel-build: argument is not valid UTF-8: \xEF\xBF\xBD\n]"},
  };
  for (const auto& [args, expected] : cases) {
    EXPECT_EQ(scanned(args), expected) << (args.empty() ? "<none>" : args[0]);
  }
}

TEST(BuilderArguments, ProjectPathChecks) {
  TempDir tmp;
  testing::write_file(tmp / "file.txt", "x");
  fs::create_symlink(tmp / "gone", tmp / "dangling");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"   ", "ostrel-build: --project-path <dir> is required\n" + kUsage},
      {(tmp / "absent").string(), "ostrel-build: cannot resolve --project-path '" + (tmp / "absent").string() +
                                      "': No such file or directory (os error 2)\n"},
      {(tmp / "dangling").string(), "ostrel-build: cannot resolve --project-path '" + (tmp / "dangling").string() +
                                        "': No such file or directory (os error 2)\n"},
      {(tmp / "file.txt").string(),
       "ostrel-build: --project-path '" + (tmp / "file.txt").string() + "' is not a directory\n"},
  };
  for (const auto& [path, expected] : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(indexer::run({"--project-path", path}, out, err), 2) << path;
    EXPECT_EQ(out.str(), "") << path;
    EXPECT_EQ(err.str(), expected) << path;
  }
}

TEST(BuilderOutput, JsonString) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\n\r", "\"\\t\\n\\r\""},
      {std::string("\b\f\x01\x1f", 4), "\"\\u0008\\u000c\\u0001\\u001f\""},
      {"/\x7f\xC3\xA9", "\"/\x7f\xC3\xA9\""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(indexer::json_string(in), out) << in;
}

EnsureOutcome sample_outcome(bool built) {
  EnsureOutcome outcome;
  outcome.project_hash = "0123456789abcdef";
  outcome.identity = "github.com/acme/app";
  outcome.identity_kind = ProjectIdKind::GitRemote;
  outcome.db_path = "/store/0123456789abcdef_tabc.db";
  outcome.branch = "fix/\"quoted\"\x01";
  outcome.tree = "abc";
  outcome.was_built = built;
  if (built) {
    BuildStats stats;
    stats.nodes = 12;
    stats.edges = 7;
    stats.files = 3;
    stats.annotations = 1;
    outcome.stats = stats;
  }
  return outcome;
}

TEST(BuilderOutput, ReportLines) {
  EXPECT_EQ(indexer::report_text(sample_outcome(true)),
            "  Ostrel       0123456789abcdef\n"
            "  Identity     git-remote (github.com/acme/app)\n"
            "  Branch       fix/\"quoted\"\\x01\n"  // control characters are escaped
            "  Tree         abc\n"
            "  Indexed      12 nodes, 7 edges, 3 files, 1 Wardline annotations\n"
            "  Database     /store/0123456789abcdef_tabc.db\n");
  EnsureOutcome reused = sample_outcome(false);
  reused.branch.reset();
  reused.tree.reset();
  reused.db_path = "/store/\xff.db";
  // A warning naming a file cannot forge a line of the report.
  reused.warnings = {"Skipped x.py\n  Indexed      999 nodes"};
  EXPECT_EQ(indexer::report_text(reused),
            "  Ostrel       0123456789abcdef\n"
            "  Identity     git-remote (github.com/acme/app)\n"
            "  Reused       already current for this tree\n"
            "  Database     /store/\xEF\xBF\xBD.db\n"
            "  Warning      Skipped x.py\\n  Indexed      999 nodes\n");
}

TEST(BuilderOutput, JsonLineInFixedKeyOrder) {
  EXPECT_EQ(indexer::json_line(sample_outcome(true)),
            "{\"project_hash\":\"0123456789abcdef\",\"identity_kind\":\"git-remote\","
            "\"db_path\":\"/store/0123456789abcdef_tabc.db\",\"branch\":\"fix/\\\"quoted\\\"\\u0001\","
            "\"tree\":\"abc\",\"was_built\":true,\"nodes\":12,\"edges\":7,\"files\":3,\"annotations\":1}\n");
  EnsureOutcome reused = sample_outcome(false);
  reused.branch.reset();
  reused.tree.reset();
  EXPECT_EQ(indexer::json_line(reused),
            "{\"project_hash\":\"0123456789abcdef\",\"identity_kind\":\"git-remote\","
            "\"db_path\":\"/store/0123456789abcdef_tabc.db\",\"branch\":null,\"tree\":null,"
            "\"was_built\":false,\"nodes\":0,\"edges\":0,\"files\":0,\"annotations\":0}\n");
  // Backspace and form feed are written as \u00xx too.
  reused.branch = "a\bb\fc";
  EXPECT_THAT(indexer::json_line(reused), HasSubstr(R"("branch":"a\u0008b\u000cc","tree":null,)"));
  reused.stored = indexer::GraphCounts{40, 30, 2, 1};
  EXPECT_THAT(indexer::json_line(reused),
              HasSubstr("\"was_built\":false,\"nodes\":40,\"edges\":30,\"files\":2,\"annotations\":1}\n"));
}

// A build's phases follow the report's lines and close the JSON object,
// with their warnings and those of the ensure step.
TEST(BuilderOutput, PhasesAndWarnings) {
  EnsureOutcome outcome = sample_outcome(true);
  outcome.stats->phases = {{"walk_and_parse", 12.3456, {}},
                           {"resolve_references", 0.5, {"2 edge writes failed (last: disk \"full\")"}}};
  outcome.warnings = {"Pruning could not delete /store/x.db: Permission denied"};
  const std::string report = indexer::report_text(outcome);
  EXPECT_TRUE(report.ends_with(
      "  Database     /store/0123456789abcdef_tabc.db\n"
      "  Phase        walk_and_parse  12.3 ms\n"
      "  Phase        resolve_references  0.5 ms, 1 warning\n"
      "  Warning      2 edge writes failed (last: disk \"full\")\n"
      "  Warning      Pruning could not delete /store/x.db: Permission denied\n"))
      << report;
  const std::string json = indexer::json_line(outcome);
  EXPECT_TRUE(json.ends_with(
      "\"annotations\":1,\"phases\":[{\"name\":\"walk_and_parse\",\"milliseconds\":12.346,\"warnings\":[]},"
      "{\"name\":\"resolve_references\",\"milliseconds\":0.5,\"warnings\":[\"2 edge writes failed (last: disk "
      "\\\"full\\\")\"]}],\"warnings\":[\"Pruning could not delete /store/x.db: Permission denied\"]}\n"))
      << json;
}

// The real binary over real pipes, with a private store and home.
ProcessResult ostrel_build_run(const std::vector<std::string>& args, const fs::path& store) {
  std::vector<std::string> argv = {OSTREL_BUILD_BIN};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.env = current_environment();
  options.env->push_back("TARVIK_OSTREL_DIR=" + store.string());
  return run_process(argv, options);
}

TEST(BuilderBinary, ExitCodesAndStreams) {
  TempDir store, project;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err_start;
  };
  const std::vector<Case> cases = {
      {{"--graph-format"}, 0, "10\n", ""},
      {{"--version", "x"}, 0, "ostrel-build " + std::string(kVersion) + "\n", ""},
      {{"x", "--version"}, 2, "", "ostrel-build: unknown argument: x\nusage: "},
      {{"--mode"}, 2, "", "ostrel-build: --mode needs a value\nusage: "},
      {{"--help"}, 0, kUsage + "\n", ""},
      {{}, 2, "", "ostrel-build: --project-path <dir> is required\nusage: "},
  };
  for (const auto& c : cases) {
    const auto r = ostrel_build_run(c.args, store.path());
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exit_code, c.code) << (c.args.empty() ? "<none>" : c.args[0]);
    EXPECT_EQ(r.out, c.out);
    EXPECT_THAT(r.err, StartsWith(c.err_start));
  }

  const auto refused = ostrel_build_run({"--project-path", project.path().string(), "--mode", "reuse"}, store.path());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_THAT(refused.err, StartsWith("ostrel-build: No Ostrel for project hash '"));
  EXPECT_THAT(refused.err, HasSubstr("mode=Reuse forbids building."));
  EXPECT_THAT(refused.err, ::testing::EndsWith("\nostrel-build: build one with `--mode auto`\n"));
  EXPECT_TRUE(fs::is_empty(store.path()));
}

// What a reuse reports: the counts of the graph it reused, as the build did.
TEST(BuilderBinary, AReuseReportsTheReusedGraphsCounts) {
  TempDir store, project;
  testing::IsolatedHome home;
  testing::write_file(project / "a.py", "def f():\n    pass\n\ndef g():\n    f()\n");
  testing::write_file(project / "b.py", "class C:\n    def m(self):\n        pass\n");
  const auto counts = [](const std::string& json_out) {
    const size_t from = json_out.find(",\"nodes\":");
    return json_out.substr(from, json_out.find(",\"annotations\":", from) - from);
  };
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr("\"was_built\":true"));
  EXPECT_THAT(built.out, Not(HasSubstr("\"nodes\":0,")));
  for (const char* mode : {"reuse", "auto"}) {
    const auto reused =
        ostrel_build_run({"--project-path", project.path().string(), "--mode", mode, "--json"}, store.path());
    ASSERT_EQ(reused.exit_code, 0) << reused.err;
    EXPECT_THAT(reused.out, HasSubstr("\"was_built\":false")) << mode;
    EXPECT_EQ(counts(reused.out), counts(built.out)) << mode;
  }
}

// A checkout of one commit and no remote: its identity is its root commit.
std::string committed_checkout(const fs::path& dir, const std::string& source) {
  testing::write_file(dir / "a.py", source);
  testing::init_repo(dir);
  return testing::commit_all(dir);
}

std::string memo_text(const fs::path& store) {
  return testing::read_file(store / std::string(root_memo::kFileName));
}

// The root commits are recorded by the first build into a new store, so the
// first reuse need not walk the history; a refused reuse records nothing.
TEST(BuilderBinary, TheFirstBuildRecordsRootCommitsAndARefusedReuseNone) {
  TempDir scratch, project;
  testing::IsolatedHome home;
  const std::string root = committed_checkout(project.path(), "def f():\n    pass\n");
  const fs::path store = scratch / "store";
  fs::create_directory(store);
  const auto refused = ostrel_build_run({"--project-path", project.path().string(), "--mode", "reuse"}, store);
  EXPECT_EQ(refused.exit_code, 1) << refused.err;
  EXPECT_TRUE(fs::is_empty(store));

  const fs::path fresh = scratch / "fresh";  // the build creates it
  const auto built = ostrel_build_run({"--project-path", project.path().string()}, fresh);
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(root_memo::parse(memo_text(fresh)), (std::vector<root_memo::Record>{{root, root}}));
}

// Another process holding the memo's lock does not hold the build up: it
// waits a bounded time, records nothing, and says so once.
TEST(BuilderBinary, AMemoLockHeldByAnotherProcessIsWaitedForABoundedTime) {
  TempDir store, project, scratch;
  testing::IsolatedHome home;
  committed_checkout(project.path(), "def f():\n    pass\n");
  const testing::LockHolder holder(store / (std::string(root_memo::kFileName) + ".lock"), scratch.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::string warning = "memo of root commits is locked by another process";
  const size_t first = built.out.find(warning);
  ASSERT_NE(first, std::string::npos) << built.out;
  EXPECT_EQ(built.out.find(warning, first + 1), std::string::npos);
  EXPECT_FALSE(fs::exists(store / std::string(root_memo::kFileName)));
}

// `piece` `n` times.
std::string repeated(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// Generated code nesting ten thousand anonymous functions builds (each is
// named from what the walk carries, not by searching the tree again), and
// those nested too deep to be named are one counted warning.
TEST(BuilderBinary, DeeplyNestedAnonymousFunctionsBuildAndAreCounted) {
  TempDir store, project;
  testing::IsolatedHome home;
  constexpr int kDepth = 10000;
  testing::write_file(project / "deep.js", repeated("f(function () {\n", kDepth) + "g();\n" + repeated("});\n", kDepth));
  testing::write_file(project / "deep.go", "package p\nfunc main() {\n" + repeated("func() {\n", kDepth) + "g()\n" +
                                               repeated("}()\n", kDepth) + "}\n");
  testing::init_repo(project.path());
  testing::commit_all(project.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::string counted = std::to_string(2 * (kDepth - kMaxAnonymousNesting)) + " anonymous functions not recorded";
  EXPECT_THAT(built.out, HasSubstr(counted)) << built.out.substr(0, 2000);
}

// Generated code nesting thousands of functions bound to names, each
// calling a name bound nowhere, builds (the scans of what each function
// binds start from the ancestors the walk carries, and a called name is
// looked up a bounded number of functions out), and the lookups that stop
// short are one counted warning.
TEST(BuilderBinary, DeeplyNestedNamedFunctionsBuildAndTheirCutLookupsAreCounted) {
  TempDir store, project;
  testing::IsolatedHome home;
  constexpr int kDepth = 3000;
  testing::write_file(project / "deep.js", "function top() {\n" +
                                               repeated("var f = function () {\nconst x = 1;\ny(x);\n", kDepth) +
                                               repeated("};\n", kDepth) + "}\n");
  testing::write_file(project / "deep.kt",
                      "fun top() {\n" + repeated("val f = {\nval x = 1\ny(x)\n", kDepth) + repeated("}\n", kDepth) + "}\n");
  testing::init_repo(project.path());
  testing::commit_all(project.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr(" lookups of a called name stopped after " + std::to_string(kMaxEnclosingScopes) +
                                   " enclosing functions: a bare call of such a name"))
      << built.out.substr(0, 2000);
}

// A Rust file nested twice as deep as its walk once descended (a native
// frame a level) builds, read whole: no place is reported as not read.
TEST(BuilderBinary, SyntaxNestedPastTheOldWalksDepthIsReadWhole) {
  TempDir store, project;
  testing::IsolatedHome home;
  const int depth = 2 * kMaxSyntaxDepth;
  testing::write_file(project / "deep.rs", "fn top() {\n" + repeated("{\n", depth) + "g();\n" + repeated("}\n", depth) + "}\n");
  testing::init_repo(project.path());
  testing::commit_all(project.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, Not(HasSubstr(" places nested more than "))) << built.out.substr(0, 2000);
}

// Generated code defining one method name in thousands of classes of one
// file, each calling it: fitting each call's candidates among their
// overloads scanned the file's namesakes once per candidate, which took
// time that grows with the cube of their number; the build now finishes.
TEST(BuilderBinary, ThousandsOfNamesakesInOneFileBuild) {
  TempDir store, project;
  testing::IsolatedHome home;
  constexpr int kClasses = 2000;
  std::string source;
  for (int i = 0; i < kClasses; ++i) source += "class A" + std::to_string(i) + " { void M() { M(); } }\n";
  testing::write_file(project / "Many.cs", source);
  testing::init_repo(project.path());
  testing::commit_all(project.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr("\"files\":1")) << built.out.substr(0, 2000);
}

// The parent of a process, from the fourth field of /proc/<pid>/stat.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 4; ++i) stat >> field;
  return static_cast<pid_t>(std::stol(field));
}

// A builder killed (as `timeout` kills it) takes its git children with it,
// however long they would have run.
TEST(BuilderBinary, GitChildrenEndWithTheBuilder) {
  TempDir store, project, scratch;
  testing::IsolatedHome home;
  committed_checkout(project.path(), "def f():\n    pass\n");
  const auto started = scratch / "started";
  testing::make_fifo(started);
  const ScopedEnv fifo("OSTREL_TEST_FIFO", started.string());
  const testing::FakeGit stuck("echo $$ > \"$OSTREL_TEST_FIFO\"; exec sleep 1000");
  ProcessOptions options;
  options.env = current_environment();
  options.env->push_back("TARVIK_OSTREL_DIR=" + store.path().string());
  RunningProcess builder =
      start_process({OSTREL_BUILD_BIN, "--project-path", project.path().string(), "--mode", "build"}, options);
  const pid_t git = std::stoi(testing::read_fifo_line(started));
  const pid_t builder_pid = parent_of(git);
  ASSERT_EQ(::kill(builder_pid, SIGKILL), 0);
  EXPECT_EQ(builder.finish().exit_code, -1);
  const bool ended = testing::ends_within(git, std::chrono::seconds(60));
  EXPECT_TRUE(ended);
  if (!ended) ::kill(git, SIGKILL);
}

// A well-formed record that names no root commit of the repository is not
// believed: the key stays the repository's own and the graph is found.
TEST(BuilderBinary, AForgedRootRecordDoesNotChangeTheKey) {
  TempDir store, project;
  testing::IsolatedHome home;
  const std::string root = committed_checkout(project.path(), "def f():\n    pass\n");
  testing::write_file(project / "b.py", "def g():\n    pass\n");
  const std::string head = testing::commit_all(project.path());
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  const std::string key = built.out.substr(0, built.out.find(",\"identity_kind\""));
  for (const std::string& forged : {std::string(40, 'e'), head}) {
    testing::write_file(store / std::string(root_memo::kFileName), root_memo::render({{head, forged}}));
    const auto reused =
        ostrel_build_run({"--project-path", project.path().string(), "--mode", "reuse", "--json"}, store.path());
    ASSERT_EQ(reused.exit_code, 0) << forged << reused.err;
    EXPECT_THAT(reused.out, StartsWith(key)) << forged;
    EXPECT_EQ(root_memo::parse(memo_text(store.path())), (std::vector<root_memo::Record>{{head, root}})) << forged;
  }
}

// Builds of twelve repositories at once into one store: each one's record
// is kept.
TEST(BuilderBinary, ConcurrentBuildsKeepEveryRootRecord) {
  TempDir store, repos;
  testing::IsolatedHome home;
  constexpr int kBuilds = 12;
  std::vector<root_memo::Record> expected;
  for (int i = 0; i < kBuilds; ++i) {
    const fs::path dir = repos / ("r" + std::to_string(i));
    const std::string root = committed_checkout(dir, "def f" + std::to_string(i) + "():\n    pass\n");
    expected.emplace_back(root, root);
  }
  ProcessOptions options;
  options.env = current_environment();
  options.env->push_back("TARVIK_OSTREL_DIR=" + store.path().string());
  std::vector<RunningProcess> running;
  for (int i = 0; i < kBuilds; ++i) {
    running.push_back(start_process(
        {OSTREL_BUILD_BIN, "--project-path", (repos / ("r" + std::to_string(i))).string(), "--mode", "build"},
        options));
  }
  for (auto& r : running) {
    const auto result = r.finish();
    EXPECT_EQ(result.exit_code, 0) << result.err;
  }
  auto recorded = root_memo::parse(memo_text(store.path()));
  ASSERT_TRUE(recorded);
  std::sort(recorded->begin(), recorded->end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*recorded, expected);
}

// A reuse of a graph the checkout has moved away from keeps the report's
// lines and says so on standard error and in the JSON line.
TEST(BuilderBinary, AStaleReuseSaysSoBesideTheReport) {
  TempDir store, project;
  testing::IsolatedHome home;
  committed_checkout(project.path(), "def f():\n    pass\n");
  const std::string path = project.path().string();
  ASSERT_EQ(ostrel_build_run({"--project-path", path}, store.path()).exit_code, 0);
  const auto current = ostrel_build_run({"--project-path", path, "--mode", "reuse", "--json"}, store.path());
  EXPECT_EQ(current.err, "");
  EXPECT_THAT(current.out, Not(HasSubstr("\"caveat\"")));

  testing::write_file(project / "a.py", "def g():\n    pass\n");
  const auto report = ostrel_build_run({"--project-path", path, "--mode", "reuse"}, store.path());
  ASSERT_EQ(report.exit_code, 0) << report.err;
  EXPECT_THAT(report.out, HasSubstr("\n  Reused       already current for this tree\n"));
  EXPECT_THAT(report.err, StartsWith("ostrel-build: working tree has moved away from the indexed content in 1 "
                                     "file(s): a.py (modified)."));
  EXPECT_EQ(std::count(report.err.begin(), report.err.end(), '\n'), 1) << report.err;
  const auto json = ostrel_build_run({"--project-path", path, "--mode", "reuse", "--json"}, store.path());
  ASSERT_EQ(json.exit_code, 0) << json.err;
  EXPECT_THAT(json.out, HasSubstr(",\"caveat\":\"working tree has moved away from the indexed content in 1 "
                                  "file(s): a.py (modified)."));
  EXPECT_EQ(json.err, report.err);
}

// What auto mode does on its second run, and the JSON line of a reuse.
struct SecondRun {
  bool rebuilt = false;
  std::string reuse_json;
};

SecondRun second_run(const fs::path& project, const fs::path& store) {
  SecondRun run;
  const auto again = ostrel_build_run({"--project-path", project.string(), "--json"}, store);
  EXPECT_EQ(again.exit_code, 0) << again.err;
  run.rebuilt = again.out.find("\"was_built\":true") != std::string::npos;
  run.reuse_json = ostrel_build_run({"--project-path", project.string(), "--mode", "reuse", "--json"}, store).out;
  return run;
}

// A file named with a backslash cannot keep its name as a stored path: it is
// left out of the build with a warning, and the currency check does not
// count it either, so the graph is current and auto mode reuses it.
TEST(BuilderBinary, AFileNamedWithABackslashIsLeftOutOfBuildAndCheck) {
  TempDir store, project;
  testing::IsolatedHome home;
  testing::write_file(project / "back\\slash.py", "def hidden():\n    pass\n");
  committed_checkout(project.path(), "def f():\n    pass\n");
  const auto built = ostrel_build_run({"--project-path", project.path().string(), "--json"}, store.path());
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_THAT(built.out, HasSubstr("Skipped a file whose name holds a backslash (stored paths use \\\"/\\\" "
                                   "between names): back\\\\slash.py"));
  EXPECT_THAT(built.out, HasSubstr("\"files\":1,"));
  const SecondRun run = second_run(project.path(), store.path());
  EXPECT_FALSE(run.rebuilt);
  EXPECT_THAT(run.reuse_json, Not(HasSubstr("\"caveat\"")));
}

// A directory replaced by a link to a hidden directory: the build's walk
// does not follow the link, so the check does not either, and the files
// once under the directory are removed from what the graph describes.
TEST(BuilderBinary, ADirectoryReplacedByALinkIsNotCurrent) {
  TempDir store, project;
  testing::IsolatedHome home;
  testing::write_file(project / "pkg" / "b.py", "def g():\n    pass\n");
  committed_checkout(project.path(), "def f():\n    pass\n");
  ASSERT_EQ(ostrel_build_run({"--project-path", project.path().string()}, store.path()).exit_code, 0);
  fs::rename(project / "pkg", project / ".hidden");
  fs::create_directory_symlink(".hidden", project / "pkg");
  const auto reused =
      ostrel_build_run({"--project-path", project.path().string(), "--mode", "reuse", "--json"}, store.path());
  EXPECT_THAT(reused.out, HasSubstr("\"caveat\":\"working tree has moved away from the indexed content in 1 "
                                    "file(s): pkg/b.py (removed)."));
  EXPECT_TRUE(second_run(project.path(), store.path()).rebuilt);
}

}  // namespace
}  // namespace ostrel::indexer
