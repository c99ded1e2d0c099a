/*
 * Carries route data from parsed references to stored call edges. References marked as
 * registrations are turned into records of scope node id, handler name and metadata, and each
 * record then becomes one UPDATE of the edges leaving that scope. The updates share a single write
 * transaction, so they land together or not at all. They only change existing rows, so the `calls`
 * edges must be written before they run.
 */
#include "indexer/route_metadata.h"

#include <algorithm>
#include <iterator>

#include "indexer/warnings.h"
#include "indexer/writer.h"
#include "store/sqlite.h"

namespace ostrel::indexer {

bool is_route_registration(const ExternalReference& reference) {
  return reference.metadata.contains("route_registration");
}

// The pointers lead into `references`, so that vector must outlive the result and must not grow
// meanwhile.
std::vector<const ExternalReference*> route_last_order(const std::vector<ExternalReference>& references) {
  std::vector<const ExternalReference*> order;
  order.reserve(references.size());
  for (const auto& reference : references) order.push_back(&reference);
  if (order.size() >= 2) {
    // Stability keeps extraction order inside both groups: route A, plain B, route C, plain D
    // comes out as B, D, A, C.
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

// A failure here is tallied and gives 0, so the loop in the caller goes on with the next
// registration inside the same transaction.
uint64_t apply_one(sqlite::Connection& conn, const RouteRegistration& registration, FailureTally& failed) {
  auto json = metadata_json(registration.metadata);
  if (!json) {
    failed.add(json.error().message());
    return 0;
  }
  // The whole metadata column is replaced, not merged: when two registrations of one scope name
  // the same handler, the later one's map is what stays. The "::" put before the handler keeps
  // `user` from matching an id that ends in "::get_user".
  auto changed = conn.execute_cached(kApplyRoute, *json, registration.from_id, "::" + registration.handler,
                                     registration.handler);
  if (!changed) {
    failed.add(changed.error().message);
    return 0;
  }
  // The sign is tested before the cast, as a negative count would turn into a huge unsigned one.
  return *changed > 0 ? static_cast<uint64_t>(*changed) : 0;
}

}  // namespace

std::vector<RouteRegistration> route_registrations(const ParsedFile& file, const PathScope& scope) {
  std::vector<RouteRegistration> registrations;
  for (const auto& reference : file.extraction.references) {
    if (!is_route_registration(reference)) continue;
    registrations.push_back(
        {node_id(file.path, scope, reference.caller), reference.target, route_metadata(reference)});
  }
  return registrations;
}

uint64_t apply_route_metadata(const Ostrel& store, const std::vector<RouteRegistration>& registrations,
                              std::vector<std::string>& warnings) {
  auto tx = store.begin_write();
  if (!tx) {
    warnings.push_back("Route metadata not applied: " + tx.error().message());
    return 0;
  }
  // Counts updates, not distinct edges: an edge matched by two registrations adds 2.
  uint64_t updated = 0;
  FailureTally failed;
  for (const auto& registration : registrations) updated += apply_one(tx->conn(), registration, failed);
  // Without a commit none of the counted updates last, so the sum is dropped and 0 returned; the
  // tally of single failures is then not reported either.
  if (auto committed = tx->commit(); !committed) {
    warnings.push_back("Route metadata not applied: " + committed.error().message());
    return 0;
  }
  failed.report("route metadata updates", warnings);
  return updated;
}

uint64_t apply_route_metadata(const Ostrel& store, const std::vector<ParsedFile>& files, const PathScope& scope,
                              std::vector<std::string>& warnings) {
  std::vector<RouteRegistration> registrations;
  for (const auto& file : files) {
    auto more = route_registrations(file, scope);
    std::move(more.begin(), more.end(), std::back_inserter(registrations));
  }
  return apply_route_metadata(store, registrations, warnings);
}

}  // namespace ostrel::indexer
