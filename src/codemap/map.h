// The code map as it is answered: its nodes with their signals and security
// cells, the relations between siblings, the importance formula and the
// completeness record, and their JSON form (keys in ascending byte order,
// absent optional fields and the named empty lists left out).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "codemap/file_edges.h"
#include "codemap/inventory.h"
#include "codemap/owners.h"
#include "codemap/vocabulary.h"
#include "history/depth.h"
#include "security/security_index.h"
#include "util/json.h"

namespace ostrel::codemap {

struct Signals {
  uint64_t symbols = 0;
  uint64_t entry_points = 0;
  uint64_t hotspots = 0;
  uint64_t dead_symbols = 0;
  uint64_t dead_files = 0;
  uint64_t on_flow = 0;
  uint64_t parse_degraded = 0;
  uint64_t in_degree = 0;
  uint64_t out_degree = 0;
  std::optional<uint32_t> hops_from_entry;
  uint64_t authored_files = 0;
  uint64_t bus_factor_one = 0;
  uint64_t authors = 0;
  std::optional<std::string> top_owner;  // file nodes only
  std::optional<uint64_t> bus_factor;    // file nodes only
  std::optional<uint32_t> nloc;          // file nodes only
  std::vector<OwnerShare> owners;
  uint64_t commits = 0;
  std::vector<uint32_t> commit_months;
};
Json to_json(const Signals& signals);

struct SecurityCell {
  uint64_t exposures = 0;
  uint64_t open_exposures = 0;
  uint64_t confirmed = 0;
  uint64_t audits = 0;
  uint64_t controls = 0;
  SeverityCounts findings;
  uint64_t files_with_open_exposure = 0;
  uint64_t files_with_confirmed = 0;
  uint64_t files_with_audit = 0;
  uint64_t files_with_finding = 0;
  uint64_t exposures_reached = 0;
  uint64_t exposures_unreached = 0;
  uint64_t exposures_reach_unknown = 0;
  uint64_t exposures_reach_not_applicable = 0;
  bool at_trust_boundary = false;
  std::optional<Severity> max_exposure_severity;
  std::optional<Severity> max_finding_severity;
  float exposure_density = 0;
  float confirmed_density = 0;
  float audit_density = 0;
  std::optional<float> finding_density;  // only when findings were supplied
  std::optional<security::Silence> silence;  // with its note
};
Json to_json(const SecurityCell& cell);

struct Truncation {
  uint64_t shown = 0;
  uint64_t ranked_below = 0;
};

struct MapNode {
  std::string id;
  MapNodeKind kind = MapNodeKind::File;
  std::string name;
  std::optional<std::string> parent;
  std::optional<std::string> path;
  std::optional<Layer> layer;
  std::vector<std::string> children;  // rank order
  std::vector<std::string> compressed_from;
  uint64_t files = 0;
  uint64_t sibling_rank = 1;
  float importance = 0;  // rounded to four decimals
  float raw_score = 0;   // rounded to four decimals
  Signals signals;
  SecurityCell security;
  std::optional<Truncation> truncation;
};
Json to_json(const MapNode& node);

struct ParseNote {
  std::optional<ParseCensus> census;  // none: not recorded
};

struct FindingSource {
  bool provided = false;
  uint64_t total = 0;
  std::optional<std::string> scan_label;
};

struct HistoryNotRequested {};
struct HistoryFailed {
  std::string reason;
};
struct HistoryMined {
  uint32_t window_days = 0;
  uint64_t commits_read = 0;
  uint64_t files_changed = 0;
  uint64_t hot_files = 0;
  uint64_t authored_files = 0;
  uint64_t bus_factor_one_files = 0;
  std::string rule;
  std::optional<history::ShallowBoundary> shallow;  // the clone's boundary, when the history read was shallow
};
using HistoryNote = std::variant<HistoryNotRequested, HistoryFailed, HistoryMined>;

struct ReachFailed {
  std::string reason;
};
struct ReachNoExposures {};
struct ReachNoTestFiles {};
struct ReachAssessed {
  uint64_t max_depth = 0;
  uint64_t total_exposures = 0;
  uint64_t symbol_anchored = 0;
};
using TestReachNote = std::variant<ReachFailed, ReachNoExposures, ReachNoTestFiles, ReachAssessed>;

struct EntrySeeding {
  uint64_t heuristic_matches = 0;
  uint64_t seeded_by_main = 0;
  uint64_t seeded_as_graph_root = 0;
  uint64_t files_reached = 0;
  uint64_t files_total = 0;
};

// The bounds the map was cut by and what each removed, so that a cut map
// says so and names the bound.
struct Bounds {
  uint64_t max_children_per_parent = 0;
  uint64_t max_nodes = 0;
  uint64_t max_relations = 0;
  uint64_t children_cut_by_cap = 0;
  uint64_t files_removed_by_budget = 0;
  uint64_t relations_dropped = 0;
};
// The bounds with "cut" and "cut_by" (the names of the bounds that removed
// something, in a fixed order).
Json to_json(const Bounds& bounds);

struct LensAvailability {
  std::string lens;
  std::optional<std::string> unavailable_note;  // present exactly when not available
};

struct Completeness {
  uint64_t files_indexed = 0;
  uint64_t files_unlayered = 0;
  ParseNote parse;
  uint64_t annotations_indexed = 0;
  std::optional<std::string> model_note;
  FindingSource findings;
  uint64_t finding_paths_unmatched = 0;
  HistoryNote history;
  TestReachNote test_reach = ReachNoExposures{};
  EdgeNote edges;
  EntrySeeding entry_seeding;
  uint64_t truncated_parents = 0;
  uint64_t children_ranked_below = 0;
  uint64_t split_folder_copies = 0;  // folder nodes whose id carries a layer suffix
  Bounds bounds;
  std::optional<Json> currency;  // the currency report as the envelope writes it
  std::vector<LensAvailability> lenses;  // exposure, findings, flow, churn, ownership
};
Json to_json(const Completeness& completeness);

struct CodeMap {
  static constexpr uint32_t kSchema = 5;
  std::string root = "system";
  std::vector<MapNode> nodes;  // by id
  std::vector<Relation> relations;
  Completeness completeness;
};
// {"completeness", "importance_formula", "nodes", "relations", "root", "schema"}.
Json to_json(const CodeMap& map);

// The fixed record of how importance and raw scores are computed.
Json importance_formula();

}  // namespace ostrel::codemap
