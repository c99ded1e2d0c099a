/*
 * Follows a graph's annotations to the verdict on each file. The fixture inserts file nodes and
 * annotation rows into a test graph, reads them once through model_join_inputs at a pinned date,
 * and the Join tests query what came back. A verdict needs both halves of the join, the file's
 * security column and its acceptances. The remaining tests cover the words a caller may type and a
 * table that cannot be read.
 */
#include "history/model_join.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::history {
namespace {

namespace t = ostrel::testing;
using V = HotspotVerdict;

TEST(Words, RankingAndVerdictFilters) {
  // A blank ranking means the default, while an unknown word gives nullopt, so a typo is not
  // mistaken for the default. For the verdict filter, blank and unknown text both give nullopt.
  EXPECT_EQ(parse_rank_by(""), RankBy::Security);
  EXPECT_EQ(parse_rank_by("  "), RankBy::Security);
  EXPECT_EQ(parse_rank_by("FREQUENCY"), RankBy::Heat);
  EXPECT_EQ(parse_rank_by("churn"), std::nullopt);
  EXPECT_EQ(parse_verdict_filter(" EXPOSURE "), std::vector<V>{V::ChangesOpenExposure});
  // One word can stand for a group: this one expands to five verdicts.
  EXPECT_EQ(parse_verdict_filter("Declared")->size(), 5u);
  EXPECT_EQ(parse_verdict_filter("Declared")->back(), V::ChangesDeclaredControl);
  EXPECT_EQ(parse_verdict_filter("  "), std::nullopt);
  EXPECT_EQ(parse_verdict_filter("loud"), std::nullopt);
}

std::string annotation(int id, const std::string& file, const std::string& verb, const std::string& json,
                       const std::string& node = "NULL", const std::string& expires = "NULL") {
  // Values are pasted into the SQL as they are, so file, verb and json must hold no single quote,
  // and node and expires must arrive as NULL or already quoted, like "'fn'". The id doubles as the
  // line number.
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json, expires) VALUES ('" +
         std::to_string(id) + "', " + node + ", '" + file + "', " + std::to_string(id) + ", '" + verb + "', '" +
         json + "', " + expires + ");\n";
}

class Join : public ::testing::Test {
 protected:
  void SetUp() override {
    // Most files are built for one verdict, and confirmed.c also carries an acceptance so that the
    // order of the rules decides. Threats are written both as "#T" and "T" to show that the two
    // forms match.
    graph_.exec(t::file_nodes({"confirmed.c", "open.c", "audit.c", "accepted.c", "covered.c", "boundary.c",
                               "silent.c"}) +
                "INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES "
                "('fn', 3, 'function', 'fn', 'covered.c');\n" +
                annotation(1, "confirmed.c", "confirmed", R"({"threat":"T"})") +
                annotation(2, "confirmed.c", "accepts", R"({"threat":"T"})") +
                annotation(3, "open.c", "exposes", R"({"threat":"T"})") +
                annotation(4, "audit.c", "audit", "not json") +
                annotation(5, "accepted.c", "accepts", R"({"threat":"#T"})", "NULL", "'2000-01-01'") +
                annotation(6, "accepted.c", "accepts", R"({"threat":"T"})", "NULL", "'2099-01-01'") +
                annotation(7, "accepted.c", "accepts", R"({"threat":"T"})", "NULL", "'soon'") +
                annotation(8, "covered.c", "exposes", R"({"threat":"#T"})", "'fn'") +
                annotation(9, "covered.c", "mitigates", R"({"threat":"T"})", "'fn'") +
                annotation(10, "boundary.c", "boundary", "{}"));
    auto conn = graph_.connect();
    // The date is pinned so that 2000-01-01 stays expired and 2099-01-01 stays current whenever
    // the test runs.
    auto read = model_join_inputs(conn, std::chrono::year_month_day{std::chrono::year{2024} / 3 / 15});
    ASSERT_TRUE(read) << security::display(read.error());
    inputs_.emplace(std::move(*read));
  }
  V verdict(const std::string& file) const {
    const ModelJoin join = inputs_->join();
    return verdict_of(join.security->file_column(file), join.acceptances_for(file));
  }
  t::TestGraph graph_;
  // Filled at the end of SetUp; if the read fails there, the fatal assertion keeps the test body
  // from running on an empty optional.
  std::optional<ModelJoinInputs> inputs_;
};

TEST_F(Join, TheFirstRuleThatHoldsGivesTheVerdict) {
  EXPECT_EQ(verdict("confirmed.c"), V::ChangesConfirmedExploit);
  EXPECT_EQ(verdict("open.c"), V::ChangesOpenExposure);
  EXPECT_EQ(verdict("audit.c"), V::ChangesFlaggedForAudit);
  EXPECT_EQ(verdict("accepted.c"), V::ChangesAcceptedRisk);
  EXPECT_EQ(verdict("covered.c"), V::ChangesDeclaredControl);
  EXPECT_EQ(verdict("boundary.c"), V::ChangesDeclaredControl);
  EXPECT_EQ(verdict("silent.c"), V::ModelSilentHere);
  // All ten rows count, including the audit row whose JSON does not parse.
  EXPECT_EQ(inputs_->security.annotation_count(), 10u);
}

TEST_F(Join, ColumnsAcceptancesAndGraphKnowledge) {
  const Json covered = to_json(inputs_->security.file_column("covered.c"));
  // The exposure of "#T" and the mitigation of "T" sit on the same node, fn, so the exposure is
  // listed but not open.
  EXPECT_EQ(covered["open_exposures"], 0);
  EXPECT_EQ(covered["exposures"][0]["mitigated"], true);
  EXPECT_EQ(covered["exposures"][0]["anchored_to"], "symbol");
  EXPECT_EQ(covered["exposures_on_symbol"], 1);
  const Json silent = to_json(inputs_->security.file_column("silent.c"));
  EXPECT_EQ(silent["silent"], true);
  EXPECT_EQ(silent["silence"], "nothing_declared_here");

  const ModelJoin join = inputs_->join();
  // The rows went in as expired, current, malformed, so the order checked here is a sorted one and
  // not that of insertion.
  const auto accepted = join.acceptances_for("accepted.c");
  ASSERT_EQ(accepted.size(), 3u);  // in the register's order: most urgent first
  EXPECT_EQ(accepted[0].threat, "#T");  // as written on the acceptance
  EXPECT_EQ(accepted[0].status, "expired");
  EXPECT_EQ(accepted[1].status, "malformed");
  EXPECT_EQ(accepted[2].status, "current");
  EXPECT_EQ(join.acceptances_for("confirmed.c").at(0).status, "perpetual");  // no expiry set on it
  EXPECT_EQ(join.in_graph("open.c"), GraphKnowledge::Indexed);
  // Paths are compared with their case.
  EXPECT_EQ(join.in_graph("OPEN.c"), GraphKnowledge::NotIndexed);

  // A graph with no files is told apart from one that lacks this file, and a missing model from a
  // model that is silent here.
  const security::SecurityIndex none;
  const ModelJoin empty = ModelJoin::empty(none);
  EXPECT_EQ(empty.in_graph("open.c"), GraphKnowledge::GraphHasNoFiles);
  EXPECT_TRUE(empty.acceptances_for("accepted.c").empty());
  EXPECT_EQ(to_json(none.file_column("x"))["silence"], "graph_carries_no_model");
}

TEST(JoinInputs, AnUnreadableTableIsAnError) {
  t::TestGraph graph;
  graph.exec(annotation(1, "a.c", "exposes", "{}"));
  // The row goes in before the damage, so an empty result would hide a real annotation and make
  // the file look silent.
  t::corrupt_table(graph.path(), "annotations");
  auto conn = graph.connect();
  EXPECT_FALSE(model_join_inputs(conn, std::chrono::year_month_day{std::chrono::year{2024} / 3 / 15}));
}

}  // namespace
}  // namespace ostrel::history
