// What a change to one symbol reaches and how careful it must be: its
// callers walked transitively, the files and modules they live in, the
// callers sorted into what may break, what needs review and what is safe,
// a risk level rated from the reach and raised by the threat model (a trust
// boundary in the set, data the symbol handles, an exposure on it that no
// control covers), and the recommendations that follow from all of that.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/call_graph.h"
#include "queries/query_error.h"
#include "repo/types.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::queries {

// A reference record shaped like a `symbol_refs` row. The impact analysis
// uses one to point at one impacted caller, so the target fields name the
// caller, not the changed symbol.
struct SymbolRef {
  // The only kind of reference and of resolution the impact analysis makes:
  // a caller found by the call-graph walk. No reader consults them.
  static constexpr std::string_view kRefType = "call";
  static constexpr std::string_view kResolutionMethod = "call_graph";

  std::string id;  // "ref:{caller id}"
  std::string source_file;
  uint32_t source_line = 0;
  uint32_t source_column = 0;
  std::string target_name;
  std::optional<std::string> qualified_target;
  std::optional<std::string> resolved_target_id;
  float resolution_confidence = 1.0f;
  std::string_view ref_type = kRefType;
  std::string_view resolution_method = kResolutionMethod;
};

// The callers by how a change affects them; each list in walk order, one
// entry per caller (its qualified name).
struct ImpactBreakdown {
  std::vector<std::string> breaking;      // direct callers named for a security concern
  std::vector<std::string> needs_review;  // the other direct callers, and those at depth 2
  std::vector<std::string> safe;          // depth 3 or more
};

struct ImpactReport {
  std::string target;  // the node id as passed
  std::string symbol;  // qualified name, else name
  std::vector<SymbolRef> direct_callers;    // depth 1, walk order
  std::vector<SymbolRef> indirect_callers;  // depth 2 and more, walk order
  std::vector<std::string> affected_files;    // distinct non-empty caller files, first seen first
  std::vector<std::string> affected_modules;  // distinct module keys of those files, first seen first
  uint64_t max_depth = 0;
  ImpactBreakdown breakdown;
  std::vector<std::string> recommendations;
  RiskLevel risk_level = RiskLevel::Low;
  // What the rating starts from: callers + 2 x max_depth, + 5 when the
  // symbol is public; Critical comes from this score alone.
  uint64_t reach_score = 0;
  // Set when the callers walk left callers unexpanded (by its row limit or
  // its depth): the counts above are then lower bounds.
  std::optional<WalkCut> cut;
};

// The security words a caller's name is tried against, in order.
inline constexpr std::string_view kSecurityWords[] = {"auth",  "security", "payment", "billing", "crypto",
                                                      "key",   "secret",   "password", "token",  "session",
                                                      "permission", "access", "admin"};

// Whether the fully lower-cased name contains a security word anywhere.
bool contains_security_word(std::string_view name);

// The module a file path belongs to: the piece after the first "src" or
// "src-tauri" piece (none when that is the last piece), else the first piece.
std::optional<std::string> module_key(std::string_view path);

// The rating of the reach alone: below 4 Low, to 10 Medium, to 25 High,
// then Critical.
RiskLevel reach_level(uint64_t score);

// What the threat model says about the change, as the rating reads it.
struct ImpactSignals {
  bool crosses_boundary = false;
  std::optional<std::string> classification;  // a data classification handled
  bool unmitigated_exposure = false;
};

// The reach level raised by the signals: a boundary or an unmitigated
// exposure to at least High, a classification Low to Medium.
RiskLevel final_level(RiskLevel reach, const ImpactSignals& signals);

// The recommendation sentences, threat-model warnings first, for a report
// whose other fields are filled.
std::vector<std::string> recommendations(const ImpactReport& report, uint64_t callers, uint64_t files,
                                         const ImpactSignals& signals);

class ImpactAnalysis {
 public:
  explicit ImpactAnalysis(const Ostrel& graph) : graph_(graph) {}

  // Analyses the node. Takes the read side of the handle's lock for its own
  // statements and releases it while the callers walk (which takes its own)
  // runs. Fails with SymbolNotFound for an id that names no node, the
  // walk's error, or a Database error ("Lock poisoned", or a threat-model
  // read that failed: a failed read never reads as "nothing declared").
  Expected<ImpactReport, QueryError> impact_of_change(std::string_view symbol_id, const QueryOptions& options) const;

  // The reference record of one caller.
  static SymbolRef caller_to_symbol_ref(const CallStep& caller);

  // The three threat-model checks, on a connection the caller holds the
  // read side of. A graph without the annotations table finds nothing; any
  // other failed read is a Database error naming what was read.

  // Whether a "boundary" annotation sits on any of the ids, probed `chunk`
  // ids per statement, stopping at the first chunk that finds one.
  static Expected<bool, QueryError> check_trust_boundary_crossing(sqlite::Connection& conn,
                                                                  const std::vector<std::string>& ids,
                                                                  size_t chunk = kBoundaryChunk);
  // A data classification handled by the node or by its file.
  static Expected<std::optional<std::string>, QueryError> check_data_sensitivity(sqlite::Connection& conn,
                                                                                 std::string_view node_id);
  // Whether an unshielded exposure on the node is covered by no mitigation.
  static Expected<bool, QueryError> check_unmitigated_exposures(sqlite::Connection& conn, std::string_view node_id);

  // Ids bound per boundary probe: well within SQLite's parameter limit.
  static constexpr size_t kBoundaryChunk = 400;

 private:
  const Ostrel& graph_;
};

}  // namespace ostrel::queries
