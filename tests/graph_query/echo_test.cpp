// The echo of planned queries (clauses, command line, normalized document,
// adjustments), explain, and the JSON of the answer records with their
// rules for left-out keys.
#include <gtest/gtest.h>

#include <string>

#include "graph_query/answer.h"
#include "graph_query/explain.h"
#include "graph_query/render.h"

namespace ostrel::graph_query {
namespace {

QueryEcho explained(const std::string& text) {
  auto read = read_graph_query(Json::parse(text));
  EXPECT_TRUE(read) << text << ": " << (read ? "" : read.error().display());
  auto echo = explain(read ? *read : GraphQuery{});
  EXPECT_TRUE(echo) << text << ": " << (echo ? "" : echo.error().message());
  return echo ? *echo : QueryEcho{};
}

TEST(Echo, MatchingSelectionWithWalk) {
  const QueryEcho echo = explained(
      R"({"select":{"from":"matching","filter":{"kind":["function"]}},"filter":{"path_prefix":"src/api"},)"
      R"("traverse":{"edges":["calls"],"direction":"out","max_hops":2,"include_seed":true},)"
      R"("security":{"untested":true}})");
  EXPECT_EQ(echo.rendered,
            "select     every node matching:\n"
            "           kind is function\n"
            "traverse   outward (what these reach) over calls edges, up to 2 hops\n"
            "           node budget 5000 nodes\n"
            "where      path starts with `src/api/`\n"
            "security   has a declared exposure NO test reaches (verdict unreached_by_tests — the two unknown "
            "states are doubt, not absence)\n"
            "           counting only annotations anchored to the node itself\n"
            "confidence floor 0.5 (the default)\n"
            "order      confirmed exploitable, then open exposures, then audit flags — then by severity, path and "
            "address\n"
            "limit      100 rows\n"
            "include    the threat model's column on every row");
  EXPECT_EQ(echo.command_line,
            "tarvik-cli ostrel query --from matching --seed-kind function --path src/api --traverse out --edges calls "
            "--hops 2 --node-budget 5000 --untested --min-confidence 0.5 --order security_first --limit 100 --json");
  EXPECT_TRUE(echo.adjustments.empty());
}

TEST(Echo, EmptyQuery) {
  const QueryEcho echo = explained("{}");
  EXPECT_EQ(echo.rendered,
            "select     every node in the graph\n"
            "where      any node\n"
            "confidence floor 0.5 (the default)\n"
            "order      confirmed exploitable, then open exposures, then audit flags — then by severity, path and "
            "address\n"
            "limit      100 rows\n"
            "include    the threat model's column on every row");
  EXPECT_EQ(echo.command_line,
            "tarvik-cli ostrel query --from all --min-confidence 0.5 --order security_first --limit 100 --json");
  // every default made explicit, never a null floor or limit
  EXPECT_EQ(json::write(echo.normalized),
            R"({"filter":{"exclude_path_contains":[],"kind":[],"language":[],"name_contains":null,"name_equals":null,)"
            R"("name_starts_with":null,"path_contains":null,"path_prefix":null,"visibility":[]},)"
            R"("include":{"security":true,"signature":false},"limit":100,"min_confidence":0.5,"order":"security_first",)"
            R"("security":{"accepted":null,"anchor":"node","asset":null,"at_trust_boundary":null,"confirmed":null,)"
            R"("control":null,"cwe":null,"declares_control":null,"declares_exposure":null,"exposure_open":null,)"
            R"("flagged_for_audit":null,"handles":[],"severity":[],"threat":null,"untested":null},)"
            R"("select":{"from":"all"},"traverse":null})");
  EXPECT_EQ(json::write(to_json(echo)).find("adjustments"), std::string::npos);
}

TEST(Echo, AdjustmentsCarryPlanningWarningsInOrder) {
  const QueryEcho echo = explained(R"({"limit":5000,"traverse":{"max_hops":99}})");
  EXPECT_EQ(echo.adjustments,
            (std::vector<std::string>{
                "limit 5000 clamped to 2000, this surface's maximum — `matched` on the answer still reports the true "
                "total and `truncation` says the rows were cut",
                "traverse.edges was empty; walked `calls`, the edge kind a call graph question means by default",
                "traverse.max_hops 99 clamped to 10 — the answer reports `frontier_remaining`, so a walk that "
                "stopped short says so"}));
  EXPECT_EQ(echo.normalized["traverse"],
            Json({{"edges", {"calls"}}, {"direction", "out"}, {"max_hops", 10}, {"include_seed", true},
                  {"node_budget", 5000}}));
  EXPECT_EQ(echo.normalized["limit"], 2000);
}

TEST(Echo, ExplainRefusesWhatPlanningRefuses) {
  auto refused = explain(GraphQuery{.limit = 0});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_invalid());
  EXPECT_EQ(display(refused.error()),
            "limit must be at least 1. A query for zero rows is a query with no answer; read `matched` on any answer "
            "for the count without the rows.");
  // no symbol is resolved: any address explains
  EXPECT_TRUE(explain(GraphQuery{.select = Select{Select::Symbol{"no::such"}}}));
}

TEST(Echo, SelectionsAndWalks) {
  const struct {
    const char* document;
    const char* first_lines;
    const char* arguments;  // between "query " and the floor
  } cases[] = {
      {R"({"select":{"from":"symbol","symbol":" src/a.rs::run "}})",
       "select     the symbol addressed `src/a.rs::run` (unique or refused)\nwhere      any node",
       "--symbol src/a.rs::run"},
      {R"({"select":{"from":"nodes","addresses":["a"]}})", "select     1 addressed symbol: a", "--symbol a"},
      {R"({"select":{"from":"nodes","addresses":["a","b c"]}})", "select     2 addressed symbols: a, b c",
       "--symbol 'a,b c'"},
      {R"({"select":{"from":"search","text":"it's"}})",
       "select     symbols whose name or qualified name contains `it's`", "--search 'it'\\''s'"},
      {R"({"traverse":{"max_hops":1,"direction":"in","edges":["re_exports","has_type"]}})",
       "select     every node in the graph\ntraverse   inward (what reaches these) over reexports / hastype edges, up "
       "to 1 hop\n           node budget 5000 nodes",
       "--from all --traverse in --edges reexports,hastype --hops 1 --node-budget 5000"},
      {R"({"traverse":{"max_hops":0,"direction":"both","include_seed":false,"node_budget":7}})",
       "select     every node in the graph\ntraverse   both ways over calls edges, up to 0 hops, excluding the seed "
       "itself\n           node budget 7 nodes",
       "--from all --traverse both --edges calls --hops 0 --exclude-seed --node-budget 7"},
  };
  for (const auto& c : cases) {
    const QueryEcho echo = explained(c.document);
    EXPECT_EQ(echo.rendered.substr(0, std::string(c.first_lines).size()), c.first_lines) << c.document;
    EXPECT_EQ(echo.command_line, std::string("tarvik-cli ostrel query ") + c.arguments +
                                     " --min-confidence 0.5 --order security_first --limit 100 --json")
        << c.document;
  }
}

TEST(Echo, FilterClausesAndFlags) {
  const QueryEcho echo = explained(
      R"({"select":{"from":"matching","filter":{"language":["go"],"name_equals":"New"}},)"
      R"("filter":{"kind":["enum_variant","method"],"language":["rust","c"],"path_prefix":"my dir/",)"
      R"("path_contains":"a_b","exclude_path_contains":["gen","vendor"],"name_equals":"x",)"
      R"("name_contains":"Parse","name_starts_with":"get","visibility":["public_crate","public"]},"order":"hops"})");
  EXPECT_EQ(echo.rendered,
            "select     every node matching:\n"
            "           language is go\n"
            "           name is exactly `New`\n"
            "where      kind is enumvariant or method\n"
            "           language is rust or c\n"
            "           path starts with `my dir/`\n"
            "           path contains `a_b`\n"
            "           path does NOT contain `gen`\n"
            "           path does NOT contain `vendor`\n"
            "           name is exactly `x`\n"
            "           name starts with `get`\n"
            "           name contains `Parse`\n"
            "           visibility is publiccrate or public (per-language — see the answer's warnings)\n"
            "confidence floor 0.5 (the default)\n"
            "order      nearest the seed first, then path, line and address\n"
            "limit      100 rows\n"
            "include    the threat model's column on every row");
  EXPECT_EQ(echo.command_line,
            "tarvik-cli ostrel query --from matching --seed-language go --seed-name New --kind enumvariant,method "
            "--language rust,c --path 'my dir' --path-contains a_b --exclude-path gen --exclude-path vendor --name x "
            "--name-contains Parse --name-starts-with get --visibility publiccrate,public --min-confidence 0.5 "
            "--order hops --limit 100 --json");
}

TEST(Echo, SecurityClausesAndFlags) {
  const QueryEcho echo = explained(
      R"({"security":{"declares_exposure":false,"exposure_open":true,"declares_control":true,"control":"C1",)"
      R"("threat":"T1","asset":"db","severity":["high","critical"],"cwe":"CWE-89","handles":["pii","secrets"],)"
      R"("confirmed":false,"flagged_for_audit":true,"at_trust_boundary":false,"untested":false,)"
      R"("accepted":{"status":["expired","expiring"],"attribution":["signed"],"as_of":"2025-01-31",)"
      R"("expiring_within_days":14},"anchor":"node_or_file"},"order":"name"})");
  EXPECT_EQ(echo.rendered,
            "select     every node in the graph\n"
            "where      any node\n"
            "security   carries NO declared @exposes\n"
            "           has an exposure no @mitigates covers (node-scoped coverage rule)\n"
            "           is declared to uphold a @mitigates\n"
            "           upholds the control `C1`\n"
            "           its annotations name the threat `T1`\n"
            "           its annotations name the asset `db`\n"
            "           declared severity is high or critical\n"
            "           cites CWE-89\n"
            "           @handles pii or secrets (not anchor-scoped)\n"
            "           carries no @confirmed\n"
            "           is flagged @audit for human review\n"
            "           sits at no declared @boundary\n"
            "           somebody signed an @accepts covering it, whose expiry state is expired or expiring, whose "
            "attribution is signed, judged as of 2025-01-31, with a 14-day expiring window\n"
            "           every declared exposure here is reached by a test\n"
            "           counting annotations anchored to the node OR to its file\n"
            "confidence floor 0.5 (the default)\n"
            "order      by name, then address\n"
            "limit      100 rows\n"
            "include    the threat model's column on every row");
  EXPECT_EQ(echo.command_line,
            "tarvik-cli ostrel query --from all --no-declares-exposure --open --declares-control --no-confirmed "
            "--audit --no-boundary --no-untested --control C1 --threat T1 --asset db --severity high,critical --cwe "
            "CWE-89 --handles pii,secrets --accepted --acceptance-status expired,expiring --acceptance-attribution "
            "signed --as-of 2025-01-31 --expiring-within-days 14 --anchor node_or_file --min-confidence 0.5 --order "
            "name --limit 100 --json");
  // the anchor alone is no condition: no clause, only its flag
  const QueryEcho anchor = explained(R"({"security":{"anchor":"node_or_file"}})");
  EXPECT_EQ(anchor.rendered.find("security"), std::string::npos);
  EXPECT_NE(anchor.command_line.find("--from all --anchor node_or_file --min-confidence"), std::string::npos);
  EXPECT_TRUE(render::security_clauses(SecurityFilter{.anchor = AnchorScope::NodeOrFile}).empty());
}

TEST(Echo, FloorsOrdersAndIncludes) {
  const struct {
    const char* document;
    const char* tail;      // the rendered lines from "confidence"
    const char* flags;     // the command line from "--min-confidence"
  } cases[] = {
      {R"({"min_confidence":0.3})",
       "confidence floor 0.3 — LOWERED below the default 0.5; rows reached only through a weaker edge are "
       "marked\norder      confirmed exploitable, then open exposures, then audit flags — then by severity, path "
       "and address\nlimit      100 rows\ninclude    the threat model's column on every row",
       "--min-confidence 0.3 --order security_first --limit 100 --json"},
      {R"({"min_confidence":1,"order":"path","limit":7,"include":{"security":false,"signature":true}})",
       "confidence floor 1 — raised above the default 0.5\norder      by path, then line, then address\nlimit      7 "
       "rows\ninclude    stored signatures",
       "--min-confidence 1 --order path --limit 7 --no-security --signatures --json"},
      {R"({"min_confidence":0,"order":"address","include":{"security":false}})",
       "confidence floor 0 — LOWERED below the default 0.5; rows reached only through a weaker edge are "
       "marked\norder      by address\nlimit      100 rows",
       "--min-confidence 0 --order address --limit 100 --no-security --json"},
      {R"({"include":{"signature":true}})",
       "confidence floor 0.5 (the default)\norder      confirmed exploitable, then open exposures, then audit flags — "
       "then by severity, path and address\nlimit      100 rows\ninclude    the threat model's column on every row, "
       "stored signatures",
       "--min-confidence 0.5 --order security_first --limit 100 --signatures --json"},
  };
  for (const auto& c : cases) {
    const QueryEcho echo = explained(c.document);
    const size_t at = echo.rendered.find("confidence ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(echo.rendered.substr(at), c.tail) << c.document;
    EXPECT_EQ(echo.command_line.substr(echo.command_line.find("--min-confidence")), c.flags) << c.document;
  }
  // the normalized floor is the single-precision value widened
  EXPECT_EQ(json::write(explained(R"({"min_confidence":0.3})").normalized["min_confidence"]), "0.30000001192092896");
}

TEST(Echo, Quoting) {
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"src/api", "src/api"}, {"my dir", "'my dir'"}, {"it's", "'it'\\''s'"}, {"", "''"},
      {"café", "'café'"},     {"a*b", "'a*b'"},       {"a.b_c/d:e=f,g-h@i+j", "a.b_c/d:e=f,g-h@i+j"},
      {"$HOME", "'$HOME'"},   {"a\\b", "'a\\b'"},     {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(render::quote(c.argument), c.quoted) << c.argument;
}

TEST(Answer, RecordsLeaveOutWhatIsAbsentOrEmpty) {
  GraphAnswer answer;
  answer.query = QueryEcho{"r", "c", Json::object(), {}};
  answer.confidence = ConfidenceFacts::for_floor(0.5F);
  const Json json = to_json(answer);
  EXPECT_EQ(json["rows"], Json::array());
  EXPECT_EQ(json["returned"], 0);
  EXPECT_EQ(json["truncation"], Json({{"truncated", false}, {"complete", true}}));
  EXPECT_EQ(json["timings_ms"].size(), 9u);
  for (const char* key : {"traversal", "security_scope", "warnings"}) EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["model"], Json({{"annotations_indexed", 0}, {"model_present", false}}));

  const Json confidence = json["confidence"];
  EXPECT_EQ(json::write(confidence["default_floor"]), "0.5");
  EXPECT_EQ(json::write(confidence["tiers"][1]["confidence"]), "0.949999988079071");
  EXPECT_EQ(confidence["tiers"].size(), 6u);
  EXPECT_EQ(confidence["tiers"][5]["tier"], "bare_name");
  EXPECT_FALSE(confidence["lowered_below_default"]);
  EXPECT_FALSE(confidence["raised_above_default"]);
  EXPECT_FALSE(confidence.contains("edges_followed_by_tier"));
  EXPECT_TRUE(to_json(ConfidenceFacts::for_floor(0.45F))["lowered_below_default"]);
  EXPECT_TRUE(to_json(ConfidenceFacts::for_floor(0.55F))["raised_above_default"]);

  Row row{.address = "a", .name = "f", .kind = "function", .language = "rust"};
  const Json bare = to_json(row);
  for (const char* key : {"qualified_name", "reach", "security", "acceptances", "test_reach", "signature"}) {
    EXPECT_FALSE(bare.contains(key)) << key;
  }
  EXPECT_EQ(bare["line"], 0);
  EXPECT_EQ(bare["file"], "");
  row.reach = Reach{2, "calls", 0.3F, "bare_name", true};
  row.test_reach = {RowTestReach{.threat = "T", .verdict = "reached_by_test"}};
  const Json reached = to_json(row);
  EXPECT_EQ(json::write(reached["reach"]["min_edge_confidence"]), "0.30000001192092896");
  EXPECT_EQ(reached["test_reach"][0], Json({{"threat", "T"}, {"verdict", "reached_by_test"}, {"mitigated", false},
                                            {"reaching_test_files", 0}}));

  Truncation cut{{TruncationReason{TruncationBound::SeedScanCap, 200000, 200000, "n"}}};
  EXPECT_EQ(to_json(cut), Json({{"truncated", true},
                                {"complete", false},
                                {"reasons", {{{"bound", "seed_scan_cap"}, {"limit", 200000}, {"reached", 200000},
                                              {"note", "n"}}}}}));
  EXPECT_TRUE(json::write(to_json(Reach{0, "seed", std::nanf(""), "same_file", false})).find("null") !=
              std::string::npos);
}

TEST(Answer, ExplainOnlyAnswer) {
  const Json json = explain_only_json(explained(R"({"limit":3000})"));
  EXPECT_EQ(json["explain_only"], true);
  EXPECT_EQ(json["query"]["adjustments"].size(), 1u);
  EXPECT_TRUE(json["query"].contains("normalized"));
}

}  // namespace
}  // namespace ostrel::graph_query
