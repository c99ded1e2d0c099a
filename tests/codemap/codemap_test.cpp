// The code map over a small fixture graph: layers, the containment tree and
// its cuts, signals and security cells, relations, lenses and completeness;
// the file links co-change reads; history from a real repository.
#include "codemap/build.h"

#include <gtest/gtest.h>

#include "codemap/file_edges.h"
#include "codemap/jobs.h"
#include "codemap/layers.h"
#include "codemap/owners.h"
#include "codemap/tree.h"
#include "support/git_repo.h"
#include "support/graph_fixture.h"

namespace ostrel::codemap {
namespace {

namespace t = ostrel::testing;

// The graph is loaded once and shared by the whole suite, so tests in this class must leave it
// unchanged. Each test opens its own connection, directly or through map_of. Tests that damage or
// alter a graph are plain TEST cases with a graph of their own.
class CodeMapTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graph_ = new t::TestGraph("graphs/codemap.sql"); }
  static void TearDownTestSuite() {
    delete graph_;
    graph_ = nullptr;
  }

  // The defaults give no checkout, hence a map without history. A failed build is recorded with
  // EXPECT, since ASSERT cannot be used in a function that returns a value. The empty map returned
  // then makes a later node() call throw instead of reading an empty result.
  static CodeMap map_of(const CodeMapOptions& options = {},
                        const std::optional<std::filesystem::path>& checkout = std::nullopt) {
    auto conn = graph_->connect();
    auto map = build(conn, checkout, std::nullopt, options);
    EXPECT_TRUE(map.has_value());
    return map ? std::move(*map) : CodeMap{};
  }

  // The reference points into `map`, so callers must keep the map in a named variable: a temporary
  // from map_of() would leave it dangling. An unknown id throws, which ends the one test with the
  // id in its message.
  static const MapNode& node(const CodeMap& map, const std::string& id) {
    for (const auto& n : map.nodes) {
      if (n.id == id) return n;
    }
    throw std::runtime_error("no node " + id);
  }

  // Same contract as node(): the reference lives as long as `map`, and an unknown name throws.
  static const LensAvailability& lens(const CodeMap& map, const std::string& name) {
    for (const auto& l : map.completeness.lenses) {
      if (l.lens == name) return l;
    }
    throw std::runtime_error("no lens " + name);
  }

  static inline t::TestGraph* graph_ = nullptr;
};

TEST(Classify, LayerRules) {
  struct Case {
    const char* path;
    bool symbols;
    // None means that the path is expected to get no layer at all, which differs from landing in a
    // default layer.
    std::optional<Layer> layer;
  };
  // Some rows fix precedence. config/app.md is Config in spite of its extension, while
  // docs/settings.json stays with the docs although package.json is Config. src/main.rs appears
  // twice because symbols alone turn "no layer" into Application. The last rows cover an
  // upper-case extension, empty path segments and a name that ends in a dot.
  for (const Case& c : {Case{"README.md", false, Layer::DocsAndTooling}, Case{"LICENSE", false, std::nullopt},
                        Case{"build.rs", true, Layer::Application}, Case{"src/Tests/parser_test.py", true, Layer::Test},
                        // A test file is a test wherever it lives, before any directory name.
                        Case{"tests/models/user.py", true, Layer::Test}, Case{"context_test.go", true, Layer::Test},
                        Case{"internal/render/html_test.go", true, Layer::Test},
                        Case{"src/app/test_views.py", true, Layer::Test},
                        Case{"web/ui/button.spec.tsx", true, Layer::Test},
                        Case{"web/ui/button.tsx", true, Layer::Ui}, Case{"context.go", true, Layer::Application},
                        Case{"testdata/protoexample/test.pb.go", true, Layer::Test},
                        Case{".github/workflows/ci.yml", false, Layer::DocsAndTooling},
                        Case{"config/app.md", false, Layer::Config},
                        Case{"docs/settings.json", false, Layer::DocsAndTooling},
                        Case{"package.json", false, Layer::Config}, Case{"src/lib/mod.rs", false, Layer::Utility},
                        Case{"Data.JSON", false, Layer::Config}, Case{"src/main.rs", false, std::nullopt},
                        Case{"src/main.rs", true, Layer::Application}, Case{".editorconfig", false, Layer::Config},
                        Case{"//lib//x.c", false, Layer::Utility}, Case{"notes.", false, std::nullopt}}) {
    // The message shows the path but not the symbol flag, so a failure on src/main.rs needs the
    // expected layer to tell its two rows apart.
    EXPECT_EQ(classify(c.path, c.symbols), c.layer) << c.path;
  }
}

TEST(Classify, AFolderSplitAcrossLayersGetsOneIdPerLayer) {
  std::map<std::string, FileFacts> files;
  for (const char* path : {"web/ui/button.go", "web/ui/tests/button_check.go", "web/ui/form.go", "web/ui/form_test.go"}) {
    // Indexing creates the record. Apart from the symbol count it keeps default facts, so the path
    // has to separate the UI files from the test files.
    files[path].symbols = 1;
  }
  TreeBuilder tree;
  tree.add_files(files, {});
  std::set<std::string> ids;
  std::map<std::string, std::string> parent_of;
  // post_order() yields indices into nodes(), and a parent is such an index too, which is why ids
  // are looked up through nodes() on both sides.
  for (size_t i : tree.post_order()) {
    const Pending& n = tree.nodes()[i];
    // insert() reports false for an id already present, so two copies of web/ui sharing one id
    // would fail here.
    EXPECT_TRUE(ids.insert(n.id).second) << "duplicate id " << n.id;
    if (n.parent) parent_of[n.id] = tree.nodes()[*n.parent].id;
  }
  // The first layer in layer order keeps the plain id; the test layer's copy
  // (the tests/ folder and the test file) carries a suffix.
  EXPECT_EQ(parent_of.at("dir:web/ui"), "layer:ui");
  EXPECT_EQ(parent_of.at("dir:web/ui@test"), "layer:test");
  EXPECT_EQ(parent_of.at("file:web/ui/form_test.go"), "dir:web/ui@test");
  // web/ui/tests exists under the test layer alone, so it keeps its plain id although its parent
  // is a suffixed copy.
  EXPECT_EQ(parent_of.at("dir:web/ui/tests"), "dir:web/ui@test");
  // The count covers folders before chains are folded: web is counted even though dir:web/ui@test
  // hangs directly under its layer.
  EXPECT_EQ(tree.cuts().split_folder_copies, 2u);  // web and web/ui under the test layer
  // The third argument is the layer that holds the plain id. The suffix appears when the second
  // argument differs from it.
  EXPECT_EQ(folder_id("a/b", Layer::Test, Layer::Application), "dir:a/b@test");
  EXPECT_EQ(folder_id("a/b", Layer::Application, Layer::Application), "dir:a/b");
}

TEST(Severity, ParseAndJsonStr) {
  // Surrounding blanks and letter case do not matter, and other vocabularies map onto the same
  // scale. An unknown word gives none rather than a lowest severity, so callers can tell "not
  // stated" from Info.
  EXPECT_EQ(parse_severity(" HIGH "), Severity::High);
  EXPECT_EQ(parse_severity("Moderate"), Severity::Medium);
  EXPECT_EQ(parse_severity("P2"), Severity::Medium);
  EXPECT_EQ(parse_severity("Note"), Severity::Info);
  for (const char* none : {"", "  ", "severe", "p4"}) EXPECT_FALSE(parse_severity(none)) << none;
  // Only a string value counts. A number, a missing key and text that is not JSON all end in none,
  // without an exception.
  EXPECT_EQ(json_str(R"({"threat":"#x"})", "threat"), "#x");
  EXPECT_FALSE(json_str(R"({"threat":7})", "threat"));
  EXPECT_FALSE(json_str(R"({"other":"x"})", "threat"));
  EXPECT_FALSE(json_str("not json", "threat"));
}

TEST(Owners, RankedByWeightThenName) {
  OwnerMap m{{"Zed", {1, 1, 1}}, {"alice", {1, 1, 1}}, {"b", {5, 2, 1}}, {"c", {4, 1, 1}},
             {"d", {3, 1, 1}},   {"e", {2, 1, 1}},     {"f", {std::nan(""), 1, 1}}};
  m.erase("f");
  const auto ranked = rank_owners(m);
  // Six owners go in and five come out. alice and Zed both weigh 1, and Zed takes the last place
  // by name.
  ASSERT_EQ(ranked.size(), 5u);
  EXPECT_EQ(ranked[0].name, "b");
  EXPECT_EQ(ranked[4].name, "Zed");  // upper case sorts first among equal weights
  // The share is taken of all six weights, 5+4+3+2+1+1 = 16, not of the 15 held by the five listed
  // owners. Shares of a shortened list therefore need not add up to 1.
  EXPECT_FLOAT_EQ(ranked[0].share, 5.0f / 16.0f);
  // A total weight of 0 yields no ranking, even with a non-zero second figure, so no share is
  // computed over zero.
  EXPECT_TRUE(rank_owners({{"x", {0, 3, 1}}}).empty());
}

TEST_F(CodeMapTest, InventoryFacts) {
  auto conn = graph_->connect();
  // One finding path exists in the graph and one does not. The first must reach its file's counts,
  // the second must show up as unmatched instead of vanishing.
  auto inv = inventory(conn, FindingCounts{std::nullopt, 2, {{"src/app/main.rs", {1, 0, 0, 0, 0, 0}},
                                                            {"nowhere.rs", {0, 1, 0, 0, 0, 0}}}});
  ASSERT_TRUE(inv.has_value());
  const FileFacts& server = inv->files.at("src/app/server.rs");
  EXPECT_EQ(server.symbols, 3u);
  EXPECT_EQ(server.dead_symbols, 1u);  // unused; handle and serve are called
  EXPECT_EQ(server.exposures, 2u);
  EXPECT_EQ(server.open_exposures, 1u);  // xss is mitigated on the same symbol
  EXPECT_EQ(server.max_exposure_severity, Severity::High);
  EXPECT_EQ(server.controls, 1u);
  // An unrecorded size stays none, so it cannot be mistaken for a file of zero lines.
  EXPECT_EQ(inv->files.at("deep/a/b/c/x.rs").nloc, std::nullopt);
  EXPECT_TRUE(inv->files.at("src/app/main.rs").has_main);
  EXPECT_TRUE(inv->files.at("src/app/main.rs").on_flow);
  EXPECT_TRUE(inv->files.at("src/models/user.rs").parse_degraded);
  EXPECT_EQ(inv->annotations_indexed, 6u);
  // The note is set when the graph holds no annotations, as in EmptyGraphAndNoAnnotations; six are
  // indexed here.
  EXPECT_FALSE(inv->model_note);
  EXPECT_EQ(inv->finding_paths_unmatched, 1u);
  EXPECT_EQ(inv->files.at("src/app/main.rs").findings.critical, 1u);
  // ASSERT, because the next two checks dereference the optional.
  ASSERT_TRUE(inv->parse);
  EXPECT_EQ(inv->parse->degraded_files, 1u);
  EXPECT_EQ(inv->parse->bytes_unparsed, 64u);
}

TEST_F(CodeMapTest, FileEdgesAndLinks) {
  auto conn = graph_->connect();
  auto links = file_links(conn);
  ASSERT_TRUE(links.has_value());
  EXPECT_EQ(links->files.size(), 7u);
  EXPECT_EQ(links->note.calls_drawn, 5u);
  EXPECT_EQ(links->note.calls_dangling, 1u);
  EXPECT_EQ(links->note.imports_to_file, 1u);
  EXPECT_EQ(links->note.imports_to_module, 1u);
  EXPECT_EQ(links->note.below_floor, 1u);
  // file_links stops before relations are formed. The same counters are filled by build(), where
  // SecurityCellsAndRelations expects three emitted.
  EXPECT_EQ(links->note.relations_emitted + links->note.relations_dropped, 0u);
  // A pair is stored with the smaller path first, whatever its direction. server.rs comes before
  // app_test.rs here, although the map's relation runs from the test layer to the application
  // layer.
  const LinkMap expected = {{{"src/app/main.rs", "src/app/server.rs"}, {false, true}},
                            {{"src/app/server.rs", "src/models/user.rs"}, {true, false}},
                            {{"src/app/server.rs", "tests/app_test.rs"}, {false, true}}};
  EXPECT_EQ(links->links, expected);
}

TEST_F(CodeMapTest, TreeLayersFoldersAndFiles) {
  const CodeMap map = map_of();
  EXPECT_EQ(map.root, "system");
  const MapNode& system = node(map, "system");
  EXPECT_FALSE(system.parent);
  EXPECT_FLOAT_EQ(system.importance, 1.0f);
  std::set<std::string> layers(system.children.begin(), system.children.end());
  // Comparing as sets leaves the ranking of the children out of this test. Layers without files,
  // such as UI and config, get no node.
  EXPECT_EQ(layers, (std::set<std::string>{"layer:application", "layer:data", "layer:test", "layer:docs_and_tooling"}));
  const MapNode& deep = node(map, "dir:deep/a/b/c");
  EXPECT_EQ(deep.name, "deep/a/b/c");
  // A chain of folders with a single child folds into its deepest folder. That node takes the
  // whole path as its name and lists the folded ones from the outside in, and its parent becomes
  // the layer.
  EXPECT_EQ(deep.compressed_from, (std::vector<std::string>{"deep", "deep/a", "deep/a/b"}));
  EXPECT_EQ(deep.parent, "layer:application");
  EXPECT_EQ(node(map, "file:README.md").parent, "layer:docs_and_tooling");
  // The total includes LICENSE, which has no layer, so six of the seven files are on the map.
  EXPECT_EQ(map.completeness.files_indexed, 7u);
  EXPECT_EQ(map.completeness.files_unlayered, 1u);  // LICENSE
  // Nodes are ordered by id, not by rank or tree position. Ranking shows in the children lists
  // instead.
  EXPECT_TRUE(std::is_sorted(map.nodes.begin(), map.nodes.end(),
                             [](const MapNode& l, const MapNode& r) { return l.id < r.id; }));
  // Execution: main is a seed, server one hop away.
  EXPECT_EQ(node(map, "file:src/app/main.rs").signals.hops_from_entry, 0u);
  EXPECT_EQ(node(map, "file:src/app/server.rs").signals.hops_from_entry, 1u);
  EXPECT_EQ(map.completeness.entry_seeding.seeded_by_main, 1u);
  EXPECT_EQ(map.completeness.entry_seeding.seeded_as_graph_root, 1u);  // the test file
}

TEST_F(CodeMapTest, SecurityCellsAndRelations) {
  const CodeMap map = map_of();
  const MapNode& app = node(map, "layer:application");
  // A layer sums up its files: these are the two exposures, one still open, that InventoryFacts
  // finds on server.rs.
  EXPECT_EQ(app.security.exposures, 2u);
  EXPECT_EQ(app.security.open_exposures, 1u);
  EXPECT_TRUE(app.security.at_trust_boundary);
  EXPECT_FALSE(app.security.silence);
  // No findings were supplied, so density is absent rather than zero.
  EXPECT_FALSE(app.security.finding_density);
  // The graph does carry a model, but it says nothing about this file. An empty graph gives
  // GraphCarriesNoModel instead.
  EXPECT_EQ(node(map, "file:README.md").security.silence, security::Silence::NothingDeclaredHere);
  std::vector<std::string> rel;
  // Flattened to text so that one comparison covers ends, weight, parent and order.
  for (const auto& r : map.relations) rel.push_back(r.parent + " " + r.from + "->" + r.to + " " + std::to_string(r.weight));
  // A relation sits under the nearest parent its two ends share, and is drawn between that
  // parent's children. main.rs and server.rs meet in dir:src/app, so the files are joined.
  // server.rs and user.rs meet only at the system, so their link becomes one between layers.
  EXPECT_EQ(rel, (std::vector<std::string>{"dir:src/app file:src/app/main.rs->file:src/app/server.rs 1",
                                           "system layer:application->layer:data 1",
                                           "system layer:test->layer:application 1"}));
  EXPECT_EQ(map.completeness.edges.relations_emitted, 3u);
}

TEST_F(CodeMapTest, LensesAndCompletenessWithoutHistory) {
  const CodeMap map = map_of();
  // An unset note means that the lens has input; a set one gives the reason why it has none.
  EXPECT_FALSE(lens(map, "exposure").unavailable_note);
  EXPECT_FALSE(lens(map, "flow").unavailable_note);
  EXPECT_TRUE(lens(map, "findings").unavailable_note);
  EXPECT_EQ(lens(map, "churn").unavailable_note,
            "git history was not mined for this build, so the Churn lens has no input");
  EXPECT_TRUE(lens(map, "ownership").unavailable_note);
  // Not asking for history is its own state, apart from HistoryFailed, which a checkout that
  // cannot be mined produces.
  EXPECT_TRUE(std::holds_alternative<HistoryNotRequested>(map.completeness.history));
  const Json j = to_json(map);
  // Pins the schema number in the answer, so changing it has to be a deliberate edit here too.
  EXPECT_EQ(j["schema"], 5);
  EXPECT_EQ(j["completeness"]["unlayered_note"],
            "1 of 7 indexed files belong to no layer and are not on this map — the extractor read no symbol from "
            "them and no path token or extension placed them");
  EXPECT_EQ(j["completeness"]["parse"]["kind"], "recorded");
  // The whole object is compared, so an additional key beside "kind" would fail as well.
  EXPECT_EQ(j["completeness"]["findings"], Json({{"kind", "not_supplied"}}));
  EXPECT_FALSE(j["completeness"]["bounds"]["cut"].get<bool>());
}

TEST_F(CodeMapTest, CapAndNodeBudgetSayWhatTheyCut) {
  CodeMapOptions options;
  options.max_children_per_parent = 1;
  const CodeMap capped = map_of(options);
  const MapNode& system = node(capped, "system");
  ASSERT_EQ(system.children.size(), 1u);
  ASSERT_TRUE(system.truncation);
  // The system has four layers; one is kept, which leaves 4 - 1 = 3 ranked below the cap.
  EXPECT_EQ(system.truncation->ranked_below, 3u);
  EXPECT_EQ(to_json(capped)["completeness"]["bounds"]["cut_by"], Json({"max_children_per_parent"}));

  // Resetting brings back the default child cap; otherwise cut_by would name both limits.
  options = {};
  options.max_nodes = 0;
  const CodeMap budget = map_of(options);
  // The budget removes files but not the folders and layers above them, so even a budget of 0
  // leaves a map with nodes.
  for (const auto& n : budget.nodes) EXPECT_NE(n.kind, MapNodeKind::File) << n.id;
  const Json bounds = to_json(budget)["completeness"]["bounds"];
  EXPECT_EQ(bounds["cut_by"], Json({"max_nodes"}));
  // Seven files are indexed and LICENSE was never on the map, so six are left for the budget to
  // remove.
  EXPECT_EQ(bounds["files_removed_by_budget"], 6);
  EXPECT_EQ(bounds["max_nodes"], 0);
  EXPECT_GT(budget.completeness.children_ranked_below, 0u);
  // A removed file is represented by its former parent.
  EXPECT_FALSE(budget.relations.empty());
}

TEST_F(CodeMapTest, ByteIdenticalTwice) {
  // Two separate builds on two connections, compared as written text: an order that depends on
  // hashing or addresses would show up here.
  EXPECT_EQ(json::write(to_json(map_of())), json::write(to_json(map_of())));
}

TEST(CodeMapGraph, EmptyGraphAndNoAnnotations) {
  // Without a fixture file the graph has no content. That is a valid input whose map holds the
  // root alone, not an error.
  t::TestGraph empty;
  auto conn = empty.connect();
  auto map = build(conn, std::nullopt, std::nullopt, {});
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->nodes.size(), 1u);
  EXPECT_TRUE(map->nodes[0].children.empty());
  EXPECT_EQ(map->nodes[0].security.silence, security::Silence::GraphCarriesNoModel);
  EXPECT_TRUE(map->completeness.model_note);
  EXPECT_TRUE(map->completeness.lenses[0].unavailable_note);
}

TEST(CodeMapGraph, AReadThatFailsIsAnError) {
  t::TestGraph graph("graphs/codemap.sql");
  // Damaged before the connection is opened, and on a private graph so the shared one stays
  // intact. A failed read must surface as an error, since an empty map would look like the valid
  // result of the test above.
  t::corrupt_table(graph.path(), "graph_edges");
  auto conn = graph.connect();
  EXPECT_FALSE(build(conn, std::nullopt, std::nullopt, {}).has_value());
}

TEST(CodeMapJob, AnswersOnlyFromAVersion10Graph) {
  t::StoredGraph stored("graphs/codemap.sql");
  auto answer = query_codemap(stored.open(), std::nullopt, {});
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->contains("codemap"));
  EXPECT_TRUE(answer->contains("findings_note"));
  // The answer above shows that the same graph was accepted before, so the refusal below comes
  // from the version alone.
  stored.exec("DELETE FROM schema_version; INSERT INTO schema_version (version) VALUES (9);");
  // The job gets the graph from the store's reader, which refuses it.
  EXPECT_FALSE(queries::open_ostrel(stored.address()).has_value());
}

TEST(CodeMapHistory, MinedFromACheckout) {
  t::IsolatedHome home;
  t::TempDir repo;
  t::init_repo(repo.path());
  // These paths exist in the fixture graph too; mined commits reach a node by matching its path.
  for (const char* f : {"src/app/main.rs", "src/app/server.rs"}) {
    std::filesystem::create_directories((repo.path() / f).parent_path());
    t::write_file(repo.path() / f, "fn x() {}\n");
  }
  t::commit_all(repo.path(), "first");
  // The first commit touches both files, the second server.rs alone, which gives server.rs two
  // commits out of the two read.
  t::write_file(repo.path() / "src/app/server.rs", "fn y() {}\n");
  t::commit_all(repo.path(), "second");
  t::TestGraph graph("graphs/codemap.sql");
  auto conn = graph.connect();
  auto map = build(conn, repo.path(), std::nullopt, {});
  ASSERT_TRUE(map.has_value());
  const auto* mined = std::get_if<HistoryMined>(&map->completeness.history);
  ASSERT_NE(mined, nullptr);
  EXPECT_EQ(mined->commits_read, 2u);
  EXPECT_EQ(mined->hot_files, 2u);
  EXPECT_EQ(mined->authored_files, 2u);
  const MapNode* server = nullptr;
  // Searched by hand because node() belongs to CodeMapTest and this test does not derive from it.
  for (const auto& n : map->nodes) {
    if (n.id == "file:src/app/server.rs") server = &n;
  }
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->signals.commits, 2u);
  EXPECT_EQ(server->signals.owners.size(), 1u);
  for (const auto& l : map->completeness.lenses) {
    if (l.lens == "churn" || l.lens == "ownership") {
      EXPECT_FALSE(l.unavailable_note) << l.lens;
    }
  }
  // The graph's own folder is no git repository. Failed mining is recorded in the completeness
  // section while the map itself is still built.
  auto failed = build(conn, graph.path().parent_path(), std::nullopt, {});
  ASSERT_TRUE(failed.has_value());
  EXPECT_TRUE(std::holds_alternative<HistoryFailed>(failed->completeness.history));
  EXPECT_FALSE(mined->shallow);

  // A shallow clone of it: the map's history says where what it read stops.
  t::TempDir clones;
  const std::filesystem::path shallow = clones.path() / "shallow";
  t::git(clones.path(), {"clone", "-q", "--depth", "1", "file://" + repo.path().string(), shallow.string()});
  auto cut = build(conn, shallow, std::nullopt, {});
  ASSERT_TRUE(cut.has_value());
  const auto* cut_mined = std::get_if<HistoryMined>(&cut->completeness.history);
  ASSERT_NE(cut_mined, nullptr);
  EXPECT_EQ(cut_mined->commits_read, 1u);
  ASSERT_TRUE(cut_mined->shallow);
  // The one commit that was read is also the boundary where the clone's history stops.
  EXPECT_EQ(cut_mined->shallow->commits.size(), 1u);
  const Json answer = to_json(*cut);
  EXPECT_EQ(answer["completeness"]["history"]["history_depth"]["shallow"], true) << answer["completeness"];
}

}  // namespace
}  // namespace ostrel::codemap
