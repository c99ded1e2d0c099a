// Whole builds on small repositories: what a complete graph holds, where it
// goes, and that a graph appears only when complete.
#include "indexer/pipeline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "indexer/ensure.h"
#include "store/loader.h"
#include "store/root_memo.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using testing::IsolatedHome;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

std::string rows(const fs::path& db, std::string_view sql) { return testing::query_rows(db, sql); }

// The store's entries, sorted, leaving out the memo of root commits that
// deriving the identity keeps there: graphs and temporary files only.
std::vector<std::string> store_entries(const fs::path& store) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(store)) {
    const std::string name = entry.path().filename().string();
    if (name != root_memo::kFileName && name != std::string(root_memo::kFileName) + ".lock") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const char* const kGoMain = "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tgreet()\n}\n";
const char* const kGoGreet = "package main\n\nimport \"fmt\"\n\nfunc greet() {\n\tfmt.Println(\"hi\")\n}\n";

const std::vector<std::string> kPhaseNames = {
    "open_graph",     "parse_and_store", "resolve_references", "route_metadata", "create_indexes",
    "dependency_injection", "annotations", "index_state",   "file_inventory", "publish"};

class PipelineTest : public ::testing::Test {
 protected:
  PipelineTest() : store_env_("TARVIK_OSTREL_DIR", store_.path().string()) {}

  std::string key_of(const fs::path& root) { return loader::project_id_for_path(root)->key; }

  IsolatedHome home_;
  TempDir store_;
  ScopedEnv store_env_;
};

TEST_F(PipelineTest, GitCheckoutGivesACompleteTreeKeyedGraph) {
  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "main.go", kGoMain);
  write_file(repo / "greet.go", kGoGreet);
  testing::commit_all(repo.path());
  const std::string key = key_of(repo.path());
  const std::string tree = loader::detect_tree_id(repo.path()).value();

  std::vector<std::string> events;
  const OstrelBuilder builder(OstrelConfig::defaults(), [&](const BuildProgress& p) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, BuildProgress::Started>) events.push_back("started");
          if constexpr (std::is_same_v<E, BuildProgress::StoringNodes>)
            events.push_back("nodes " + std::to_string(e.current) + "/" + std::to_string(e.total));
          if constexpr (std::is_same_v<E, BuildProgress::StoringEdges>)
            events.push_back("edges " + std::to_string(e.current) + "/" + std::to_string(e.total));
          if constexpr (std::is_same_v<E, BuildProgress::Finished>) events.push_back("finished");
        },
        p.event);
  });
  auto stats = builder.build(repo.path(), key);
  ASSERT_TRUE(stats) << stats.error().message();
  // Each file's nodes, then its edges, file after file.
  EXPECT_THAT(events, ElementsAre("started", "nodes 1/2", "edges 1/2", "nodes 2/2", "edges 2/2", "finished"));
  EXPECT_EQ(stats->db_path, loader::get_ostrel_db_path_for_key(key, tree).value());
  EXPECT_EQ(stats->files, 2u);
  EXPECT_EQ(stats->nodes, 4u);  // two files, main and greet
  EXPECT_TRUE(stats->warnings.empty());

  const fs::path db = stats->db_path;
  EXPECT_EQ(rows(db, "SELECT is_complete, git_tree IS NOT NULL, stats_json FROM index_state"), "1|1|NULL");
  EXPECT_EQ(rows(db, "SELECT id, root_path, id_scheme, git_branch, git_tree, has_uncommitted_changes, "
                     "total_nodes, files_indexed FROM index_state"),
            key + "|" + repo.path().string() + "|git-root|main|" + tree + "|0|4|2");
  EXPECT_EQ(rows(db, "SELECT file_path FROM file_exports ORDER BY file_path"), "greet.go\nmain.go");
  EXPECT_EQ(rows(db, "SELECT count(*) FROM graph_nodes"), "4");
  // Two imports, and the call resolved across files.
  EXPECT_EQ(stats->edges, 3u);
  EXPECT_EQ(rows(db, "SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'calls'"),
            "main.go::main|greet.go::greet");
  EXPECT_EQ(rows(db, "SELECT total_edges FROM index_state"), "3");
  EXPECT_EQ(store_entries(store_.path()), std::vector<std::string>{db.filename().string()});
  // The reader's way in accepts it.
  EXPECT_TRUE(Ostrel::open_existing(db, OstrelConfig::defaults()).has_value());
}

// What differed from HEAD is kept in the statistics of the build, in the
// format's ten tables.
TEST_F(PipelineTest, UncommittedEditsAreRecordedInTheTenTables) {
  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "main.go", kGoMain);
  write_file(repo / "greet.go", kGoGreet);
  testing::commit_all(repo.path());
  write_file(repo / "greet.go", std::string(kGoGreet) + "\nfunc later() {}\n");
  write_file(repo / "new.go", "package main\n");
  write_file(repo / "notes.txt", "not a source\n");
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(repo.path(), key_of(repo.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(rows(stats->db_path, "SELECT has_uncommitted_changes, stats_json FROM index_state"),
            R"(1|{"uncommitted_files":["greet.go","new.go","notes.txt"]})");
  EXPECT_EQ(rows(stats->db_path, "SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master WHERE "
                                 "type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name)"),
            "annotations declined_call_sites file_exports graph_edges graph_nodes index_state parse_failures "
            "schema_version symbol_refs wardline_state");
}

TEST_F(PipelineTest, ABuiltGraphHasTheSchemaOfAFreshOne) {
  TempDir repo;
  write_file(repo / "main.go", kGoMain);
  write_file(repo / "greet.go", kGoGreet);
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(repo.path(), key_of(repo.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  TempDir fresh;
  ASSERT_TRUE(Ostrel::open_or_create(fresh / "g.db", OstrelConfig::defaults()));
  // Indexes dropped for the bulk writes come back with their definitions
  // and in their place.
  constexpr std::string_view kMaster = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY rowid";
  EXPECT_EQ(rows(stats->db_path, kMaster), rows(fresh / "g.db", kMaster));
}

TEST_F(PipelineTest, OutsideGitTheBareFileWithoutGitFacts) {
  TempDir plain;
  write_file(plain / "app.py", "def run():\n    helper()\n\ndef helper():\n    pass\n");
  const std::string key = key_of(plain.path());
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key);
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->db_path, loader::get_ostrel_db_path(key).value());
  EXPECT_EQ(rows(stats->db_path, "SELECT is_complete, git_commit, git_branch, git_tree, has_uncommitted_changes, "
                                 "id_scheme FROM index_state"),
            "1|NULL|NULL|NULL|0|path");
}

TEST_F(PipelineTest, NoSourceFilesStillGivesACompleteGraphInANewStore) {
  TempDir empty;
  write_file(empty / "README.txt", "nothing to index\n");
  const fs::path nested = store_ / "a/b/store";
  ScopedEnv deeper("TARVIK_OSTREL_DIR", nested.string());
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(empty.path(), key_of(empty.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->db_path.parent_path(), nested);
  EXPECT_EQ(stats->nodes + stats->edges + stats->files, 0u);
  EXPECT_EQ(rows(stats->db_path, "SELECT is_complete, files_indexed, total_nodes FROM index_state"), "1|0|0");
  EXPECT_EQ(rows(stats->db_path, "SELECT count(*) FROM file_exports"), "0");
}

TEST_F(PipelineTest, AStoreThatCannotBeMadeIsAnIoError) {
  TempDir plain;
  write_file(plain / "a.py", "x = 1\n");
  write_file(store_ / "file", "");
  ScopedEnv blocked("TARVIK_OSTREL_DIR", (store_ / "file" / "store").string());
  auto failed = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key_of(plain.path()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, OstrelError::Kind::Io);
  EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("Not a directory"));
}

TEST_F(PipelineTest, AGraphAppearsOnlyWhenCompleteAndAFailedBuildLeavesTheLastOne) {
  TempDir plain;
  write_file(plain / "a.py", "def f():\n    pass\n");
  const std::string key = key_of(plain.path());
  const fs::path db = loader::get_ostrel_db_path(key).value();

  // While the first build runs, no graph file is visible under its name.
  std::vector<bool> visible_midway;
  const OstrelBuilder watched(OstrelConfig::defaults(), [&](const BuildProgress& p) {
    if (std::holds_alternative<BuildProgress::StoringEdges>(p.event)) visible_midway.push_back(fs::exists(db));
  });
  ASSERT_TRUE(watched.build(plain.path(), key));
  EXPECT_EQ(visible_midway, std::vector<bool>{false});
  testing::run_sql(db, "UPDATE index_state SET git_branch = 'marker'");

  // A root that is no UTF-8 text cannot be recorded: that build fails at its
  // last step, and the graph of the same key stays as it was, with nothing
  // left beside it.
  const fs::path odd = plain / "\xff";
  fs::create_directory(odd);
  write_file(odd / "b.py", "def g():\n    pass\n");
  auto failed = OstrelBuilder(OstrelConfig::defaults()).build(odd, key);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, OstrelError::Kind::Database);
  EXPECT_EQ(rows(db, "SELECT git_branch, files_indexed FROM index_state"), "marker|1");
  EXPECT_EQ(rows(db, "SELECT file_path FROM graph_nodes WHERE level = 2"), "a.py");
  EXPECT_EQ(store_entries(store_.path()), std::vector<std::string>{db.filename().string()});
}

TEST_F(PipelineTest, TwoBuildersAtOnceLeaveOneCompleteGraph) {
  TempDir repo;
  testing::init_repo(repo.path());
  for (int i = 0; i < 40; ++i) write_file(repo / ("m" + std::to_string(i) + ".go"), kGoGreet);
  testing::commit_all(repo.path());
  ProcessOptions options;
  options.env = current_environment();
  std::vector<ProcessResult> results(2);
  std::vector<std::thread> builders;
  for (auto& result : results) {
    builders.emplace_back([&] {
      result = run_process({OSTREL_BUILD_BIN, "--project-path", repo.path().string(), "--mode", "build", "--json"},
                           options);
    });
  }
  for (auto& t : builders) t.join();
  for (const auto& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_THAT(result.out, ::testing::HasSubstr("\"was_built\":true"));
  }
  const auto entries = store_entries(store_.path());
  ASSERT_EQ(entries.size(), 1u);
  const fs::path db = store_ / entries[0];
  EXPECT_EQ(rows(db, "SELECT is_complete, files_indexed FROM index_state"), "1|40");
  EXPECT_EQ(rows(db, "PRAGMA integrity_check"), "ok");
}


std::vector<std::string> phase_names(const BuildStats& stats) {
  std::vector<std::string> names;
  for (const auto& phase : stats.phases) names.push_back(phase.name);
  return names;
}

const PhaseReport& phase_named(const BuildStats& stats, std::string_view name) {
  for (const auto& phase : stats.phases) {
    if (phase.name == name) return phase;
  }
  throw std::runtime_error("no phase " + std::string(name));
}

// Runs `sql` on the build's own connection just before `phase`.
detail::PhaseHook sabotage(std::string_view phase, std::string sql) {
  return [phase, sql](std::string_view running, const Ostrel* store) {
    if (running != phase) return;
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->write_conn()->conn().execute_batch(sql));
  };
}

TEST_F(PipelineTest, EveryPhaseRunsInOrderAndReportsItsTime) {
  TempDir plain;
  write_file(plain / "main.go", kGoMain);
  write_file(plain / "greet.go", kGoGreet);
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key_of(plain.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(phase_names(*stats), kPhaseNames);
  for (const auto& phase : stats->phases) {
    EXPECT_GE(phase.milliseconds, 0.0) << phase.name;
    EXPECT_TRUE(phase.warnings.empty()) << phase.name;
  }
}

// Parses stop after a tiny budget of work, which a small file's parse stays
// within and the crafted files' parses pass.
struct TinyParseBudget {
  TinyParseBudget() { ostrel::detail::set_parse_budget(64 << 10); }
  ~TinyParseBudget() { ostrel::detail::set_parse_budget(0); }
  TinyParseBudget(const TinyParseBudget&) = delete;
  TinyParseBudget& operator=(const TinyParseBudget&) = delete;
};

// A file whose parse runs past its limit (here a tiny budget) is indexed as a file without symbols and recorded as a
// parse failure that gives the reason; the build counts it in a warning and
// indexes the other files in full.
TEST_F(PipelineTest, AParsePastItsTimeLimitIsACountedParseFailure) {
  const TinyParseBudget limit;
  TempDir plain;
  std::string crafted = "class C {\n";
  for (int i = 0; i < 2000; ++i) crafted += "public A(";
  write_file(plain / "Late.java", crafted);
  write_file(plain / "main.go", kGoMain);
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key_of(plain.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  const std::vector<std::string> expected = {
      "1 files not parsed: the parse ran past its time limit (recorded as parse failures; first: Late.java)"};
  EXPECT_EQ(phase_named(*stats, "parse_and_store").warnings, expected);
  EXPECT_EQ(stats->degraded_files, 1u);
  EXPECT_EQ(rows(stats->db_path,
                 "SELECT file_path, language, error_nodes, bytes_unparsed = bytes_total, bytes_total, "
                 "first_error_line IS NULL, first_error_text FROM parse_failures"),
            "Late.java|Java|0|1|" + std::to_string(crafted.size()) + "|1|" + std::string(kParseTimeoutReason));
  EXPECT_EQ(rows(stats->db_path, "SELECT id FROM graph_nodes WHERE file_path = 'Late.java'"), "file:Late.java");
  EXPECT_EQ(rows(stats->db_path, "SELECT count(*) FROM graph_nodes WHERE id = 'main.go::main'"), "1");
}

// A file whose parse ran past its time limit is not parsed again by the
// resolution pass (Ruby's class ancestry parses Ruby files): a crafted file
// would otherwise cost the build its time limit twice.
TEST_F(PipelineTest, AFilePastItsParseLimitIsNotParsedAgain) {
  const TinyParseBudget limit;
  TempDir plain;
  std::string crafted = "class Late\n";
  for (int i = 0; i < 2000; ++i) crafted += "has_many :a ";
  write_file(plain / "late.rb", crafted + "\nend\n");
  write_file(plain / "main.go", kGoMain);
  const uint64_t stopped_before = ostrel::detail::parses_stopped();
  auto stats = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key_of(plain.path()));
  ASSERT_TRUE(stats) << stats.error().message();
  EXPECT_EQ(stats->degraded_files, 1u);
  EXPECT_EQ(ostrel::detail::parses_stopped() - stopped_before, 1u);
}

// Every other reader of a file whose parse ran past its time limit learns
// that it stopped instead of parsing it again: the namespace scan of C#
// files, the Rust module surfaces, the inline annotation scan.
TEST_F(PipelineTest, NoReaderParsesAgainAFilePastItsParseLimit) {
  struct Case {
    std::string_view name;
    std::vector<std::pair<std::string, std::string>> files;
  };
  std::string late_rust = "pub fn f() {}\n";
  for (int i = 0; i < 2000; ++i) late_rust += "pub fn g" + std::to_string(i) + "() {}\n";
  std::string late_python = "# @asset Late (#late)\n";
  for (int i = 0; i < 2000; ++i) late_python += "x" + std::to_string(i) + " = (1 +\n";
  std::string late_csharp = "namespace Late {\nclass C {\n";
  for (int i = 0; i < 2000; ++i) late_csharp += "public A(";
  const Case cases[] = {
      {"csharp", {{"Late.cs", late_csharp}, {"Main.cs", "namespace App { class M { void F() {} } }\n"}}},
      {"rust",
       {{"Cargo.toml", "[package]\nname = \"app\"\nversion = \"0.1.0\"\n"},
        {"src/late.rs", late_rust},
        {"src/main.rs", "mod late;\nuse crate::late::f;\nfn main() { f(); }\n"}}},
      {"inline annotations", {{"late.py", late_python}, {"main.py", "def main():\n    pass\n"}}},
  };
  const TinyParseBudget limit;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir plain;
    for (const auto& [path, text] : c.files) write_file(plain / path, text);
    const uint64_t stopped_before = ostrel::detail::parses_stopped();
    auto stats = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key_of(plain.path()));
    ASSERT_TRUE(stats) << stats.error().message();
    EXPECT_EQ(stats->degraded_files, 1u);
    EXPECT_EQ(ostrel::detail::parses_stopped() - stopped_before, 1u);
  }
}

// A write of the resolution pass that fails is skipped, and the build says
// so in the report of its phase instead of looking complete.
TEST_F(PipelineTest, AFailingResolutionWriteIsAWarningOfItsPhase) {
  TempDir plain;
  write_file(plain / "main.go", kGoMain);
  write_file(plain / "greet.go", kGoGreet);
  auto stats = detail::build_with_hook(
      OstrelConfig::defaults(), {}, plain.path(), key_of(plain.path()),
      sabotage("resolve_references",
               "CREATE TEMP TRIGGER sabotage BEFORE INSERT ON main.graph_edges WHEN NEW.edge_type = 'calls' "
               "BEGIN SELECT RAISE(ABORT, 'injected write failure'); END;"));
  ASSERT_TRUE(stats) << stats.error().message();
  const std::vector<std::string> expected = {"1 call and reference edge writes failed (last: injected write failure)"};
  EXPECT_EQ(phase_named(*stats, "resolve_references").warnings, expected);
  EXPECT_EQ(stats->warnings, expected);
  EXPECT_EQ(rows(stats->db_path, "SELECT count(*) FROM graph_edges WHERE edge_type = 'calls'"), "0");
  EXPECT_EQ(rows(stats->db_path, "SELECT target_text FROM declined_call_sites WHERE from_id = 'main.go::main'"),
            "greet");
}

// A read of the resolution pass that fails ends the build: no graph that
// only part of the pass saw is published, and the last good one stays.
TEST_F(PipelineTest, AFailingResolutionReadFailsTheBuildAndKeepsTheLastGraph) {
  TempDir plain;
  write_file(plain / "main.go", kGoMain);
  const std::string key = key_of(plain.path());
  auto first = OstrelBuilder(OstrelConfig::defaults()).build(plain.path(), key);
  ASSERT_TRUE(first) << first.error().message();
  testing::run_sql(first->db_path, "UPDATE index_state SET git_branch = 'marker'");

  write_file(plain / "greet.go", kGoGreet);
  auto failed =
      detail::build_with_hook(OstrelConfig::defaults(), {}, plain.path(), key,
                              sabotage("resolve_references", "CREATE TEMP TABLE graph_nodes (level INTEGER);"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, OstrelError::Kind::Database);
  EXPECT_THAT(failed.error().message(), ::testing::HasSubstr("could not read the stored files"));
  EXPECT_EQ(rows(first->db_path, "SELECT git_branch, files_indexed FROM index_state"), "marker|1");
  EXPECT_EQ(store_entries(store_.path()), std::vector<std::string>{first->db_path.filename().string()});
}

// The builder's command line on a git fixture, over real pipes.
TEST_F(PipelineTest, CommandLineBuildsThenReuses) {
  TempDir repo;
  testing::init_repo(repo.path());
  write_file(repo / "main.go", kGoMain);
  testing::commit_all(repo.path());
  ProcessOptions options;
  options.env = current_environment();
  const std::vector<std::string> argv = {OSTREL_BUILD_BIN, "--project-path", repo.path().string(), "--json"};
  const auto first = run_process(argv, options);
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string key = key_of(repo.path());
  const std::string tree = loader::detect_tree_id(repo.path()).value();
  const std::string db = loader::get_ostrel_db_path_for_key(key, tree)->string();
  const std::string head = "{\"project_hash\":\"" + key + "\",\"identity_kind\":\"git-root\",\"db_path\":\"" + db +
                           "\",\"branch\":\"main\",\"tree\":\"" + tree + "\",";
  // The counts, then the phases of the build (their times vary).
  const std::string built = head + "\"was_built\":true,\"nodes\":2,\"edges\":1,\"files\":1,\"annotations\":0";
  EXPECT_TRUE(first.out.starts_with(built + ",\"phases\":[") && first.out.ends_with("]}\n")) << first.out;
  std::vector<std::string> names;
  const Json parsed = json::parse_or_discarded(first.out);
  for (const Json& phase : parsed["phases"]) names.push_back(phase["name"].get<std::string>());
  EXPECT_EQ(names, kPhaseNames);
  EXPECT_EQ(first.err, "");

  const auto second = run_process(argv, options);
  ASSERT_EQ(second.exit_code, 0) << second.err;
  // A reuse reports the rows of the graph it reused.
  EXPECT_EQ(second.out, head + "\"was_built\":false,\"nodes\":2,\"edges\":1,\"files\":1,\"annotations\":0}\n");

  const auto report = run_process({OSTREL_BUILD_BIN, "--project-path", repo.path().string()}, options);
  EXPECT_EQ(report.out, "  Ostrel       " + key + "\n  Identity     git-root (" +
                            loader::project_id_for_path(repo.path())->identity + ")\n  Branch       main\n"
                            "  Tree         " + tree + "\n  Reused       already current for this tree\n"
                            "  Database     " + db + "\n");
}

}  // namespace
}  // namespace ostrel::indexer
