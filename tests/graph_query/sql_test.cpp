// Parameterised SQL: the escaper and binders, the node filter's clauses run
// against a real graph file, and the rule that no value of a document ever
// reaches SQL text, checked over a table of hostile values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "graph_query/sql.h"
#include "support/graph_fixture.h"

namespace ostrel::graph_query {
namespace {

using namespace std::string_literals;

// Puts a backslash before '%', '_' and the backslash itself, which is the ESCAPE character of the
// LIKE clauses. Letter case and multi-byte characters pass through unchanged.
TEST(Sql, EscapeLike) {
  EXPECT_EQ(escape_like("50%_done"), "50\\%\\_done");
  EXPECT_EQ(escape_like("a\\b"), "a\\\\b");
  EXPECT_EQ(escape_like(""), "");
  EXPECT_EQ(escape_like("né_e"), "né\\_e");
  EXPECT_EQ(escape_like("AbC"), "AbC");
}

// A binder appends a placeholder to the text and the value to params in one step. The two must
// grow together, as SQLite matches plain '?' marks to values by position.
TEST(Sql, Binders) {
  Sql sql{"SELECT 1 WHERE name = ", {}};
  sql.bind_text("x");
  EXPECT_EQ(sql.text, "SELECT 1 WHERE name = ?");
  ASSERT_EQ(sql.params.size(), 1u);
  EXPECT_EQ(std::get<std::string>(sql.params.back()), "x");

  // An empty list adds neither text nor values. The binder writes only the marks and the commas
  // between them; the parentheses are the caller's.
  sql.bind_text_list(std::vector<std::string>{});
  EXPECT_EQ(sql.text, "SELECT 1 WHERE name = ?");
  EXPECT_EQ(sql.params.size(), 1u);
  sql.text += " AND id IN (";
  sql.bind_text_list(std::vector<std::string>{"a", "b"});
  sql.text += ")";
  EXPECT_EQ(sql.text, "SELECT 1 WHERE name = ? AND id IN (?,?)");
  EXPECT_EQ(sql.params, (std::vector<SqlValue>{"x"s, "a"s, "b"s}));
  sql.text += " LIMIT ";
  sql.bind_int(3);
  EXPECT_EQ(std::get<int64_t>(sql.params.back()), 3);
}

// A language becomes one LIKE per file extension, so Rust and C give three patterns. The clause
// opens with " AND ", which means the statement must already have a WHERE condition.
TEST(Sql, LanguageClause) {
  Sql sql;
  push_node_filter(sql, NodeFilter{.language = {Language::Rust, Language::C}});
  EXPECT_EQ(sql.text,
            " AND (COALESCE(file_path, '') LIKE ? ESCAPE '\\' OR COALESCE(file_path, '') LIKE ? ESCAPE '\\' OR "
            "COALESCE(file_path, '') LIKE ? ESCAPE '\\')");
  EXPECT_EQ(sql.params, (std::vector<SqlValue>{"%.rs"s, "%.c"s, "%.h"s}));
}

// One node per row: id, name, file path (absent for none).
struct Node {
  const char* id;
  std::string name;
  std::optional<std::string> path;
  // Defaulted so that rows can leave it out; one node below has a qualified name.
  std::optional<std::string> qualified = std::nullopt;
};

// A graph file holding the nodes, shared by the tests that only read it.
class FilterGraph : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    graph_ = new testing::TestGraph();
    auto conn = graph_->connect();
    // The rows come in near misses: src beside src2 and srcx.rs for directory prefixes, a_b beside
    // axb for '_' taken as a wildcard, and café beside CAFÉ for case folding. The s suffix on the
    // last name keeps the bytes after the NUL, which a plain literal would lose.
    const std::vector<Node> nodes = {
        {"dir", "src", "src"},
        {"a", "parse_args", "src/a.rs"},
        {"b", "ParseError", "src2/a.rs"},
        {"c", "Parse", "srcx.rs"},
        {"d", "café", "lib/MAIN.RS"},
        {"e", "CAFÉ", "a_b/x.rs"},
        {"f", "get_thing", "axb/x.rs", "axb::Store::get_thing"},
        {"g", "it's 100%_\\", std::nullopt},
        {"h", "a\0b"s, "q'; DROP TABLE graph_nodes; --/x.go"},
    };
    for (const auto& n : nodes) {
      // The values are bound, so quotes, the NUL and the SQL fragment are stored as they are, and
      // an absent path or qualified name becomes NULL.
      auto inserted = conn.execute(
          "INSERT INTO graph_nodes (id, level, node_type, name, file_path, qualified_name) "
          "VALUES (?1, 3, 'function', ?2, ?3, ?4)",
          n.id, n.name, n.path, n.qualified);
      ASSERT_TRUE(inserted) << inserted.error().message;
    }
  }
  static void TearDownTestSuite() {
    delete graph_;
    graph_ = nullptr;
  }

  // The ids the statement "SELECT id ... WHERE 1 = 1" + the predicates selects.
  static std::set<std::string> ids(const Select& select, const NodeFilter& filter) {
    // The condition 1 = 1 is true for every row and gives the clauses, which start with AND,
    // something to attach to.
    Sql sql{"SELECT id FROM graph_nodes WHERE 1 = 1", {}};
    push_select_predicate(sql, select);
    push_node_filter(sql, filter);
    auto conn = graph_->connect();
    auto stmt = prepare(conn, sql);
    EXPECT_TRUE(stmt) << sql.text << ": " << stmt.error().message;
    std::set<std::string> out;
    // The failure is already recorded above, so the empty set returned here cannot pass unnoticed
    // in a test that expects no ids.
    if (!stmt) return out;
    auto walked = stmt->each_row([&](const sqlite::Statement& row) { out.insert(*row.get<std::string>(0)); });
    EXPECT_TRUE(walked);
    return out;
  }
  static std::set<std::string> ids(const NodeFilter& filter) { return ids(Select{}, filter); }

  static testing::TestGraph* graph_;
};

testing::TestGraph* FilterGraph::graph_ = nullptr;

using Ids = std::set<std::string>;

TEST_F(FilterGraph, PathPrefixIsADirectoryPrefix) {
  // Matches the path itself or anything below it: src and src/a.rs qualify, while src2/a.rs and
  // srcx.rs merely start with the same letters.
  EXPECT_EQ(ids(NodeFilter{.path_prefix = "src"}), (Ids{"dir", "a"}));
  EXPECT_EQ(ids(NodeFilter{.path_prefix = "src/a.rs"}), (Ids{"a"}));
  EXPECT_EQ(ids(NodeFilter{.path_prefix = "SRC"}), Ids{});  // compared byte for byte
  EXPECT_EQ(ids(NodeFilter{.path_prefix = "sr"}), Ids{});
  EXPECT_EQ(ids(NodeFilter{.path_prefix = "q'; DROP TABLE graph_nodes; --"}), (Ids{"h"}));
}

TEST_F(FilterGraph, TextsMatchLiterally) {
  // If '_' worked as a wildcard, axb/x.rs would match too and f would be in the set.
  EXPECT_EQ(ids(NodeFilter{.path_contains = "a_b"}), (Ids{"e"}));
  EXPECT_EQ(ids(NodeFilter{.path_contains = "SRC"}), (Ids{"dir", "a", "b", "c"}));  // ASCII case-insensitive
  // The extension is matched without regard to ASCII case, which brings in lib/MAIN.RS.
  EXPECT_EQ(ids(NodeFilter{.language = {Language::Rust}}), (Ids{"a", "b", "c", "d", "e", "f"}));
  // A node is dropped when one of the texts occurs in its path. Node g has no path and must be
  // kept; a bare NULL comparison would lose it.
  EXPECT_EQ(ids(NodeFilter{.exclude_path_contains = {"src", "_b"}}), (Ids{"d", "f", "g", "h"}));
  // Equality respects case, so parse does not find Parse, unlike the contains and starts-with
  // filters below.
  EXPECT_EQ(ids(NodeFilter{.name_equals = "parse"}), Ids{});
  EXPECT_EQ(ids(NodeFilter{.name_equals = "it's 100%_\\"}), (Ids{"g"}));
  // The comparison runs past the NUL; stopping there would reduce the value to "a".
  EXPECT_EQ(ids(NodeFilter{.name_equals = "a\0b"s}), (Ids{"h"}));
  EXPECT_EQ(ids(NodeFilter{.name_contains = "Parse"}), (Ids{"a", "b", "c"}));
  EXPECT_EQ(ids(NodeFilter{.name_contains = "100%_"}), (Ids{"g"}));
  // The needle is lowercased in full to é but the column only in its ASCII letters. CAFÉ is
  // therefore compared as cafÉ and missed, while café matches.
  EXPECT_EQ(ids(NodeFilter{.name_contains = "É"}), (Ids{"d"}));  // the column folds ASCII only
  EXPECT_EQ(ids(NodeFilter{.name_starts_with = "GET_"}), (Ids{"f"}));
  EXPECT_EQ(ids(NodeFilter{.name_starts_with = "get%"}), Ids{});
  // As a wildcard, '_' would also accept the E of ParseError and add b.
  EXPECT_EQ(ids(Select{Select::Search{"PARSE_"}}, NodeFilter{}), (Ids{"a"}));
  // A search reads the name or the qualified name, folding ASCII case only.
  EXPECT_EQ(ids(Select{Select::Search{"CAF"}}, NodeFilter{}), (Ids{"d", "e"}));
  EXPECT_EQ(ids(Select{Select::Search{"É"}}, NodeFilter{}), (Ids{"d"}));
  EXPECT_EQ(ids(Select{Select::Search{"store::GET"}}, NodeFilter{}), (Ids{"f"}));
  // Selection and filter must both hold: "t" also occurs in the name of g, but only f lies under
  // axb.
  EXPECT_EQ(ids(Select{Select::Search{"t"}}, NodeFilter{.path_prefix = "axb"}), (Ids{"f"}));
  EXPECT_EQ(ids(Select{Select::Matching{NodeFilter{.name_contains = "parse"}}}, NodeFilter{.path_prefix = "src"}),
            (Ids{"a"}));
}

// A filter and selections with `value` in every text slot.
NodeFilter filled(const std::string& value) {
  // Only the text slots take the value; kind, language and visibility are enums and stay fixed.
  // Two excluded texts make the list longer than one entry.
  return NodeFilter{.kind = {NodeKind::Function},
                    .language = {Language::Go},
                    .path_prefix = value,
                    .path_contains = value,
                    .exclude_path_contains = {value, value},
                    .name_equals = value,
                    .name_contains = value,
                    .name_starts_with = value,
                    .visibility = {VisibilityLevel::Public}};
}

std::vector<Sql> statements(const std::string& value) {
  std::vector<Sql> out;
  // Covers three forms of selection, each combined with the full filter: no condition, a search,
  // and a nested filter that puts the value in its text slots a second time.
  for (const Select& select : {Select{}, Select{Select::Search{value}}, Select{Select::Matching{filled(value)}}}) {
    Sql sql{"SELECT id FROM graph_nodes WHERE 1 = 1", {}};
    push_select_predicate(sql, select);
    push_node_filter(sql, filled(value));
    out.push_back(std::move(sql));
  }
  return out;
}

TEST_F(FilterGraph, NoValueEverReachesSqlText) {
  const std::string hostile[] = {
      "'", "\"", "''", "%", "_", "\\", "\\'", "a\0b"s, "\0"s, "'; DROP TABLE graph_nodes; --",
      "x' OR '1'='1", "%_\\%", "?", "?1", "é'", ")) OR 1=1 --",
  };
  // An ordinary value sets the expected text. The hostile values below must produce the same SQL
  // character for character, differing in params alone.
  const std::vector<Sql> benign = statements("x");
  for (const auto& value : hostile) {
    const std::vector<Sql> made = statements(value);
    ASSERT_EQ(made.size(), benign.size());
    for (size_t i = 0; i < made.size(); ++i) {
      // the text depends on the shape of the query alone
      EXPECT_EQ(made[i].text, benign[i].text) << value;
      EXPECT_EQ(made[i].text.find('\0'), std::string::npos);
      // Values of one or two characters are skipped because the fixed SQL contains some of them
      // itself, such as the '' in COALESCE and the '_' in file_path.
      if (value.size() > 2) {
        EXPECT_EQ(made[i].text.find(value), std::string::npos) << value;
      }
      // One mark per value: a '?' leaking in from a value, or a value left unbound, would upset
      // the count.
      EXPECT_EQ(static_cast<size_t>(std::count(made[i].text.begin(), made[i].text.end(), '?')), made[i].params.size());
      // every statement runs as a query of its values; the table survives
      auto conn = graph_->connect();
      auto stmt = prepare(conn, made[i]);
      ASSERT_TRUE(stmt) << stmt.error().message;
      EXPECT_TRUE(stmt->each_row([](const sqlite::Statement&) {}));
    }
  }
  auto conn = graph_->connect();
  // Nine is the number of nodes inserted by the suite's setup, so no statement removed one.
  EXPECT_EQ(*conn.query_int64("SELECT COUNT(*) FROM graph_nodes"), 9);
}

// Widened to a double, the float 0.3 is about 0.300000012, so comparing with it directly would
// reject a stored 0.3. The bound must be the lowest double that still rounds to the floor: the
// checks require it to round there and its next lower neighbour not to.
TEST(Sql, ConfidenceFloorIsComparedAtSinglePrecision) {
  // stored as doubles, as written by earlier builders and by hand
  for (const double stored : {0.3, 0.7, 0.5, 0.95, 0.85, 0.9, 1.0, 0.0}) {
    const auto floor = static_cast<float>(stored);
    const double param = confidence_floor_param(floor);
    EXPECT_GE(stored, param) << stored;                          // the floor keeps its own tier
    EXPECT_GE(static_cast<double>(floor), param) << stored;      // and the widened value
    EXPECT_EQ(static_cast<float>(param), floor) << stored;       // the bound rounds to the floor
    const double below = std::nextafter(param, -std::numeric_limits<double>::infinity());
    EXPECT_LT(static_cast<float>(below), floor) << stored;       // and nothing below it does
  }
  EXPECT_LT(0.2999999, confidence_floor_param(0.3F));

  testing::TestGraph graph;
  auto conn = graph.connect();
  // Runs the bound through SQLite's own comparison: 0.3 and 0.7 pass and 0.29999 does not, which
  // gives 2.
  Sql sql{"SELECT COUNT(*) FROM (SELECT 0.3 AS c UNION ALL SELECT 0.29999 UNION ALL SELECT 0.7) WHERE c >= ", {}};
  sql.bind_real(confidence_floor_param(0.3F));
  auto stmt = prepare(conn, sql);
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(*stmt->get<int64_t>(0), 2);
}

}  // namespace
}  // namespace ostrel::graph_query
