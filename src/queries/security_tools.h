// The jobs behind the security tools: each borrows the opened graph, holds
// its read guard for the whole job and answers one JSON object from the
// threat-model annotations and vocabulary joined to the graph. A
// statement that fails is an error of the answer (StoreFailed naming what
// was being read), never a shorter list; a row whose columns cannot be read
// is passed over and counted in the answer's "skipped_rows".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "queries/query_error.h"
#include "security/acceptance_vocabulary.h"
#include "security/error.h"
#include "security/test_reach.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// The declared exposures, in (file, line) order, each with its asset,
// threat, severity, CWE references, description and whether a control (or
// a shield) covers it: {"exposures", "scope", "skipped_rows",
// "total_exposures", "unmitigated"}. `file` absent: the whole project;
// otherwise the exposures whose file is exactly `file` or lies under it at
// a "/" boundary ("app" and "app/" take app/x.py, never apps/y.py); an
// empty text (or "/") takes the whole project. "scope" shows `file` as
// given, or "project". With `only_unmitigated`, covered exposures are
// counted but not listed.
Expected<Json, QueryError> query_security_review(const Ostrel& graph, const std::optional<std::string>& file,
                                                 bool only_unmitigated);

// The model's vocabulary: every declared or related threat with the assets
// it exposes and the controls that mitigate it, the asset and control
// lists, counts, how the code-level annotations are anchored, and the
// graph's parse coverage. With `only_unmitigated`, mitigated threats are
// left out of "threats" (every count stays).
Expected<Json, QueryError> query_threat_model(const Ostrel& graph, bool only_unmitigated);

// The walk of reachable exposures stops growing at this many nodes.
inline constexpr size_t kReachNodeLimit = 4000;

// The exposures declared on the symbols that `symbol` reaches through calls
// edges within `max_depth` hops (the symbol itself at depth 0), by depth,
// each flagged mitigated or not, with the model facts (detail::attach_model).
// The address must name exactly one symbol.
Expected<Json, QueryError> query_reachable_exposures(const Ostrel& graph, std::string_view symbol,
                                                     uint64_t max_depth);

// The test reach report under `options`, as its JSON form with the model
// facts (detail::attach_model).
Expected<Json, QueryError> query_untested_exposures(const Ostrel& graph, const security::ReachOptions& options);

// The acceptance register under `options`, as its JSON form with the model
// facts (detail::attach_model).
Expected<Json, QueryError> query_acceptance_register(const Ostrel& graph,
                                                     const security::RegisterOptions& options);

namespace detail {

// Prepares `sql`, binds `params` to ?1.. in order and calls
// on_row(const Statement&) for every row; a failed prepare, bind or step,
// or a table the graph lacks, is an error naming `what`.
template <class F>
Expected<void, QueryError> each_row(sqlite::Connection& conn, std::string_view sql, std::string_view what,
                                    const std::vector<std::string>& params, F&& on_row) {
  auto read = required(read_rows(conn, sql, what, std::forward<F>(on_row), params), what);
  if (!read) return unexpected(QueryError::failed(std::move(read).error()));
  return {};
}

// Adds {"model": {"annotations_indexed", "model_present"}} to `answer` and,
// when the graph carries no annotation at all, "model_note": "this graph
// carries no Wardline annotations at all, so {empty_what} is a property of
// the index and says nothing about this code". A failed count is an error:
// a zero would read as a declared, empty model.
Expected<void, QueryError> attach_model(sqlite::Connection& conn, Json& answer, std::string_view empty_what);

// The CWE references of a cwe_refs column as a JSON array: pieces split at
// ",", trimmed, blank ones dropped, in order; [] when NULL.
Json cwe_list(const std::optional<std::string>& cwe_refs);

// A string member of a parsed annotation, or none.
std::optional<std::string> string_member(const Json& annotation, const char* key);

}  // namespace detail

}  // namespace ostrel::queries
