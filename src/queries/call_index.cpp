/*
 * Turns one ordered scan of the call edges into adjacency lists over small integers. Each id gets
 * the next free number on first sight, and that number indexes the parallel id, link and outline
 * vectors. The scan appends links as rows arrive, so the statement's sort order becomes the walk
 * order. On a read-only connection the finished index is built through the connection's derived
 * value and handed out by shared pointer.
 */
#include "queries/call_index.h"

#include <cassert>
#include <limits>

namespace ostrel::queries {

namespace {

// Every calls edge whose caller is a node: callee id, caller id, confidence,
// line, then the caller's name, qualified name and file; grouped by the
// callee, each group in walk order.
constexpr std::string_view kIndexSql =
    "SELECT e.to_id, n.id, e.confidence, e.line, n.name, n.qualified_name, n.file_path FROM graph_edges e JOIN "
    "graph_nodes n ON n.id = e.from_id WHERE e.edge_type = 'calls' ORDER BY e.to_id, n.qualified_name, e.id";

// The value `Connection::derived` keeps.
struct KeptIndex {
  CallIndex index;
};

}  // namespace

uint32_t CallIndex::intern(const std::string& id) {
  const auto [at, made] = numbers_.try_emplace(id, static_cast<uint32_t>(ids_.size()));
  if (made) {
    assert(ids_.size() < std::numeric_limits<uint32_t>::max());
    // Points into the map's own key: rehashing or moving an unordered_map leaves its elements in
    // place, but a copied index would still point at the source's keys.
    ids_.push_back(&at->first);
    links_.emplace_back();
    outlines_.emplace_back();
  }
  return at->second;
}

sqlite::Result<CallIndex> CallIndex::read(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kIndexSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  CallIndex index;
  std::optional<sqlite::Error> bad;
  std::string callee, caller;
  std::optional<uint32_t> line;
  Outline outline;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    Link link;
    // The callback cannot stop the scan, so after the first bad value the remaining rows are
    // skipped and the error is returned afterwards.
    if (bad || !(sqlite::read_column(row, 0, callee, bad) && sqlite::read_column(row, 1, caller, bad) &&
                 sqlite::read_column(row, 2, link.confidence, bad) && sqlite::read_column(row, 3, line, bad) &&
                 sqlite::read_column(row, 4, outline.name, bad) &&
                 sqlite::read_column(row, 5, outline.qualified_name, bad) &&
                 sqlite::read_column(row, 6, outline.file_path, bad))) {
      return;
    }
    link.line = line.value_or(0);
    link.node = index.intern(caller);
    if (!index.outlines_[link.node]) index.outlines_[link.node] = outline;
    // Rows (A, B) then (A, C) number B 0, A 1 and C 2, giving links_[1] the nodes 0 and 2; A has
    // no outline unless it also calls something.
    index.links_[index.intern(callee)].push_back(link);
  });
  if (!walked) return unexpected(walked.error());
  if (bad) return unexpected(std::move(*bad));
  return index;
}

sqlite::Result<std::shared_ptr<const CallIndex>> CallIndex::kept(sqlite::Connection& conn) {
  // A null pointer here is a success, distinct from a failed read.
  if (!conn.read_only()) return std::shared_ptr<const CallIndex>();
  auto kept = conn.derived<KeptIndex>([&]() -> sqlite::Result<std::shared_ptr<const KeptIndex>> {
    auto read = CallIndex::read(conn);
    if (!read) return unexpected(std::move(read).error());
    return std::make_shared<const KeptIndex>(KeptIndex{std::move(*read)});
  });
  if (!kept) return unexpected(std::move(kept).error());
  return std::shared_ptr<const CallIndex>(*kept, &(*kept)->index);  // shares the kept value's life
}

std::optional<uint32_t> CallIndex::find(std::string_view id) const {
  const auto at = numbers_.find(id);
  if (at == numbers_.end()) return std::nullopt;
  return at->second;
}

}  // namespace ostrel::queries
