// The composed graph query as a tool receives it.
// PLACEHOLDER until the composed query language lands: the query's JSON
// object, of which the argument reader checks only the top-level clauses.
// That work replaces this alias with its typed record, its reader and its
// schema, and the server keeps including this header.
#pragma once

#include <string_view>

#include "util/json.h"

namespace ostrel::graph_query {

using GraphQuery = Json;

// The query's top-level clauses, in declaration order.
inline constexpr std::string_view kClauses[] = {"select", "filter", "security", "traverse",
                                                "min_confidence", "order", "limit", "include"};

// The empty query with every default spelled out: every node of the graph,
// first page, with the threat model's column on each row.
GraphQuery empty_query();

}  // namespace ostrel::graph_query
