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
// the candidates and the explaining message, StoreFailed when a lookup fails.
Expected<NodeRow, QueryError> resolve_one(sqlite::Connection& conn, std::string_view text);

// A symbol resolver on a connection whose read side the caller holds.
using SymbolResolver = Expected<NodeRow, QueryError> (*)(sqlite::Connection& conn, std::string_view text);

// The prologue of the symbol tools: the node `text` names (by `resolve`),
// looked up under the graph's read side, which is released again before it
// returns, so that the answer can run walks that take the read side
// themselves. The error of the read guard or of the resolver.
Expected<NodeRow, QueryError> resolve_symbol(const Ostrel& graph, std::string_view text,
                                             SymbolResolver resolve = resolve_one);

// The read side of the graph's lock; StoreFailed with the store's error
// (said "Lock poisoned") when it cannot be taken.
Expected<ReadGuard, QueryError> read_guard(const Ostrel& graph);

}  // namespace ostrel::queries
