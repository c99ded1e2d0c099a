// What the threat model declares about the whole set a change reaches (the
// changed symbol and every caller found above it), as counts and lists
// rather than prose; and the answer of `ostrel_impact`, which joins it with
// the impact analysis and the inbound call-edge facts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "queries/impact.h"
#include "queries/query_error.h"
#include "queries/report_facts.h"
#include "security/security_index.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// One symbol of the impacted set that the model speaks about.
struct ImpactedSymbol {
  std::string address;  // node id
  std::string name;     // qualified name, else name; the id when the node cannot be read
  std::string file;     // "" when none
  bool is_origin = false;
  security::SecurityColumn security;
};

// {"address", "file", "is_origin", "name", "security"}.
Json to_json(const ImpactedSymbol& symbol);

// Invariants: model_speaks_about + model_is_silent_about == impacted_symbols;
// annotated.size() == model_speaks_about; `note` only when the model speaks
// about nothing.
struct ImpactSecurity {
  ModelCoverage model;
  uint64_t impacted_symbols = 0;
  uint64_t model_speaks_about = 0;
  uint64_t model_is_silent_about = 0;
  std::optional<security::Silence> silence;  // of the silent columns, when one is
  std::optional<std::string> note;
  uint64_t declared_exposures = 0;
  uint64_t open_exposures = 0;
  uint64_t confirmed_exploitable = 0;
  uint64_t controls_upheld_here = 0;
  bool crosses_declared_boundary = false;
  std::vector<std::string> handles;     // distinct, first seen first
  std::vector<ImpactedSymbol> annotated;  // the origin, then by open exposures, most first
};

// "silence", "note" and an empty "handles" left out.
Json to_json(const ImpactSecurity& block);

// The block of the origin and the impacted ids (callers, possibly
// repeating: each counts once, at its first place; the origin first). The
// caller holds the read side. Fails with StoreFailed naming a read that
// failed: a column that could not be read never counts as silent.
Expected<ImpactSecurity, QueryError> impact_security(sqlite::Connection& conn, std::string_view origin,
                                                     const std::vector<std::string>& impacted);

// The impacted ids of a report: the resolved target of every direct
// reference, then of every indirect one.
std::vector<std::string> impacted_ids(const ImpactReport& report);

// The options of the impact tool's analysis: 1000 callers, 5 hops, floor 0.5.
inline constexpr QueryOptions kImpactOptions{.limit = 1000, .max_depth = 5, .min_confidence = 0.5f, .transitive = true};

// The job of `ostrel_impact`: resolves the address, analyses the node, then
// reads the security block and the edge facts under one read hold, and
// builds the answer {"affected_files", "affected_modules", "breakdown",
// "direct_callers", "edges", "indirect_callers", "max_depth",
// "recommendations", "resolved", "risk_level", "security", "symbol"}, with
// "truncated" ({"bound", "limit"}) when the callers walk was cut.
Expected<Json, QueryError> query_impact(const Ostrel& graph, std::string_view symbol);

}  // namespace ostrel::queries
