#include "queries/report_facts.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>

namespace ostrel::queries {

namespace {

uint64_t not_negative(const std::optional<int64_t>& value) { return value && *value > 0 ? *value : 0; }

// "?1, ?2, ..." for `count` parameters.
std::string placeholders(size_t count) {
  std::string list;
  for (size_t i = 1; i <= count; ++i) list += (i > 1 ? ", ?" : "?") + std::to_string(i);
  return list;
}

// Two counts from the one row of an aggregate statement; NULL and negative
// values count 0.
sqlite::Result<std::pair<uint64_t, uint64_t>> two_counts(sqlite::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::pair<uint64_t, uint64_t>{0, 0};
  auto first = stmt.get<std::optional<int64_t>>(0);
  auto second = stmt.get<std::optional<int64_t>>(1);
  if (!first) return unexpected(std::move(first).error());
  if (!second) return unexpected(std::move(second).error());
  return std::pair<uint64_t, uint64_t>{not_negative(*first), not_negative(*second)};
}

}  // namespace

double share3(uint64_t part, uint64_t whole) {
  if (whole == 0) return 0.0;
  return std::round(static_cast<double>(part) / static_cast<double>(whole) * 1000.0) / 1000.0;
}

Json to_json(const EdgeResolution& edges) {
  return Json{{"edge_types", edges.edge_types},
              {"total", edges.total},
              {"resolved", edges.resolved},
              {"unresolved", edges.unresolved},
              {"unresolved_share", edges.unresolved_share},
              {"declined", edges.declined ? to_json(*edges.declined) : Json(nullptr)}};
}

namespace {

sqlite::Result<EdgeResolution> count_edge_resolution(sqlite::Connection& conn,
                                                     const std::vector<std::string>& edge_types) {
  // The targets that name no node are found by merging the edges' targets
  // (read in order from the (to_id, edge_type) index) with the node ids (in
  // order from the primary key): a compound SELECT ordered by its column is
  // run as that merge. Looking each edge's target up instead costs a seek
  // per edge; here only the edges into a missing target are sought.
  const std::string types = placeholders(edge_types.size());
  auto stmt = conn.prepare("SELECT (SELECT COUNT(*) FROM graph_edges WHERE edge_type IN (" + types +
                           ")), (SELECT COUNT(*) FROM graph_edges WHERE edge_type IN (" + types +
                           ") AND to_id IN (SELECT to_id FROM graph_edges WHERE edge_type IN (" + types +
                           ") EXCEPT SELECT id FROM graph_nodes ORDER BY 1))");
  if (!stmt) return unexpected(std::move(stmt).error());
  for (size_t i = 0; i < edge_types.size(); ++i) {
    if (auto bound = stmt->bind(static_cast<int>(i) + 1, edge_types[i]); !bound) return unexpected(bound.error());
  }
  auto counts = two_counts(*stmt);
  if (!counts) return unexpected(std::move(counts).error());
  EdgeResolution edges;
  edges.edge_types = edge_types;
  edges.total = counts->first;
  edges.unresolved = std::min(counts->second, edges.total);
  edges.resolved = edges.total - edges.unresolved;
  edges.unresolved_share = share3(edges.unresolved, edges.total);
  for (const auto& kind : edge_types) {
    if (kind == "calls") {
      edges.declined = DeclinedCalls::of(conn);
      break;
    }
  }
  return edges;
}

// The censuses counted on one connection, by the kind list asked for. A
// census is a whole-graph count (every edge of the kinds and every declined
// site), the same for as long as a read-only connection lives.
struct EdgeCensusMemo {
  mutable std::mutex mutex;
  mutable std::map<std::vector<std::string>, EdgeResolution> by_kinds;
};

}  // namespace

sqlite::Result<EdgeResolution> edge_resolution(sqlite::Connection& conn, const std::vector<std::string>& edge_types) {
  auto memo = conn.derived<EdgeCensusMemo>(
      []() -> sqlite::Result<std::shared_ptr<const EdgeCensusMemo>> {
        return std::shared_ptr<const EdgeCensusMemo>(std::make_shared<EdgeCensusMemo>());
      });
  if (!memo) return unexpected(std::move(memo).error());
  {
    const std::lock_guard lock((*memo)->mutex);
    const auto kept = (*memo)->by_kinds.find(edge_types);
    if (kept != (*memo)->by_kinds.end()) return kept->second;
  }
  auto counted = count_edge_resolution(conn, edge_types);
  // A census whose declined sites could not all be read is not kept: the next call reads them again.
  if (!counted || (counted->declined && counted->declined->read_failed)) return counted;
  const std::lock_guard lock((*memo)->mutex);
  (*memo)->by_kinds.emplace(edge_types, *counted);
  return counted;
}

ModelCoverage ModelCoverage::of(const security::SecurityIndex& index) {
  return {index.annotation_count(), index.annotation_count() > 0};
}

sqlite::Result<ModelCoverage> ModelCoverage::count(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT COUNT(*), 0 FROM annotations");
  if (!stmt) return unexpected(std::move(stmt).error());
  auto counts = two_counts(*stmt);
  if (!counts) return unexpected(std::move(counts).error());
  return ModelCoverage{counts->first, counts->first > 0};
}

Json to_json(const ModelCoverage& model) {
  return Json{{"annotations_indexed", model.annotations_indexed}, {"model_present", model.model_present}};
}

Json to_json(const ImpactEdgeFacts& facts) {
  return Json{{"min_confidence", json::widen(facts.min_confidence)},
              {"inbound_calls_recorded", facts.inbound_calls_recorded},
              {"inbound_calls_below_confidence", facts.inbound_calls_below_confidence},
              {"graph", to_json(facts.graph)},
              {"parse", to_json(facts.parse)}};
}

sqlite::Result<ImpactEdgeFacts> impact_edge_facts(sqlite::Connection& conn, std::string_view symbol_id,
                                                  float min_confidence) {
  // The target's inbound calls are few; they are counted here so that
  // "below the floor" compares at single precision, as the walk does.
  auto stmt = conn.prepare("SELECT confidence FROM graph_edges WHERE edge_type = 'calls' AND to_id = ?1");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, symbol_id); !bound) return unexpected(bound.error());
  ImpactEdgeFacts facts;
  facts.min_confidence = min_confidence;
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto confidence = row.get<std::optional<double>>(0);
    if (!confidence) {
      if (!bad) bad = std::move(confidence).error();
      return;
    }
    ++facts.inbound_calls_recorded;
    if (*confidence && static_cast<float>(**confidence) < min_confidence) ++facts.inbound_calls_below_confidence;
  });
  if (!walked) return unexpected(walked.error());
  if (bad) return unexpected(std::move(*bad));
  auto graph = edge_resolution(conn, {"calls"});
  if (!graph) return unexpected(std::move(graph).error());
  facts.graph = std::move(*graph);
  facts.parse = ParseCoverage::of(conn);
  return facts;
}

sqlite::Result<std::optional<NodeFile>> node_file(sqlite::Connection& conn, std::string_view node_id) {
  // Run once per answer row: the statement is kept compiled on the connection.
  auto stmt = conn.prepare_cached(
      "SELECT COALESCE(qualified_name, name), COALESCE(file_path, ''), COALESCE(line_start, 0) FROM graph_nodes "
      "WHERE id = ?1");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, node_id); !bound) return unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<NodeFile>();
  NodeFile found;
  std::optional<sqlite::Error> bad;
  if (!read_column(*stmt, 0, found.name, bad) || !read_column(*stmt, 1, found.file, bad) ||
      !read_column(*stmt, 2, found.line, bad)) {
    return unexpected(std::move(*bad));
  }
  return std::optional<NodeFile>(std::move(found));
}

}  // namespace ostrel::queries
