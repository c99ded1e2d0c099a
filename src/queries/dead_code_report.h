// Which symbols nothing refers to, confronted with the threat model: every
// candidate of the dead-code detection with its security column and a
// verdict, plus the symbols the model declares something about although
// nothing refers to them and the detection left them out (surfaced rows).
// A row whose verdict is not "model silent" is a contradiction: the model
// says the code matters, the graph says nothing reaches it. The answer of
// `ostrel_dead_code`.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "queries/query_error.h"
#include "queries/report_facts.h"
#include "security/security_index.h"
#include "store/graph.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// Declaration order is the ranking order: contradictions first.
enum class DeadCodeVerdict {
  UnreferencedDeclaredExposure,  // an exposure or a confirmed finding on the symbol itself
  UnreferencedDeclaredControl,   // else a control (a mitigation) on it
  UnreferencedFlaggedForAudit,   // else an audit annotation on it
  UnreferencedModelSilent,       // none of these on the symbol itself
};

// "unreferenced_declared_exposure", ...
std::string_view to_text(DeadCodeVerdict verdict);

// A verdict word, trimmed and ASCII lower-cased: the full name or its alias
// ("exposure", "control", "audit", "silent"); nothing for any other word.
std::optional<DeadCodeVerdict> parse_dead_code_verdict(std::string_view text);

// The accepted verdict filters, as a refusal lists them.
inline constexpr std::string_view kVerdictChoices =
    "unreferenced_declared_exposure (alias: exposure), unreferenced_declared_control (control), "
    "unreferenced_flagged_for_audit (audit), unreferenced_model_silent (silent), contradiction (= the first three)";

// What the test-name patterns are known to over-match.
inline constexpr std::string_view kKnownOvermatch =
    "test_patterns match the symbol NAME as substrings, so any symbol containing 'spec' \u2014 every `inspect*`, "
    "for one \u2014 is classified as test code and never reported. Path-based test classification lives in "
    "wardline_test_reach.";

// Symbols the scan never lists: anonymous functions.
inline constexpr std::string_view kNeverCandidates =
    "anonymous functions (named '<scope>/<anon#n>' or '<scope>/<anon:callee#n>') are values by construction, "
    "passed or stored where they are written, and are never candidates";

// What lowers a candidate to low confidence, and why.
inline constexpr std::string_view kLowConfidenceRules =
    "at most 0.3 when a call may reach the symbol with no edge of its own: a function or method its own file "
    "uses as a value (passed, stored, or taken as a method value such as t.cb), a method that overrides a "
    "method of the class or interface its class extends or implements which has callers, a method declared as an "
    "override (override, @Override), a Go method named as a method of a project interface that is referenced or "
    "named by calls the index could not place (names only: parameter counts are not recorded), or a declaration "
    "carrying one of framework_entry_annotations; each says so under might_be_used_via";

// The verdict of a symbol's column, from the notes on the symbol itself
// (file-level notes never decide).
DeadCodeVerdict verdict_of(const security::SecurityColumn& column);

// What produced the answer.
struct DeadCodeHeuristics {
  float min_confidence = 0.5f;
};

// {"entry_point_patterns", "known_overmatch", "language_entry_points", "min_confidence",
// "reference_edge_types", "test_patterns"}.
Json to_json(const DeadCodeHeuristics& heuristics);

// One reported symbol: a detector row (scored) or a surfaced row (no
// confidence, and `surfaced_despite` says what kept it out of the detection).
struct DeadCodeRow {
  std::string address;
  std::string name;
  std::optional<std::string> qualified_name;
  std::string kind;        // detector rows: the mapped kind; surfaced rows: the stored text
  std::string visibility;  // likewise
  std::string file;
  uint32_t line = 0;
  std::optional<float> confidence;  // two decimals, single precision; none on surfaced rows
  std::vector<std::string> might_be_used_via;
  std::string reason;
  DeadCodeVerdict verdict = DeadCodeVerdict::UnreferencedModelSilent;
  std::optional<std::string> surfaced_despite;
  security::SecurityColumn security;
};

// "qualified_name", "might_be_used_via" (when empty) and "surfaced_despite"
// left out when absent; "confidence" null when absent.
Json to_json(const DeadCodeRow& row);

// The ranking: verdict in declaration order, then scored rows by confidence
// (higher first) before rows without one (a NaN counts as none), then file
// and line. A strict weak order, so a sort never meets an inconsistency.
bool ranks_before(const DeadCodeRow& a, const DeadCodeRow& b);

// A detector row's confidence: rounded to two decimals in single precision
// (0.59999996 gives 0.6).
float rounded_confidence(float confidence);

struct DeadCodeReport {
  ModelCoverage model;
  EdgeResolution edges;  // of the reference edge kinds
  ParseCoverage parse;
  uint64_t unreferenced_symbols_total = 0;  // symbols without an inbound reference edge
  uint64_t suppressed_by_heuristics = 0;    // that total less the detection's candidates
  uint64_t reported = 0;                    // rows in `candidates`
  uint64_t contradictions = 0;              // rows not model-silent, before filter and limit
  std::map<std::string, uint64_t> by_verdict;  // before filter and limit
  DeadCodeHeuristics heuristics;
  std::vector<DeadCodeRow> candidates;  // ranked, filtered, limited
};

Json to_json(const DeadCodeReport& report);

// The report. Refuses an unknown verdict word with InvalidParameters
// "verdict '{}' is not one of: {}" before reading anything. Holds the read
// side throughout. What does not depend on the request (the detection at no
// floor, the surfaced rows, their ranking and the counts) is read once per
// read-only connection and kept; each request then applies its floor,
// verdict filter and limit to the kept ranking. Fails with the detection's
// error, StoreFailed "Lock poisoned", or StoreFailed naming a graph read
// that failed.
Expected<DeadCodeReport, QueryError> dead_code(const Ostrel& graph, uint64_t limit,
                                               const std::optional<std::string>& verdict, float min_confidence);

// The job of `ostrel_dead_code`: the report on the opened graph.
Expected<DeadCodeReport, QueryError> query_dead_code(const Ostrel& graph, uint64_t limit,
                                                     float min_confidence, const std::optional<std::string>& verdict);

}  // namespace ostrel::queries
