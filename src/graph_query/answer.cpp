/*
 * Turns the records of an answer into JSON, working inwards: the GraphAnswer overload calls the
 * overloads of its parts, and array_of does the same for the elements of a list. In the record
 * writers, the keys in a brace initializer are written unconditionally, while those added after it
 * depend on a value being present or a list being non-empty. The helpers put_optional and put_list
 * hold that choice, and f32 and f64 handle numbers that JSON cannot express. The only shared data
 * are two constant tables, one for the spellings of bounds and one for the confidence tiers.
 */
#include "graph_query/answer.h"

#include <array>
#include <cmath>

namespace ostrel::graph_query {

namespace {

// Indexed by the numeric value of TruncationBound, so the entries must stay in the order of its
// enumerators: SeedScanCap has the value 3 and reads "seed_scan_cap". A new bound needs its
// spelling at the same position.
constexpr std::array<std::string_view, 5> kBoundSpellings = {
    "row_limit", "traversal_node_budget", "traversal_hop_limit", "seed_scan_cap", "select_node_cap"};

// Ordered from the strongest evidence to the weakest. for_floor copies the whole table whatever
// the floor is, so an answer also documents the tiers that its floor shuts out.
constexpr std::array<TierDoc, 6> kTiers = {{
    {"same_file", 1.0F, "the target is defined in the calling file"},
    {"import_by_name", 0.95F, "the caller imports this exact name from the file that defines it"},
    {"reexport_chain", 0.9F, "reached through re-exports (up to four import hops), each passing the symbol on by its name or under "
     "another (`export { a as b } from`)"},
    {"same_scope", 0.85F,
     "one definition of the name in a scope the caller compiles in (a Go package, a JVM package, a C# namespace)"},
    {"imported_file", 0.7F, "the caller imports the target's file but not this name — a wildcard"},
    {"bare_name", 0.3F, "a name match with no import evidence. Below the default floor: an inference, not a fact"},
}};

// A 32-bit float as its 64-bit widening; null when not finite.
Json f32(float value) { return std::isfinite(value) ? Json(json::widen(value)) : Json(nullptr); }
// JSON has no NaN or infinity, so a non-finite value becomes null here instead of reaching the
// writer as a number.
Json f64(double value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

// Starting from an object makes an empty map come out as {} and not null. by_status and by_verdict
// are written that way, whereas edges_followed_by_tier goes through put_list and then disappears.
Json counts(const CountMap& map) {
  Json out = Json::object();
  for (const auto& [key, count] : map) out[key] = count;
  return out;
}

// The call to to_json depends on T, so it is resolved by the element's type: records of this
// namespace use the overloads in answer.h, and queries::EdgeResolution finds its writer in its own
// namespace.
template <class T>
Json array_of(const std::vector<T>& items) {
  // An explicit array keeps an empty input as [], which is how "rows" and "tiers" appear when they
  // have no elements.
  Json out = Json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

// Tests presence, not the value: a depth of 0 or an empty signature is still written, and only an
// unset optional loses its key.
template <class T>
void put_optional(Json& out, const char* key, const std::optional<T>& value) {
  if (value) out[key] = *value;
}

// Takes the finished JSON value, so one test of emptiness serves arrays as well as the object made
// by counts.
void put_list(Json& out, const char* key, Json list) {
  if (!list.empty()) out[key] = std::move(list);
}

}  // namespace

std::string_view spelling(TruncationBound bound) { return kBoundSpellings[static_cast<size_t>(bound)]; }

// Both comparisons are strict, so a floor equal to the default sets neither flag. With the default
// of 0.5, a floor of 0.3 sets only lowered_below_default and 0.7 only raised_above_default. The
// per-tier counts and the count of weak rows keep their empty defaults here.
ConfidenceFacts ConfidenceFacts::for_floor(float floor) {
  ConfidenceFacts facts;
  facts.floor = floor;
  facts.lowered_below_default = floor < facts.default_floor;
  facts.raised_above_default = floor > facts.default_floor;
  facts.tiers.assign(kTiers.begin(), kTiers.end());
  return facts;
}

Json to_json(const QueryEcho& echo) {
  Json out{{"rendered", echo.rendered}, {"command_line", echo.command_line}, {"normalized", echo.normalized}};
  put_list(out, "adjustments", Json(echo.adjustments));
  return out;
}

Json to_json(const GraphFacts& f) {
  return Json{{"nodes", f.nodes}, {"edges", f.edges}, {"annotations", f.annotations}};
}

Json to_json(const TruncationReason& r) {
  return Json{{"bound", spelling(r.bound)}, {"limit", r.limit}, {"reached", r.reached}, {"note", r.note}};
}

// Both flags come from the same test on the reasons, so they are always opposites and cannot
// disagree with the list.
Json to_json(const Truncation& t) {
  Json out{{"truncated", t.truncated()}, {"complete", !t.truncated()}};
  put_list(out, "reasons", array_of(t.reasons));
  return out;
}

Json to_json(const TierDoc& t) {
  return Json{{"tier", t.tier}, {"confidence", f32(t.confidence)}, {"means", t.means}};
}

Json to_json(const ConfidenceFacts& f) {
  Json out{{"floor", f32(f.floor)},
           {"default_floor", f32(f.default_floor)},
           {"lowered_below_default", f.lowered_below_default},
           {"raised_above_default", f.raised_above_default},
           {"tiers", array_of(f.tiers)},
           {"rows_resting_on_below_default_edges", f.rows_resting_on_below_default_edges}};
  // Absent when no edge was counted, for instance in facts fresh from for_floor.
  put_list(out, "edges_followed_by_tier", counts(f.edges_followed_by_tier));
  return out;
}

Json to_json(const TraversalFacts& f) {
  return Json{{"edges", f.edges},
              {"direction", f.direction},
              {"max_hops", f.max_hops},
              {"hops_walked", f.hops_walked},
              {"nodes_visited", f.nodes_visited},
              {"node_budget", f.node_budget},
              {"frontier_remaining", f.frontier_remaining},
              {"resolution", array_of(f.resolution)}};
}

Json to_json(const AcceptanceScope& s) {
  return Json{{"as_of", s.as_of},
              {"expiring_within_days", s.expiring_within_days},
              {"total", s.total},
              {"by_status", counts(s.by_status)},
              {"by_attribution", counts(s.by_attribution)},
              {"graph_records_attribution", s.graph_records_attribution},
              {"graph_records_expiry", s.graph_records_expiry},
              {"not_anchored_to_a_node", s.not_anchored_to_a_node},
              {"matching", s.matching},
              {"counts_note", kAcceptanceScopeCountsNote}};
}

// The share goes through f64, so a NaN or infinite ratio is written as null.
Json to_json(const TestReachScope& s) {
  return Json{{"max_depth", s.max_depth},
              {"test_files_indexed", s.test_files_indexed},
              {"test_files", s.test_files},
              {"exposures_examined", s.exposures_examined},
              {"unresolved_calls_share", f64(s.unresolved_calls_share)},
              {"by_verdict", counts(s.by_verdict)}};
}

Json to_json(const SecurityScopeFacts& s) {
  Json out{{"clauses", s.clauses}, {"anchor", s.anchor}};
  // The two summaries are independent: either may be present without the other, and a missing one
  // leaves no key behind.
  if (s.acceptances) out["acceptances"] = to_json(*s.acceptances);
  if (s.test_reach) out["test_reach"] = to_json(*s.test_reach);
  return out;
}

Json to_json(const Reach& r) {
  return Json{{"hops", r.hops},
              {"via", r.via},
              {"min_edge_confidence", f32(r.min_edge_confidence)},
              {"weakest_tier", r.weakest_tier},
              {"below_default_floor", r.below_default_floor}};
}

Json to_json(const RowTestReach& r) {
  Json out{{"threat", r.threat},
           {"verdict", r.verdict},
           {"mitigated", r.mitigated},
           {"reaching_test_files", r.reaching_test_files}};
  put_optional(out, "severity", r.severity);
  put_optional(out, "depth", r.depth);
  return out;
}

// The security types are written by their own namespace's functions, called by qualified name. The
// acceptances are gathered into a local array first, so that put_list can drop the key when the
// row has none.
Json to_json(const Row& r) {
  Json out{{"address", r.address}, {"name", r.name},         {"kind", r.kind},
           {"file", r.file},       {"line", r.line},         {"language", r.language},
           {"visibility", r.visibility}, {"in_seed", r.in_seed}};
  put_optional(out, "qualified_name", r.qualified_name);
  if (r.reach) out["reach"] = to_json(*r.reach);
  if (r.security) out["security"] = security::to_json(*r.security);
  Json acceptances = Json::array();
  for (const auto& entry : r.acceptances) acceptances.push_back(security::to_json(entry));
  put_list(out, "acceptances", std::move(acceptances));
  put_list(out, "test_reach", array_of(r.test_reach));
  put_optional(out, "signature", r.signature);
  return out;
}

Json to_json(const Timings& t) {
  return Json{{"open", t.open},         {"seed", t.seed},
              {"traverse", t.traverse}, {"security_index", t.security_index},
              {"acceptances", t.acceptances}, {"test_reach", t.test_reach},
              {"filter", t.filter},     {"materialise", t.materialise},
              {"total", t.total}};
}

Json to_json(const GraphAnswer& a) {
  Json out{{"query", to_json(a.query)},
           {"graph", to_json(a.graph)},
           {"matched", a.matched},
           {"returned", a.rows.size()},
           {"truncation", to_json(a.truncation)},
           {"confidence", to_json(a.confidence)},
           {"model", queries::to_json(a.model)},
           {"timings_ms", to_json(a.timings_ms)},
           {"rows", array_of(a.rows)}};
  // Without a traversal there is no "traversal" key, which tells an answer without a walk from one
  // whose walk took zero hops.
  if (a.traversal) out["traversal"] = to_json(*a.traversal);
  if (a.security_scope) out["security_scope"] = to_json(*a.security_scope);
  put_list(out, "warnings", Json(a.warnings));
  return out;
}

Json explain_only_json(const QueryEcho& echo) { return Json{{"query", to_json(echo)}, {"explain_only", true}}; }

}  // namespace ostrel::graph_query
