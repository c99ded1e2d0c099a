/*
 * Turns a selection into node ids to start a walk from, or straight into node rows when there is
 * no walk. Selections by address are resolved one by one and are not capped, and one bad address
 * fails the call. Other selections become a single ordered SQL scan capped at `kScanCap`, with a
 * reason returned when the cap was hit. Both routes yield ascending ids, and the SQL runs through
 * one collector that turns failures into database errors.
 */
#include "graph_query/select.h"

#include <algorithm>

#include "queries/capability_queries.h"
#include "util/text.h"

namespace ostrel::graph_query {

namespace {

// The node columns over the node table, before any WHERE clause.
std::string node_head() { return "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n"; }

GraphQueryError db_error(sqlite::Error error) { return GraphQueryError::database(std::move(error)); }

// Steps a prepared statement through every row, reading each with `read`;
// the first failure (a step or a row) is the error.
template <class T, class Read>
Selected<std::vector<T>> collect(sqlite::Connection& conn, const Sql& sql, Read read) {
  auto stmt = prepare(conn, sql);
  if (!stmt) return unexpected(db_error(stmt.error()));
  std::vector<T> out;
  std::optional<sqlite::Error> bad;
  auto stepped = stmt->each_row([&](const sqlite::Statement& row) {
    // After a row fails to read, later rows are skipped, so the error kept is the first one.
    if (bad) return;
    auto value = read(row);
    if (value) out.push_back(std::move(*value));
    else bad = std::move(value).error();
  });
  // A failed step is reported ahead of a row that could not be read, even if the row failed
  // earlier.
  if (!stepped) return unexpected(db_error(stepped.error()));
  if (bad) return unexpected(db_error(*bad));
  return out;
}

// The scan's rows cut to the cap, with the reason when it overflowed.
template <class T>
std::optional<TruncationReason> cut_to_cap(std::vector<T>& rows, std::string note) {
  // Callers ask for one row more than the cap; that extra row proves there was more and is dropped
  // here. Exactly `kScanCap` rows means nothing was cut, so there is no reason.
  if (rows.size() <= kScanCap) return std::nullopt;
  rows.resize(kScanCap);
  // The cap also stands in the place of the matched count, because the scan stopped without
  // learning the true total.
  return TruncationReason{TruncationBound::SeedScanCap, kScanCap, kScanCap, std::move(note)};
}

void sort_unique(std::vector<std::string>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// The ids the addresses name, ascending and without repeats; the first
// address that does not resolve is the error.
Selected<std::vector<std::string>> resolve_all(sqlite::Connection& conn, const std::vector<std::string>& addresses) {
  // Two addresses for the same node end up as one id.
  std::vector<std::string> ids;
  for (const auto& address : addresses) {
    auto id = resolve_one(conn, address);
    if (!id) return unexpected(std::move(id).error());
    ids.push_back(std::move(*id));
  }
  sort_unique(ids);
  return ids;
}

// The ids a selection names by address; none for the scanned selections.
std::optional<std::vector<std::string>> addressed(const Select& select) {
  if (const auto* one = std::get_if<Select::Symbol>(&select.value)) return std::vector{one->symbol};
  // An empty address list still returns a list, not `nullopt`, so callers answer with no nodes
  // instead of falling through to a scan.
  if (const auto* many = std::get_if<Select::Nodes>(&select.value)) return many->addresses;
  return std::nullopt;
}

std::string cap_text() { return std::to_string(kScanCap); }

}  // namespace

Selected<std::vector<NodeRow>> query_nodes(sqlite::Connection& conn, const Sql& sql) {
  return collect<NodeRow>(conn, sql, [](const sqlite::Statement& row) { return read_node_row(row); });
}

Selected<std::vector<std::string>> query_ids(sqlite::Connection& conn, const Sql& sql) {
  return collect<std::string>(conn, sql, [](const sqlite::Statement& row) { return row.get<std::string>(0); });
}

// Rows come back in id order, one for each distinct id that exists and passes the filter; other
// ids drop out silently. No ids means no statement is run.
Selected<std::vector<NodeRow>> fetch_nodes_by_id(sqlite::Connection& conn, std::vector<std::string> ids,
                                                 const NodeFilter& filter) {
  sort_unique(ids);
  std::vector<NodeRow> rows;
  // Splitting keeps the id list of one statement bounded. With 2 * `kIdChunk` + 1 ids there are
  // three statements, the last for a single id. Repeats were removed above, so no id falls into
  // two chunks.
  for (size_t start = 0; start < ids.size(); start += kIdChunk) {
    const auto first = ids.begin() + static_cast<std::ptrdiff_t>(start);
    const auto last = ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), start + kIdChunk));
    Sql sql{node_head() + " WHERE n.id IN (", {}};
    sql.bind_text_list(std::ranges::subrange(first, last));
    sql.text += ')';
    // Added after the closing bracket, so each chunk is filtered in the database and rejected rows
    // are never read.
    push_node_filter(sql, filter);
    auto chunk = query_nodes(conn, sql);
    if (!chunk) return unexpected(std::move(chunk).error());
    std::move(chunk->begin(), chunk->end(), std::back_inserter(rows));
  }
  // Chunks are disjoint ranges of the sorted ids; each chunk's own order is
  // the database's, so one sort restores the id order across them.
  std::sort(rows.begin(), rows.end(), [](const NodeRow& a, const NodeRow& b) { return a.id < b.id; });
  return rows;
}

Selected<std::string> resolve_one(sqlite::Connection& conn, std::string_view address) {
  auto one = queries::resolve_one(conn, address);
  if (one) return std::move(one->id);
  return unexpected(GraphQueryError{std::move(one).error()});
}

// Applies no node filter: seeds are starting points, and the filter is applied to the nodes a walk
// reaches.
Selected<SeedIds> seed_ids(sqlite::Connection& conn, const Select& select) {
  if (auto addresses = addressed(select)) {
    auto ids = resolve_all(conn, *addresses);
    if (!ids) return unexpected(std::move(ids).error());
    return SeedIds{std::move(*ids), std::nullopt};
  }
  // The constant condition keeps the statement valid whether or not the selection adds a predicate
  // of its own.
  Sql sql{"SELECT id FROM graph_nodes WHERE 1 = 1", {}};
  push_select_predicate(sql, select);
  // Ordering before the limit makes the cut repeatable: the lowest ids are the ones kept.
  sql.text += " ORDER BY id LIMIT ";
  sql.bind_int(static_cast<int64_t>(kScanCap + 1));
  auto ids = query_ids(conn, sql);
  if (!ids) return unexpected(std::move(ids).error());
  auto cut = cut_to_cap(*ids, "the seed selection matched more than " + cap_text() +
                                  " nodes and was cut there before the walk started. Narrow `select` — a "
                                  "traversal seeded from a whole graph is a walk of the whole graph.");
  return SeedIds{std::move(*ids), std::move(cut)};
}

// An address that resolves but fails the filter just gives no row, while one that does not resolve
// is an error.
Selected<NodeRows> untraversed_rows(sqlite::Connection& conn, const Select& select, const NodeFilter& filter) {
  if (auto addresses = addressed(select)) {
    auto ids = resolve_all(conn, *addresses);
    if (!ids) return unexpected(std::move(ids).error());
    auto rows = fetch_nodes_by_id(conn, std::move(*ids), filter);
    if (!rows) return unexpected(std::move(rows).error());
    return NodeRows{std::move(*rows), std::nullopt};
  }
  Sql sql{node_head() + " WHERE 1 = 1", {}};
  push_select_predicate(sql, select);
  // The filter sits inside the capped statement, so the cap counts rows that passed it, not rows
  // examined.
  push_node_filter(sql, filter);
  sql.text += " ORDER BY n.id LIMIT ";
  sql.bind_int(static_cast<int64_t>(kScanCap + 1));
  auto rows = query_nodes(conn, sql);
  if (!rows) return unexpected(std::move(rows).error());
  auto cut = cut_to_cap(*rows, "more than " + cap_text() +
                                   " nodes passed the structural filter and the scan stopped there, so `matched` "
                                   "is a floor rather than a total. Narrow `filter`.");
  return NodeRows{std::move(*rows), std::move(cut)};
}

// Strips outer whitespace, then every leading `#`: " ##12 " becomes "12", and "#" alone becomes
// empty. A `#` further in is kept.
std::string normalize_ref(std::string_view text) {
  std::string_view trimmed = text::trim(text);
  while (!trimmed.empty() && trimmed.front() == '#') trimmed.remove_prefix(1);
  return std::string(trimmed);
}

}  // namespace ostrel::graph_query
