/*
 * Checks how declined call sites are stored in the declined_call_sites table, how they are loaded
 * again, and how a reason maps to its stored text. The save tests write through
 * save_declined_sites and read the table back with rows(), while the load tests insert their rows
 * by plain SQL, so neither direction vouches for the other. Each graph is a TestGraph of the
 * test's own, whose table is dropped or corrupted where a failing path is wanted.
 */
#include "indexer/declined_sites.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::indexer {
namespace {

using testing::TestGraph;

// Joins a row's eight columns with "|", so that a whole table compares as one list of strings. A
// NULL in the last three columns shows as "-", which keeps it apart from an empty text or "{}".
// The sort makes the result independent of the order of insertion.
std::vector<std::string> rows(sqlite::Connection& conn) {
  std::vector<std::string> out;
  auto stmt = conn.prepare(
      "SELECT from_id, target_text, line, column, reason, IFNULL(detail, '-'), IFNULL(caller_language, '-'), "
      "IFNULL(metadata_json, '-') FROM declined_call_sites ORDER BY from_id, line, column");
  EXPECT_TRUE(stmt);
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    std::string line;
    for (int i = 0; i < 8; ++i) {
      if (i) line += "|";
      // Columns 2 and 3, the line and the column of the site, are read as integers and the other
      // six as text.
      line += i == 2 || i == 3 ? std::to_string(row.get<int64_t>(i).value()) : row.get<std::string>(i).value();
    }
    out.push_back(line);
  });
  EXPECT_TRUE(walked);
  return out;
}

TEST(DeclineReason, TextsRoundTripAndThreeAreRetryable) {
  // The order has to be that of the enum, because the index is cast to DeclineReason: texts[1],
  // "below_threshold", must be the text of value 1. A reason inserted in the middle of the enum
  // shifts those after it and fails here.
  const std::vector<std::string> texts = {"no_candidate",      "below_threshold", "method_blocklist",
                                          "language_builtin",  "builtin_shadow",  "language_mismatch",
                                          "ruby_ambiguous",    "ruby_defined_without_node",
                                          "ruby_shadowed",     "ruby_opaque_receiver",
                                          "base_not_found"};
  std::vector<std::string> retryable;
  for (size_t i = 0; i < texts.size(); ++i) {
    const auto reason = static_cast<DeclineReason>(i);
    EXPECT_EQ(as_str(reason), texts[i]);
    EXPECT_EQ(decline_reason_from_text(texts[i]), reason);
    if (is_retryable(reason)) retryable.push_back(texts[i]);
  }
  EXPECT_EQ(retryable, (std::vector<std::string>{"no_candidate", "below_threshold", "language_mismatch"}));
  // Matching is case sensitive, and an unknown text gives no reason at all instead of a default
  // one.
  EXPECT_EQ(decline_reason_from_text("No_Candidate"), std::nullopt);
}

TEST(SaveDeclinedSites, EmptyListTouchesNothing) {
  TestGraph graph;
  graph.exec("DROP TABLE declined_call_sites");
  auto conn = graph.connect();
  // Without the table any statement would fail; an empty list prepares none.
  auto saved = save_declined_sites(conn, {});
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 0u);
  // The counterpart: a single site against the same database does fail, so the success above comes
  // from leaving the table alone.
  auto failed = save_declined_sites(conn, {DeclinedSite{"a", "b", 1, 1}});
  EXPECT_FALSE(failed);
}

TEST(SaveDeclinedSites, SameKeyCountsTwiceAndKeepsTheLast) {
  TestGraph graph;
  auto conn = graph.connect();
  // The last two sites agree in from_id, target, line and column. The later one replaces the
  // earlier with its reason, detail and metadata, so the call reports 3 sites saved while 2 rows
  // remain.
  const std::vector<DeclinedSite> sites = {
      {"src/a.go::main", "len", 3, 2, DeclineReason::LanguageBuiltin, std::nullopt, "go", std::nullopt},
      {"src/a.go::main", "foo", 4, 2, DeclineReason::NoCandidate, std::nullopt, "go", R"({"k":"v"})"},
      {"src/a.go::main", "foo", 4, 2, DeclineReason::BelowThreshold, "best candidate x at 0.30", "go", "{}"},
  };
  auto saved = save_declined_sites(conn, sites);
  ASSERT_TRUE(saved);
  EXPECT_EQ(*saved, 3u);
  EXPECT_EQ(rows(conn), (std::vector<std::string>{
                            "src/a.go::main|len|3|2|language_builtin|-|go|-",
                            "src/a.go::main|foo|4|2|below_threshold|best candidate x at 0.30|go|{}",
                        }));
}

TEST(LoadDeclinedSites, OnlyRetryableReasonsInKeyOrder) {
  TestGraph graph;
  // Four of the twelve rows are to come back: t1, t2, t3 and t12. The others hold a reason that is
  // not retryable or, for t11, a text that is no reason, which is skipped without failing the
  // load. Rows go in out of order, so the order expected below must come from the load itself.
  graph.exec(R"sql(
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason, detail, caller_language,
                                     metadata_json) VALUES
      ('b', 't1', 1, 1, 'no_candidate', NULL, 'go', NULL),
      ('a', 't2', 9, 1, 'below_threshold', 'best candidate x at 0.30', 'js', '{"qualified_path":"x.t2"}'),
      ('a', 't3', 2, 7, 'language_mismatch', '2 candidate(s) in another language family', NULL, NULL),
      ('a', 't4', 2, 3, 'method_blocklist', NULL, NULL, NULL),
      ('a', 't5', 1, 1, 'language_builtin', NULL, 'go', NULL),
      ('a', 't6', 1, 2, 'builtin_shadow', NULL, NULL, NULL),
      ('a', 't7', 1, 3, 'ruby_ambiguous', NULL, NULL, NULL),
      ('a', 't8', 1, 4, 'ruby_defined_without_node', NULL, NULL, NULL),
      ('a', 't9', 1, 5, 'ruby_shadowed', NULL, NULL, NULL),
      ('a', 't10', 1, 6, 'ruby_opaque_receiver', NULL, NULL, NULL),
      ('a', 't11', 1, 7, 'No_Candidate', NULL, NULL, NULL),
      ('c', 't12', -3, 1, 'no_candidate', NULL, NULL, NULL);
  )sql");
  auto conn = graph.connect();
  auto loaded = load_declined_sites(conn);
  ASSERT_TRUE(loaded);
  std::vector<std::string> got;
  for (const auto& s : *loaded) {
    got.push_back(s.from_id + "|" + s.target_text + "|" + std::to_string(s.line) + "|" + std::to_string(s.column) +
                  "|" + std::string(as_str(s.reason)) + "|" + s.detail.value_or("-") + "|" +
                  s.caller_language.value_or("-") + "|" + s.metadata_json.value_or("-"));
  }
  // The line sorts before the column: t3 at 2:7 precedes t2 at 9:1. The negative line of t12
  // passes through unchanged.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "a|t3|2|7|language_mismatch|2 candidate(s) in another language family|-|-",
                     "a|t2|9|1|below_threshold|best candidate x at 0.30|js|{\"qualified_path\":\"x.t2\"}",
                     "b|t1|1|1|no_candidate|-|go|-",
                     "c|t12|-3|1|no_candidate|-|-|-",
                 }));
}

TEST(LoadDeclinedSites, MissingTableIsEmptyAndAFailedReadIsAnError) {
  TestGraph graph;
  graph.exec("DROP TABLE declined_call_sites");
  {
    auto conn = graph.connect();
    auto loaded = load_declined_sites(conn);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->empty());
  }
  TestGraph corrupt;
  corrupt.exec("INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES "
               "('a', 'b', 1, 1, 'no_candidate')");
  // The table still exists here but cannot be read. That has to surface as an error, since an
  // empty list would look like a graph with nothing to retry.
  testing::corrupt_table(corrupt.path(), "declined_call_sites");
  auto conn = corrupt.connect();
  EXPECT_FALSE(load_declined_sites(conn));
}

}  // namespace
}  // namespace ostrel::indexer
