// The blocking jobs that need the code map's reads: the co-change answer,
// which joins one mining pass with the graph's file links, and the code map
// itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "codemap/build.h"
#include "history/jobs.h"
#include "history/mining.h"
#include "queries/graph_address.h"
#include "queries/query_error.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::codemap {

// Binds the checkout and reads the file links under the graph's read guard,
// releases it, mines the whole history and answers the co-change report
// with "edges" (the links' edge census) and "checkout".
Expected<Json, queries::QueryError> query_co_change(const Ostrel& graph, const queries::GraphAddress& address,
                                                    const std::optional<std::string>& checkout,
                                                    const history::HistoryOptions& options, uint64_t min_support,
                                                    uint64_t max_pairs);

// The code map of the opened graph, mining `checkout` when one is given, as {"codemap",
// "findings_note"}. A graph read that fails is StoreFailed.
Expected<Json, queries::QueryError> query_codemap(const Ostrel& graph,
                                                  const std::optional<std::string>& checkout,
                                                  const CodeMapOptions& options);

}  // namespace ostrel::codemap
