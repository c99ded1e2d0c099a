// Real ostrel-build runs over small projects: every language is indexed,
// same-file calls are stored, and two builds of one project store the same
// edges and declined call sites.
#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel::indexer {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;
using testing::TempDir;

class LanguagesEndToEnd : public testing::ProjectBuildTest {};

TEST_F(LanguagesEndToEnd, EveryLanguageStoresItsSymbols) {
  const fs::path db = build("languages");
  // Symbol nodes per file, with the language its file node records (a .tsx
  // file is TypeScript). Java's constructor has the id of its class and
  // replaces it, so Hello.java holds three symbols, not four.
  EXPECT_EQ(query_rows(db,
                       "SELECT json_extract(f.metadata_json, '$.language'), f.file_path, COUNT(s.id) "
                       "FROM graph_nodes f LEFT JOIN graph_nodes s ON s.parent_id = f.id "
                       "WHERE f.level = 2 GROUP BY f.id ORDER BY f.file_path"),
            "C|c/mathx.c|2\n"
            "Cpp|cpp/stack.cpp|5\n"
            "CSharp|cs/Counter.cs|4\n"
            "Go|go/greet.go|3\n"
            "Java|java/Hello.java|3\n"
            "Kotlin|kt/Main.kt|4\n"
            "Php|php/cart.php|3\n"
            "Python|py/calc.py|5\n"
            "Ruby|rb/shop.rb|4\n"
            "Rust|rust/shapes.rs|3\n"
            "TypeScript|web/Badge.tsx|2\n"
            "TypeScript|web/format.ts|5\n"
            "JavaScript|web/legacy.js|3");
  EXPECT_EQ(query_rows(db, "SELECT node_type FROM graph_nodes WHERE id = 'java/Hello.java::Hello'"), "function");
}

TEST_F(LanguagesEndToEnd, SameFileCallsAreStoredAtFullConfidence) {
  const fs::path db = build("languages");
  // Every call starts at a node of the graph, also where an extractor names
  // a method's body by its qualified name (C#, Go, Java, Kotlin, PHP).
  // C's two calls of square() make one edge of weight 2; Kotlin does not
  // look inside a call's arguments, so main's decorate("x") is not stored.
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, printf('%.2f', confidence), weight, line FROM graph_edges "
                       "WHERE edge_type = 'calls' ORDER BY from_id, to_id"),
            "c/mathx.c::sum_of_squares|c/mathx.c::square|1.00|2|3\n"
            "cpp/stack.cpp::push|cpp/stack.cpp::clamp|1.00|1|9\n"
            "cs/Counter.cs::Increment|cs/Counter.cs::Next|1.00|1|9\n"
            "go/greet.go::Hello|go/greet.go::prefix|1.00|1|8\n"
            "java/Hello.java::greet|java/Hello.java::format|1.00|1|11\n"
            "kt/Main.kt::greet|kt/Main.kt::decorate|1.00|1|4\n"
            "php/cart.php::add|php/cart.php::count_items|1.00|1|12\n"
            "py/calc.py::add|py/calc.py::double|1.00|1|17\n"
            "py/calc.py::total|py/calc.py::double|1.00|1|8\n"
            "rb/shop.rb::add|rb/shop.rb::recount|1.00|1|8\n"
            "rust/shapes.rs::area|rust/shapes.rs::square|1.00|1|7\n"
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
            "rb/shop.rb::recount|size|ruby_opaque_receiver|ruby\n"
            "web/format.ts::pad|padEnd|no_candidate|js");
}

TEST_F(LanguagesEndToEnd, GoCallsInAndAcrossPackages) {
  const fs::path db = build("resolve/go_calls");
  // report() is called twice from main: one edge of weight 2 at the first call.
  EXPECT_EQ(query_rows(db,
                       "SELECT from_id, to_id, printf('%.2f', confidence), weight, line, column, metadata_json "
                       "FROM graph_edges ORDER BY from_id, to_id"),
            "file:main.go|file:store/store.go|1.00|1|3|8|{\"imported_names\":\"store\"}\n"
            "main.go::main|main.go::report|1.00|2|7|2|{}\n"
            "main.go::main|store/store.go::Open|0.95|1|6|7|{\"qualified_path\":\"store.Open\"}\n"
            "store/store.go::Open|store/store.go::clean|1.00|1|8|22|{}");
  EXPECT_EQ(query_rows(db, "SELECT from_id, target_text, reason FROM declined_call_sites"),
            "main.go::report|println|language_builtin");
}

// Every column but the creation time, which is the clock's.
constexpr std::string_view kEdgeDump =
    "SELECT id, from_id, to_id, edge_type, confidence, weight, line, column, metadata_json FROM graph_edges "
    "ORDER BY id, from_id, to_id, edge_type, confidence, weight, line, column, metadata_json";
constexpr std::string_view kDeclinedDump =
    "SELECT * FROM declined_call_sites "
    "ORDER BY from_id, target_text, line, column, reason, detail, caller_language, metadata_json";

TEST_F(LanguagesEndToEnd, TwoBuildsIntoTwoStoresStoreTheSameRows) {
  for (const char* fixture : {"resolve/go_calls", "languages"}) {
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
  }
}

}  // namespace
}  // namespace ostrel::indexer
