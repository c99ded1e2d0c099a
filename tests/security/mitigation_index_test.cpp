/*
 * Checks which exposures count as mitigated. Threat names are reduced to one canonical form, and
 * an index built from the graph's mitigations is asked whether a node, file and threat are
 * covered. load_index throws on a failed load, so the corruption test calls load itself.
 */
#include "security/mitigation_index.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::security {
namespace {

using testing::TestGraph;

MitigationIndex load_index(const TestGraph& graph) {
  auto conn = graph.connect();
  auto index = MitigationIndex::load(conn);
  if (!index) throw std::runtime_error(display(index.error()));
  return std::move(*index);
}

// Surrounding blanks and leading # signs are stripped repeatedly, so " # # sqli " gives sqli,
// while inner blanks, a trailing # and letter case stay. The second check feeds the result back
// in, since canonical text must pass through unchanged.
TEST(CanonicalThreatTest, OneIdempotentFormForEveryCaller) {
  const struct {
    std::string_view text, canonical;
  } cases[] = {
      {" #SQLi ", "SQLi"}, {"##sqli", "sqli"}, {"# sqli", "sqli"}, {" # # sqli ", "sqli"},
      {"#", ""},           {"   ", ""},       {"sql i", "sql i"}, {"sqli#", "sqli#"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_threat(c.text), c.canonical) << c.text;
    EXPECT_EQ(canonical_threat(canonical_threat(c.text)), c.canonical) << c.text;
  }
}

// Mitigations anchored every way a graph can anchor them, asked about
// exposures on the same and other symbols and files.
TEST(MitigationIndexTest, SymbolMitigationsCoverTheirSymbolAndOthersTheirFile) {
  TestGraph graph("graphs/security.sql");
  graph.exec(
      "DELETE FROM annotations;"
      "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES "
      "('m1', 'py:src/auth.py:login', 'src/auth.py', 1, 'mitigates', '{\"threat\":\"# SQLi\"}'),"
      "('m2', 'file:src/db.py', 'src/db.py', 1, 'mitigates', '{\"threat\":\"xss\"}'),"
      "('m3', NULL, 'src/db.py', 2, 'mitigates', '{\"threat\":\"csrf\"}'),"
      "('m4', 'gone:node', 'src/db.py', 3, 'mitigates', '{\"threat\":\"ssrf\"}'),"
      "('m5', 'py:src/db.py:query', 'src/db.py', 4, 'mitigates', '{\"threat\":\"  \"}'),"
      "('m6', 'py:src/db.py:query', 'src/db.py', 5, 'mitigates', 'not json'),"
      "('m7', 'py:src/db.py:query', 'src/db.py', 6, 'mitigates', '{\"threat\":7}'),"
      "('m8', 'py:src/db.py:query', 'src/db.py', 7, 'exposes', '{\"threat\":\"rce\"}')");
  const MitigationIndex index = load_index(graph);
  // m1 and m5 make the two node pairs, m5 with an empty threat; m2, m3 and m4 make the three file
  // pairs. m6 and m7 add no further pair, and m8 is an exposure, not a mitigation.
  EXPECT_EQ(index.node_pairs(), 2u);
  EXPECT_EQ(index.file_pairs(), 3u);
  const std::optional<std::string> login = "py:src/auth.py:login", check = "py:src/auth.py:check_token",
                                   query = "py:src/db.py:query";
  // A symbol's mitigation does not reach its siblings, so check_token stays uncovered for SQLi. A
  // file's mitigation does reach its symbols, so query is covered for xss, but not under
  // src/other.py. An empty threat is no wildcard: query matches it through m5, login does not.
  const struct {
    std::optional<std::string> node;
    std::string_view file, threat;
    bool covered;
  } cases[] = {
      {login, "src/auth.py", "SQLi", true},        {login, "src/auth.py", "#SQLi", true},
      {login, "src/auth.py", "# SQLi", true},      {login, "src/auth.py", " ##SQLi ", true},
      {login, "src/auth.py", "sqli", false},       {check, "src/auth.py", "SQLi", false},
      {std::nullopt, "src/auth.py", "SQLi", false}, {query, "src/db.py", "xss", true},
      {std::nullopt, "src/db.py", "csrf", true},   {query, "src/db.py", "ssrf", true},
      {query, "src/db.py", "", true},              {query, "src/db.py", "#", true},
      {login, "src/auth.py", "", false},           {query, "src/db.py", "rce", false},
      {query, "src/other.py", "xss", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(index.covers(c.node, c.file, c.threat), c.covered)
        << c.node.value_or("-") << " " << c.file << " '" << c.threat << "'";
  }
}

// A missing table loads as an empty index, but an unreadable one must fail, or mitigated exposures
// would look open.
TEST(MitigationIndexTest, GraphWithoutAnnotationsCoversNothingAndCorruptionIsAnError) {
  TestGraph no_table("graphs/security.sql");
  no_table.exec("DROP TABLE annotations");
  const MitigationIndex empty = load_index(no_table);
  EXPECT_FALSE(empty.covers(std::string("py:src/auth.py:login"), "src/auth.py", "sqli"));

  TestGraph corrupt("graphs/security.sql");
  testing::corrupt_table(corrupt.path(), "annotations");
  auto conn = corrupt.connect();
  EXPECT_FALSE(MitigationIndex::load(conn).has_value());
}

}  // namespace
}  // namespace ostrel::security
