// How a composed query would be understood, without running it: planned
// and echoed, with no database opened, no clock read and no symbol
// resolved, so the echo of a valid document is the same for any graph.
#pragma once

#include "graph_query/answer.h"
#include "graph_query/error.h"
#include "graph_query/query.h"
#include "util/expected.h"

namespace ostrel::graph_query {

// The echo of the planned query, or planning's refusal (always `Invalid`).
Expected<QueryEcho, GraphQueryError> explain(const GraphQuery& query);

}  // namespace ostrel::graph_query
