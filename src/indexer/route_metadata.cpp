#include "indexer/route_metadata.h"

#include <algorithm>

#include "indexer/warnings.h"
#include "indexer/writer.h"
#include "store/sqlite.h"

namespace ostrel::indexer {

bool is_route_registration(const ExternalReference& reference) {
  return reference.metadata.contains("route_registration");
}

std::vector<const ExternalReference*> route_last_order(const std::vector<ExternalReference>& references) {
  std::vector<const ExternalReference*> order;
  order.reserve(references.size());
  for (const auto& reference : references) order.push_back(&reference);
  if (order.size() >= 2) {
    std::stable_partition(order.begin(), order.end(),
                          [](const ExternalReference* r) { return !is_route_registration(*r); });
  }
  return order;
}

namespace {

// The suffix test is an exact comparison of the id's tail: no pattern
// characters, no case folding ("get_user" never reaches "::getXuser"). A
// handler whose id carries its qualified name (another symbol of its file
// has its plain name) is matched by its node's name.
constexpr std::string_view kApplyRoute =
    "UPDATE graph_edges SET metadata_json = ?1 WHERE from_id = ?2 AND edge_type = 'calls' "
    "AND (substr(to_id, -length(?3)) = ?3 "
    "OR EXISTS (SELECT 1 FROM graph_nodes n WHERE n.id = graph_edges.to_id AND n.name = ?4))";

// The registration's metadata with its qualified path, which wins over a
// "qualified_path" entry of the map.
std::map<std::string, std::string> route_metadata(const ExternalReference& reference) {
  std::map<std::string, std::string> metadata = reference.metadata;
  if (reference.qualified_path) metadata.insert_or_assign("qualified_path", *reference.qualified_path);
  return metadata;
}

uint64_t apply_file(sqlite::Connection& conn, const ParsedFile& file, const PathScope& scope,
                    FailureTally& failed) {
  uint64_t updated = 0;
  for (const auto& reference : file.extraction.references) {
    if (!is_route_registration(reference)) continue;
    auto json = metadata_json(route_metadata(reference));
    if (!json) {
      failed.add(json.error().message());
      continue;
    }
    const std::string from_id = node_id(file.path, scope, reference.caller);
    auto changed = conn.execute_cached(kApplyRoute, *json, from_id, "::" + reference.target, reference.target);
    if (!changed) {
      failed.add(changed.error().message);
    } else if (*changed > 0) {
      updated += static_cast<uint64_t>(*changed);
    }
  }
  return updated;
}

}  // namespace

uint64_t apply_route_metadata(const Ostrel& store, const std::vector<ParsedFile>& files, const PathScope& scope,
                              std::vector<std::string>& warnings) {
  auto tx = store.begin_write();
  if (!tx) {
    warnings.push_back("Route metadata not applied: " + tx.error().message());
    return 0;
  }
  uint64_t updated = 0;
  FailureTally failed;
  for (const auto& file : files) updated += apply_file(tx->conn(), file, scope, failed);
  if (auto committed = tx->commit(); !committed) {
    warnings.push_back("Route metadata not applied: " + committed.error().message());
    return 0;
  }
  failed.report("route metadata updates", warnings);
  return updated;
}

}  // namespace ostrel::indexer
