// Dead-code detection on seeded graphs: which edges make a symbol
// referenced, the name filters, the usage heuristics in single precision,
// the confidence floor and limit, and unplaced references lowering it.
#include "queries/dead_code.h"
#include "queries/entry_points.h"

#include <gtest/gtest.h>

#include <map>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

std::string node(const std::string& id, const std::string& name, const std::string& type = "function",
                 const std::string& visibility = "private", const std::string& file = "src/a.rs", int line = 1,
                 const std::optional<std::string>& metadata = std::nullopt) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility, "
         "metadata_json) VALUES ('" + id + "', 3, '" + type + "', '" + name + "', '" + name + "', '" + file +
         "', " + std::to_string(line) + ", '" + visibility + "', " + testing::sql_text(metadata) + ");\n";
}

// Neither end has to exist as a node. Tests use made-up callers, and targets starting with
// "unresolved:" for references that were never placed.
std::string edge(const std::string& from, const std::string& to, const std::string& type) {
  return "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence) VALUES ('" + from + "', '" + to + "', '" +
         type + "', 1.0);\n";
}

// Only the floor and the limit vary between tests; depth and transitivity stay fixed.
QueryOptions floor_of(float min_confidence, std::optional<uint64_t> limit = std::nullopt) {
  return {.limit = limit, .max_depth = 10, .min_confidence = min_confidence, .transitive = true};
}

// Each scan opens its own handle. An error is recorded as a test failure and turns into an empty
// list, so a test that expects an error must not go through here.
std::vector<DeadCodeCandidate> scan(const TestGraph& graph, QueryOptions options) {
  const Ostrel handle = graph.open();
  auto found = DeadCodeDetection(handle).unreferenced_symbols(options);
  EXPECT_TRUE(found) << (found ? "" : display(found.error()));
  return found ? std::move(*found) : std::vector<DeadCodeCandidate>{};
}

// Keeps the order of the scan, so comparing against a list checks the ranking as well as the
// membership.
std::vector<std::string> ids(const std::vector<DeadCodeCandidate>& found) {
  std::vector<std::string> out;
  for (const auto& c : found) out.push_back(c.id);
  return out;
}

TEST(DeadCodeNames, EntryPointsAndTestCode) {
  // Prefix patterns end in an underscore: main_loop and new_with_capacity match, while mainframe
  // and newline in the next list do not.
  for (const char* name : {"main", "Main", "main_loop", "main_window", "new_with_capacity", "from_str", "test_parse",
                           "example_usage", "Default", "into_iter"}) {
    EXPECT_TRUE(is_entry_point_name(name, "function")) << name;
  }
  for (const char* name : {"mainframe", "newline", "libc", "maintain", "newer", "clone", "fmt"}) {
    EXPECT_FALSE(is_entry_point_name(name, "function")) << name;
  }
  // Some names count only for certain node types. fmt and clone are ordinary names for a function,
  // but as a method or in an impl they are taken as entry points.
  EXPECT_TRUE(is_entry_point_name("fmt", "method"));
  EXPECT_TRUE(is_entry_point_name("Clone", "impl"));
  // The node type is compared with its case, so "Method" is not "method".
  EXPECT_FALSE(is_entry_point_name("clone", "Method"));

  // Test words match anywhere in the name, so ordinary words qualify: latest_release holds
  // "test_", and inspect_value, specific_heat and aspect_ratio hold "spec".
  for (const char* name : {"test_parse", "parse_test", "integration_tests", "inspect_value", "Mockingbird",
                           "latest_release", "specific_heat", "aspect_ratio"}) {
    EXPECT_TRUE(is_test_code_name(name, std::nullopt)) << name;
  }
  EXPECT_FALSE(is_test_code_name("parse", std::nullopt));
  // With a neutral name the path decides. A test directory counts in any case, as do the _test and
  // .test file endings.
  for (const char* path : {"crate/tests/util.rs", "a/Test/b.rs", "src/parse_test.rs", "web/x.test.ts"}) {
    EXPECT_TRUE(is_test_code_name("parse", path)) << path;
  }
  // The directory match needs a slash in front, so tests/util.rs at the root of the tree does not
  // count. Neither does a .spec file, nor a name such as contest that merely ends in the word.
  for (const char* path : {"tests/util.rs", "web/x.spec.ts", "src/contest.rs"}) {
    EXPECT_FALSE(is_test_code_name("parse", path)) << path;
  }
  // Each kind is wrapped in single quotes and then joined with commas, the form an SQL IN list
  // takes.
  const std::vector<std::string> quoted = quote_sql_texts(kReferenceEdgeTypes);
  EXPECT_EQ(quoted.size(), 11u);
  EXPECT_EQ(quoted.front(), "'calls'");
  EXPECT_EQ(join_texts({"'a'", "'b'"}, ","), "'a','b'");
}

TEST(DeadCodeNames, CalleeNames) {
  // The name is what follows the last '.', '::' or '->', without the call brackets or a macro's
  // '!'. Text with nothing before its brackets gives an empty name.
  for (const auto& [target, name] : std::vector<std::pair<std::string, std::string>>{
           {"self.store.get()", "get"}, {"Foo::new", "new"}, {"parse", "parse"}, {"obj->run", "run"},
           {"println!", "println"}, {"()", ""}, {"", ""}}) {
    EXPECT_EQ(callee_name(target), name) << target;
  }
}

TEST(DeadCodeDetection, ReferenceEdgesAndNameFilters) {
  TestGraph graph;
  // user has only outgoing edges here. Those do not make it referenced, so it is a candidate
  // itself and comes first.
  std::string sql = node("user", "user", "function", "private", "src/a.rs", 1);
  // Only the eleven reference kinds make a symbol referenced.
  const std::vector<std::string> unreferencing = {"contains", "dataflow", "trustboundary", "exposes", "mitigates"};
  for (size_t i = 0; i < unreferencing.size(); ++i) {
    const std::string id = "only_" + unreferencing[i];
    // The line number grows with the index, which fixes the order expected below.
    sql += node(id, id, "function", "private", "src/b.rs", static_cast<int>(i + 1)) +
           edge("user", id, unreferencing[i]);
  }
  // hastype and derives are among the reference kinds, so neither target may appear in the result.
  sql += node("typed", "typed") + edge("user", "typed", "hastype") + node("derived", "derived") +
         edge("user", "derived", "derives");
  // One node for each filter: main by its name, clone as a method, inspect by the "spec" inside
  // it, helper by its pkg/tests path, and a file node that is no symbol. Only the clone that is a
  // plain function stays a candidate.
  sql += node("m", "main") + node("clone_fn", "clone", "function", "private", "src/c.rs") +
         node("clone_m", "clone", "method") + node("insp", "inspect") +
         node("in_tests", "helper", "function", "private", "pkg/tests/h.rs") + node("file_node", "f.rs", "file");
  // node() writes level 3 for everything, so the file node is moved to level 2 afterwards.
  graph.exec(sql + "UPDATE graph_nodes SET level = 2 WHERE id = 'file_node';");
  EXPECT_EQ(ids(scan(graph, floor_of(0.5f))),
            (std::vector<std::string>{"user", "only_contains", "only_dataflow", "only_trustboundary", "only_exposes",
                                      "only_mitigates", "clone_fn"}));
  // The limit takes the first rows of the same order, not an arbitrary three.
  EXPECT_EQ(ids(scan(graph, floor_of(0.5f, 3))), (std::vector<std::string>{"user", "only_contains", "only_dataflow"}));
  // An empty graph is a valid answer with no rows; an error would have been recorded inside scan.
  EXPECT_TRUE(scan(TestGraph(), floor_of(0.5f)).empty());
}

TEST(DeadCodeDetection, HeuristicsInSinglePrecision) {
  TestGraph graph;
  // Each row triggers a chosen mix of rules. From 0.9, public takes off 0.3, an FFI name 0.4, a
  // handler name 0.2 and derive or macro metadata 0.2.
  graph.exec(node("parse", "parse", "function", "private", "a.rs", 1) +
             node("click", "on_click_handler", "method", "public", "a.rs", 2) +
             node("ffi", "ffi_init", "function", "private", "a.rs", 3) +
             node("ext", "external_sync", "function", "private", "a.rs", 4) +
             node("serde", "DeserializeVisitor", "struct", "private", "a.rs", 5) +
             node("macro", "generated", "function", "private", "a.rs", 6, R"({"kind":"MACRO_rules"})") +
             node("both", "cb_callback", "function", "private", "a.rs", 7, R"({"Derive":"Debug"})") +
             node("floor", "ffi_pub_handler", "class", "public", "a.rs", 8) +
             node("cap", "Capital", "function", "Public", "a.rs", 9) +
             node("ffi_pub", "ffi_bind", "function", "public", "a.rs", 10));
  // A floor of 0 drops nothing, so all ten rows can be checked.
  const auto all = scan(graph, floor_of(0.0f));
  ASSERT_EQ(all.size(), 10u);
  // Returns a copy, so the caller holds no reference into the list. An unknown id fails the test
  // and gives an empty candidate.
  const auto by_id = [&](const std::string& id) {
    for (const auto& c : all) {
      if (c.id == id) return c;
    }
    ADD_FAILURE() << id;
    return DeadCodeCandidate{};
  };
  EXPECT_EQ(by_id("parse").confidence, 0.9f);
  EXPECT_EQ(by_id("parse").reason, "function 'parse' (private) has no detected callers");
  EXPECT_TRUE(by_id("parse").might_be_used_via.empty());

  const DeadCodeCandidate click = by_id("click");
  // 0.9 - 0.3 - 0.2 in float arithmetic gives 0.39999998, not 0.4. The exact value matters because
  // it is compared with the floor unrounded. Working in double, or subtracting in another order,
  // could move a row across it.
  EXPECT_EQ(click.confidence, 0.39999998f);
  EXPECT_EQ(click.node_type, NodeType::Method);
  EXPECT_EQ(click.visibility, Visibility::Public);
  // Notes are listed in the order the rules apply, public before handler, and the reason joins
  // them with "; ".
  EXPECT_EQ(click.might_be_used_via, (std::vector<std::string>{"Public API - may be used by external crates",
                                                                "Handler pattern - may be invoked dynamically"}));
  EXPECT_EQ(click.reason,
            "method 'on_click_handler' (public) has no detected callers. Note: Public API - may be used by external "
            "crates; Handler pattern - may be invoked dynamically");
  // Only 0.4 is taken off, yet the result lies a hair under 0.5, so the default floor drops this
  // row.
  EXPECT_EQ(by_id("ffi").confidence, 0.49999997f);
  EXPECT_EQ(by_id("ext").might_be_used_via, std::vector<std::string>{"FFI pattern - may be called from foreign code"});
  EXPECT_EQ(by_id("serde").might_be_used_via.size(), 1u);
  EXPECT_EQ(by_id("serde").node_type, NodeType::Struct);
  // The metadata is searched without regard to case, and in keys as well as values: here
  // "MACRO_rules" is a value, while the next row has "Derive" as a key.
  EXPECT_EQ(by_id("macro").might_be_used_via,
            std::vector<std::string>{"Has derive/macro - generated code may use it"});
  EXPECT_EQ(by_id("both").confidence, 0.5f);  // handler and derive together: exactly 0.5
  // Public, FFI and handler together take off 0.9, leaving about zero. The score is held at a
  // minimum of 0.1.
  EXPECT_EQ(by_id("floor").confidence, 0.1f);
  // A class is mapped to the function type in the candidate, while the reason below still prints
  // the stored word "class".
  EXPECT_EQ(by_id("floor").node_type, NodeType::Function);
  EXPECT_EQ(by_id("floor").reason.substr(0, 30), "class 'ffi_pub_handler' (publi");
  EXPECT_EQ(by_id("cap").confidence, 0.9f);  // "Public" is not "public"
  // Visibility is matched with its case. The unknown spelling "Public" falls back to private, so
  // no 0.3 is taken off either.
  EXPECT_EQ(by_id("cap").visibility, Visibility::Private);
  EXPECT_EQ(by_id("ffi_pub").confidence, 0.19999996f);

  // The floor keeps a confidence equal to it.
  EXPECT_EQ(ids(scan(graph, floor_of(0.5f))), (std::vector<std::string>{"parse", "serde", "macro", "both", "cap"}));
  // The seven are parse, ffi, ext, serde, macro, both and cap.
  EXPECT_EQ(scan(graph, floor_of(0.4f)).size(), 7u);  // ffi and ext come back, click (0.39999998) does not
}

TEST(DeadCodeDetection, UnplacedReferencesLowerTheConfidence) {
  TestGraph graph;
  // Two sources of unplaced references are seeded: edges whose target is "unresolved:" plus a
  // name, and declined call sites. config::parse and parse both reduce to parse, so that name is
  // counted twice across two edge types; load is counted once.
  graph.exec(node("parse", "parse", "function", "private", "a.rs", 1) +
             node("load", "load", "function", "private", "a.rs", 2) +
             node("idle", "idle", "function", "private", "a.rs", 3) +
             edge("caller", "unresolved:config::parse", "calls") + edge("caller", "unresolved:parse", "uses") +
             "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES "
             "('caller', 'self.store.load()', 3, 4, 'no_candidate');");
  const auto found = scan(graph, floor_of(0.5f));
  ASSERT_EQ(ids(found), (std::vector<std::string>{"parse", "load", "idle"}));
  // The 0.3 is taken off once however many references there are: parse with two and load with one
  // end at the same score. The count shows only in the note.
  EXPECT_EQ(found[0].confidence, 0.59999996f);
  EXPECT_EQ(found[0].might_be_used_via,
            std::vector<std::string>{"Unplaced reference - 2 reference(s) naming 'parse' could not be placed on a "
                                     "node, and may reach it"});
  EXPECT_EQ(found[1].confidence, 0.59999996f);
  // No unplaced reference names idle, so its score is untouched.
  EXPECT_EQ(found[2].confidence, 0.9f);
}

TEST(DeadCodeNames, LanguageEntryPoints) {
  // One row of the table: a symbol, its node type, the file that decides the language, and whether
  // the runtime is expected to call it.
  struct Case {
    const char* name;
    const char* type;
    const char* file;
    bool entry;
  };
  // The file extension selects the rules, so one name can differ by language: init counts in Go
  // but not in Python, initialize in Ruby but not in Go. The type can matter too, since drop
  // counts in Rust only as a method. README has no extension and so no rules.
  for (const Case& c : {
           Case{"init", "function", "mode.go", true}, Case{"main", "function", "cmd/x/main.go", true},
           Case{"TestContext", "function", "context_test.go", true}, Case{"Test", "function", "a_test.go", true},
           Case{"BenchmarkRouter", "function", "bench_test.go", true},
           Case{"ExampleEngine_Run", "function", "example_test.go", true},
           Case{"FuzzParse", "function", "fuzz_test.go", true},
           Case{"TestContext", "function", "context.go", false},  // only in a test file
           Case{"Testify", "function", "a_test.go", false},        // Test, then a lower-case letter
           Case{"initialize", "function", "mode.go", false},
           Case{"__call__", "method", "src/flask/app.py", true}, Case{"__init__", "method", "app.py", true},
           Case{"__version", "function", "app.py", false}, Case{"call", "method", "app.py", false},
           Case{"__construct", "method", "src/User.php", true}, Case{"initialize", "method", "lib/user.rb", true},
           Case{"toString", "method", "src/User.java", true}, Case{"constructor", "method", "web/app.ts", true},
           Case{"Dispose", "method", "src/Pool.cs", true}, Case{"operator==", "function", "src/v.cpp", true},
           Case{"~Pool", "method", "src/pool.cpp", true}, Case{"operators", "function", "src/v.cpp", false},
           Case{"drop", "method", "src/pool.rs", true}, Case{"drop", "function", "src/pool.rs", false},
           Case{"init", "function", "src/x.py", false}, Case{"init", "function", "README", false}}) {
    EXPECT_EQ(is_language_entry_point(c.name, c.type, std::string_view(c.file)), c.entry) << c.name << " " << c.file;
  }
  // Without a path no language is known, so no language rule applies.
  EXPECT_FALSE(is_language_entry_point("init", "function", std::nullopt));
}

// Go's init functions and test functions, Python's protocol methods: the
// runtime calls them, so the scan never reports them.
TEST(DeadCodeDetection, LanguageEntryPointsAreNeverCandidates) {
  TestGraph graph;
  // Three symbols that a runtime calls and one plain helper, which shows that the scan does reach
  // these files.
  graph.exec(node("init", "init", "function", "private", "mode.go", 1) +
             node("test", "TestMode", "function", "public", "mode_test.go", 1) +
             node("call", "__call__", "method", "public", "app.py", 1) +
             node("helper", "unusedHelper", "function", "private", "mode.go", 9));
  // Scores never go below 0.1, so at this floor a missing row was excluded outright and not merely
  // scored low.
  EXPECT_EQ(ids(scan(graph, floor_of(0.1f))), (std::vector<std::string>{"helper"}));
}

// A function its file passes or stores as a value is called through that
// value: at most low confidence, with a note saying where it is used.
TEST(DeadCodeDetection, AFunctionUsedAsAValueIsAtMostLowConfidence) {
  TestGraph graph;
  // The second node has metadata without value_use, which shows that metadata alone does not lower
  // the score.
  graph.exec(node("passed", "notOne", "function", "private", "v.go", 3, R"({"value_use":"216:34"})") +
             node("quiet", "quiet", "function", "private", "v.go", 9, R"({"other":"x"})"));
  // The lowered score lies under the default floor, so only quiet is left; the scan at 0.1 brings
  // the other back.
  EXPECT_EQ(ids(scan(graph, floor_of(0.5f))), (std::vector<std::string>{"quiet"}));
  const auto found = scan(graph, floor_of(0.1f));
  ASSERT_EQ(ids(found), (std::vector<std::string>{"passed", "quiet"}));
  EXPECT_EQ(found[0].confidence, kValueUseConfidence);
  // Of the stored "216:34" only the first number, the line, reaches the note.
  EXPECT_EQ(found[0].might_be_used_via,
            std::vector<std::string>{"Used as a value - 'notOne' is passed or stored as a value in its own file "
                                     "(line 216), and may be called through it"});
  EXPECT_EQ(found[1].confidence, 0.9f);
}

// A method of class `cls`, qualified under it.
std::string member(const std::string& id, const std::string& cls, const std::string& name, const std::string& file) {
  // The class appears only in the qualified name, as in "Base.save", while the name column holds
  // the bare "save". Both rules tested below compare bare names across classes.
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility) "
         "VALUES ('" + id + "', 3, 'method', '" + name + "', '" + cls + "." + name + "', '" + file + "', 5, "
         "'private');\n";
}

// Anonymous functions are values by construction and never candidates. An
// override of a method that has callers, and a Go method named as a method
// of a project interface that is called through, may be reached with no edge
// of their own: at most low confidence, with a note saying why.
TEST(DeadCodeDetection, SymbolsReachedThroughOthersAreNeverOrLowCandidates) {
  TestGraph graph;
  // Each rule has its counterexample. Child.load overrides a method nobody calls, JSON.Close
  // matches an interface nothing refers to, JSON.Helper matches no interface method, and py.Render
  // has a matching name but is not in a Go file.
  graph.exec(node("anon", "<module>/<anon:get#0>", "function", "private", "app.js", 3) +
             node("nested", "load/<anon#1>", "function", "private", "app.js", 7) +
             // Python: Child.save overrides Base.save, which run() calls; Base.load has no caller.
             node("Base", "Base", "class", "public", "base.py", 1) + member("Base.save", "Base", "save", "base.py") +
             member("Base.load", "Base", "load", "base.py") + node("run", "run", "function", "private", "base.py", 9) +
             edge("run", "Base.save", "calls") + edge("other", "run", "calls") +
             node("Child", "Child", "class", "public", "child.py", 1) + edge("Child", "Base", "extends") +
             member("Child.save", "Child", "save", "child.py") + member("Child.load", "Child", "load", "child.py") +
             // Go: Render is a referenced interface, Quiet one nothing reaches.
             node("Render", "Render", "interface", "public", "render.go", 1,
                  R"({"interface_methods":"Render,WriteContentType"})") +
             edge("writer", "Render", "takesparam") +
             node("Quiet", "Quiet", "interface", "public", "quiet.go", 1, R"({"interface_methods":"Close"})") +
             member("JSON.Render", "JSON", "Render", "json.go") + member("JSON.Close", "JSON", "Close", "json.go") +
             member("JSON.Helper", "JSON", "Helper", "json.go") + member("py.Render", "Py", "Render", "r.py"));
  // The lowest possible score is the floor here, so the lowered rows stay visible and the absence
  // of the anonymous functions means they were left out as candidates.
  const auto found = scan(graph, floor_of(0.1f));
  // Keyed by id because the scan also returns nodes this test does not check, and their order does
  // not matter.
  std::map<std::string, DeadCodeCandidate> by_id;
  for (const auto& c : found) by_id.emplace(c.id, c);
  EXPECT_FALSE(by_id.contains("anon"));
  EXPECT_FALSE(by_id.contains("nested"));
  struct Case {
    const char* id;
    float confidence;
    const char* note;  // "" when none
  };
  // Child.save is lowered because Base.save has a caller in run, and JSON.Render because writer
  // takes the Render interface as a parameter. The other five keep the full 0.9 and carry no note.
  for (const Case& c : {Case{"Child.save", kLowConfidence,
                             "Override - 'save' overrides 'Base.save', which has callers: a call through the base "
                             "may reach it"},
                        Case{"Child.load", 0.9f, ""}, Case{"Base.load", 0.9f, ""},
                        Case{"JSON.Render", kLowConfidence,
                             "Interface method - 'Render' has the name of a method of the project interface "
                             "'Render', which the project calls through: a call through the interface may reach it"},
                        Case{"JSON.Close", 0.9f, ""}, Case{"JSON.Helper", 0.9f, ""}, Case{"py.Render", 0.9f, ""}}) {
    ASSERT_TRUE(by_id.contains(c.id)) << c.id;
    const DeadCodeCandidate& got = by_id.at(c.id);
    EXPECT_EQ(got.confidence, c.confidence) << c.id;
    // An empty note in the table means that the list of possible uses must itself be empty.
    if (*c.note == '\0') {
      EXPECT_TRUE(got.might_be_used_via.empty()) << c.id;
    } else {
      EXPECT_EQ(got.might_be_used_via, std::vector<std::string>{c.note}) << c.id;
    }
  }
  const auto kept = ids(scan(graph, floor_of(0.5f)));  // the lowered ones drop at the default floor
  // Both counts are zero or more, so a sum of 0 means that neither row is there.
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "Child.save") + std::count(kept.begin(), kept.end(), "JSON.Render"), 0);
  EXPECT_EQ(std::count(kept.begin(), kept.end(), "Child.load"), 1);
}

// A declaration marked as an override or with a framework's entry
// annotation is called with no call site in the code: at most low
// confidence, with a note naming the mark; other marks change nothing.
TEST(DeadCodeDetection, OverridesAndFrameworkEntriesAreAtMostLowConfidence) {
  TestGraph graph;
  // Marks are a comma-separated list in the metadata. The Java spelling "@Override" and the bare
  // keyword "override" both count, and @Bean is found although @Deprecated stands before it.
  graph.exec(node("over", "toText", "method", "private", "Owner.java", 3, R"({"marks":"@Override"})") +
             node("kw", "Render", "method", "private", "View.kt", 3, R"({"marks":"override"})") +
             node("bean", "dataSource", "method", "private", "Config.java", 3, R"({"marks":"@Deprecated,@Bean"})") +
             node("ctl", "Owners", "class", "private", "Owners.java", 1, R"({"marks":"@Controller"})") +
             node("other", "helper", "method", "private", "Util.java", 3, R"({"marks":"@Deprecated"})"));
  const auto found = scan(graph, floor_of(0.1f));
  std::map<std::string, DeadCodeCandidate> by_id;
  for (const auto& c : found) by_id.emplace(c.id, c);
  // All five symbols are still candidates: a mark lowers the score but does not remove the row.
  // ASSERT stops the test here if one is missing, before the lookups below would throw.
  ASSERT_EQ(by_id.size(), 5u);
  const std::vector<std::pair<std::string, std::string>> lowered = {
      {"over", "Override - 'toText' is declared with @Override: a call through the base class or interface may "
               "reach it"},
      {"kw", "Override - 'Render' is declared with override: a call through the base class or interface may reach "
             "it"},
      {"bean", "Framework entry - 'dataSource' carries @Bean, which a framework calls or instantiates with no call "
               "site in the code"},
      {"ctl", "Framework entry - 'Owners' carries @Controller, which a framework calls or instantiates with no call "
              "site in the code"}};
  for (const auto& [id, note] : lowered) {
    EXPECT_EQ(by_id.at(id).confidence, kLowConfidence) << id;
    // Comparing the whole list shows that each symbol gets a single note, and that it names the
    // mark that counted: @Bean, without @Deprecated.
    EXPECT_EQ(by_id.at(id).might_be_used_via, std::vector<std::string>{note}) << id;
  }
  // @Deprecated alone says nothing about who calls the method, so the score and the empty note
  // list stay as for an unmarked symbol.
  EXPECT_EQ(by_id.at("other").confidence, 0.9f);
  EXPECT_TRUE(by_id.at("other").might_be_used_via.empty());
}

TEST(DeadCodeDetection, AnUnreadableRowFailsTheScan) {
  TestGraph graph;
  // A negative line number makes the second row unreadable. The first row is valid, which shows
  // that one bad row fails the whole scan and no partial list is returned.
  graph.exec(node("ok", "ok") + node("bad", "bad", "function", "private", "b.rs", 1) +
             "UPDATE graph_nodes SET line_start = -4 WHERE id = 'bad';");
  // Runs the detection directly, since scan would report the expected error as a test failure.
  const Ostrel handle = graph.open();
  const auto found = DeadCodeDetection(handle).unreferenced_symbols(floor_of(0.5f));
  // ASSERT, because error() may be read only when there is no value.
  ASSERT_FALSE(found);
  // Only the start of the message is fixed; the detail after it is left open and printed if the
  // check fails.
  EXPECT_TRUE(display(found.error()).starts_with("Query failed: Database error: ")) << display(found.error());
}

}  // namespace
}  // namespace ostrel::queries
