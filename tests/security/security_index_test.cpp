/*
 * Checks the security column, which gathers the exposures, controls, audits and handled data
 * around a symbol or a file. SecurityIndex::load builds the index from a connection, and column()
 * or file_column() then selects and orders the notes. Expected JSON goes through canonical(), so
 * its layout does not matter. A blank column must carry its reason, since a graph without
 * annotations and code with nothing declared are different answers.
 */
#include "security/security_index.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::security {
namespace {

using testing::TestGraph;

// The canonical text of a JSON document, so expectations read as JSON.
std::string canonical(std::string_view json_text) { return json::write(Json::parse(json_text)); }

// The connection ends with this function, so the index must hold what later lookups need.
SecurityIndex load_index(const TestGraph& graph) {
  auto conn = graph.connect();
  auto index = SecurityIndex::load(conn);
  if (!index) throw std::runtime_error(display(index.error()));
  return std::move(*index);
}

// One graph is built for the suite and shared by its tests, so they must only read it. Tests that
// change or damage annotations use plain TEST with a TestGraph of their own.
class SecurityColumnTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graph_ = new TestGraph("graphs/security.sql"); }
  static void TearDownTestSuite() {
    delete graph_;
    graph_ = nullptr;
  }
  static TestGraph* graph_;
};
TestGraph* SecurityColumnTest::graph_ = nullptr;

TEST_F(SecurityColumnTest, SymbolColumnShowsItsOwnNotesThenItsFilesWithCoverage) {
  const SecurityIndex index = load_index(*graph_);
  EXPECT_EQ(index.annotation_count(), 12u);
  const SecurityColumn column = index.column(std::string("py:src/auth.py:login"), "src/auth.py");
  EXPECT_EQ(json::write(to_json(column)), canonical(R"({
    "silent": false,
    "exposures": [
      {"verb": "exposes", "asset": "tokens", "threat": "sqli", "severity": "high",
       "cwe": ["CWE-89", "CWE-79", "CWE-89"], "mitigated": true, "anchored_to": "symbol",
       "file": "src/auth.py", "line": 9},
      {"verb": "exposes", "threat": "xss", "severity": "medium", "description": "echo", "mitigated": false,
       "anchored_to": "symbol", "file": "src/auth.py", "line": 7},
      {"verb": "exposes", "threat": "csrf", "severity": "low", "mitigated": false, "anchored_to": "file",
       "file": "src/auth.py", "line": 1}
    ],
    "controls": [
      {"verb": "mitigates", "threat": "sqli", "control": "param", "anchored_to": "symbol",
       "file": "src/auth.py", "line": 8}
    ],
    "audits": [
      {"verb": "audit", "description": "reviewed 2024", "anchored_to": "file", "file": "src/auth.py", "line": 3}
    ],
    "handles": ["credentials", "PII"],
    "at_trust_boundary": true,
    "open_exposures": 2,
    "exposures_on_symbol": 2,
    "on_symbol": {"exposures": 2, "confirmed": 0, "controls": 1, "audits": 0}
  })"));
}

// The data its symbols handle (login's "credentials") joins the file's own.
TEST_F(SecurityColumnTest, FileColumnAddsItsSymbolsNotesAfterItsOwn) {
  const SecurityColumn column = load_index(*graph_).file_column("src/auth.py");
  EXPECT_EQ(json::write(to_json(column)), canonical(R"({
    "silent": false,
    "exposures": [
      {"verb": "exposes", "threat": "csrf", "severity": "low", "mitigated": false, "anchored_to": "file",
       "file": "src/auth.py", "line": 1},
      {"verb": "exposes", "mitigated": false, "anchored_to": "symbol", "file": "src/auth.py", "line": 28},
      {"verb": "exposes", "asset": "tokens", "threat": "sqli", "severity": "high",
       "cwe": ["CWE-89", "CWE-79", "CWE-89"], "mitigated": true, "anchored_to": "symbol",
       "file": "src/auth.py", "line": 9},
      {"verb": "exposes", "threat": "xss", "severity": "medium", "description": "echo", "mitigated": false,
       "anchored_to": "symbol", "file": "src/auth.py", "line": 7}
    ],
    "confirmed": [
      {"verb": "confirmed", "threat": "sqli", "severity": "critical", "cwe": ["CWE-89"],
       "anchored_to": "symbol", "file": "src/auth.py", "line": 29}
    ],
    "controls": [
      {"verb": "mitigates", "threat": "sqli", "control": "param", "anchored_to": "symbol",
       "file": "src/auth.py", "line": 8}
    ],
    "audits": [
      {"verb": "audit", "description": "reviewed 2024", "anchored_to": "file", "file": "src/auth.py", "line": 3}
    ],
    "handles": ["PII", "credentials"],
    "at_trust_boundary": true,
    "open_exposures": 3,
    "exposures_on_symbol": 3,
    "on_symbol": {"exposures": 3, "confirmed": 1, "controls": 1, "audits": 0}
  })"));
}

TEST_F(SecurityColumnTest, BlankColumnsSayWhyTheyAreBlank) {
  const SecurityIndex index = load_index(*graph_);
  // A sibling's notes do not count: query in the same file has an acceptance, yet this column is
  // silent, since it draws on the symbol's notes and those anchored to the file.
  EXPECT_EQ(json::write(to_json(index.column(std::string("py:src/db.py:unannotated"), "src/db.py"))),
            canonical(R"({"silent": true, "silence": "nothing_declared_here",
      "note": "the threat model is silent about this symbol and its file — it was asked and declared nothing here",
      "at_trust_boundary": false, "open_exposures": 0, "exposures_on_symbol": 0,
      "on_symbol": {"exposures": 0, "confirmed": 0, "controls": 0, "audits": 0}})"));
  // An acceptance alone makes the column speak, with nothing to list.
  EXPECT_EQ(json::write(to_json(index.column(std::string("py:src/db.py:query"), "src/db.py"))),
            canonical(R"({"silent": false, "at_trust_boundary": false, "open_exposures": 0,
      "exposures_on_symbol": 0, "on_symbol": {"exposures": 0, "confirmed": 0, "controls": 0, "audits": 0}})"));
  // The file of a symbol with notes speaks; a file with none is silent.
  EXPECT_FALSE(index.file_column("src/db.py").silent);
  EXPECT_EQ(index.file_column("tests/test_auth.py").silence, Silence::NothingDeclaredHere);
}

// An emptied table and a missing one must give the same answer, for symbol and file alike. The
// reason is not nothing_declared_here, because the code was never described in such a graph.
TEST(SecurityIndexTest, GraphWithoutAnnotationsCarriesNoModel) {
  const std::string expected = canonical(R"({"silent": true, "silence": "graph_carries_no_model",
      "note": "this graph carries no Wardline annotations at all, so a blank security column is a property of the index and says nothing about this code",
      "at_trust_boundary": false, "open_exposures": 0, "exposures_on_symbol": 0,
      "on_symbol": {"exposures": 0, "confirmed": 0, "controls": 0, "audits": 0}})");
  TestGraph empty("graphs/security.sql");
  empty.exec("DELETE FROM annotations");
  const SecurityIndex index = load_index(empty);
  EXPECT_EQ(json::write(to_json(index.column(std::string("py:src/auth.py:login"), "src/auth.py"))), expected);
  EXPECT_EQ(json::write(to_json(index.file_column("src/auth.py"))), expected);

  TestGraph no_table("graphs/security.sql");
  no_table.exec("DROP TABLE annotations");
  EXPECT_EQ(json::write(to_json(load_index(no_table).file_column("src/auth.py"))), expected);
}

TEST(SecurityIndexTest, UnreadableAnnotationsFailTheLoadInsteadOfReadingAsSilence) {
  TestGraph graph("graphs/security.sql");
  testing::corrupt_table(graph.path(), "annotations");
  auto conn = graph.connect();
  auto index = SecurityIndex::load(conn);
  ASSERT_FALSE(index.has_value());
  // The error names the step that failed, here reading the mitigations. Just the start of the
  // message is compared, as the rest depends on the underlying error.
  EXPECT_EQ(index.error().what, "the mitigations");
  EXPECT_TRUE(display(index.error()).starts_with("Reading the mitigations failed: ")) << display(index.error());
}

// The fixture's rows stay, but this column is blank without b1 to b5, so the results come from
// them. b1 and b2 differ in id alone and remain two open exposures, their # reduced to an empty
// threat. b3 has no classification and adds no handle; b4 and b5 share one PII.
TEST(SecurityIndexTest, NotesAreNeverMergedAndHandlesAreDistinct) {
  TestGraph graph("graphs/security.sql");
  graph.exec(
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, data_classification) VALUES "
      "('b1', 'py:src/db.py:unannotated', 'src/db.py', 1, 'exposes', '{\"threat\":\"#\"}', NULL),"
      "('b2', 'py:src/db.py:unannotated', 'src/db.py', 1, 'exposes', '{\"threat\":\"#\"}', NULL),"
      "('b3', 'py:src/db.py:unannotated', 'src/db.py', 2, 'data', '{}', NULL),"
      "('b4', 'py:src/db.py:unannotated', 'src/db.py', 3, 'data', '{}', 'PII'),"
      "('b5', 'py:src/db.py:unannotated', 'src/db.py', 4, 'data', '{}', 'PII')");
  const SecurityColumn column = load_index(graph).column(std::string("py:src/db.py:unannotated"), "src/db.py");
  ASSERT_EQ(column.exposures.size(), 2u);
  EXPECT_EQ(column.exposures[0].threat, "");
  EXPECT_EQ(column.open_exposures, 2u);
  EXPECT_EQ(column.handles, std::vector<std::string>{"PII"});
}

// The blank piece between the first two commas vanishes while the second CWE-89 is kept, as in the
// cwe lists above. Empty input gives an empty list, not a list with one empty entry.
TEST(SplitRefsTest, TrimsDropsBlanksAndKeepsDuplicates) {
  EXPECT_EQ(split_refs(" CWE-89, ,CWE-79,CWE-89 "), (std::vector<std::string>{"CWE-89", "CWE-79", "CWE-89"}));
  EXPECT_TRUE(split_refs(" , ,, ").empty());
  EXPECT_TRUE(split_refs("").empty());
}

}  // namespace
}  // namespace ostrel::security
