// Node selection for one composed query: the seed ids of a walk, the rows of
// an untraversed query, the rows of every visited id, and the resolution of
// symbol addresses. Every value reaches SQL as a bound parameter; every
// statement that fails, and every row that cannot be read, is a `Database`
// error: a selection never passes a shorter list off as the whole one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph_query/answer.h"
#include "graph_query/error.h"
#include "graph_query/query.h"
#include "graph_query/sql.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::graph_query {

// The most seed ids, and the most rows of an untraversed query, one scan
// keeps; scans ask for one more so that an overflow is visible.
inline constexpr uint64_t kScanCap = 200000;
// The most ids bound into one IN list.
inline constexpr size_t kIdChunk = 400;

template <class T>
using Selected = Expected<T, GraphQueryError>;

// Ids and the reason recorded when a scan overflowed the cap.
struct SeedIds {
  std::vector<std::string> ids;  // ascending, no repeats
  std::optional<TruncationReason> cut;
};

// Rows and the reason recorded when the scan overflowed the cap.
struct NodeRows {
  std::vector<NodeRow> rows;  // ascending id, no repeats
  std::optional<TruncationReason> cut;
};

// Runs a statement selecting `kNodeColumns` and reads every row.
Selected<std::vector<NodeRow>> query_nodes(sqlite::Connection& conn, const Sql& sql);

// Runs a statement whose first column is a node id and collects it.
Selected<std::vector<std::string>> query_ids(sqlite::Connection& conn, const Sql& sql);

// The nodes with the given ids that pass `filter`, ascending by id. The ids
// are sorted and de-duplicated first, then fetched in chunks of kIdChunk;
// an empty list runs no statement.
Selected<std::vector<NodeRow>> fetch_nodes_by_id(sqlite::Connection& conn, std::vector<std::string> ids,
                                                 const NodeFilter& filter);

// The id of the one symbol an address names; `SymbolNotFound` or
// `AmbiguousSymbol` with the candidates, `Database` when a lookup fails.
Selected<std::string> resolve_one(sqlite::Connection& conn, std::string_view address);

// The seed ids of a walk from the selection (the query's filter does not
// narrow them).
Selected<SeedIds> seed_ids(sqlite::Connection& conn, const Select& select);

// The candidate rows of a query without a walk: the selection AND the filter.
Selected<NodeRows> untraversed_rows(sqlite::Connection& conn, const Select& select, const NodeFilter& filter);

// A threat-model reference in comparison form: trimmed of white space, then
// of every leading '#'.
std::string normalize_ref(std::string_view text);

}  // namespace ostrel::graph_query
