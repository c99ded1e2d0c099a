// Symbol addresses: the two qualified forms, exact resolution with the file
// filter, the closest candidates, the refusal texts and lookup failures.
#include "queries/symbol_address.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "queries/capability_queries.h"
#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

TEST(SymbolAddress, ParsesFileAndSymbolParts) {
  const struct {
    std::string text;
    std::optional<std::string> file;
    std::string symbol;
  } cases[] = {
      {"parse", std::nullopt, "parse"},
      {"Foo.bar", std::nullopt, "Foo.bar"},
      {"  src/lib.rs::parse ", "src/lib.rs", "parse"},
      {"a::b::c", "a::b", "c"},
      {"::parse", std::nullopt, "::parse"},
      {"parse::", std::nullopt, "parse::"},
      {"main.go:main", "main.go", "main"},
      {"pkg/x:run", "pkg/x", "run"},
      {"Foo:bar", std::nullopt, "Foo:bar"},
      {"a.abcdefg:f", std::nullopt, "a.abcdefg:f"},
      {"a.ab12E:f", "a.ab12E", "f"},
      {".env:x", std::nullopt, ".env:x"},
      {"a.:x", std::nullopt, "a.:x"},
      {"src/a.rs: foo", "src/a.rs", " foo"},
      {" \t ", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const SymbolAddress a = SymbolAddress::parse(c.text);
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(a.file, c.file) << c.text;
    EXPECT_EQ(a.symbol, c.symbol) << c.text;
  }
}

TEST(SymbolAddress, FilePartMatchesAtAComponentBoundary) {
  const struct {
    std::string node, address;
    bool matches;
  } cases[] = {
      {"src/lib.rs", "src/lib.rs", true},   {"src/lib.rs", "./src/lib.rs", true},
      {"./././src/lib.rs", "src/lib.rs", true}, {"src/lib.rs", "lib.rs", true},
      {"src/lib.rs", "ib.rs", false},       {"lib.rs", "src/lib.rs", false},
      {"src/lib.rs", "SRC/lib.rs", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_matches(c.node, c.address), c.matches) << c.node << " / " << c.address;
  }
}

// The resolution of an address on the fixture graph, as "kind: ids".
std::string resolved(sqlite::Connection& conn, std::string_view text) {
  const Resolution r = SymbolAddress::parse(text).resolve(conn);
  static constexpr const char* kKinds[] = {"unique", "ambiguous", "not found", "failed"};
  std::string out = kKinds[static_cast<int>(r.kind)];
  out += ":";
  for (const auto& s : r.symbols) out += " " + s.id;
  return out;
}

TEST(SymbolAddress, ResolvesUniqueOrRefuses) {
  TestGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name) VALUES
      ('x:50%', 3, 'function', '50%', NULL), ('x:a_b', 3, 'function', 'xa_bx', NULL),
      ('x:axb', 3, 'function', 'xaxbx', NULL);
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES
      ('src/k.go::String', 3, 'method', 'String', 'MatchType.String', 'src/k.go', 5),
      ('src/k.go::Matcher.String', 3, 'method', 'String', 'Matcher.String', 'src/k.go', 9),
      ('src/k.go::Less', 3, 'method', 'Less', 'Matcher.Less', 'src/k.go', 11),
      ('src/k.go::Matcher.Less#2', 3, 'method', 'Less', 'Matcher.Less', 'src/k.go', 12);
  )sql");
  auto conn = graph.connect();
  const struct {
    std::string text, expected;
  } cases[] = {
      {"run", "unique: src/main.rs::run"},
      {" run ", "unique: src/main.rs::run"},
      {"toml.parse", "unique: src/parser/toml.rs::parse"},  // by qualified name
      // "::" parses as a file part; where that names nothing, the whole
      // address is a qualified name, and the address split after its first
      // file part is a file and a qualified name.
      {"Config::load", "unique: src/lib.rs::Config::load"},
      {"lib.rs:Config::load", "unique: src/lib.rs::Config::load"},
      {"json.rs::Config::load", "not found: src/lib.rs::Config::load"},
      {"Config::nothing", "not found:"},
      {"parse", "ambiguous: src/parser/json.rs::parse src/parser/toml.rs::parse"},
      {"src/parser/json.rs::parse", "unique: src/parser/json.rs::parse"},
      {"./src/parser/json.rs::parse", "unique: src/parser/json.rs::parse"},
      {"json.rs::parse", "unique: src/parser/json.rs::parse"},
      {"son.rs::parse", "not found: src/parser/json.rs::parse src/parser/toml.rs::parse src/lib.rs::parse_config"},
      {"json.rs:parse", "unique: src/parser/json.rs::parse"},
      {"Run", "not found: src/main.rs::run"},  // exact lookup is case-sensitive; the closest one is not
      {"file:src/lib.rs", "not found:"},  // files are not symbols
      {"", "not found:"},
      // "%" and "_" in the closest lookup match themselves.
      {"%", "not found: x:50%"},
      {"a_b", "not found: x:a_b"},
      // Same-named symbols of one file: the plain name names both, the
      // qualified name one, and the key of a node id its node.
      {"String", "ambiguous: src/k.go::String src/k.go::Matcher.String"},
      {"k.go::String", "ambiguous: src/k.go::String src/k.go::Matcher.String"},
      {"src/k.go::MatchType.String", "unique: src/k.go::String"},
      {"Matcher.String", "unique: src/k.go::Matcher.String"},
      {"k.go::Matcher.Less", "ambiguous: src/k.go::Less src/k.go::Matcher.Less#2"},
      {"k.go::Matcher.Less#2", "unique: src/k.go::Matcher.Less#2"},
      {"Matcher.Less#2", "unique: src/k.go::Matcher.Less#2"},
      {"j.go::Matcher.Less#2", "not found:"},
      // A node's whole id, as answers and refusals hand it out, names that
      // node where the exact lookup finds nothing (an id that holds the
      // separator); an id that is also the address of a name several
      // symbols of its file share is refused as that address, and the "id:"
      // form names its node alone.
      {"src/k.go::String", "ambiguous: src/k.go::String src/k.go::Matcher.String"},
      {"src/k.go::Less", "ambiguous: src/k.go::Less src/k.go::Matcher.Less#2"},
      {"id:src/k.go::String", "unique: src/k.go::String"},
      {" id:src/k.go::Less ", "unique: src/k.go::Less"},
      // "id:" and a text that is no node's whole id names nothing.
      {"id:k.go::Matcher.Less#2", "not found:"},
      {"id:Matcher.Less#2", "not found:"},
      {"id:run", "not found: src/main.rs::run"},
      {"id:src/k.go::Matcher.String", "unique: src/k.go::Matcher.String"},
      {"id:src/k.go::Nothing", "not found:"},
      {"id:", "not found:"},
      {" src/k.go::Matcher.String ", "unique: src/k.go::Matcher.String"},
      {"src/lib.rs::Config::load", "unique: src/lib.rs::Config::load"},
      {"id:src/lib.rs::Config::load", "unique: src/lib.rs::Config::load"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(conn, c.text), c.expected) << c.text;
}

// A C++ member defined out of its class is named with it ("Table::Run"),
// which the parse reads as file "Table" and symbol "Run": every way of
// writing it names it on a graph the builder made, and the answers the
// parse finds stay what they were.
class AddressesOnABuiltGraph : public testing::ProjectBuildTest {};

TEST_F(AddressesOnABuiltGraph, ReachMembersDefinedOutOfTheirClass) {
  const auto db = build("resolve/cpp_members");
  ASSERT_FALSE(db.empty());
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadOnly);
  ASSERT_TRUE(conn) << conn.error().message;
  const struct {
    std::string text, expected;
  } cases[] = {
      {"Table::Run", "unique: table.cc::Table::Run"},
      {" Table::Run ", "unique: table.cc::Table::Run"},
      {"table.cc::Table::Run", "unique: table.cc::Table::Run"},  // the id
      {"id:table.cc::Table::Run", "unique: table.cc::Table::Run"},
      {"table.cc:Table::Run", "unique: table.cc::Table::Run"},
      {"./table.cc::Table::Run", "unique: table.cc::Table::Run"},
      {"Table::Table", "unique: table.cc::Table::Table"},
      // The header only declares it: the file part still filters.
      {"table.h::Table::Run", "not found: table.cc::Table::Run"},
      {"table.h:Table::Run", "not found: table.cc::Table::Run"},
      {"Table::Walk", "not found:"},
      // What the parse finds stays as it was.
      {"table.h::Size", "unique: table.h::Size"},
      {"Size", "unique: table.h::Size"},
      {"Table", "unique: table.h::Table"},
      {"Children", "ambiguous: table.cc::Children table.h::Children"},
      {"table.cc::Children", "unique: table.cc::Children"},
      {"db", "ambiguous: table.cc::db table.h::db"},
      {"  ", "not found:"},
  };
  for (const auto& c : cases) EXPECT_EQ(resolved(*conn, c.text), c.expected) << c.text;
}

TEST(SymbolAddress, RefusalTexts) {
  TestGraph graph("graphs/calls.sql");
  std::string many;
  for (int i = 0; i < 30; ++i) {
    many += (i ? "," : "") + std::string("('d/f") + (i < 10 ? "0" : "") + std::to_string(i) +
            ".rs::dup', 3, 'function', 'dup', 'm::dup', 'd/f" + (i < 10 ? "0" : "") + std::to_string(i) +
            ".rs', " + std::to_string(i) + ")";
  }
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES " +
             many + ";");
  auto conn = graph.connect();

  auto ambiguous = resolve_one(conn, "dup");
  ASSERT_FALSE(ambiguous);
  const auto& refusal = std::get<QueryError::AmbiguousSymbol>(ambiguous.error().v);
  EXPECT_EQ(refusal.symbol, "dup");
  EXPECT_EQ(refusal.candidates.size(), 30u);
  EXPECT_TRUE(refusal.message.starts_with(
      "Symbol 'dup' is ambiguous: 30 symbols carry that exact name. Answering about one of them, or about all of "
      "them at once, would be a confident wrong answer — name one instead, as `file::symbol`:\n"
      "  d/f00.rs::dup (function m::dup, line 0)\n  d/f01.rs::dup (function m::dup, line 1)\n"))
      << refusal.message;
  EXPECT_TRUE(refusal.message.ends_with("\n  d/f11.rs::dup (function m::dup, line 11)\n  … and 18 more"))
      << refusal.message;

  auto missing = resolve_one(conn, " helpe ");
  ASSERT_FALSE(missing);
  const auto& not_found = std::get<QueryError::SymbolNotFound>(missing.error().v);
  EXPECT_EQ(not_found.symbol, " helpe ");
  EXPECT_EQ(not_found.message,
            "Symbol not found: ' helpe '. Addressing is by exact name — use ostrel_search to find one. Closest "
            "indexed symbols:\n  src/lib.rs::helper (function, line 3)");
  ASSERT_EQ(not_found.candidates.size(), 1u);
  EXPECT_EQ(resolved_json(not_found.candidates[0]),
            Json::parse(R"({"file":"src/lib.rs","id":"src/lib.rs::helper","kind":"function","line":3,)"
                        R"("name":"helper","qualified_name":"helper"})"));

  auto blank = resolve_one(conn, "  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(display(blank.error()), "Symbol not found: '  ' (no symbol carries that exact name)");

  auto unique = resolve_one(conn, "printf");
  ASSERT_TRUE(unique);
  EXPECT_EQ(resolved_json(*unique), Json::parse(R"({"file":"","id":"external:printf","kind":"function","line":0,)"
                                          R"("name":"printf","qualified_name":"printf"})"));
}

// Three same-named functions of one file: the file's name for them is
// refused with all three, each candidate line as ever, and the one
// whose id is that very address is given in the form that names it alone;
// every address the refusal gives resolves to its own candidate.
TEST(SymbolAddress, SeveralNamesakesOfOneFileAreRefusedEachReachable) {
  TestGraph graph("graphs/calls.sql");
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES
      ('t.py::index', 3, 'function', 'index', 'setup.index', 't.py', 2),
      ('t.py::admin.index', 3, 'function', 'index', 'admin.index', 't.py', 7),
      ('t.py::index#2', 3, 'function', 'index', 'index', 't.py', 12);
  )sql");
  auto conn = graph.connect();
  auto refused = resolve_one(conn, "t.py::index");
  ASSERT_FALSE(refused);
  const auto& ambiguous = std::get<QueryError::AmbiguousSymbol>(refused.error().v);
  EXPECT_EQ(ambiguous.message,
            "Symbol 't.py::index' is ambiguous: 3 symbols carry that exact name. Answering about one of them, or "
            "about all of them at once, would be a confident wrong answer — name one instead, as `file::symbol`:\n"
            "  t.py::index (function setup.index, line 2)\n"
            "  t.py::admin.index (function admin.index, line 7)\n"
            "  t.py::index#2 (function, line 12)\n"
            "Every candidate is named alone by its id, except t.py::index, which as an address names other symbols "
            "too: name it as id:t.py::index.");
  ASSERT_EQ(ambiguous.candidates.size(), 3u);
  for (const auto& [address, id] : {std::pair{"id:t.py::index", "t.py::index"},
                                    std::pair{"t.py::admin.index", "t.py::admin.index"},
                                    std::pair{"t.py::index#2", "t.py::index#2"}}) {
    auto one = resolve_one(conn, address);
    ASSERT_TRUE(one) << address;
    EXPECT_EQ(one->id, id);
  }

  // Asked by the bare name, with the namesakes of another file, each file's
  // first namesake gets its form; a closest list says it the same way.
  graph.exec(R"sql(
    INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES
      ('u.py::index', 3, 'function', 'index', 'index', 'u.py', 1),
      ('u.py::index#2', 3, 'function', 'index', 'index', 'u.py', 5);
  )sql");
  const Resolution bare = SymbolAddress::parse("index").resolve(conn);
  EXPECT_EQ(bare.shared_ids, (std::vector<std::string>{"t.py::index", "u.py::index"}));
  EXPECT_TRUE(bare.message("index").ends_with(
      "\nEvery candidate is named alone by its id, except these, which as addresses name other symbols too: name "
      "them as id:t.py::index, id:u.py::index."))
      << bare.message("index");
  const Resolution closest = SymbolAddress::parse("inde").resolve(conn);
  ASSERT_EQ(closest.kind, Resolution::Kind::NotFound);
  EXPECT_EQ(closest.shared_ids, (std::vector<std::string>{"t.py::index", "u.py::index"}));

  // The key index#2 is both files' second namesake: as a bare key it names
  // both; as an "id:" address it is no node's id, so it names none.
  EXPECT_EQ(SymbolAddress::parse("index#2").resolve(conn).kind, Resolution::Kind::Ambiguous);
  auto by_id = resolve_one(conn, "id:index#2");
  ASSERT_FALSE(by_id);
  EXPECT_TRUE(std::holds_alternative<QueryError::SymbolNotFound>(by_id.error().v)) << display(by_id.error());
  EXPECT_EQ(std::get<QueryError::SymbolNotFound>(by_id.error().v).message,
            "Symbol not found: 'id:index#2' (no symbol carries that exact name)");
}

// Counts the statements run on a connection while it lives.
class StatementCount {
 public:
  explicit StatementCount(sqlite::Connection& conn) : db_(conn.raw()) {
    sqlite3_trace_v2(db_, SQLITE_TRACE_STMT, &StatementCount::count, &n_);
  }
  ~StatementCount() { sqlite3_trace_v2(db_, 0, nullptr, nullptr); }
  StatementCount(const StatementCount&) = delete;
  StatementCount& operator=(const StatementCount&) = delete;
  int n() const { return n_; }

 private:
  static int count(unsigned, void* n, void*, void*) {
    ++*static_cast<int*>(n);
    return 0;
  }
  sqlite3* db_;
  int n_ = 0;
};

// Whatever the address resolves to, unique, refused with namesakes whose
// ids need their "id:" form, or not found with the closest symbols, it
// takes at most two statements.
TEST(SymbolAddress, ResolvesInAtMostTwoStatements) {
  TestGraph graph("graphs/calls.sql");
  std::string namesakes;
  for (int i = 0; i < 14; ++i) {
    const std::string file = "m" + std::to_string(i) + ".py";
    namesakes += std::string(i ? "," : "") + "('" + file + "::index', 3, 'function', 'index', 'index', '" + file +
                 "', 1), ('" + file + "::index#2', 3, 'function', 'index', 'index', '" + file + "', 9)";
  }
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start) VALUES " +
             namesakes + ";");
  auto conn = graph.connect();
  for (const char* text : {"index", "m3.py::index", "m3.py::index#2", "index#2", "inde", "id:index#2",
                           "id:m3.py::index", "id:m3.py::nothing", "nothing_at_all", "run", "src/lib.rs::Config::load",
                           "Config::load", "lib.rs:Config::load", "lib.rs::Config::nothing"}) {
    StatementCount statements(conn);
    const Resolution r = SymbolAddress::parse(text).resolve(conn);
    EXPECT_NE(r.kind, Resolution::Kind::LookupFailed) << text;
    EXPECT_LE(statements.n(), 2) << text;
  }
  const Resolution bare = SymbolAddress::parse("index").resolve(conn);
  EXPECT_EQ(bare.symbols.size(), 28u);
  EXPECT_EQ(bare.shared_ids.size(), 6u);  // the first namesakes among the 12 listed
}

TEST(SymbolAddress, AFailedLookupIsAnErrorNeverAShorterList) {
  TestGraph graph("graphs/calls.sql");
  testing::corrupt_table(graph.path(), "graph_nodes");
  auto conn = graph.connect();
  for (const char* text : {"parse", "src/parser/json.rs::parse"}) {
    auto r = resolve_one(conn, text);
    ASSERT_FALSE(r) << text;
    const auto* failed = std::get_if<QueryError::StoreFailed>(&r.error().v);
    ASSERT_TRUE(failed) << display(r.error());
    EXPECT_EQ(display(r.error()), "Query failed: " + store_text(*failed));
  }
  const Resolution r = SymbolAddress::parse("parse").resolve(conn);
  EXPECT_TRUE(r.message("parse").starts_with("Symbol lookup failed: ")) << r.message("parse");
}

}  // namespace
}  // namespace ostrel::queries
