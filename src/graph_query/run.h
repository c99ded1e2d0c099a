// Running a composed query against one graph: plan, count, seed, walk,
// read the candidate rows, judge them against the threat model, order,
// cut to the limit and build the answer. The caller opened the connection
// and holds the graph's read lock for the whole call; nothing is written.
// What depends on the graph alone (its counts, the edge censuses, the
// security index) is kept with a read-only connection between calls.
#pragma once

#include "graph_query/answer.h"
#include "graph_query/error.h"
#include "graph_query/query.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::graph_query {

// The answer, or the first error: planning's refusal, a symbol that does
// not resolve, or a statement that failed (`Database`). A failure is never
// turned into a shorter answer.
Expected<GraphAnswer, GraphQueryError> run(sqlite::Connection& conn, const GraphQuery& query);

// Whether the filter sets any security clause (the anchor alone is none).
bool uses_security_clause(const SecurityFilter& filter);

// The warning about a visibility filter whose rows span languages where the
// stored value means different things; none when it does not apply.
std::optional<std::string> visibility_warning(const std::vector<std::string_view>& file_paths);

}  // namespace ostrel::graph_query
