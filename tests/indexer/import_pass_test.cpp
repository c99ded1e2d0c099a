/*
 * Runs resolve_module_imports over small graph databases and checks the edges it leaves, its
 * counters and the questions it asks of the resolvers. A test fills a TestGraph with file nodes
 * and "module:" edges, scripts the answers of stub resolvers, runs the pass and compares the edges
 * as rows of text. The answers must be set before the run, and the stubs' records are read after
 * it. Later tests use the resolvers of build_resolvers instead, and the merging of metadata is
 * also tested by direct calls.
 */
#include "indexer/import_pass.h"

#include <gtest/gtest.h>

#include <set>

#include "support/graph_fixture.h"
#include "support/temp_dir.h"

namespace ostrel::indexer {
namespace {

using indexer::resolve_module_imports;
using testing::edge_rows;
using testing::file_nodes;
using testing::import_edge;
using testing::sql_text;
using testing::TempDir;
using testing::TestGraph;

// Runs the pass on a connection of its own and gives back its counters. A failed pass is reported
// as a test failure and yields zeroed stats, so callers read the result without checking it; a
// test that wants the error calls resolve_module_imports itself.
ImportResolutionStats run_pass(const TestGraph& graph, const ResolverSet& resolvers, const fs::path& prefix = {}) {
  auto conn = graph.connect();
  auto stats = resolve_module_imports(conn, prefix, resolvers);
  // EXPECT and not ASSERT, as gtest's ASSERT can only leave a function that returns void.
  EXPECT_TRUE(stats.has_value()) << (stats ? "" : stats.error().message());
  return stats ? *stats : ImportResolutionStats{};
}

// ---- A resolver with scripted answers ----------------------------------------

using Answers = std::map<std::string, std::vector<fs::path>>;

// Answers from maps filled by the test and writes down what it was asked. The interface's methods
// are const, so the records are mutable.
class StubResolver final : public ModuleResolver {
 public:
  explicit StubResolver(std::string name) : name_(std::move(name)) {}

  // The first three maps are keyed by the import's specifier, paired by the path of the resolved
  // file. A missing key means an empty answer.
  Answers resolves, namespaces, packages, paired;
  // Compared as exact text with the path the pass hands over, so the entries have to be in the
  // form the pass uses, such as "p/x.go".
  std::set<std::string> members;
  std::optional<std::string> provenance_line;
  // One line per question in the order asked. Comparing the whole list also proves which questions
  // were not asked.
  mutable std::vector<std::string> calls;
  // Set by resolve alone and overwritten by each call; it stays empty when no import reaches this
  // resolver.
  mutable std::vector<fs::path> roots_seen;
  // Optional, so that a resolver that was never given the files differs from one that was given
  // none.
  mutable std::optional<IndexedFiles> indexed;

  std::vector<fs::path> resolve(std::string_view spec, const fs::path& from,
                                const std::vector<fs::path>& roots) const override {
    calls.push_back("resolve " + std::string(spec) + " " + from.native());
    roots_seen = roots;
    return answer(resolves, spec);
  }
  std::vector<fs::path> resolve_namespace(std::string_view spec, const fs::path&,
                                          const std::vector<fs::path>&) const override {
    calls.push_back("namespace " + std::string(spec));
    return answer(namespaces, spec);
  }
  std::vector<fs::path> resolve_package(std::string_view spec, const fs::path&,
                                        const std::vector<fs::path>&) const override {
    calls.push_back("package " + std::string(spec));
    return answer(packages, spec);
  }
  bool includes_member(const fs::path& path) const override {
    calls.push_back("member " + path.native());
    return members.contains(path.native());
  }
  // Keeps a copy, so that a test can look at the files and C interfaces after the pass has ended.
  void index_files(const IndexedFiles& files) const override {
    calls.push_back("index");
    indexed = files;
  }
  // Looks up the file and not the specifier; the specifier only goes into the record.
  std::vector<fs::path> paired_files(std::string_view spec, const fs::path& file) const override {
    calls.push_back("paired " + std::string(spec) + " " + file.native());
    return answer(paired, file.native());
  }
  std::optional<std::string> provenance() const override {
    calls.push_back("provenance");
    return provenance_line;
  }
  std::string_view name() const override { return name_; }

 private:
  // Uses find because operator[] would insert the missing key and can't be called on a const map.
  static std::vector<fs::path> answer(const Answers& answers, std::string_view key) {
    auto it = answers.find(std::string(key));
    return it == answers.end() ? std::vector<fs::path>{} : it->second;
  }
  std::string name_;
};

// The set owns the stubs through pointers. The reference that add returns therefore stays valid
// while further stubs are added, as long as the Stubs object lives.
struct Stubs {
  ResolverSet set;
  StubResolver& add(const std::string& name) {
    set.push_back(std::make_unique<StubResolver>(name));
    // The cast is sound because the last element is the StubResolver pushed on the line before.
    return static_cast<StubResolver&>(*set.back());
  }
};

// ---- The pass with scripted resolvers ----------------------------------------

TEST(ImportPass, WithoutModuleEdgesOnlyIndexesAndAsksProvenance) {
  TestGraph graph;
  // This import already points at a file node, so no edge is left for the pass to examine.
  graph.exec(file_nodes({"a.py", "b.py"}) + import_edge("file:a.py", "file:b.py", 1));
  Stubs stubs;
  auto& first = stubs.add("python");
  auto& second = stubs.add("c_cpp");
  second.provenance_line = "compile commands: none";
  const auto before = edge_rows(graph);
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.examined, 0u);
  EXPECT_EQ(stats.resolved + stats.merged + stats.fanned_out + stats.failed, 0u);
  // The first stub has no provenance line and adds nothing, not even an empty entry.
  EXPECT_EQ(stats.provenance, std::vector<std::string>{"compile commands: none"});
  // Each resolver is given the files first and asked for its provenance last, even when there is
  // no import to resolve.
  EXPECT_EQ(first.calls, (std::vector<std::string>{"index", "provenance"}));
  EXPECT_EQ(second.calls, (std::vector<std::string>{"index", "provenance"}));
  EXPECT_EQ(edge_rows(graph), before);
}

// A package answer names directories, and the files in them that the resolver accepts as members
// become the targets. The module edge is rewritten to the first target by path, and each further
// one gets an edge of its own.
TEST(ImportPass, PackageMembersFanOutSortedByPath) {
  TestGraph graph;
  // y.go is stored before x.go on purpose: the expected order comes from sorting, not from the
  // order of the nodes.
  graph.exec(file_nodes({"main.go", "p/y.go", "p/x_test.go", "p/x.go"}) +
             import_edge("file:main.go", "module:example.com/p", 4, R"({"imported_names":"p"})"));
  Stubs stubs;
  auto& go = stubs.add("go");
  // "p/./" has to be normalized to match the folder p, and "nowhere" holds no indexed file and
  // adds nothing. x_test.go lies in p too, but is left out because it is not among the members
  // below.
  go.packages["example.com/p"] = {"p/./", "nowhere"};
  go.members = {"p/x.go", "p/y.go"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.examined, 1u);
  EXPECT_EQ(stats.resolved, 1u);
  EXPECT_EQ(stats.fanned_out, 1u);
  // Counts imports and not targets: one import that reached two files adds 1.
  EXPECT_EQ(stats.by_language, (std::map<std::string, uint64_t>{{"go", 1}}));
  // The rewritten edge keeps its own columns; the new one gets 1.0 and 1.
  EXPECT_EQ(edge_rows(graph), (std::vector<std::string>{
                              R"(file:main.go | file:p/x.go | imports | 0.5 | 3 | 4 | 7 | {"imported_names":"p"})",
                              R"(file:main.go | file:p/y.go | imports | 1.0 | 1 | 4 | 7 | {"imported_names":"p"})"}));
}

// Two imports of one file by the same importer end as one edge. The edge that is kept has its own
// line, takes in the names of the other and notes the other's line in merged_import_lines; the
// other row is deleted.
TEST(ImportPass, SecondImportOfTheSameFileIsMergedAndDeleted) {
  TestGraph graph;
  graph.exec(file_nodes({"app.py", "lib.py", "other.py"}) +
             import_edge("file:app.py", "module:lib", 1, R"({"imported_names":"a,b"})") +
             import_edge("file:app.py", "module:lib2", 12, R"({"imported_names":"b,c"})") +
             // The writer had pointed this file's import straight at its target already.
             import_edge("file:other.py", "file:lib.py", 2) + import_edge("file:other.py", "module:lib", 30));
  Stubs stubs;
  auto& py = stubs.add("python");
  py.resolves["lib"] = {"lib.py"};
  py.resolves["lib2"] = {"./lib.py"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.examined, 3u);
  EXPECT_EQ(stats.resolved, 1u);
  EXPECT_EQ(stats.merged, 2u);
  // Merged imports count for their language as well: 1 resolved and 2 merged make 3.
  EXPECT_EQ(stats.by_language.at("python"), 3u);
  EXPECT_EQ(edge_rows(graph),
            (std::vector<std::string>{
                R"(file:app.py | file:lib.py | imports | 0.5 | 3 | 1 | 7 | {"imported_names":"a,b,c","merged_import_lines":"12"})",
                R"(file:other.py | file:lib.py | imports | 0.5 | 3 | 2 | 7 | {"merged_import_lines":"30"})"}));
}

// The first target takes over the module edge; a later target that the importer already has an
// edge to gets no second row, only the names and the line of this import.
TEST(ImportPass, FurtherTargetWithAnEdgeOnlyMergesMetadata) {
  TestGraph graph;
  graph.exec(file_nodes({"m.cs", "a.cs", "b.cs"}) + import_edge("file:m.cs", "file:b.cs", 1) +
             import_edge("file:m.cs", "module:Ns", 5, R"({"imported_names":"Ns"})"));
  Stubs stubs;
  auto& cs = stubs.add("csharp");
  // The answer is out of order, repeats b.cs and names a file with no node. What remains is a.cs,
  // which takes the module row, and then b.cs.
  cs.namespaces["Ns"] = {"b.cs", "a.cs", "b.cs", "missing.cs"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.resolved, 1u);
  // b.cs counts as fanned out although no row was added. Merged stays 0, since that counter is for
  // module edges folded into another edge and deleted.
  EXPECT_EQ(stats.fanned_out, 1u);
  EXPECT_EQ(stats.merged, 0u);
  EXPECT_EQ(edge_rows(graph),
            (std::vector<std::string>{
                R"(file:m.cs | file:a.cs | imports | 0.5 | 3 | 5 | 7 | {"imported_names":"Ns"})",
                R"(file:m.cs | file:b.cs | imports | 0.5 | 3 | 1 | 7 | {"imported_names":"Ns","merged_import_lines":"5"})"}));
}

// Further targets are written many to a statement: among new edges, the
// one that existed before only gets its metadata merged.
TEST(ImportPass, FurtherTargetsAmongWhichOneHasAnEdge) {
  TestGraph graph;
  graph.exec(file_nodes({"m.cs", "a.cs", "b.cs", "c.cs", "d.cs"}) + import_edge("file:m.cs", "file:c.cs", 1) +
             import_edge("file:m.cs", "module:Ns", 5, R"({"imported_names":"Ns"})"));
  Stubs stubs;
  auto& cs = stubs.add("csharp");
  // Given in reverse, so sorting decides that a.cs takes over the module row. b.cs and d.cs then
  // need new rows, and c.cs has one.
  cs.namespaces["Ns"] = {"d.cs", "c.cs", "b.cs", "a.cs"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.resolved, 1u);
  // b.cs, c.cs and d.cs: the existing edge of c.cs is counted along with the two new ones.
  EXPECT_EQ(stats.fanned_out, 3u);
  EXPECT_EQ(stats.failed, 0u);
  EXPECT_EQ(edge_rows(graph),
            (std::vector<std::string>{
                R"(file:m.cs | file:a.cs | imports | 0.5 | 3 | 5 | 7 | {"imported_names":"Ns"})",
                R"(file:m.cs | file:b.cs | imports | 1.0 | 1 | 5 | 7 | {"imported_names":"Ns"})",
                R"(file:m.cs | file:c.cs | imports | 0.5 | 3 | 1 | 7 | {"imported_names":"Ns","merged_import_lines":"5"})",
                R"(file:m.cs | file:d.cs | imports | 1.0 | 1 | 5 | 7 | {"imported_names":"Ns"})"}));
  // The new edges take ids in target order, after the edges already there.
  std::vector<std::string> by_id;
  auto conn = graph.connect();
  auto stmt = conn.prepare("SELECT to_id FROM graph_edges ORDER BY id");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->each_row([&](const sqlite::Statement& row) { by_id.push_back(row.get<std::string>(0).value()); }));
  // c.cs was inserted first and a.cs is the second row, the rewritten module edge under its old
  // id. Only b.cs and d.cs are new, with c.cs leaving no gap in their order.
  EXPECT_EQ(by_id, (std::vector<std::string>{"file:c.cs", "file:a.cs", "file:b.cs", "file:d.cs"}));
}

TEST(ImportPass, PairedFilesFollowTheFirstResolvedFile) {
  TestGraph graph;
  graph.exec(file_nodes({"main.c", "inc/io.h", "src/io.c"}) + import_edge("file:main.c", "module:io.h", 1));
  Stubs stubs;
  auto& c = stubs.add("c_cpp");
  // The first candidate comes down to inc/io.h once normalized; the second has no file node and is
  // dropped.
  c.resolves["io.h"] = {"inc/../inc/io.h", "io.h"};
  // Lists the header itself and the importer as well, to show that neither a target already taken
  // nor an edge from a file to itself is added.
  c.paired["inc/io.h"] = {"inc/io.h", "src/io.c", "main.c"};
  const auto stats = run_pass(graph, stubs.set);
  // Targets: inc/io.h, then src/io.c; main.c is the importer itself.
  EXPECT_EQ(stats.resolved, 1u);
  EXPECT_EQ(stats.fanned_out, 1u);
  EXPECT_EQ(edge_rows(graph), (std::vector<std::string>{"file:main.c | file:inc/io.h | imports | 0.5 | 3 | 1 | 7 | null",
                                                    "file:main.c | file:src/io.c | imports | 1.0 | 1 | 1 | 7 | null"}));
  // The question carries the normalized path, not the resolver's spelling "inc/../inc/io.h".
  EXPECT_NE(std::find(c.calls.begin(), c.calls.end(), "paired io.h inc/io.h"), c.calls.end());
}

// A module that resolves to its own importer counts as found, so the pass doesn't go on to
// namespaces or packages, yet it writes no edge from a file to itself.
TEST(ImportPass, ImportOfItselfStaysUnresolvedAndIsNotTriedFurther) {
  TestGraph graph;
  graph.exec(file_nodes({"a.py"}) + import_edge("file:a.py", "module:a", 1));
  Stubs stubs;
  auto& py = stubs.add("python");
  py.resolves["a"] = {"a.py"};
  // Would be used if the pass fell back to namespaces; the exact list of calls below shows it is
  // not asked.
  py.namespaces["a"] = {"a.py"};
  const auto before = edge_rows(graph);
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.examined, 1u);
  // An import left as it was shows up in examined only, not as a failure.
  EXPECT_EQ(stats.resolved + stats.merged + stats.fanned_out + stats.failed, 0u);
  EXPECT_EQ(py.calls, (std::vector<std::string>{"index", "resolve a a.py", "paired a a.py", "provenance"}));
  EXPECT_EQ(edge_rows(graph), before);
}

// The file extension is matched with its case, so ".JAVA" and ".H" belong to no language and their
// imports reach no resolver.
TEST(ImportPass, FilesWithoutLanguageKeyAreLeftAlone) {
  TestGraph graph;
  graph.exec(file_nodes({"Main.JAVA", "Lib.H", "lib.h", "W.java"}) + import_edge("file:Main.JAVA", "module:W", 1) +
             import_edge("file:Lib.H", "module:lib.h", 1));
  Stubs stubs;
  auto& jvm = stubs.add("jvm");
  auto& c = stubs.add("c_cpp");
  // Both stubs could answer, so edges that stay unchanged come from not asking and not from a lack
  // of answers.
  jvm.resolves["W"] = {"W.java"};
  c.resolves["lib.h"] = {"lib.h"};
  const auto before = edge_rows(graph);
  const auto stats = run_pass(graph, stubs.set);
  // Both edges are still counted, as they are examined before the importer's language is known to
  // be missing.
  EXPECT_EQ(stats.examined, 2u);
  EXPECT_EQ(stats.resolved, 0u);
  EXPECT_EQ(jvm.calls, (std::vector<std::string>{"index", "provenance"}));
  EXPECT_EQ(c.calls, (std::vector<std::string>{"index", "provenance"}));
  EXPECT_EQ(edge_rows(graph), before);
}

TEST(ImportPass, PrefixesOfIdsAndTargets) {
  TestGraph graph;
  // Repeated lower-case prefixes are all taken off: the first edge is asked as module m from x.py.
  // An importer id without "file:" works too. "MODULE:" and "Module:" select the edge but are not
  // stripped, so they stay part of the specifier.
  graph.exec(file_nodes({"x.py", "m.py"}) + import_edge("file:file:x.py", "module:module:m", 1) +
             import_edge("x.py", "MODULE:m", 2) + import_edge("file:x.py", "Module:m", 3));
  Stubs stubs;
  auto& py = stubs.add("python");
  py.resolves["m"] = {"m.py"};
  // Scripted for one of the two odd spellings only. "Module:m" gets no answer and keeps its edge,
  // which makes 2 of 3 resolved.
  py.resolves["MODULE:m"] = {"m.py"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.examined, 3u);  // the LIKE ignores the case of "module:"
  EXPECT_EQ(stats.resolved, 2u);
  EXPECT_NE(std::find(py.calls.begin(), py.calls.end(), "resolve m x.py"), py.calls.end());
  EXPECT_NE(std::find(py.calls.begin(), py.calls.end(), "resolve MODULE:m x.py"), py.calls.end());
  EXPECT_NE(std::find(py.calls.begin(), py.calls.end(), "resolve Module:m x.py"), py.calls.end());
  const auto all = edge_rows(graph);
  // Only the target is rewritten. The importer's id stays as stored, with both of its prefixes.
  EXPECT_EQ(all[0], "file:file:x.py | file:m.py | imports | 0.5 | 3 | 1 | 7 | null");
  EXPECT_EQ(all[1], "file:x.py | Module:m | imports | 0.5 | 3 | 3 | 7 | null");
  EXPECT_EQ(all[2], "x.py | file:m.py | imports | 0.5 | 3 | 2 | 7 | null");
}

// Paths are compared in normalized form, but edges and the resolvers' file list use the spelling
// of the node. An edge to "file:a/b.py" would point at no node here.
TEST(ImportPass, LexicallyEqualPathsAreOneFileWrittenAsStored) {
  TestGraph graph;
  graph.exec(file_nodes({"a/./b.py", "main.py"}) + import_edge("file:main.py", "module:a.b", 1));
  Stubs stubs;
  auto& py = stubs.add("python");
  py.resolves["a.b"] = {"a/b.py"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.resolved, 1u);
  EXPECT_EQ(edge_rows(graph)[0], "file:main.py | file:a/./b.py | imports | 0.5 | 3 | 1 | 7 | null");
  ASSERT_TRUE(py.indexed);
  EXPECT_EQ(py.indexed->files, (std::vector<std::string>{"a/./b.py", "main.py"}));

  // Two nodes whose paths normalize to the same file appear once in the list; the test leaves open
  // which spelling is kept.
  TestGraph twice;
  twice.exec(file_nodes({"a/./b.py", "a/b.py", "a-c.py"}));
  Stubs other;
  auto& seen = other.add("python");
  run_pass(twice, other.set);
  ASSERT_TRUE(seen.indexed);
  ASSERT_EQ(seen.indexed->files.size(), 2u);  // one of the two spellings, then "a-c.py"
  // Shows that the order goes by path component. As plain strings "a-c.py" would come first, since
  // '-' sorts before '/', but the component "a" sorts before "a-c.py".
  EXPECT_EQ(seen.indexed->files[1], "a-c.py");
}

TEST(ImportPass, NormalizePath) {
  // A ".." removes the component before it and vanishes when there is none: "../x/y" gives "x/y",
  // and "/.." stays at "/". Doubled and trailing slashes go. A byte that is not UTF-8 becomes
  // U+FFFD, which is three bytes long.
  const std::pair<const char*, const char*> cases[] = {
      {"a/./b/../c.py", "a/c.py"}, {"../x/y", "x/y"}, {"a//b/", "a/b"}, {"/r/../x", "/x"},
      {"..", ""},                  {"/..", "/"},      {"", ""},         {"a/\xff.py", "a/\xEF\xBF\xBD.py"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path(in), out) << in;
}

TEST(ImportPass, SearchRootsFromPrefixPackagesAndJvmSourceRoots) {
  TestGraph graph;
  graph.exec(file_nodes({"lib/pkg/__init__.py", "lib/pkg/sub/__init__.py", "top/__init__.py",
                         "svc/src/main/java/A.java", "k/kotlin/B.kt", "gradle/src/x.kts", "Src/C.java",
                         "z.py"}) +
             import_edge("file:z.py", "module:q", 1));
  Stubs stubs;
  auto& py = stubs.add("python");
  // The import of q is there because roots_seen is filled by resolve alone; without a module edge
  // of a Python file the set would be empty. That q has no answer doesn't matter.
  run_pass(graph, stubs.set, "base");
  std::set<std::string> roots;
  for (const auto& r : py.roots_seen) roots.insert(r.native());
  // "base" is the prefix. lib is the parent of the outermost package, while lib/pkg is no root,
  // because it is a package itself. The parent of top is the empty path. A.java gives both
  // svc/src/main/java and svc/src. "Src" with a capital gives none.
  EXPECT_EQ(roots, (std::set<std::string>{"base", "lib", "", "svc/src/main/java", "svc/src", "k/kotlin",
                                          "gradle/src"}));
}

// The interface is JSON text inside the JSON of the metadata, so it is parsed twice. A file gets
// an entry only if that works and at least one name is found.
TEST(ImportPass, CInterfacesReadFromFileNodeMetadata) {
  TestGraph graph;
  graph.exec(file_nodes({"a.h", "b.c", "c.c", "d.c", "e.c", "f.c"}));
  // In a.h the number 3 is passed over and the names around it are kept. In b.c "declares" is an
  // object where a list is expected and counts as empty, without harm to "defines".
  const std::pair<const char*, const char*> metadata[] = {
      {"a.h", R"({"c_interface":"{\"declares\":[\"Parser::parse\",3,\"g\"]}","language":"C"})"},
      {"b.c", R"({"c_interface":"{\"defines\":[\"g\"],\"declares\":{}}"})"},
      {"c.c", R"({"c_interface":"{\"declares\":[],\"defines\":[]}"})"},     // both empty
      {"d.c", R"({"c_interface":"not json"})"},                              // unreadable interface
      {"e.c", R"({"c_interface":"{\"declares\":[\"x\"]}","lines":3})"},     // a value that is not text
      {"f.c", R"({"language":"C"})"}};
  for (const auto& [path, json] : metadata) {
    graph.exec("UPDATE graph_nodes SET metadata_json = " + sql_text(json) + " WHERE file_path = " + sql_text(path));
  }
  Stubs stubs;
  auto& c = stubs.add("c_cpp");
  run_pass(graph, stubs.set);
  ASSERT_TRUE(c.indexed);
  const auto& interfaces = c.indexed->c_interfaces;
  // Only a.h and b.c. The interface of e.c is readable by itself, but the number under "lines"
  // makes its whole metadata unusable.
  ASSERT_EQ(interfaces.size(), 2u);
  EXPECT_EQ(interfaces.at("a.h").declares, (std::vector<std::string>{"Parser::parse", "g"}));
  EXPECT_TRUE(interfaces.at("a.h").defines.empty());
  EXPECT_EQ(interfaces.at("b.c").defines, std::vector<std::string>{"g"});
  EXPECT_TRUE(interfaces.at("b.c").declares.empty());
}

// Reading the interfaces is all or nothing. One row whose metadata is not text empties the map,
// even the good entry of a.h and even though b.py is no C file; the imports are still resolved.
TEST(ImportPass, AnUnreadableMetadataColumnDropsAllCInterfaces) {
  TestGraph graph;
  graph.exec(file_nodes({"a.h", "b.py", "m.py"}) + import_edge("file:m.py", "module:b", 1) +
             R"(UPDATE graph_nodes SET metadata_json = '{"c_interface":"{\"declares\":[\"f\"]}"}' WHERE file_path = 'a.h';)"
             "UPDATE graph_nodes SET metadata_json = X'7B7D' WHERE file_path = 'b.py';");  // a blob
  Stubs stubs;
  auto& c = stubs.add("c_cpp");
  stubs.add("python").resolves["b"] = {"b.py"};
  const auto stats = run_pass(graph, stubs.set);
  ASSERT_TRUE(c.indexed);
  EXPECT_TRUE(c.indexed->c_interfaces.empty());
  EXPECT_EQ(stats.resolved, 1u);  // the pass goes on
  EXPECT_EQ(stats.unread_c_interfaces, "Database error: column 1 holds BLOB, not TEXT");  // and says why
}

TEST(ImportPass, UnreadableEdgesFailBeforeAnyWrite) {
  TestGraph graph;
  graph.exec(file_nodes({"a.py", "b.py"}) + import_edge("file:a.py", "module:b", 1));
  // Has to come after the inserts above, as the table can't be used normally from here on.
  testing::corrupt_table(graph.path(), "graph_edges");
  Stubs stubs;
  stubs.add("python").resolves["b"] = {"b.py"};
  auto conn = graph.connect();
  // Called without run_pass, which would report the expected error as a test failure.
  const auto stats = resolve_module_imports(conn, {}, stubs.set);
  ASSERT_FALSE(stats.has_value());
  EXPECT_EQ(stats.error().kind, OstrelError::Kind::Database);
}

// A write that the database refuses adds to failed and doesn't end the pass. The triggers block
// both kinds of write: the update that points the module edge at p/x.go and the insert of the edge
// to p/y.go. ABORT undoes only the statement that raised it.
TEST(ImportPass, FailedWritesAreCountedAndTheEdgeStays) {
  TestGraph graph;
  graph.exec(file_nodes({"main.go", "p/x.go", "p/y.go"}) + import_edge("file:main.go", "module:p", 1) +
             "CREATE TRIGGER no_rewrite BEFORE UPDATE ON graph_edges BEGIN SELECT RAISE(ABORT, 'refused'); END;\n"
             "CREATE TRIGGER no_member BEFORE INSERT ON graph_edges WHEN NEW.to_id = 'file:p/y.go' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;\n");
  Stubs stubs;
  auto& go = stubs.add("go");
  go.packages["p"] = {"p"};
  go.members = {"p/x.go", "p/y.go"};
  const auto stats = run_pass(graph, stubs.set);
  // One for the rewrite and one for the further target; neither is counted as resolved or fanned
  // out.
  EXPECT_EQ(stats.failed, 2u);
  EXPECT_EQ(stats.resolved + stats.fanned_out, 0u);
  EXPECT_EQ(edge_rows(graph), (std::vector<std::string>{"file:main.go | module:p | imports | 0.5 | 3 | 1 | 7 | null"}));
}

// ---- The pass with the real resolvers ----------------------------------------

// Java and Python files with the import edges the graph writer stores.
std::string java_and_python_project() {
  // Five imports with different ends: a class, a member of that class in the same file, a
  // wildcard, an absolute Python module and a relative one. "...y" in a/x.py climbs too far: one
  // dot is a, two are the project's root and three lie above it.
  return file_nodes({"svc/src/main/java/com/acme/app/Main.java", "svc/src/main/java/com/acme/Widget.java",
                     "app/main.py", "pkg/__init__.py", "pkg/util.py", "a/x.py"}) +
         import_edge("file:svc/src/main/java/com/acme/app/Main.java", "module:com.acme.Widget", 3,
                     R"({"imported_names":"Widget"})") +
         import_edge("file:svc/src/main/java/com/acme/app/Main.java", "module:com.acme.Widget.render", 4,
                     R"({"imported_names":"render"})") +
         import_edge("file:svc/src/main/java/com/acme/app/Main.java", "module:com.acme.*", 5) +
         import_edge("file:app/main.py", "module:pkg.util", 1, R"({"imported_names":"helper"})") +
         import_edge("file:a/x.py", "module:...y", 1, R"({"imported_names":"z"})");
}

TEST(ImportPass, JavaAndPythonImportsReachTheirFiles) {
  TestGraph graph;
  graph.exec(java_and_python_project());
  // Stays empty. The source files exist only as nodes, so the resolvers have to find them through
  // the indexed paths and not on the disk.
  TempDir root;
  const auto resolvers = build_resolvers(root.path());
  const auto stats = run_pass(graph, resolvers);
  EXPECT_EQ(stats.examined, 5u);
  // Widget and pkg.util are rewritten, and Widget.render is merged because it leads to the same
  // Widget.java. The wildcard and "...y" keep their module edges, which accounts for all 5.
  EXPECT_EQ(stats.resolved, 2u);
  EXPECT_EQ(stats.merged, 1u);
  EXPECT_EQ(stats.by_language, (std::map<std::string, uint64_t>{{"jvm", 2}, {"python", 1}}));
  EXPECT_EQ(
      edge_rows(graph),
      (std::vector<std::string>{
          R"(file:a/x.py | module:...y | imports | 0.5 | 3 | 1 | 7 | {"imported_names":"z"})",
          R"(file:app/main.py | file:pkg/util.py | imports | 0.5 | 3 | 1 | 7 | {"imported_names":"helper"})",
          R"(file:svc/src/main/java/com/acme/app/Main.java | file:svc/src/main/java/com/acme/Widget.java | imports | 0.5 | 3 | 3 | 7 | {"imported_names":"Widget,render","merged_import_lines":"4"})",
          R"(file:svc/src/main/java/com/acme/app/Main.java | module:com.acme.* | imports | 0.5 | 3 | 5 | 7 | null)"}));
}

// `from pkg import b` imports the submodule pkg/b.py unless the package's
// __init__.py binds b (defines it, or imports it); the relative forms alike.
TEST(ImportPass, PythonFromImportOfASubmoduleReachesTheModule) {
  // pkg/__init__.py defines `helper` and imports `shared` from its own util.
  const std::string package =
      file_nodes({"app/main.py", "pkg/__init__.py", "pkg/b.py", "pkg/c.py", "pkg/shared.py", "pkg/sub/__init__.py",
                  "pkg/sub/d.py", "pkg/util.py"}) +
      "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path) VALUES "
      "('pkg/__init__.py::helper', 3, 'function', 'helper', 'helper', 'pkg/__init__.py'),"
      "('pkg/__init__.py::c', 3, 'method', 'c', 'Box.c', 'pkg/__init__.py');\n" +
      import_edge("file:pkg/__init__.py", "file:pkg/util.py", 1, R"({"imported_names":"shared"})");
  // One from-import: the importer's path, the specifier without "module:" and the comma-separated
  // names.
  struct Case {
    const char* name;
    std::string importer;
    std::string specifier;
    std::string names;
    std::vector<std::string> edges;  // the importer's edges after the pass
  };
  // The import's own row, rewritten; a further submodule gets a new row.
  const auto row = [](const std::string& from, const std::string& to, const std::string& names) {
    return from + " | " + to + " | imports | 0.5 | 3 | 1 | 7 | {\"imported_names\":\"" + names + "\"}";
  };
  // A new row differs from a rewritten one by 1.0 and 1 in place of 0.5 and 3. Either carries only
  // the names that belong to its target, not the whole list of the import.
  const auto added = [](const std::string& from, const std::string& to, const std::string& names) {
    return from + " | " + to + " | imports | 1.0 | 1 | 1 | 7 | {\"imported_names\":\"" + names + "\"}";
  };
  // In the second case "helper,b,c" is split over three edges: helper is a function of the package
  // and stays with __init__.py, while b and c go to their modules. The node named c is a method,
  // Box.c, so it doesn't bind c in the package. A name that is neither bound nor a submodule falls
  // back to __init__.py.
  const Case cases[] = {
      {"a submodule", "app/main.py", "pkg", "b", {row("file:app/main.py", "file:pkg/b.py", "b")}},
      {"a bound name and two submodules (a member of a class binds nothing)",
       "app/main.py",
       "pkg",
       "helper,b,c",
       {row("file:app/main.py", "file:pkg/__init__.py", "helper"), added("file:app/main.py", "file:pkg/b.py", "b"),
        added("file:app/main.py", "file:pkg/c.py", "c")}},
      {"a name the package imports wins over the submodule",
       "app/main.py",
       "pkg",
       "shared",
       {row("file:app/main.py", "file:pkg/__init__.py", "shared")}},
      {"a subpackage", "app/main.py", "pkg", "sub", {row("file:app/main.py", "file:pkg/sub/__init__.py", "sub")}},
      {"no such submodule", "app/main.py", "pkg", "nothing",
       {row("file:app/main.py", "file:pkg/__init__.py", "nothing")}},
      {"relative, from the package's own module", "pkg/b.py", ".", "c", {row("file:pkg/b.py", "file:pkg/c.py", "c")}},
      {"relative, a subpackage's module", "pkg/b.py", ".sub", "d",
       {row("file:pkg/b.py", "file:pkg/sub/d.py", "d")}},
  };
  TempDir root;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh graph for each case, since the pass rewrites the edges it is given.
    TestGraph graph;
    graph.exec(package + import_edge("file:" + c.importer, "module:" + c.specifier, 1,
                                     "{\"imported_names\":\"" + c.names + "\"}"));
    const auto stats = run_pass(graph, build_resolvers(root.path()));
    EXPECT_EQ(stats.failed, 0u);
    std::vector<std::string> edges;
    for (const std::string& edge : edge_rows(graph)) {
      // Leaves out the package's own import of pkg/util.py. The space after the id makes it match
      // as a whole, not as the start of a longer one.
      if (edge.starts_with("file:" + c.importer + " ")) edges.push_back(edge);
    }
    EXPECT_EQ(edges, c.edges);
  }
}

TEST(ImportPass, TwoRunsOnTheSameGraphGiveTheSameEdges) {
  TempDir root;
  std::vector<std::vector<std::string>> results;
  for (int run = 0; run < 2; ++run) {
    // Built anew for each run. A second pass over the same database would find only the imports
    // that the first one left unresolved, and would prove nothing about the order of the work.
    TestGraph graph;
    graph.exec(java_and_python_project());
    run_pass(graph, build_resolvers(root.path()));
    results.push_back(edge_rows(graph));
  }
  EXPECT_EQ(results[0], results[1]);
}

// ---- Merging metadata ----------------------------------------------------------

TEST(ImportMerge, MetadataOfTwoImports) {
  struct Case {
    // No value stands for an edge whose metadata column is null.
    std::optional<std::string> existing, incoming;
    // The line of the import that is folded in; without one, no line is noted.
    std::optional<int64_t> line;
    const char* merged;
  };
  // For most keys the existing value wins, so "k" stays 1, and keys new to it are added. Names are
  // joined in order of first appearance, but the existing list is not tidied: "a,a" with "a,b"
  // gives "a,a,b". Text that is no JSON object counts as empty. "a,,a" holds an empty name, hence
  // "a,". A number under imported_names gives way only to incoming text. A line already noted is
  // not repeated.
  const Case cases[] = {
      {R"({"imported_names":"a,b"})", R"({"imported_names":"b,c"})", 12,
       R"({"imported_names":"a,b,c","merged_import_lines":"12"})"},
      {R"({"imported_names":"a,b,c","merged_import_lines":"12"})", std::nullopt, 30,
       R"({"imported_names":"a,b,c","merged_import_lines":"12,30"})"},
      {R"({"imported_names":"a,b,c","merged_import_lines":"12"})", "{}", 12,
       R"({"imported_names":"a,b,c","merged_import_lines":"12"})"},
      {std::nullopt, std::nullopt, std::nullopt, "{}"},
      {R"({"k":1})", R"({"k":2,"new":[true]})", std::nullopt, R"({"k":1,"new":[true]})"},
      {R"({"imported_names":"a"})", R"({"imported_names":["x"]})", std::nullopt, R"({"imported_names":"a"})"},
      {R"({"imported_names":7})", R"({"imported_names":"x,y"})", std::nullopt, R"({"imported_names":"x,y"})"},
      {R"({"imported_names":7})", "{}", std::nullopt, R"({"imported_names":7})"},
      {"[1]", R"({"imported_names":"a,,a"})", -3, R"({"imported_names":"a,","merged_import_lines":"-3"})"},
      {R"({"imported_names":"a,a"})", R"({"imported_names":"a,b"})", std::nullopt, R"({"imported_names":"a,a,b"})"},
      {"not json", R"({"merged_import_lines":"4","z":"q"})", 5, R"({"merged_import_lines":"4,5","z":"q"})"},
      // Each side's aliases stay beside the names.
      {R"({"aliased_names":"b=a","imported_names":"b"})", R"({"aliased_names":"d=c","imported_names":"d,e"})",
       std::nullopt, R"({"aliased_names":"b=a,d=c","imported_names":"b,d,e"})"},
      {R"({"imported_names":"e"})", R"({"aliased_names":"d=c","imported_names":"d"})", std::nullopt,
       R"({"aliased_names":"d=c","imported_names":"e,d"})"},
      // Names imported inside function bodies, by two spellings of one
      // module, stay local; one also imported at the module's level does not.
      {R"({"imported_names":"a","local_names":"a"})", R"({"imported_names":"b","local_names":"b"})", std::nullopt,
       R"({"imported_names":"a,b","local_names":"a,b"})"},
      {R"({"imported_names":"a,c","local_names":"a,c"})", R"({"imported_names":"a"})", std::nullopt,
       R"({"imported_names":"a,c","local_names":"c"})"},
      {R"({"imported_names":"a"})", R"({"imported_names":"a","local_names":"a"})", std::nullopt,
       R"({"imported_names":"a"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(merge_import_metadata(c.existing, c.incoming, c.line), c.merged)
        << c.existing.value_or("-") << " + " << c.incoming.value_or("-");
  }
}

// Neither edge has a line or metadata, so there is nothing to note. The merge still writes its
// result, which turns the null column of the kept edge into "{}".
TEST(ImportMerge, MergingIntoAnEdgeWithoutMetadata) {
  TestGraph graph;
  graph.exec(file_nodes({"a.py", "b.py"}) + import_edge("file:a.py", "file:b.py") +
             import_edge("file:a.py", "module:b"));
  Stubs stubs;
  stubs.add("python").resolves["b"] = {"b.py"};
  const auto stats = run_pass(graph, stubs.set);
  EXPECT_EQ(stats.merged, 1u);
  EXPECT_EQ(edge_rows(graph), std::vector<std::string>{"file:a.py | file:b.py | imports | 0.5 | 3 | null | 7 | {}"});
}

}  // namespace
}  // namespace ostrel::indexer
