// The callers and callees jobs: resolution first, then the walk, worded as
// answer rows.
#include "queries/callers.h"

#include <gtest/gtest.h>

#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::StoredGraph;

// The resolved id and the rows as JSON (callers' form, or callees' when
// `callee`), or the error's display.
Json answer(const Expected<SymbolWalk, QueryError>& walked, bool callee = false) {
  if (!walked) return display(walked.error());
  Json rows = Json::array();
  for (const auto& step : walked->walk.rows) rows.push_back(callee ? callee_json(step) : caller_json(step));
  return Json{{"resolved", walked->resolved.id}, {"rows", rows}};
}

TEST(Callers, DirectCallersFirstThenTheirCallers) {
  StoredGraph graph("graphs/calls.sql");
  EXPECT_EQ(answer(query_callers(graph.open(), " printf ", 2)),
            Json::parse(R"({"resolved":"external:printf","rows":[
              {"column":0,"context":null,"file":"src/main.rs","is_direct":true,"line":13,"name":"run"},
              {"column":0,"context":null,"file":"src/main.rs","is_direct":false,"line":3,"name":"main"}]})"));
  // The 0.3 edge from weak is not followed; main calls helper directly and through run.
  const Json helper = answer(query_callers(graph.open(), "helper", 3));
  ASSERT_EQ(helper["rows"].size(), 3u);
  for (const auto& row : helper["rows"]) EXPECT_TRUE(row["is_direct"]) << row;
  EXPECT_EQ(answer(query_callers(graph.open(), "src/main.rs::run", 0)),
            Json::parse(R"({"resolved":"src/main.rs::run","rows":[]})"));
}

TEST(Callees, ExternalCalleesHaveNoFile) {
  StoredGraph graph("graphs/calls.sql");
  EXPECT_EQ(answer(query_callees(graph.open(), "run", 1), true),
            Json::parse(R"({"resolved":"src/main.rs::run","rows":[
              {"call_line":12,"file":"src/lib.rs","is_external":false,"name":"helper"},
              {"call_line":13,"file":null,"is_external":true,"name":"printf"}]})"));
  // A callee found further away looks like a direct one.
  EXPECT_EQ(answer(query_callees(graph.open(), "main", 2), true)["rows"].size(), 3u);
}

// Sites the builder declined are owned up to: for callers those whose callee
// text ends in the symbol's name, for callees those the walked functions made.
TEST(Callers, DeclinedSitesAreCountedAndListed) {
  StoredGraph graph("graphs/calls.sql");
  graph.exec(R"(INSERT INTO declined_call_sites (from_id, target_text, line, column, reason, detail) VALUES
    ('src/main.rs::weak', 'self.helper()', 44, 5, 'below_threshold', 'best candidate src/lib.rs::helper at 0.30'),
    ('src/main.rs::main', 'cfg.helper', 6, 2, 'no_candidate', NULL),
    ('src/main.rs::main', 'helpers', 7, 2, 'no_candidate', NULL),
    ('src/main.rs::run', 'x.helper_two()', 15, 1, 'no_candidate', NULL),
    ('src/main.rs::run', 'printf', 16, 1, 'language_builtin', NULL);)");
  const auto callers = query_callers(graph.open(), "helper", 1);
  ASSERT_TRUE(callers && callers->declined);
  EXPECT_EQ(to_json(*callers->declined), Json::parse(R"json({
    "by_reason": {"below_threshold": 1, "no_candidate": 1},
    "matched": "call site(s) whose callee text ends in the name 'helper'",
    "note": "2 call site(s) whose callee text ends in the name 'helper' were seen and not drawn as `calls` edges (1 below_threshold, 1 no_candidate): any of them may call this symbol, and the callers listed are the drawn edges only",
    "sites": [
      {"best_candidate": "src/lib.rs::helper", "caller": "src/main.rs::weak", "column": 5, "file": "src/main.rs", "line": 44, "reason": "below_threshold", "score": 0.3, "text": "self.helper()"},
      {"caller": "src/main.rs::main", "column": 2, "file": "src/main.rs", "line": 6, "reason": "no_candidate", "text": "cfg.helper"}],
    "sites_cap": 10, "sites_omitted": 0,
    "sites_order": "sites whose best candidate is the asked symbol first, then by score (highest first, sites without one last), then by file, line and column",
    "total": 2})json"));

  const auto direct = query_callees(graph.open(), "run", 1);
  ASSERT_TRUE(direct && direct->declined);
  EXPECT_EQ(direct->declined->total, 2u);
  EXPECT_EQ(direct->declined->matched, "call site(s) made from the 1 walked function(s)");
  EXPECT_EQ(to_json(*direct->declined)["sites_order"], "by file, line and column");
  const auto deeper = query_callees(graph.open(), "main", 2);
  ASSERT_TRUE(deeper && deeper->declined);
  EXPECT_EQ(deeper->declined->total, 4u);  // main's two and run's two

  // Nothing declined, or nothing walked: no facts.
  EXPECT_FALSE(query_callers(graph.open(), "recurse", 1)->declined);
  EXPECT_FALSE(query_callers(graph.open(), "helper", 0)->declined);
}

// A C++ member defined out of its class is named with its class; the sites
// that call it name it without (`Run()`, `this->Run()`, `impl.Run()`).
TEST(Callers, DeclinedSitesOfAMemberNamedWithItsClass) {
  StoredGraph graph("graphs/calls.sql");
  graph.exec(R"(INSERT INTO graph_nodes (id, name, qualified_name, node_type, level, file_path) VALUES
      ('a.cc::Impl::Run', 'Impl::Run', 'Impl::Run', 'function', 3, 'a.cc');
    INSERT INTO declined_call_sites (from_id, target_text, line, column, reason, detail) VALUES
      ('a.cc::Impl::Run', 'Run', 3, 5, 'no_candidate', NULL),
      ('src/main.rs::main', 'this->Run', 6, 2, 'no_candidate', NULL),
      ('src/main.rs::main', 'impl.Run', 7, 2, 'no_candidate', NULL),
      ('src/main.rs::main', 'Impl::Runner', 8, 2, 'no_candidate', NULL);)");
  const auto callers = query_callers(graph.open(), "a.cc::Impl::Run", 1);
  ASSERT_TRUE(callers) << display(callers.error());
  ASSERT_TRUE(callers->declined);
  EXPECT_EQ(callers->declined->total, 3u);
  EXPECT_EQ(callers->declined->matched, "call site(s) whose callee text ends in the name 'Run'");
}

TEST(Callers, DeclinedSitesAreCappedInAStableOrder) {
  StoredGraph graph("graphs/calls.sql");
  std::string sql = "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES ";
  for (int i = 12; i >= 1; --i) {
    sql += std::string(i == 12 ? "" : ", ") + "('src/main.rs::run', 'c.load()', " + std::to_string(i) +
           ", 1, 'no_candidate')";
  }
  graph.exec(sql + ", ('tools/handlers.rs::tool', 'load', 1, 1, 'no_candidate');");
  const auto callers = query_callers(graph.open(), "load", 1);
  ASSERT_TRUE(callers) << display(callers.error());
  ASSERT_TRUE(callers->declined) << callers->resolved.id;
  const Json facts = to_json(*callers->declined);
  EXPECT_EQ(facts["total"], 13);
  EXPECT_EQ(facts["sites_omitted"], 3);
  ASSERT_EQ(facts["sites"].size(), kDeclinedSiteCap);
  for (size_t i = 0; i < kDeclinedSiteCap; ++i) EXPECT_EQ(facts["sites"][i]["line"], i + 1) << facts;
  EXPECT_EQ(best_candidate_of("best candidate a::b at 0.45"), (std::pair<std::string, double>{"a::b", 0.45}));
  EXPECT_FALSE(best_candidate_of("2 candidate(s) in another language family"));
  EXPECT_FALSE(best_candidate_of("best candidate x at high"));
}

// The listed sites are the likeliest callers: those whose best candidate is
// the asked symbol, then the rest by score, then by place. Scored sites in
// test files sort first by file; the asked symbol's own are further down.
TEST(Callers, DeclinedSitesListTheAskedSymbolsOwnFirst) {
  StoredGraph graph("graphs/calls.sql");
  struct Site {
    std::string file;  // the caller, in a file of that name
    int line;
    std::string detail;  // NULL when empty
  };
  const std::vector<Site> sites = {
      {"a_bench.rs", 1, "best candidate src/other.rs::load at 0.3"},
      {"a_bench.rs", 2, "best candidate src/other.rs::load at 0.3"},
      {"b_test.rs", 1, "best candidate src/other.rs::load at 0.3"},
      {"b_test.rs", 2, "best candidate src/other.rs::load at 0.45"},
      {"c_test.rs", 1, ""},
      {"c_test.rs", 2, "best candidate src/other.rs::load at 0.3"},
      {"d_test.rs", 1, "best candidate src/other.rs::load at 0.3"},
      {"d_test.rs", 2, "best candidate src/other.rs::load at 0.3"},
      {"e_test.rs", 1, "best candidate src/other.rs::load at 0.3"},
      {"e_test.rs", 2, "best candidate src/other.rs::load at 0.3"},
      {"z/lib.rs", 9, "best candidate src/lib.rs::Config::load at 0.4"},
      {"z/lib.rs", 3, "best candidate src/lib.rs::Config::load at 0.7"},
  };
  std::string sql;
  for (const auto& site : sites) {
    const std::string caller = site.file + "::f" + std::to_string(site.line);
    sql += "INSERT INTO graph_nodes (id, name, node_type, level, file_path) VALUES ('" + caller + "', 'f', "
           "'function', 3, '" + site.file + "');";
    sql += "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason, detail) VALUES ('" +
           caller + "', 'x.load()', " + std::to_string(site.line) + ", 1, 'below_threshold', " +
           (site.detail.empty() ? std::string("NULL") : "'" + site.detail + "'") + ");";
  }
  graph.exec(sql);
  const auto callers = query_callers(graph.open(), "load", 1);
  ASSERT_TRUE(callers) << display(callers.error());
  ASSERT_TRUE(callers->declined);
  std::vector<std::string> listed;
  for (const auto& site : callers->declined->sites) listed.push_back(site.file + ":" + std::to_string(site.line));
  EXPECT_EQ(listed, (std::vector<std::string>{"z/lib.rs:3", "z/lib.rs:9", "b_test.rs:2", "a_bench.rs:1",
                                              "a_bench.rs:2", "b_test.rs:1", "c_test.rs:2", "d_test.rs:1",
                                              "d_test.rs:2", "e_test.rs:1"}));
  EXPECT_EQ(callers->declined->total, sites.size());
}

// A name of many sites has its answer kept with a read-only connection; the
// kept answer is the one a fresh read gives, call after call.
TEST(Callers, DeclinedSitesOfACommonNameAnswerAsAFreshReadDoes) {
  testing::TestGraph graph("graphs/calls.sql");
  std::string sql = "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES ";
  for (int i = 300; i >= 1; --i) {
    sql += std::string(i == 300 ? "" : ", ") + "('src/main.rs::run', 'c.load()', " + std::to_string(i) + ", " +
           std::to_string(i % 7) + ", '" + (i % 3 == 0 ? "no_candidate" : "below_threshold") + "')";
  }
  graph.exec(sql + ";");
  auto writable = graph.connect();
  const Ostrel handle = graph.open();
  auto guard = handle.read_conn_public();
  ASSERT_TRUE(guard);
  for (const std::string_view name : {"load", "load", "run", "load"}) {
    auto kept = declined_naming(guard->conn(), name, "src/lib.rs::Config::load");
    auto fresh = declined_naming(writable, name, "src/lib.rs::Config::load");
    ASSERT_TRUE(kept && fresh) << name;
    EXPECT_EQ(to_json(*kept), to_json(*fresh)) << name;
  }
  EXPECT_EQ(declined_naming(guard->conn(), "load", "src/lib.rs::Config::load")->total, 300u);
  // The kept answer is the asked node's: another node's sites list in its own order.
  auto other = declined_naming(guard->conn(), "load", "src/other.rs::load");
  auto other_fresh = declined_naming(writable, "load", "src/other.rs::load");
  ASSERT_TRUE(other && other_fresh);
  EXPECT_EQ(to_json(*other), to_json(*other_fresh));
}

TEST(Callers, RefusedAddressesAndMissingGraphs) {
  StoredGraph graph("graphs/calls.sql");
  auto ambiguous = query_callers(graph.open(), "parse", 1);
  ASSERT_FALSE(ambiguous);
  const auto* both = std::get_if<QueryError::AmbiguousSymbol>(&ambiguous.error().v);
  ASSERT_TRUE(both) << display(ambiguous.error());
  ASSERT_EQ(both->candidates.size(), 2u);
  EXPECT_EQ(both->candidates[0].id, "src/parser/json.rs::parse");
  EXPECT_EQ(both->candidates[1].id, "src/parser/toml.rs::parse");

  auto missing = query_callees(graph.open(), "nothing_like_it", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(std::holds_alternative<QueryError::SymbolNotFound>(missing.error().v));

  auto elsewhere = open_ostrel(GraphAddress{"fedcba9876543210", std::nullopt});
  ASSERT_FALSE(elsewhere);
  EXPECT_EQ(display(elsewhere.error()), "Ostrel not available for project: fedcba9876543210");
}

}  // namespace
}  // namespace ostrel::queries
