// Real ostrel-build runs over small projects: every language is indexed,
// same-file calls are stored, and two builds of one project store the same
// edges and declined call sites.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "extract/extraction.h"
#include "indexer/writer.h"
#include "support/graph_dump.h"
#include "support/graph_fixture.h"
#include "support/mcp_session.h"
#include "support/project_build.h"
#include "support/syntax.h"
#include "util/files.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::every_table;
using testing::query_rows;
using testing::TempDir;

class LanguagesEndToEnd : public testing::ProjectBuildTest {};

// A file that imports one module line by line keeps one import edge per
// target, whose weight counts the imports and whose names are every name
// imported, in first-seen order, whichever pass merged them.
TEST_F(LanguagesEndToEnd, ImportsOfOneModuleLineByLineKeepEveryName) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* importer;
    const char* edges;  // to_id|weight|imported_names of the importer's import edges
  };
  const Case cases[] = {
      {"python",
       {{"app.py", "from lib import a\nfrom lib import bb, a\nfrom lib import c\n"},
        {"lib.py", "def a(): pass\ndef bb(): pass\ndef c(): pass\n"}},
       "app.py",
       "file:lib.py|3|a,bb,c"},
      {"typescript, relative",
       {{"app.ts", "import { a } from './lib';\nimport { bb } from './lib';\n"},
        {"lib.ts", "export function a() {}\nexport function bb() {}\n"}},
       "app.ts",
       "file:lib.ts|2|a,bb"},
      {"javascript, a package", {{"app.js", "import { a } from 'lib';\nimport { bb } from 'lib';\n"}}, "app.js",
       "module:lib|2|a,bb"},
      {"java, static imports",
       {{"src/main/java/p/App.java", "package p;\nimport static p.Util.a;\nimport static p.Util.bb;\nclass App {}\n"},
        {"src/main/java/p/Util.java", "package p;\npublic class Util { static void a() {} static void bb() {} }\n"}},
       "src/main/java/p/App.java",
       "file:src/main/java/p/Util.java|1|a,bb"},
      {"rust, one use across lines",
       {{"src/main.rs", "mod util;\nuse util::{a,\n    bb};\nfn main() {}\n"},
        {"src/util.rs", "pub fn a() {}\npub fn bb() {}\n"}},
       "src/main.rs",
       "file:src/util.rs|1|a,bb"},
      {"c#, one namespace twice", {{"App.cs", "using System;\nusing System;\nclass App {}\n"}}, "App.cs",
       "module:System|2|System"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(project());
    for (const auto& [path, text] : c.files) testing::write_file(project() / path, text);
    const fs::path db = build_project();
    ASSERT_FALSE(db.empty());
    EXPECT_EQ(query_rows(db, "SELECT to_id, weight, IFNULL(json_extract(metadata_json, '$.imported_names'), '') "
                             "FROM graph_edges WHERE edge_type = 'imports' AND from_id = 'file:" +
                                 std::string(c.importer) + "' ORDER BY to_id"),
              c.edges);
  }
}

TEST_F(LanguagesEndToEnd, EveryLanguageStoresItsSymbols) {
  const fs::path db = build("languages");
  // Symbol nodes per file, with the language its file node records (a .tsx
  // file is TypeScript). Java's constructors have the id of their class and
  // join its node, so Hello.java holds three symbols, not four.
  EXPECT_EQ(query_rows(db,
                       "SELECT json_extract(f.metadata_json, '$.language'), f.file_path, COUNT(s.id) "
                       "FROM graph_nodes f LEFT JOIN graph_nodes s ON s.parent_id = f.id "
                       "WHERE f.level = 2 GROUP BY f.id ORDER BY f.file_path"),
            "C|c/mathx.c|2\n"
            "Cpp|cpp/stack.cpp|5\n"
            "CSharp|cs/Counter.cs|4\n"
            "Go|go/greet.go|3\n"
            "Java|java/Base.java|2\n"
            "Java|java/Hello.java|3\n"
            "Java|java/Loud.java|3\n"
            "Kotlin|kt/Main.kt|4\n"
            "Php|php/cart.php|3\n"
            "Python|py/cached.py|3\n"
            "Python|py/calc.py|5\n"
            "Python|py/store.py|2\n"
            "Ruby|rb/shop.rb|4\n"
            "Rust|rust/shapes.rs|3\n"
            "TypeScript|web/Badge.tsx|2\n"
            "TypeScript|web/context.ts|6\n"
            "TypeScript|web/format.ts|5\n"
            "JavaScript|web/legacy.js|3");
  // The class stays a class at its own line; its constructor's calls start there.
  EXPECT_EQ(query_rows(db, "SELECT node_type, line_start FROM graph_nodes WHERE id = 'java/Hello.java::Hello'"),
            "class|3");
  EXPECT_EQ(query_rows(db, "SELECT node_type, line_start FROM graph_nodes WHERE id = 'java/Loud.java::Loud'"),
            "class|3");
}

// Each fixture file's symbols as extraction yields them, one "id|name|kind|
// line" line per node they own (by id), and the ids of the nodes that the
// others join (a constructor joins its class).
struct ExpectedNodes {
  std::string owned;
  std::vector<std::string> joined;
};
ExpectedNodes expected_nodes(const fs::path& root, const std::string& rel) {
  const std::string source = read_file_in_root(root, rel).value_or("");
  const FileExtraction e = testing::extract_snippet(language_from_path(rel), source, rel.ends_with(".tsx"));
  const std::vector<SymbolSlot> slots = symbol_slots(e.symbols);
  std::map<std::string, std::string> owned;
  ExpectedNodes nodes;
  for (size_t i = 0; i < e.symbols.size(); ++i) {
    const ExtractedSymbol& symbol = e.symbols[i];
    const std::string id = rel + "::" + slots[i].key;
    if (!slots[i].owns) {
      nodes.joined.push_back(id);
      continue;
    }
    owned[id] = id + "|" + symbol.name + "|" + std::string(to_text(symbol.kind)) + "|" +
                std::to_string(symbol.span.start_line);
  }
  for (const auto& [id, row] : owned) nodes.owned += (nodes.owned.empty() ? "" : "\n") + row;
  return nodes;
}

// No extracted symbol is missing from graph_nodes: each has a node of its
// own with its name, kind and line, or joins one (a constructor its class);
// and no node keeps a kind other than its symbol's.
TEST_F(LanguagesEndToEnd, NoExtractedSymbolIsMissing) {
  const fs::path db = build("languages");
  const std::string files = query_rows(db, "SELECT file_path FROM graph_nodes WHERE level = 2 ORDER BY file_path");
  std::istringstream lines(files);
  int checked = 0;
  size_t joined = 0;
  for (std::string rel; std::getline(lines, rel); ++checked) {
    SCOPED_TRACE(rel);
    const ExpectedNodes expected = expected_nodes(project(), rel);
    EXPECT_EQ(query_rows(db, "SELECT id, name, node_type, line_start FROM graph_nodes WHERE level = 3 AND "
                             "file_path = '" + rel + "' ORDER BY id"),
              expected.owned);
    for (const auto& id : expected.joined) {
      EXPECT_EQ(query_rows(db, "SELECT COUNT(*) FROM graph_nodes WHERE id = '" + id + "'"), "1") << id;
    }
    joined += expected.joined.size();
  }
  EXPECT_EQ(checked, 18);
  EXPECT_EQ(joined, 2u);  // the constructors of Hello and Loud
}

TEST_F(LanguagesEndToEnd, SameFileCallsAreStoredAtFullConfidence) {
  const fs::path db = build("languages");
  // Every call starts at a node of the graph, also where an extractor names
  // a method's body by its qualified name (C#, Go, Java, Kotlin, PHP), and
  // a constructor's calls start at its class's node (Loud).
  // C's two calls of square() make one edge of weight 2. Calls through the
  // base reach the base class's method, never the caller itself.
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, printf('%.2f', confidence), weight, line FROM graph_edges "
                       "WHERE edge_type = 'calls' ORDER BY from_id, to_id"),
            "c/mathx.c::sum_of_squares|c/mathx.c::square|1.00|2|3\n"
            "cpp/stack.cpp::push|cpp/stack.cpp::clamp|1.00|1|9\n"
            "cs/Counter.cs::Increment|cs/Counter.cs::Next|1.00|1|9\n"
            "go/greet.go::Hello|go/greet.go::prefix|1.00|1|8\n"
            "java/Hello.java::greet|java/Hello.java::format|1.00|1|11\n"
            "java/Loud.java::Loud|java/Loud.java::setup|1.00|1|5\n"
            "java/Loud.java::label|java/Base.java::label|0.95|1|13\n"
            "kt/Main.kt::greet|kt/Main.kt::decorate|1.00|1|4\n"
            "kt/Main.kt::main|kt/Main.kt::decorate|1.00|1|10\n"
            "php/cart.php::add|php/cart.php::count_items|1.00|1|12\n"
            "py/cached.py::save|py/store.py::save|0.95|1|6\n"
            "py/calc.py::add|py/calc.py::double|1.00|1|17\n"
            "py/calc.py::total|py/calc.py::double|1.00|1|8\n"
            "rb/shop.rb::add|rb/shop.rb::recount|1.00|1|8\n"
            "rust/shapes.rs::area|rust/shapes.rs::square|1.00|1|7\n"
            "web/context.ts::dispatch|web/context.ts::forward|1.00|1|18\n"
            "web/context.ts::forward|web/context.ts::redirect|0.95|1|14\n"
            "web/context.ts::handle|web/context.ts::dispatch|0.95|1|23\n"
            "web/context.ts::redirect|web/context.ts::header|0.95|1|10\n"
            "web/format.ts::render|web/format.ts::pad|1.00|1|13\n"
            "web/legacy.js::hello|web/legacy.js::greet|1.00|1|7");
  EXPECT_EQ(query_rows(db, "SELECT from_id FROM graph_edges WHERE edge_type = 'calls' "
                           "AND from_id NOT IN (SELECT id FROM graph_nodes)"),
            "");
  EXPECT_EQ(query_rows(db, "SELECT from_id, target_text, reason, caller_language FROM declined_call_sites "
                           "ORDER BY from_id, target_text"),
            "cpp/stack.cpp::depth|size|no_candidate|c\n"
            "cpp/stack.cpp::push|push_back|no_candidate|c\n"
            "kt/Main.kt::main|println|language_builtin|jvm\n"
            "php/cart.php::count_items|count|language_builtin|php\n"
            "py/cached.py::close|close|base_not_found|python\n"
            "py/cached.py::close|super|language_builtin|python\n"
            "py/cached.py::save|super|language_builtin|python\n"
            "rb/shop.rb::recount|size|ruby_opaque_receiver|ruby\n"
            "web/format.ts::pad|padEnd|no_candidate|js");
  // A base call the base class cannot answer says why.
  EXPECT_EQ(query_rows(db, "SELECT detail FROM declined_call_sites WHERE reason = 'base_not_found'"),
            "no method close in base Store");
}

// Asks ostrel_mcp, bound to `project`, one tool call; the answer's text parsed.
Json ask_server(const fs::path& project, const std::string& tool, const Json& arguments) {
  auto responses = testing::mcp_session({OSTREL_MCP_BIN, "--project-path", project.string()}, {{tool, arguments}});
  const Json& response = responses[2];
  if (!response.contains("result")) return response;
  return Json::parse(response["result"]["content"][0]["text"].get<std::string>());
}

TEST_F(LanguagesEndToEnd, ClassFieldFunctionsHaveTheirCallers) {
  build("languages");
  // redirect, header and #forward are arrow functions assigned to fields of
  // Context: methods of the class whose callers the server finds.
  const std::map<std::string, std::string> expected = {
      {"redirect", "Context.forward"}, {"header", "Context.redirect"}, {"forward", "Context.dispatch"},
      {"dispatch", "handle"}};
  for (const auto& [symbol, caller] : expected) {
    SCOPED_TRACE(symbol);
    const Json answer = ask_server(project(), "ostrel_callers", {{"symbol", symbol}});
    ASSERT_EQ(answer.value("count", 0), 1) << answer;
    EXPECT_EQ(answer["callers"][0]["name"], caller);
    EXPECT_EQ(answer["callers"][0]["file"], "web/context.ts");
  }
}

// Methods of one name on different types of one file each keep a node: the
// first in source order the plain id, the others an id with their qualified
// name; each method's calls start at its own node.
TEST_F(LanguagesEndToEnd, SameNamedMethodsOfOneFileEachKeepANode) {
  copy_fixture("same_names");
  const Json report = testing::run_ostrel_build_report(project(), store());
  const fs::path db = report.value("db_path", "");
  EXPECT_EQ(query_rows(db, "SELECT id, node_type, name, qualified_name, line_start FROM graph_nodes "
                           "WHERE level = 3 ORDER BY id"),
            "go/match.go::MatchType|typealias|MatchType|MatchType|3\n"
            "go/match.go::Matcher|struct|Matcher|Matcher|9\n"
            "go/match.go::Matcher.String|method|String|Matcher.String|13\n"
            "go/match.go::String|method|String|MatchType.String|5\n"
            "go/match.go::describe|function|describe|describe|19\n"
            "go/match.go::label|function|label|label|17\n"
            "py/base.py::Cache|class|Cache|Cache|6\n"
            "py/base.py::Cache.save|method|save|Cache.save|7\n"
            "py/base.py::Store|class|Store|Store|1\n"
            "py/base.py::persist|function|persist|persist|11\n"
            "py/base.py::save|method|save|Store.save|2\n"
            "py/models.py::Buffer|class|Buffer|Buffer|16\n"
            "py/models.py::Buffer.__init__|method|__init__|Buffer.__init__|17\n"
            "py/models.py::Reader|class|Reader|Reader|1\n"
            "py/models.py::Writer|class|Writer|Writer|7\n"
            "py/models.py::Writer.__init__|method|__init__|Writer.__init__|8\n"
            "py/models.py::__init__|method|__init__|Reader.__init__|2\n"
            "py/models.py::flush|method|flush|Writer.flush|12\n"
            "py/models.py::make_buffer|function|make_buffer|make_buffer|25\n"
            "py/models.py::open_file|function|open_file|open_file|21");
  // m.kind.String() goes through a field, not the caller's own receiver: a
  // method of the caller's file is not reached that way, and the site is
  // declined. self.flush() resolves through the caller's class,
  // super().save() to the base's save, no longer the caller's node.
  EXPECT_EQ(query_rows(db, "SELECT from_id, to_id, edge_type, printf('%.2f', confidence), weight, line "
                           "FROM graph_edges ORDER BY from_id, to_id"),
            "go/match.go::Matcher.String|go/match.go::describe|calls|1.00|1|14\n"
            "go/match.go::String|go/match.go::label|calls|1.00|1|6\n"
            "py/base.py::Cache|py/base.py::Store|extends|1.00|1|6\n"
            "py/base.py::Cache.save|py/base.py::save|calls|1.00|1|8\n"
            "py/base.py::save|py/base.py::persist|calls|1.00|1|3\n"
            "py/models.py::Buffer.__init__|py/models.py::make_buffer|calls|1.00|1|18\n"
            "py/models.py::Writer.__init__|py/models.py::flush|calls|0.95|1|10\n"
            "py/models.py::__init__|py/models.py::open_file|calls|1.00|1|4");
  EXPECT_EQ(query_rows(db, "SELECT from_id, target_text, reason FROM declined_call_sites ORDER BY from_id"),
            "go/match.go::Matcher.String|String|below_threshold\n"
            "go/match.go::String|int|no_candidate\n"
            "py/base.py::Cache.save|super|language_builtin");
  // The report and index_state count the rows stored, not the writes.
  const std::string counts = query_rows(db, "SELECT (SELECT COUNT(*) FROM graph_nodes) || '|' || "
                                            "(SELECT COUNT(*) FROM graph_edges)");
  EXPECT_EQ(counts, "23|8");
  EXPECT_EQ(std::to_string(report.value("nodes", 0)) + "|" + std::to_string(report.value("edges", 0)), counts);
  EXPECT_EQ(query_rows(db, "SELECT total_nodes || '|' || total_edges FROM index_state"), counts);
}

// A plain name that several symbols carry answers with all of them; a
// qualified name, the key a node id carries, or an "id:" address names one.
TEST_F(LanguagesEndToEnd, AddressesOfSameNamedMethods) {
  build("same_names");
  struct Case {
    std::string address;
    std::vector<std::string> candidates;  // empty: the address resolves
    std::string resolved;
    int callers = 0;
  };
  const Case cases[] = {
      {"String", {"go/match.go::String", "go/match.go::Matcher.String"}, "", 0},
      // The first namesake's id is the file's address of the name, which
      // names both; its "id:" form names it alone. Its one call,
      // m.kind.String() through a field, is declined: no caller is drawn.
      {"go/match.go::String", {"go/match.go::String", "go/match.go::Matcher.String"}, "", 0},
      {"id:go/match.go::String", {}, "go/match.go::String", 0},
      {"__init__", {"py/models.py::__init__", "py/models.py::Writer.__init__", "py/models.py::Buffer.__init__"},
       "", 0},
      {"go/match.go::MatchType.String", {}, "go/match.go::String", 0},
      {"MatchType.String", {}, "go/match.go::String", 0},
      {"match.go::Matcher.String", {}, "go/match.go::Matcher.String", 0},
      {"models.py::Reader.__init__", {}, "py/models.py::__init__", 0},
      {"py/models.py::Buffer.__init__", {}, "py/models.py::Buffer.__init__", 0},
      {"Writer.flush", {}, "py/models.py::flush", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Json answer = ask_server(project(), "ostrel_callers", {{"symbol", c.address}});
    if (c.candidates.empty()) {
      ASSERT_FALSE(answer.contains("error")) << answer;
      EXPECT_EQ(answer["resolved"]["id"], c.resolved);
      EXPECT_EQ(answer.value("count", -1), c.callers);
      continue;
    }
    ASSERT_TRUE(answer.contains("error")) << answer;
    const std::string message = answer["error"].value("message", "");
    EXPECT_NE(message.find("is ambiguous: " + std::to_string(c.candidates.size()) + " symbols"), std::string::npos)
        << message;
    for (const auto& id : c.candidates) EXPECT_NE(message.find("  " + id + " ("), std::string::npos) << id;
  }
}

TEST_F(LanguagesEndToEnd, GoCallsInAndAcrossPackages) {
  const fs::path db = build("resolve/go_calls");
  // report() is called twice from main: one edge of weight 2 at the first call.
  // (The fixture's route package, of methods of one name, is read by its golden graph.)
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, printf('%.2f', confidence), weight, line, column, metadata_json "
                       "FROM graph_edges WHERE from_id NOT LIKE 'route/%' AND from_id NOT LIKE 'file:route/%' "
                       "ORDER BY from_id, to_id"),
            "file:main.go|file:store/store.go|1.00|1|3|8|{\"imported_names\":\"store\"}\n"
            "main.go::main|main.go::report|1.00|2|7|2|{}\n"
            "main.go::main|store/store.go::Open|0.95|1|6|7|{\"qualified_path\":\"store.Open\"}\n"
            "store/store.go::Open|store/store.go::clean|1.00|1|8|22|{}");
  EXPECT_EQ(query_rows(db, "SELECT from_id, target_text, reason FROM declined_call_sites "
                           "WHERE from_id NOT LIKE 'route/%'"),
            "main.go::report|println|language_builtin");
}

// Every column but the creation time, which is the clock's.
constexpr std::string_view kEdgeDump =
    "SELECT id, from_id, to_id, edge_type, confidence, weight, line, column, metadata_json FROM graph_edges "
    "ORDER BY id, from_id, to_id, edge_type, confidence, weight, line, column, metadata_json";
// Every column but the write times.
constexpr std::string_view kNodeDump =
    "SELECT id, level, node_type, name, qualified_name, file_path, line_start, line_end, column_start, column_end, "
    "parent_id, visibility, description, signature, content_hash, nloc, metadata_json FROM graph_nodes ORDER BY id";
constexpr std::string_view kDeclinedDump =
    "SELECT * FROM declined_call_sites "
    "ORDER BY from_id, target_text, line, column, reason, detail, caller_language, metadata_json";

TEST_F(LanguagesEndToEnd, TwoBuildsIntoTwoStoresStoreTheSameRows) {
  for (const char* fixture : {"resolve/go_calls", "languages", "same_names"}) {
    SCOPED_TRACE(fixture);
    TempDir project;
    fs::copy(fs::path(OSTREL_FIXTURES) / fixture, project.path(), fs::copy_options::recursive);
    TempDir first_store;
    TempDir second_store;
    const fs::path first = testing::run_ostrel_build(project.path(), first_store.path());
    const fs::path second = testing::run_ostrel_build(project.path(), second_store.path());
    ASSERT_NE(first, second);
    const std::string edges = query_rows(first, kEdgeDump);
    EXPECT_FALSE(edges.empty());
    EXPECT_EQ(edges, query_rows(second, kEdgeDump));
    const std::string declined = query_rows(first, kDeclinedDump);
    EXPECT_FALSE(declined.empty());
    EXPECT_EQ(declined, query_rows(second, kDeclinedDump));
    const std::string nodes = query_rows(first, kNodeDump);
    EXPECT_FALSE(nodes.empty());
    EXPECT_EQ(nodes, query_rows(second, kNodeDump));
  }
}

TEST_F(LanguagesEndToEnd, EightWorkersStoreWhatOneWorkerStores) {
  copy_fixture("languages");
  TempDir one_store;
  TempDir eight_store;
  const fs::path one = testing::run_ostrel_build(project(), one_store.path(), 1);
  const fs::path eight = testing::run_ostrel_build(project(), eight_store.path(), 8);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(eight.empty());
  const std::string dump = every_table(one);
  EXPECT_NE(dump.find("== graph_nodes"), std::string::npos);
  EXPECT_NE(dump.find("web/legacy.js"), std::string::npos);
  EXPECT_EQ(dump, every_table(eight));
}

// Files per language and functions per file of the generated project.
constexpr int kGeneratedFiles = 24;
constexpr int kGeneratedFunctions = 10;

// How one language of the generated project writes a file: its head, then
// per function its opening, three rounds of calls and its end. `me` is the
// file's number, `next` the next file's, `n` the function's and `following`
// the next function's in the file.
struct GeneratedLanguage {
  const char* folder;
  const char* extension;
  std::string (*head)(const std::string& me, const std::string& next);
  std::string (*open)(const std::string& me, const std::string& n);
  std::string (*calls)(const std::string& me, const std::string& n, const std::string& following,
                       const std::string& next);
  const char* close;
};

// Each language calls the next function of its file, a function of the next
// file (imported where the language imports), a method through a new
// object, builtins, and names nothing defines; Python also calls a method
// through a variable and one through super().
const GeneratedLanguage kGeneratedLanguages[] = {
    {"pkg", ".py",
     [](const std::string& me, const std::string& next) {
       return "from pkg.m" + next + " import f" + next + "_0, Base" + next + "\n\nclass Base" + me +
              ":\n    def run(self):\n        return 0\n\nclass C" + me + "(Base" + next +
              "):\n    def run(self):\n        return self.step() + super().run()\n\n"
              "    def step(self):\n        return len([])\n\n";
     },
     [](const std::string& me, const std::string& n) { return "def f" + me + "_" + n + "():\n"; },
     [](const std::string& me, const std::string& n, const std::string& following, const std::string& next) {
       return "    f" + me + "_" + following + "()\n    f" + next + "_0()\n    missing_" + n + "()\n    print(" + n +
              ")\n    C" + me + "().run()\n    value.save()\n    sorted([])\n";
     },
     "\n"},
    {"web", ".ts",
     [](const std::string& me, const std::string& next) {
       return "import { g" + next + "_0 } from './m" + next + "';\n\nexport class K" + me +
              " {\n  run(): number {\n    return this.step();\n  }\n  step(): number {\n    return 1;\n  }\n}\n\n";
     },
     [](const std::string& me, const std::string& n) { return "export function g" + me + "_" + n + "(): number {\n"; },
     [](const std::string& me, const std::string& n, const std::string& following, const std::string& next) {
       return "  g" + me + "_" + following + "();\n  g" + next + "_0();\n  missing" + n + "();\n  console.log(" + n +
              ");\n  new K" + me + "().run();\n  [1].map((x) => x);\n";
     },
     "  return 0;\n}\n\n"},
    {"p", ".go",
     [](const std::string& me, const std::string&) {
       return "package p\n\nimport \"fmt\"\n\ntype T" + me + " struct{}\n\nfunc (t *T" + me +
              ") Run() int {\n\treturn t.Step()\n}\n\nfunc (t *T" + me + ") Step() int {\n\treturn len(\"x\")\n}\n\n";
     },
     [](const std::string& me, const std::string& n) { return "func G" + me + "_" + n + "() int {\n"; },
     [](const std::string& me, const std::string& n, const std::string& following, const std::string& next) {
       return "\tG" + me + "_" + following + "()\n\tG" + next + "_0()\n\tmissing" + n + "()\n\tfmt.Println(" + n +
              ")\n\t(&T" + me + "{}).Run()\n";
     },
     "\treturn 0\n}\n\n"},
};

std::string generated_file(const GeneratedLanguage& language, int file) {
  const std::string me = std::to_string(file);
  const std::string next = std::to_string((file + 1) % kGeneratedFiles);
  std::string text = language.head(me, next);
  for (int k = 0; k < kGeneratedFunctions; ++k) {
    const std::string n = std::to_string(k);
    text += language.open(me, n);
    for (int round = 0; round < 3; ++round) {
      text += language.calls(me, n, std::to_string((k + 1) % kGeneratedFunctions), next);
    }
    text += language.close;
  }
  return text;
}

// A project whose thousands of calls make many chunks of decisions: with
// eight workers the build stores the same rows, in the same order, as with one.
TEST_F(LanguagesEndToEnd, EightWorkersResolveManyCallsAsOneWorkerDoes) {
  testing::write_file(project() / "pkg" / "__init__.py", "");
  for (const GeneratedLanguage& language : kGeneratedLanguages) {
    for (int file = 0; file < kGeneratedFiles; ++file) {
      const std::string name = "m" + std::to_string(file) + language.extension;
      testing::write_file(project() / language.folder / name, generated_file(language, file));
    }
  }
  TempDir one_store;
  TempDir eight_store;
  const fs::path one = testing::run_ostrel_build(project(), one_store.path(), 1);
  const fs::path eight = testing::run_ostrel_build(project(), eight_store.path(), 8);
  ASSERT_FALSE(one.empty());
  ASSERT_FALSE(eight.empty());
  // Enough call sites for many chunks, drawn and declined.
  const std::string counts = query_rows(
      one,
      "SELECT (SELECT SUM(weight) FROM graph_edges WHERE edge_type = 'calls') > 4000, "
      "(SELECT COUNT(*) FROM declined_call_sites) > 4000, "
      "(SELECT GROUP_CONCAT(reason, ' ') FROM (SELECT DISTINCT reason FROM declined_call_sites ORDER BY 1))");
  EXPECT_EQ(counts, "1|1|language_builtin no_candidate");
  EXPECT_EQ(every_table(one), every_table(eight));
  EXPECT_EQ(testing::dump_graph(one), testing::dump_graph(eight));
}

}  // namespace
}  // namespace ostrel::indexer
