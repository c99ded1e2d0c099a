// What the capability queries' jobs share: resolving a symbol address to
// the one node a tool answers about, and taking a graph's read guard as a
// query error.
#pragma once

#include <string_view>

#include "queries/query_error.h"
#include "queries/symbol_address.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::queries {

// The one symbol the address names; SymbolNotFound or AmbiguousSymbol with
// the candidates and the explaining message, QueryFailed when a lookup fails.
Expected<NodeRow, QueryError> resolve_one(sqlite::Connection& conn, std::string_view text);

// The read side of the graph's lock; QueryFailed with the store's text
// ("Lock poisoned") when it cannot be taken.
Expected<ReadGuard, QueryError> read_guard(const Ostrel& graph);

}  // namespace ostrel::queries
