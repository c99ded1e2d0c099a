/*
 * Turns a finished CodeMap into the JSON answer, together with the prose that tells a reader how
 * to take its figures. The to_json overload for CodeMap at the end drives the rest: nodes pull in
 * their signals and security cell, and completeness pulls in the notes on parsing, findings,
 * history, test reach, seeding and bounds. Scores and counts arrive ready-made, and little is
 * derived here beyond a subtraction and a few flags. An unknown value is shown by a missing key or
 * a `kind` string, so that it can't be mistaken for zero.
 */
#include "codemap/map.h"

namespace ostrel::codemap {

namespace {

// Used when the findings source is not `provided`. It goes inside `completeness`, apart from the
// `findings_note` that query_codemap puts beside the map.
constexpr std::string_view kFindingsNoteNone =
    "no security findings were supplied to this build, so every finding density is absent rather than zero — this "
    "map cannot say whether this repository has any";
constexpr std::string_view kFindingsNoteGiven = "security findings were supplied by the caller and are counted per file";
// The answers described here are counted per node as `exposures_reached`, `exposures_unreached`
// and `exposures_reach_unknown`, so the wording and those counters have to change together.
constexpr std::string_view kReachRule =
    "an exposure is covered when a symbol in a file classified as a test reaches it through RESOLVED calls edges "
    "within the depth horizon. It is reported unreached only when no unresolved call site anywhere names a symbol "
    "in its reverse closure; otherwise the graph cannot say, and that is a third answer rather than a weaker form "
    "of the second.";
constexpr std::string_view kNoTestFilesNote =
    "no file in this graph classified as a test, so every exposure would be reported as unreached and every one of "
    "those verdicts would be an artefact of a graph built without the test suite. The question was not answered.";
constexpr std::string_view kSeedingRule =
    "the BFS is seeded from files holding a symbol named `main`, plus files that have no inbound file-level "
    "`imports`/`calls` edge AND at least one outbound one (roots of the dependency graph). A file with neither is "
    "ISOLATED, not a root: it is left unreached rather than handed hop 0. It is deliberately NOT seeded from "
    "queries::dead_code::is_entry_point_name, which is a dead-code suppression list: that heuristic matches `test`, "
    "`new`, `from` and `into`, and measured on Orvane it named 6,128 entry points in a 203-file test layer, which "
    "made every file a seed and the hops term uninformative. Clause 2's weakness: a file nothing imports may be a "
    "file nothing uses, and on a graph with weak import resolution it over-fires.";
// The text sends readers to `Completeness::entry_seeding.rule`, which is where seeding_json writes
// kSeedingRule. Renaming either key would leave the pointer leading nowhere.
constexpr std::string_view kEntryPointRule =
    "TWO DIFFERENT RULES, deliberately. `Signals::entry_points` is queries::dead_code::is_entry_point_name — a name "
    "and node-type substring heuristic (main, lib, mod, new, default, from, into, test, bench, example) that "
    "over-matches badly: measured on Orvane it named 6,128 entry points in a 203-file test layer. It is reported "
    "because the dead-code query suppresses on it, and it is NOT what seeds reachability. The `is_execution_seed` "
    "term and the BFS use the structural rule in `Completeness::entry_seeding.rule`: a symbol literally named "
    "`main`, or a file with no inbound file-level import/call edge. Neither is the curated per-layer entry-point "
    "list a stronger implementation would have.";
// Readers are told to compare `version`, so a changed formula needs a new number in
// importance_formula or two unlike rankings will look comparable.
constexpr std::string_view kWillChange =
    "importance v1 uses only what this graph already carries. The formula WILL change when PageRank, betweenness "
    "and complexity land; read `version` before comparing two rankings.";

// Sets `key` only when the value is present.
template <class T, class F>
void put(Json& j, const char* key, const std::optional<T>& value, F&& as_json) {
  // An absent value leaves no key at all, not a null, so consumers must test for the key. This
  // overload is for values that need converting first, such as enums and floats.
  if (value) j[key] = as_json(*value);
}

template <class T>
void put(Json& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

// to_text is called for severities, layers and node kinds alike, so its bare name would not tell
// put which function is meant. This wrapper fixes the type.
Json text_of(Severity s) { return to_text(s); }

Json owners_json(const std::vector<OwnerShare>& owners) {
  Json out = Json::array();
  for (const auto& o : owners) out.push_back(to_json(o));
  return out;
}

// A missing census is reported as `not_recorded`. A census of zeros is still `recorded`, which
// says that failures were tracked and none were counted.
Json parse_json(const ParseNote& note) {
  if (!note.census) return Json{{"kind", "not_recorded"}};
  return Json{{"bytes_unparsed", note.census->bytes_unparsed},
              {"degraded_files", note.census->degraded_files},
              {"files_indexed", note.census->files_indexed},
              {"kind", "recorded"}};
}

// A supplied set with a total of 0 remains `provided`, which is a different answer from no
// findings having been supplied.
Json findings_json(const FindingSource& f) {
  if (!f.provided) return Json{{"kind", "not_supplied"}};
  Json j{{"kind", "provided"}, {"total", f.total}};
  put(j, "scan_label", f.scan_label);
  return j;
}

Json history_json(const HistoryNote& note) {
  if (std::holds_alternative<HistoryNotRequested>(note)) return Json{{"kind", "not_requested"}};
  if (const auto* f = std::get_if<HistoryFailed>(&note)) return Json{{"kind", "failed"}, {"reason", f->reason}};
  // The two other outcomes have returned by now, so std::get can't throw. A new alternative in the
  // variant needs its own branch above this line, or std::get will throw for it.
  const auto& m = std::get<HistoryMined>(note);
  return Json{{"authored_files", m.authored_files}, {"bus_factor_one_files", m.bus_factor_one_files},
              {"commits_read", m.commits_read},     {"files_changed", m.files_changed},
              {"hot_files", m.hot_files},           {"kind", "mined"},
              {"history_depth", history::history_depth_json(m.shallow)},
              {"rule", m.rule},                     {"window_days", m.window_days}};
}

// Each outcome has its own `kind`, and only `assessed` carries figures. `max_depth` is the depth
// horizon that the rule text speaks of, so the two belong in the same object.
Json reach_json(const TestReachNote& note) {
  if (const auto* f = std::get_if<ReachFailed>(&note)) return Json{{"kind", "failed"}, {"reason", f->reason}};
  if (std::holds_alternative<ReachNoExposures>(note)) return Json{{"kind", "no_exposures"}};
  if (std::holds_alternative<ReachNoTestFiles>(note)) {
    return Json{{"kind", "no_test_files_indexed"}, {"note", kNoTestFilesNote}};
  }
  const auto& a = std::get<ReachAssessed>(note);
  return Json{{"kind", "assessed"},
              {"max_depth", a.max_depth},
              {"rule", kReachRule},
              {"symbol_anchored", a.symbol_anchored},
              {"total_exposures", a.total_exposures}};
}

// The two seed counts follow the two clauses of the rule text, a symbol named `main` and a root of
// the dependency graph, so a reader can see which clause supplied the seeds.
Json seeding_json(const EntrySeeding& s) {
  return Json{{"files_reached", s.files_reached},         {"files_total", s.files_total},
              {"heuristic_matches", s.heuristic_matches}, {"rule", kSeedingRule},
              {"seeded_as_graph_root", s.seeded_as_graph_root}, {"seeded_by_main", s.seeded_by_main}};
}

Json lens_json(const LensAvailability& lens) {
  // Availability is derived from the note alone, so a lens can't be marked available and still
  // carry a reason why it is not.
  Json j{{"available", !lens.unavailable_note.has_value()}, {"lens", lens.lens}};
  put(j, "unavailable_note", lens.unavailable_note);
  return j;
}

std::string unlayered_note(uint64_t unlayered, uint64_t indexed) {
  return std::to_string(unlayered) + " of " + std::to_string(indexed) +
         " indexed files belong to no layer and are not on this map — the extractor read no symbol from them and no "
         "path token or extension placed them";
}

// For example, a folder `src/api` with files in application and test gets `dir:src/api` and
// `dir:src/api@test`, which adds one to `copies`. The layer order is spelled out in the text, so
// it must be edited by hand if that order changes.
std::string folder_ids_note(uint64_t copies) {
  return "a folder whose files fall into several layers has one node under each of them: the one under the first "
         "of those layers in layer order (application, data, cli, ui, utility, config, test, docs_and_tooling) has "
         "the id dir:<path>, every other one dir:<path>@<layer>, so no two nodes share an id; " +
         std::to_string(copies) + " folder node(s) were given such a layer suffix, counted before any cut";
}

}  // namespace

Json to_json(const Signals& s) {
  Json j{{"authored_files", s.authored_files}, {"authors", s.authors},
         {"bus_factor_one", s.bus_factor_one}, {"commits", s.commits},
         {"dead_files", s.dead_files},         {"dead_symbols", s.dead_symbols},
         {"entry_points", s.entry_points},     {"hotspots", s.hotspots},
         {"in_degree", s.in_degree},           {"on_flow", s.on_flow},
         {"out_degree", s.out_degree},         {"parse_degraded", s.parse_degraded},
         {"symbols", s.symbols}};
  put(j, "bus_factor", s.bus_factor);
  if (!s.commit_months.empty()) j["commit_months"] = s.commit_months;
  // Hop 0 is a real value, a seed file itself, so a file that was not reached leaves the key out
  // instead of showing 0.
  put(j, "hops_from_entry", s.hops_from_entry);
  put(j, "nloc", s.nloc);
  if (!s.owners.empty()) j["owners"] = owners_json(s.owners);
  put(j, "top_owner", s.top_owner);
  return j;
}

Json to_json(const SecurityCell& c) {
  Json j{{"at_trust_boundary", c.at_trust_boundary},
         {"audit_density", float_json(c.audit_density)},
         {"audits", c.audits},
         {"confirmed", c.confirmed},
         {"confirmed_density", float_json(c.confirmed_density)},
         {"controls", c.controls},
         {"exposure_density", float_json(c.exposure_density)},
         {"exposures", c.exposures},
         {"exposures_reach_not_applicable", c.exposures_reach_not_applicable},
         {"exposures_reach_unknown", c.exposures_reach_unknown},
         {"exposures_reached", c.exposures_reached},
         {"exposures_unreached", c.exposures_unreached},
         {"files_with_audit", c.files_with_audit},
         {"files_with_confirmed", c.files_with_confirmed},
         {"files_with_finding", c.files_with_finding},
         {"files_with_open_exposure", c.files_with_open_exposure},
         {"findings", to_json(c.findings)},
         {"open_exposures", c.open_exposures}};
  // Unlike the exposure, audit and confirmed densities above, this one is optional: without
  // supplied findings the density is unknown, and a 0 would read as a clean result.
  put(j, "finding_density", c.finding_density, float_json);
  put(j, "max_exposure_severity", c.max_exposure_severity, text_of);
  put(j, "max_finding_severity", c.max_finding_severity, text_of);
  // The state and its explanation are written together, so a reader never gets `silence` without
  // the note that explains it.
  if (c.silence) {
    j["silence"] = security::to_text(*c.silence);
    j["note"] = security::silence_note(*c.silence);
  }
  return j;
}

Json to_json(const MapNode& n) {
  Json j{{"children", n.children},
         {"files", n.files},
         {"id", n.id},
         {"importance", float_json(n.importance)},
         {"kind", to_text(n.kind)},
         {"name", n.name},
         {"raw_score", float_json(n.raw_score)},
         {"security", to_json(n.security)},
         {"sibling_rank", n.sibling_rank},
         {"signals", to_json(n.signals)}};
  if (!n.compressed_from.empty()) j["compressed_from"] = n.compressed_from;
  put(j, "layer", n.layer, [](Layer l) { return Json(to_text(l)); });
  put(j, "parent", n.parent);
  put(j, "path", n.path);
  put(j, "truncation", n.truncation,
      [](const Truncation& t) { return Json{{"ranked_below", t.ranked_below}, {"shown", t.shown}}; });
  return j;
}

// Names the limits that took effect. With 12 files removed by the budget and the other two counts
// at 0, `cut_by` is `["max_nodes"]` and `cut` is true.
Json to_json(const Bounds& b) {
  Json cut_by = Json::array();
  if (b.children_cut_by_cap > 0) cut_by.push_back("max_children_per_parent");
  if (b.files_removed_by_budget > 0) cut_by.push_back("max_nodes");
  if (b.relations_dropped > 0) cut_by.push_back("max_relations");
  // `cut` has to stay ahead of `cut_by`: braced initializers are evaluated in order, and the array
  // is moved from in the entry after it.
  return Json{{"children_cut_by_cap", b.children_cut_by_cap},
              {"cut", !cut_by.empty()},
              {"cut_by", std::move(cut_by)},
              {"files_removed_by_budget", b.files_removed_by_budget},
              {"max_children_per_parent", b.max_children_per_parent},
              {"max_nodes", b.max_nodes},
              {"max_relations", b.max_relations},
              {"relations_dropped", b.relations_dropped}};
}

Json to_json(const Completeness& c) {
  Json lenses = Json::array();
  for (const auto& l : c.lenses) lenses.push_back(lens_json(l));
  // `files_on_map` is a subtraction, 120 indexed less 3 unlayered giving 117, so the unlayered
  // count must not exceed the indexed one. It takes no account of files cut by the limits, which
  // `bounds` reports. `findings_note` is chosen by the same flag as the `kind` in findings_json,
  // so the two agree.
  Json j{{"annotations_indexed", c.annotations_indexed},
         {"bounds", to_json(c.bounds)},
         {"children_ranked_below", c.children_ranked_below},
         {"edges", to_json(c.edges)},
         {"entry_seeding", seeding_json(c.entry_seeding)},
         {"files_indexed", c.files_indexed},
         {"files_on_map", c.files_indexed - c.files_unlayered},
         {"files_unlayered", c.files_unlayered},
         {"finding_paths_unmatched", c.finding_paths_unmatched},
         {"findings", findings_json(c.findings)},
         {"findings_note", c.findings.provided ? kFindingsNoteGiven : kFindingsNoteNone},
         {"folder_ids_note", folder_ids_note(c.split_folder_copies)},
         {"folders_split_across_layers", c.split_folder_copies},
         {"history", history_json(c.history)},
         {"lenses", std::move(lenses)},
         {"parse", parse_json(c.parse)},
         {"test_reach", reach_json(c.test_reach)},
         {"truncated_parents", c.truncated_parents},
         {"unlayered_note", unlayered_note(c.files_unlayered, c.files_indexed)}};
  // query_codemap keeps its map without a currency and sets `completeness.currency` on each copy,
  // so the key must have the same name and place in both.
  put(j, "currency", c.currency);
  put(j, "model_note", c.model_note);
  return j;
}

// Describes the formula as text and computes nothing, so a changed weight must be changed here
// too. By these terms, a seed at hop 0, off any flow, with degree norms 0.5 in and 0.25 out has
// centrality 0.40 and execution 0.85. With size_norm 0.5 and no hotspot, raw is 0.12 + 0.3825 +
// 0.05 = 0.5525, or 0.221 in the test layer. Children with raw 0.8 and 0.4 give a parent 0.48 +
// 0.24 = 0.72.
Json importance_formula() {
  return Json{{"entry_point_rule", kEntryPointRule},
              {"not_computed", {"PageRank", "betweenness centrality", "cyclomatic / cognitive complexity",
                                "co-change coupling"}},
              {"terms",
               {"centrality = 0.60*in_degree_norm + 0.40*out_degree_norm   (degree only — a PROXY)",
                "execution  = 0.50*is_execution_seed + 0.35*(1/(1+hops_from_entry)) + 0.15*on_flow",
                "raw        = 0.30*centrality + 0.45*execution + 0.15*is_hotspot + 0.10*size_norm",
                "raw       *= 0.4 if layer == Test", "raw       *= 0.3 if every extracted symbol in the file is unreferenced",
                "parent_raw = 0.60*max(children raw) + 0.40*mean(children raw)",
                "importance = raw / max(sibling raw)      (normalised PER PARENT)",
                "hops_from_entry = None (not reached) contributes 0 to the hops term, not a large finite value: "
                "unreached is a different fact from far away"}},
              {"version", 1},
              {"will_change", kWillChange}};
}

// kept_map in jobs.cpp stores this result and serves it again for the same pass and options, so
// nothing that varies from call to call may be written here.
Json to_json(const CodeMap& map) {
  Json nodes = Json::array();
  for (const auto& n : map.nodes) nodes.push_back(to_json(n));
  Json relations = Json::array();
  for (const auto& r : map.relations) relations.push_back(to_json(r));
  return Json{{"completeness", to_json(map.completeness)},
              {"importance_formula", importance_formula()},
              {"nodes", std::move(nodes)},
              {"relations", std::move(relations)},
              {"root", map.root},
              {"schema", CodeMap::kSchema}};
}

}  // namespace ostrel::codemap
