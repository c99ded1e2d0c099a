// The dead-code report on seeded graphs: verdict words, verdicts from the
// notes on the symbol itself, surfaced rows and what kept them out, the
// ranking, filter and limit, counts before the filter, and the JSON form.
#include "queries/dead_code_report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "queries/dead_code.h"
#include "support/graph_fixture.h"

namespace ostrel::queries {
namespace {

using testing::TestGraph;

// Returns SQL text instead of running it, so a test can join several of these with + and load them
// in one exec. The arguments are spliced between quotes unescaped, so none may hold a single
// quote. The qualified name is set to the plain name.
std::string node(const std::string& id, const std::string& name, const std::string& type = "function",
                 const std::string& visibility = "private", const std::string& file = "src/a.rs", int line = 1) {
  return "INSERT INTO graph_nodes (id, level, node_type, name, qualified_name, file_path, line_start, visibility) "
         "VALUES ('" + id + "', 3, '" + type + "', '" + name + "', '" + name + "', '" + file + "', " +
         std::to_string(line) + ", '" + visibility + "');\n";
}

// An empty node_id ties the note to a file but to no symbol, which is how file-level notes are
// seeded. The line and the JSON payload are fixed; the verb is what the tests vary.
std::string note(const std::string& id, const std::optional<std::string>& node_id, const std::string& file,
                 const std::string& verb) {
  return "INSERT INTO annotations (id, node_id, file_path, line, verb, annotation_json) VALUES ('" + id + "', " +
         testing::sql_text(node_id) + ", '" + file + "', 1, '" + verb + "', '{\"threat\":\"t\"}');\n";
}

// Opens a new handle on every call, so nothing kept by an earlier request can colour the answer. A
// failed query is recorded as a test failure and an empty report comes back, which lets the test
// run on.
DeadCodeReport report_of(const TestGraph& graph, uint64_t limit = 100,
                         const std::optional<std::string>& verdict = std::nullopt, float floor = 0.5f) {
  const Ostrel handle = graph.open();
  auto report = dead_code(handle, limit, verdict, floor);
  EXPECT_TRUE(report) << (report ? "" : display(report.error()));
  return report ? std::move(*report) : DeadCodeReport{};
}

// The reference points into the report passed in, so the report must outlive its use. An address
// that is not found fails the test but still yields a row to read.
const DeadCodeRow& row_of(const DeadCodeReport& report, const std::string& address) {
  for (const auto& row : report.candidates) {
    if (row.address == address) return row;
  }
  ADD_FAILURE() << "no row " << address;
  // Static, because the function returns a reference and a plain local would be gone by the time
  // the caller reads it.
  static const DeadCodeRow none;
  return none;
}

TEST(DeadCodeReport, VerdictWords) {
  using V = DeadCodeVerdict;
  // Words match whatever their case and with outer spaces trimmed, as full names or as short
  // aliases. The parser gives nullopt for "contradiction", which stands for three verdicts and not
  // one, just as it does for an unknown word; dead_code has to tell the two apart.
  for (const auto& [word, verdict] : std::vector<std::pair<std::string, std::optional<V>>>{
           {" Exposure ", V::UnreferencedDeclaredExposure}, {"AUDIT", V::UnreferencedFlaggedForAudit},
           {"unreferenced_model_silent", V::UnreferencedModelSilent}, {"control", V::UnreferencedDeclaredControl},
           {"contradiction", std::nullopt}, {"", std::nullopt}, {"dead", std::nullopt}}) {
    EXPECT_EQ(parse_dead_code_verdict(word), verdict) << word;
  }
  TestGraph graph;
  graph.exec(node("x", "x") + note("e", "x", "src/a.rs", "exposes"));
  // The exposes note gives x an exposure verdict, one of the three that the group word covers, so
  // the row passes the filter.
  EXPECT_EQ(report_of(graph, 100, "Contradiction").reported, 1u);
  // A missing, empty or blank verdict means no filter, not a refused one.
  for (const std::optional<std::string>& none : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>("   ")}) {
    EXPECT_EQ(report_of(graph, 100, none).reported, 1u);
  }
  // The filter is accepted after trimming, but the only row is an exposure, so nothing is left to
  // report.
  EXPECT_EQ(report_of(graph, 100, " silent").reported, 0u);

  // Calls dead_code directly because report_of would count the expected refusal as a test failure.
  const Ostrel handle = graph.open();
  const auto refused = dead_code(handle, 100, std::string(" dead "), 0.5f);
  ASSERT_FALSE(refused);
  // Checked with ASSERT because std::get on the wrong alternative throws.
  ASSERT_TRUE(std::holds_alternative<QueryError::InvalidParameters>(refused.error().v));
  // The message quotes the trimmed word, 'dead' without its spaces, and spells out each accepted
  // name with its alias.
  EXPECT_EQ(std::get<QueryError::InvalidParameters>(refused.error().v).text,
            "verdict 'dead' is not one of: unreferenced_declared_exposure (alias: exposure), "
            "unreferenced_declared_control (control), unreferenced_flagged_for_audit (audit), "
            "unreferenced_model_silent (silent), contradiction (= the first three)");
}

TEST(DeadCodeReport, AGraphWithoutAModel) {
  TestGraph graph;
  // With no notes at all, main is hidden by its name and nothing brings it back. It still counts
  // among the unreferenced symbols, giving a total of 2, one candidate (parse) and one suppressed.
  graph.exec(node("parse", "parse") + node("main", "main"));
  const DeadCodeReport report = report_of(graph);
  EXPECT_FALSE(report.model.model_present);
  EXPECT_EQ(report.model.annotations_indexed, 0u);
  ASSERT_EQ(report.candidates.size(), 1u);
  EXPECT_EQ(report.candidates[0].verdict, DeadCodeVerdict::UnreferencedModelSilent);
  // Silence carries its cause: here the graph has no annotations at all, which differs from a
  // modelled graph that says nothing about this symbol.
  EXPECT_EQ(report.candidates[0].security.silence, security::Silence::GraphCarriesNoModel);
  EXPECT_EQ(report.contradictions, 0u);
  EXPECT_EQ(report.unreferenced_symbols_total, 2u);
  EXPECT_EQ(report.suppressed_by_heuristics, 1u);
  EXPECT_EQ(report.edges.edge_types.size(), 11u);
  ASSERT_TRUE(report.edges.declined);
}

TEST(DeadCodeReport, SurfacedRowsSayWhatKeptThemOut) {
  TestGraph graph;
  // A symbol the detector holds back returns as a surfaced row when a note on it makes a verdict.
  // main, fmt and inspect_all are such rows; Widget, accepted and filed come from the detector
  // itself.
  graph.exec(node("main", "main", "function", "public", "src/main.rs", 1) +
             note("e", "main", "src/main.rs", "exposes") +
             node("fmt", "fmt", "method", "private", "src/fmt.rs", 2) + note("a", "fmt", "src/fmt.rs", "audit") +
             node("insp", "inspect_all", "class", "private", "src/i.rs", 3) +
             note("m", "insp", "src/i.rs", "mitigates") +
             node("accepted", "accepted", "function", "private", "src/b.rs", 1) +
             note("ac", "accepted", "src/b.rs", "accepts") + note("bo", "accepted", "src/b.rs", "boundary") +
             node("filed", "filed", "function", "private", "src/f.rs", 1) +
             note("fe", std::nullopt, "src/f.rs", "exposes") +
             node("klass", "Widget", "class", "private", "src/w.rs", 1) + note("c", "klass", "src/w.rs", "confirmed"));
  const DeadCodeReport report = report_of(graph);

  const DeadCodeRow& main = row_of(report, "main");
  EXPECT_EQ(main.surfaced_despite, "queries::dead_code entry-point name heuristic");
  EXPECT_EQ(main.verdict, DeadCodeVerdict::UnreferencedDeclaredExposure);
  // A surfaced row was never scored, so its confidence is empty. The JSON keeps that key with a
  // null, while the empty list of possible uses is left out altogether.
  EXPECT_FALSE(main.confidence);
  EXPECT_EQ(main.kind, "function");
  EXPECT_EQ(main.visibility, "public");
  EXPECT_EQ(main.reason, "'main' has no inbound reference edge and the threat model declares something about it");
  const Json main_json = to_json(main);
  EXPECT_EQ(main_json["confidence"], nullptr);
  EXPECT_FALSE(main_json.contains("might_be_used_via"));

  EXPECT_EQ(row_of(report, "fmt").surfaced_despite,
            "the confidence floor, or no heuristic \u2014 this row was not in the detector's output");
  EXPECT_EQ(row_of(report, "fmt").verdict, DeadCodeVerdict::UnreferencedFlaggedForAudit);
  // "inspect_all" contains "spec", which is enough for the substring match on test names.
  EXPECT_EQ(row_of(report, "insp").surfaced_despite,
            "queries::dead_code test-name heuristic (substring match on the symbol name)");
  EXPECT_EQ(row_of(report, "insp").kind, "class");  // surfaced: the stored text
  EXPECT_EQ(row_of(report, "insp").verdict, DeadCodeVerdict::UnreferencedDeclaredControl);

  // Accepts and boundary notes, and file-level exposures, make no verdict.
  EXPECT_EQ(row_of(report, "accepted").verdict, DeadCodeVerdict::UnreferencedModelSilent);
  // Silent and the verdict are separate facts: the accepts and boundary notes mean the model does
  // speak of this symbol, yet they contradict nothing, so the verdict stays model-silent.
  EXPECT_FALSE(row_of(report, "accepted").security.silent);
  EXPECT_FALSE(row_of(report, "accepted").surfaced_despite);
  EXPECT_EQ(row_of(report, "filed").verdict, DeadCodeVerdict::UnreferencedModelSilent);
  EXPECT_EQ(row_of(report, "klass").kind, "function");  // detector row: the mapped kind
  // A confirmed note counts as an exposure, the same verdict that exposes gives.
  EXPECT_EQ(row_of(report, "klass").verdict, DeadCodeVerdict::UnreferencedDeclaredExposure);

  // The three verdicts other than silent add up to this: 2 exposures, 1 control and 1 audit.
  EXPECT_EQ(report.contradictions, 4u);
  EXPECT_EQ(report.by_verdict, (std::map<std::string, uint64_t>{{"unreferenced_declared_control", 1},
                                                                {"unreferenced_declared_exposure", 2},
                                                                {"unreferenced_flagged_for_audit", 1},
                                                                {"unreferenced_model_silent", 2}}));
  // Detector rows first within a verdict; surfaced rows after.
  std::vector<std::string> order;
  for (const auto& row : report.candidates) order.push_back(row.address);
  // Verdicts rank exposure, control, audit, silent. Under exposure, klass has a score and main has
  // none, so klass leads. accepted and filed tie at 0.9 and fall back to file order, src/b.rs
  // before src/f.rs.
  EXPECT_EQ(order, (std::vector<std::string>{"klass", "main", "insp", "fmt", "accepted", "filed"}));
  // Being surfaced does not undo the suppression: six symbols are unreferenced and the detector
  // returned three, so three count as suppressed although all six are listed.
  EXPECT_EQ(report.suppressed_by_heuristics, 3u);  // main, fmt and inspect_all
  EXPECT_TRUE(report.model.model_present);
}

TEST(DeadCodeReport, ConfidencesAsSinglePrecisionTwoDecimals) {
  TestGraph graph;
  // The scores start at 0.9. Being public takes off 0.3 and the ffi name 0.4, so exported ends
  // near 0.6 and ffi_bind near 0.2.
  graph.exec(node("ffi", "ffi_bind", "function", "public", "a.rs", 1) + node("plain", "plain", "function", "private",
                                                                             "a.rs", 2) +
             node("pub", "exported", "function", "public", "a.rs", 3));
  // The floor is lowered to 0.1 because the default 0.5 would drop ffi_bind.
  const DeadCodeReport report = report_of(graph, 100, std::nullopt, 0.1f);
  // The detector's raw value is 0.19999996f. The report rounds it to 0.2f, and widening that float
  // to double prints these digits, so rounding in double would change the output.
  EXPECT_EQ(json::write(to_json(row_of(report, "ffi"))["confidence"]), "0.20000000298023224");
  EXPECT_EQ(json::write(to_json(row_of(report, "plain"))["confidence"]), "0.8999999761581421");
  EXPECT_EQ(json::write(to_json(row_of(report, "pub"))["confidence"]), "0.6000000238418579");
  // Repeated float subtraction lands just under the round value; rounding to two decimals lifts it
  // back.
  EXPECT_EQ(rounded_confidence(0.59999996f), 0.6f);
  EXPECT_EQ(rounded_confidence(0.49999997f), 0.5f);
  const Json heuristics = to_json(report.heuristics);
  EXPECT_EQ(json::write(heuristics["min_confidence"]), "0.10000000149011612");
  EXPECT_EQ(heuristics["entry_point_patterns"].size(), 10u);
  EXPECT_EQ(heuristics["language_entry_points"]["go"]["names"], Json({"init", "main"})) << heuristics;
  EXPECT_EQ(heuristics["language_entry_points"]["go"]["test_file_prefixes"],
            Json({"Test", "Benchmark", "Example", "Fuzz"}));
  // Index 10 is the last of the eleven reference kinds, so this pins the end of the list.
  EXPECT_EQ(heuristics["reference_edge_types"][10], "associatedtype");
  EXPECT_EQ(heuristics["test_patterns"][0], "test_");
  // Ranked by confidence within the silent verdict.
  EXPECT_EQ(report.candidates[0].address, "plain");
  EXPECT_EQ(report.candidates[1].address, "pub");
}

TEST(DeadCodeReport, CountsCoverEveryRowBeforeFilterAndLimit) {
  TestGraph graph;
  std::string sql;
  for (int i = 0; i < 10; ++i) {
    const std::string id = "s" + std::to_string(i);
    // Each symbol gets its own file, so rows with equal confidence have a fixed order. The first
    // seven carry an audit note and the last three are silent.
    sql += node(id, "sym" + std::to_string(i), "function", "private", "src/f" + std::to_string(i) + ".rs");
    if (i < 7) sql += note("n" + std::to_string(i), id, "src/f" + std::to_string(i) + ".rs", "audit");
  }
  graph.exec(sql);
  const DeadCodeReport one = report_of(graph, 1);
  EXPECT_EQ(one.reported, 1u);
  // Limit 1 shortens only the candidate list; the tallies still cover all ten rows.
  EXPECT_EQ(one.contradictions, 7u);
  EXPECT_EQ(one.by_verdict.at("unreferenced_flagged_for_audit"), 7u);
  EXPECT_EQ(one.by_verdict.at("unreferenced_model_silent"), 3u);
  const DeadCodeReport silent = report_of(graph, 2, "silent");
  EXPECT_EQ(silent.reported, 2u);
  // s7, s8 and s9 are silent with equal scores, so file order puts s7 first and limit 2 cuts s9.
  EXPECT_EQ(silent.candidates[0].address, "s7");
  // The filter leaves the tallies alone too: the audit verdict is still counted though no audit
  // row is listed.
  EXPECT_EQ(silent.by_verdict.size(), 2u);
  const Json json = to_json(silent);
  for (const char* key : {"by_verdict", "candidates", "contradictions", "edges", "heuristics", "model", "parse",
                          "reported", "suppressed_by_heuristics", "unreferenced_symbols_total"}) {
    EXPECT_TRUE(json.contains(key)) << key;
  }
  // Together with the ten lookups above, the size proves that the object has exactly these keys.
  EXPECT_EQ(json.size(), 10u);
}

TEST(DeadCodeReport, ASymbolNamedByAnUnplacedCallSaysSo) {
  TestGraph graph;
  // The call text 'cfg.parse()' boils down to the name parse, which matches the node. The caller
  // 'x' needs no node of its own.
  graph.exec(node("parse", "parse") +
             "INSERT INTO declined_call_sites (from_id, target_text, line, column, reason) VALUES "
             "('x', 'cfg.parse()', 1, 1, 'below_threshold');");
  const DeadCodeReport report = report_of(graph);
  ASSERT_EQ(report.candidates.size(), 1u);
  // The unplaced call takes 0.3 off 0.9. The raw 0.59999996f is rounded to 0.6f and stays above
  // the 0.5 floor.
  EXPECT_EQ(report.candidates[0].confidence, 0.6f);
  EXPECT_EQ(report.candidates[0].reason,
            "function 'parse' (private) has no detected callers. Note: Unplaced reference - 1 reference(s) naming "
            "'parse' could not be placed on a node, and may reach it");
}

// One handle keeps what does not depend on the request: each request must
// still read as if asked alone of a fresh handle, whatever was asked before.
TEST(DeadCodeReport, OneHandleAnswersEachRequestAsAFreshOneWould) {
  TestGraph graph;
  graph.exec(node("main", "main", "function", "public", "src/main.rs", 1) +
             note("e", "main", "src/main.rs", "exposes") +
             node("fmt", "fmt", "method", "private", "src/fmt.rs", 2) + note("a", "fmt", "src/fmt.rs", "audit") +
             node("klass", "Widget", "class", "private", "src/w.rs", 1) + note("c", "klass", "src/w.rs", "confirmed") +
             node("ffi", "ffi_bind", "function", "public", "a.rs", 1) +
             node("plain", "plain", "function", "private", "a.rs", 2) +
             node("pub", "exported", "function", "public", "a.rs", 3) + node("s1", "sym1", "function", "private", "b.rs") +
             note("n1", "s1", "b.rs", "audit"));
  struct Ask {
    uint64_t limit;
    std::optional<std::string> verdict;
    float floor;
  };
  // 0.95 drops every detector row: klass then comes back as a surfaced row.
  const std::vector<Ask> asks = {{100, std::nullopt, 0.5f}, {100, std::nullopt, 0.95f}, {2, std::nullopt, 0.1f},
                                 {100, "contradiction", 0.7f}, {1, "silent", 0.0f},   {100, std::nullopt, 0.5f},
                                 {100, "exposure", 0.95f}};
  // This handle stays open through the whole loop, while report_of opens a new one for each
  // comparison.
  const Ostrel kept = graph.open();
  // The first request comes back as the sixth, after other limits, verdicts and floors, so a
  // leftover from any of those would show as a difference.
  for (const Ask& ask : asks) {
    const std::string context = std::to_string(ask.limit) + " " + ask.verdict.value_or("-") + " " +
                                std::to_string(ask.floor);
    auto again = dead_code(kept, ask.limit, ask.verdict, ask.floor);
    ASSERT_TRUE(again) << context;
    const DeadCodeReport fresh = report_of(graph, ask.limit, ask.verdict, ask.floor);
    // Comparing the written JSON covers every field that to_json emits, row order included.
    EXPECT_EQ(json::write(to_json(*again)), json::write(to_json(fresh))) << context;
  }
  // The temporary report lives until the end of this statement, which is why row_of may point into
  // it here; a reference kept for later would dangle.
  EXPECT_EQ(row_of(report_of(graph, 100, std::nullopt, 0.95f), "klass").surfaced_despite,
            "the confidence floor, or no heuristic \u2014 this row was not in the detector's output");
}

TEST(DeadCodeReport, TheRankingIsATotalOrder) {
  // The verdict is left at its default, so these rows differ only in file and confidence.
  const auto row = [](std::string file, std::optional<float> confidence) {
    DeadCodeRow r;
    r.file = std::move(file);
    r.confidence = confidence;
    return r;
  };
  // Scored rows before unscored ones of the same verdict; a NaN is unscored.
  const DeadCodeRow a = row("c", 0.9f), b = row("b", std::nullopt), c = row("a", 0.5f),
                    nan = row("d", std::numeric_limits<float>::quiet_NaN());
  // The files run against the scores here, "c" after "a", which shows that confidence is compared
  // before file.
  EXPECT_TRUE(ranks_before(a, c));
  EXPECT_TRUE(ranks_before(c, b));
  EXPECT_TRUE(ranks_before(a, b));
  EXPECT_TRUE(ranks_before(b, nan));  // both unscored: by file
  // A sort needs a strict order in which no row precedes itself. A NaN compared as a number would
  // be neither above nor below any score, and so would seem equal to rows that differ from each
  // other.
  EXPECT_FALSE(ranks_before(nan, nan));
  EXPECT_FALSE(ranks_before(b, b));
  DeadCodeRow exposure = row("z", 0.1f);
  exposure.verdict = DeadCodeVerdict::UnreferencedDeclaredExposure;
  // The verdict outweighs the rest: this row leads despite a score of 0.1 against 0.9 and a later
  // file.
  EXPECT_TRUE(ranks_before(exposure, a));
}

}  // namespace
}  // namespace ostrel::queries
