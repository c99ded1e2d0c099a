// Running composed queries against a seeded graph: selection, the walk and
// its bounds, the security filter, ordering and the answer's facts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph_query/run.h"
#include "graph_query/select.h"
#include "graph_query/walk.h"
#include "support/graph_fixture.h"
#include "util/json.h"

namespace ostrel::graph_query {
namespace {

using testing::TestGraph;

// A query that does not read is recorded as a failure and replaced by a default GraphQuery, so the
// caller still runs something; look at the first failure reported, since later ones may only
// follow from it. Range checks are not made here: a limit of 0 reads without error and is refused
// by run.
GraphQuery parse_query(std::string_view text) {
  auto read = read_graph_query(Json::parse(text));
  EXPECT_TRUE(read.has_value()) << text;
  return read ? *read : GraphQuery{};
}

// The tests of this suite share one seeded graph and only read it, each answer through its own
// connection. A test that inserts nodes or damages tables must build its own TestGraph, as
// RunErrors does, or the counts expected here would shift.
class RunTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { graph_ = new TestGraph("graphs/composed.sql"); }
  static void TearDownTestSuite() {
    delete graph_;
    graph_ = nullptr;
  }

  // The answer as JSON; fails the test on an error.
  static Json answer(std::string_view query) {
    auto conn = graph_->connect();
    auto answered = run(conn, parse_query(query));
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function
    // returning void. After a failure the caller therefore goes on with a null Json.
    EXPECT_TRUE(answered.has_value()) << query << ": " << (answered ? "" : display(answered.error()));
    return answered ? to_json(*answered) : Json();
  }

  // Keeps the order of the rows, so comparing the result checks the ordering as well as which
  // nodes came back.
  static std::vector<std::string> addresses(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& row : answer["rows"]) out.push_back(row["address"].get<std::string>());
    return out;
  }

  // Renders each truncation reason as "bound limit/reached": a row limit of 3 over 10 matches
  // reads "row_limit 3/10". When the answer carries no reasons, the default array makes this an
  // empty list.
  static std::vector<std::string> bounds(const Json& answer) {
    std::vector<std::string> out;
    for (const auto& reason : answer["truncation"].value("reasons", Json::array()))
      out.push_back(reason["bound"].get<std::string>() + " " + std::to_string(reason["limit"].get<uint64_t>()) +
                    "/" + std::to_string(reason["reached"].get<uint64_t>()));
    return out;
  }

  static TestGraph* graph_;
};

TestGraph* RunTest::graph_ = nullptr;

using Addresses = std::vector<std::string>;

TEST_F(RunTest, EmptyQueryOrdersSecurityFirstAndCutsAtTheLimit) {
  const Json all = answer(R"({"limit": 3})");
  EXPECT_EQ(all["graph"]["nodes"], 10);
  EXPECT_EQ(all["graph"]["annotations"], 8);
  // The matches are counted before the limit cuts them, so matched stays 10 while returned is 3.
  EXPECT_EQ(all["matched"], 10);
  EXPECT_EQ(all["returned"], 3);
  // confirmed, then open exposures (the file's own critical before the
  // symbol's high), then audits.
  EXPECT_EQ(addresses(all), (Addresses{"src/db.go::query", "file:src/Repo.java", "src/api.py::handler"}));
  EXPECT_EQ(bounds(all), (std::vector<std::string>{"row_limit 3/10"}));
  EXPECT_EQ(all["truncation"]["reasons"][0]["note"],
            "10 nodes satisfied every clause and 3 were returned — raise `limit` (up to 2000) or narrow the query. "
            "`matched` is the true total.");
  // Parts of the answer that do not apply are left out, not written as null: with no traverse
  // clause there is no traversal block, and the rows are seeds without a reach.
  EXPECT_FALSE(all.contains("traversal"));
  EXPECT_FALSE(all.contains("warnings"));
  EXPECT_TRUE(all["rows"][0]["in_seed"].get<bool>());
  EXPECT_FALSE(all["rows"][0].contains("reach"));
  EXPECT_EQ(all["model"]["annotations_indexed"], 8);
  EXPECT_EQ(all["timings_ms"]["open"], 0);

  // A limit equal to the number of matches cuts nothing, so 10 of 10 counts as complete.
  const Json exact = answer(R"({"limit": 10})");
  EXPECT_EQ(exact["truncation"]["complete"], true);
}

TEST_F(RunTest, OrdersAndFiltersStructurally) {
  // The three functions of src/api.py come back as handler, login, helper, which is not
  // alphabetical, so ordering by path does not settle ties within a file by address.
  EXPECT_EQ(addresses(answer(R"({"filter": {"kind": ["function"], "path_prefix": "src"}, "order": "path"})")),
            (Addresses{"src/api.py::handler", "src/api.py::login", "src/api.py::helper", "src/db.go::query"}));
  EXPECT_EQ(addresses(answer(R"({"select": {"from": "search", "text": "LOG"}, "order": "name"})")),
            (Addresses{"src/api.py::login", "tests/test_api.py::test_login"}));
  // Short references such as db.query resolve to full addresses. One of them is asked for twice,
  // and the two include switches show a default block being removed and an optional field being
  // added.
  const Json nodes = answer(
      R"({"select": {"from": "nodes", "addresses": ["db.query", "api.handler", "db.query"]},
          "include": {"security": false, "signature": true}, "order": "address"})");
  EXPECT_EQ(addresses(nodes), (Addresses{"src/api.py::handler", "src/db.go::query"}));  // no row twice
  EXPECT_EQ(nodes["rows"][0]["signature"], "def handler(req)");
  EXPECT_EQ(nodes["rows"][0]["language"], "python");
  EXPECT_FALSE(nodes["rows"][0].contains("security"));
}

TEST_F(RunTest, WalksWithinItsHopLimit) {
  // An empty traverse object still asks for a walk, with the defaults: one hop along calls going
  // out of the seed, over edges at or above the 0.5 floor.
  const Json one = answer(R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {}, "order": "hops"})");
  EXPECT_EQ(addresses(one), (Addresses{"src/api.py::handler", "src/api.py::login"}));  // helper is below the floor
  // The second number is not a count of hops. The three-hop walk below reports 3/1, and a walk of
  // zero hops from three seeds reports 0/3.
  EXPECT_EQ(bounds(one), (std::vector<std::string>{"traversal_hop_limit 1/1"}));
  // Confidences are held in single precision, so 0.95 appears as its float value widened to a
  // double. Writing 0.95 here would not compare equal.
  EXPECT_EQ(one["rows"][1]["reach"],
            Json::parse(R"({"hops":1,"via":"calls","min_edge_confidence":0.949999988079071,
                            "weakest_tier":"import_by_name","below_default_floor":false})"));
  EXPECT_EQ(one["traversal"]["hops_walked"], 1);
  EXPECT_EQ(one["traversal"]["resolution"][0]["unresolved"], 1);
  EXPECT_EQ(one["confidence"]["edges_followed_by_tier"], Json::parse(R"({"import_by_name":1})"));

  const Json three = answer(
      R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {"max_hops": 3}, "order": "hops"})");
  EXPECT_EQ(addresses(three),
            (Addresses{"src/api.py::handler", "src/api.py::login", "src/db.go::query", "src/Repo.java::save"}));
  // The reach of save describes its whole path, not its first step: the path starts with the 0.95
  // edge to login, but its weakest edge is 0.7, again shown as a widened float.
  EXPECT_EQ(three["rows"][3]["reach"]["min_edge_confidence"], 0.699999988079071);
  EXPECT_EQ(bounds(three), (std::vector<std::string>{"traversal_hop_limit 3/1"}));

  // A hop limit that the walk does not use up is no truncation. This one ends after 4 of the 6
  // hops allowed and the answer is complete.
  const Json closed = answer(R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {"max_hops": 6}})");
  EXPECT_EQ(closed["traversal"]["hops_walked"], 4);
  EXPECT_EQ(closed["truncation"]["complete"], true);

  // Leaving out the seed affects the rows only; the walk still starts from handler, which is how
  // login is found.
  const Json without_seed = answer(
      R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {"include_seed": false}})");
  EXPECT_EQ(addresses(without_seed), (Addresses{"src/api.py::login"}));
  EXPECT_EQ(without_seed["rows"][0]["in_seed"], false);
}

TEST_F(RunTest, WalksBothWaysAndBelowTheDefaultFloor) {
  // One hop in both directions from login gives its callers, handler and test_login, together with
  // query, which it calls.
  const Json both = answer(
      R"({"select": {"from": "symbol", "symbol": "login"}, "traverse": {"direction": "both"}, "order": "address"})");
  EXPECT_EQ(addresses(both), (Addresses{"src/api.py::handler", "src/api.py::login", "src/db.go::query",
                                        "tests/test_api.py::test_login"}));
  EXPECT_EQ(both["rows"][3]["reach"]["weakest_tier"], "same_file");  // a NULL confidence counts as 1.0

  // Lowering the floor to 0.3 lets in the edge to helper that the default kept out. The row is
  // marked, counted and warned about, so a reader can tell it from those resting on stronger
  // edges.
  const Json weak = answer(
      R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {}, "min_confidence": 0.3, "order": "hops"})");
  EXPECT_EQ(addresses(weak), (Addresses{"src/api.py::handler", "src/api.py::login", "src/api.py::helper"}));
  EXPECT_EQ(weak["rows"][2]["reach"]["below_default_floor"], true);
  EXPECT_EQ(weak["confidence"]["rows_resting_on_below_default_edges"], 1);
  EXPECT_EQ(weak["warnings"][0],
            "the confidence floor was lowered to 0.3 from the default 0.5; 1 of the returned rows are reached only "
            "through an edge below that default and carry `reach.below_default_floor: true`. Those are inferences, "
            "not facts.");
}

TEST_F(RunTest, BudgetCutsTheWalkAndNamesSeedsItCouldNotHold) {
  // The seed takes up part of the budget, so a budget of 2 leaves room for one neighbour of
  // handler. The floor of 0.1 makes helper a candidate beside login, and the reading order decides
  // between them.
  const Json budget = answer(
      R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {"max_hops": 3, "node_budget": 2},
          "min_confidence": 0.1, "order": "address"})");
  // Edges are read in a fixed order (near end, then far address): helper before login.
  EXPECT_EQ(addresses(budget), (Addresses{"src/api.py::handler", "src/api.py::helper"}));
  EXPECT_EQ(bounds(budget), (std::vector<std::string>{"traversal_node_budget 2/2", "traversal_hop_limit 3/1"}));

  // With no select, the 10 nodes of the graph are the seed, and the budget of 3 applies before any
  // hop is made. Seeds that were not held are not matches either, so matched is 3 and the total of
  // 10 survives in the bound alone.
  const Json seeds = answer(R"({"traverse": {"max_hops": 0, "node_budget": 3}, "order": "address"})");
  EXPECT_EQ(seeds["matched"], 3);
  EXPECT_EQ(bounds(seeds), (std::vector<std::string>{"traversal_node_budget 3/10", "traversal_hop_limit 0/3"}));
  EXPECT_TRUE(seeds["truncation"]["reasons"][0]["note"].get<std::string>().starts_with(
      "the seed selection holds 10 nodes, more than the walk's budget of 3"));

  // A search that finds nothing is a complete answer with an empty walk, whereas a symbol that
  // cannot be found is an error, as RunErrors checks.
  const Json empty = answer(R"({"select": {"from": "search", "text": "nothing here"}, "traverse": {}})");
  EXPECT_EQ(empty["traversal"]["nodes_visited"], 0);
  EXPECT_EQ(empty["truncation"]["complete"], true);
}

TEST_F(RunTest, SecurityFilterKeepsByBandAcceptanceAndTestReach) {
  struct Case {
    std::string security;
    Addresses rows;
  };
  // Rows are listed in byte order of address, so "file:" precedes "src/" and src/Repo.java
  // precedes src/api.py. The anchor node_or_file lets an exposure on a file count for the nodes in
  // it, which adds save to the open exposures.
  const std::vector<Case> cases = {
      {R"({"exposure_open": true})", {"file:src/Repo.java", "src/api.py::handler"}},
      // covered means declared and mitigated: nodes without exposures are not covered
      {R"({"exposure_open": false})", {"src/api.py::login"}},
      {R"({"exposure_open": true, "anchor": "node_or_file"})", {"file:src/Repo.java", "src/Repo.java::save", "src/api.py::handler"}},
      {R"({"confirmed": true})", {"src/db.go::query"}},
      {R"({"flagged_for_audit": true})", {"src/Repo.java::save"}},
      {R"({"control": "param"})", {"src/api.py::login"}},
      {R"({"threat": "T1"})", {"src/api.py::handler"}},
      {R"({"asset": "#tokens"})", {"src/api.py::handler"}},
      {R"({"cwe": "cwe-89"})", {"src/api.py::handler"}},
      {R"({"severity": ["critical"]})", {"file:src/Repo.java"}},
      {R"({"accepted": {}})", {"file:src/db.go", "src/db.go::query"}},
      {R"({"accepted": {}, "anchor": "node_or_file"})", {"file:src/db.go", "src/db.go::query"}},
      {R"({"accepted": {"status": ["expired"], "as_of": "2024-06-01"}})", {"src/db.go::query"}},
      {R"({"untested": true})", {"src/api.py::handler"}},
      {R"({"untested": false})", {"src/api.py::login"}},
  };
  for (const auto& c : cases) {
    const Json got = answer(R"({"order": "address", "security": )" + c.security + "}");
    EXPECT_EQ(addresses(got), c.rows) << c.security;
    EXPECT_TRUE(got.contains("security_scope")) << c.security;
  }
  // The as_of date sets the day on which expiry is judged, so the result does not hang on when the
  // test runs. An acceptance tied to no node cannot appear as a row and is counted in the scope
  // instead.
  const Json accepted = answer(R"({"order": "address", "security": {"accepted": {"as_of": "2024-06-01"}}})");
  EXPECT_EQ(accepted["security_scope"]["acceptances"]["not_anchored_to_a_node"], 1);
  EXPECT_EQ(accepted["rows"][1]["acceptances"][0]["accepted_by"], "alice");
  const Json untested = answer(R"({"security": {"untested": true}})");
  EXPECT_EQ(untested["rows"][0]["test_reach"][0]["verdict"], "unreached_by_tests");
  EXPECT_FALSE(untested["security_scope"].contains("acceptances"));
  // An anchor alone sets how findings attach to nodes but filters nothing, so no scope is
  // reported.
  EXPECT_FALSE(answer(R"({"security": {"anchor": "node_or_file"}})").contains("security_scope"));
}

TEST_F(RunTest, WarnsOfVisibilityAcrossLanguages) {
  const Json mixed = answer(R"({"filter": {"visibility": ["private"]}})");
  EXPECT_EQ(addresses(mixed).size(), 2U);
  EXPECT_TRUE(mixed["warnings"][0].get<std::string>().starts_with(
      "this query filters on `visibility` and its rows span go, python."));
  // The language is taken from the path. One Kotlin file is enough for a warning, while Rust gives
  // none and paths without a known language are passed over.
  EXPECT_EQ(visibility_warning({"a/b.kt"}).has_value(), true);
  EXPECT_EQ(visibility_warning({"a/b.rs", "Makefile", ""}).has_value(), false);
}

// Uses a graph of its own because the steps change it. Their order matters: the added node must
// come before the ambiguity check, and the damage to the edges must come last.
TEST(RunErrors, RefusalsSymbolsAndFailedStatementsAreErrors) {
  TestGraph graph("graphs/composed.sql");
  auto conn = graph.connect();
  auto refused = run(conn, parse_query(R"({"limit": 0})"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is_invalid());

  auto missing = run(conn, parse_query(R"({"select": {"from": "symbol", "symbol": "nope"}})"));
  ASSERT_FALSE(missing.has_value());
  // Gives a pointer into the error it is handed, or null when the error is of another kind, so
  // each use is preceded by an ASSERT and the error must outlive the pointer.
  const auto failed = [](const GraphQueryError& error) { return std::get_if<queries::QueryError>(&error.v); };
  ASSERT_TRUE(failed(missing.error()));
  EXPECT_TRUE(std::holds_alternative<queries::QueryError::SymbolNotFound>(failed(missing.error())->v));

  // A second node named login makes that short name ambiguous. In the query below handler alone
  // would resolve, yet one ambiguous reference fails the whole request.
  graph.exec("INSERT INTO graph_nodes (id, level, node_type, name, file_path) VALUES "
             "('src/other.py::login', 3, 'function', 'login', 'src/other.py')");
  auto several = run(conn, parse_query(R"({"select": {"from": "nodes", "addresses": ["handler", "login"]}})"));
  ASSERT_FALSE(several.has_value());
  ASSERT_TRUE(failed(several.error()));
  EXPECT_TRUE(std::holds_alternative<queries::QueryError::AmbiguousSymbol>(failed(several.error())->v));

  testing::corrupt_table(graph.path(), "graph_edges");
  // Opens a new connection after the damage, since the earlier one may still hold what it had
  // already read. The traverse clause is there so that the query reads edges.
  auto conn2 = graph.connect();
  auto broken = run(conn2, parse_query(R"({"select": {"from": "symbol", "symbol": "handler"}, "traverse": {}})"));
  ASSERT_FALSE(broken.has_value());
  ASSERT_TRUE(failed(broken.error())) << display(broken.error());
  EXPECT_TRUE(std::holds_alternative<queries::QueryError::StoreFailed>(failed(broken.error())->v))
      << display(broken.error());
}

TEST(Selection, FetchesIdsInChunksSortedAndOnce) {
  std::string sql = "INSERT INTO graph_nodes (id, level, node_type, name) VALUES ";
  std::vector<std::string> ids;
  for (int i = 0; i < 900; ++i) {
    // Counting from 1000 keeps the ids at four digits, so their order as text is also their
    // numeric order, from n1000 to n1899.
    const std::string id = "n" + std::to_string(1000 + i);
    sql += (i ? ",('" : "('") + id + "', 3, 'function', 'f')";
    ids.push_back(id);
  }
  TestGraph graph;
  graph.exec(sql);
  auto conn = graph.connect();
  // Asks in descending order and repeats n1005, making 901 references for 900 rows. Sorting chunk
  // by chunk, or removing duplicates within a chunk only, would show up in the size or in the
  // first and last ids.
  std::vector<std::string> asked(ids.rbegin(), ids.rend());
  asked.push_back(ids[5]);
  auto rows = fetch_nodes_by_id(conn, asked, NodeFilter{});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 900U);
  EXPECT_EQ(rows->front().id, "n1000");
  EXPECT_EQ(rows->back().id, "n1899");
  auto none = fetch_nodes_by_id(conn, {}, NodeFilter{});
  EXPECT_TRUE(none.has_value() && none->empty());
  // Outer spaces are trimmed first and leading '#' signs removed after that, with no second trim,
  // so a space following the '#' stays.
  EXPECT_EQ(normalize_ref("  ##T1 "), "T1");
  EXPECT_EQ(normalize_ref("# T1"), " T1");
}

TEST(Walk, TiersOfConfidence) {
  // The 0.5 boundary belongs to the upper tier, in line with the default floor, and 0.999 already
  // counts as same_file.
  EXPECT_EQ(tier_name(0.999F), "same_file");
  EXPECT_EQ(tier_name(0.5F), "above_default_floor");
  EXPECT_EQ(tier_name(0.49F), "bare_name");
}

}  // namespace
}  // namespace ostrel::graph_query
