// The code map of one graph: inventory, file edges, the entry walk, one
// mining pass of the checkout, test reach, the containment tree with its
// signals, security cells and scores, the cuts, the relations, the lenses
// and the completeness record.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "codemap/inventory.h"
#include "codemap/map.h"
#include "history/mining.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::codemap {

struct CodeMapOptions {
  std::optional<Json> currency;  // the currency report, copied into the completeness record
  history::HistoryOptions history;
  uint64_t max_children_per_parent = 60;
  uint64_t max_nodes = 1500;
  uint64_t max_relations = 8000;
  uint64_t hot_file_limit = 200;
  float confidence_floor = 0.5f;
};

// The pass a map's churn and ownership lenses read: none when history was
// not asked for, else the outcome of mining the checkout.
using MapPass = std::optional<Expected<history::Mined, history::HistoryError>>;

// The whole history of `checkout` within the options' window; none without
// a checkout.
MapPass mine_for_map(const std::optional<std::filesystem::path>& checkout, const CodeMapOptions& options);

// The map of the graph behind `conn`. Git history is mined from `checkout`
// when one is given; a mining or test-reach failure is a note of the map. A
// graph read that fails (other than a table the graph does not have) is an
// error: the map is never drawn from a silently shorter read.
Result<CodeMap> build(sqlite::Connection& conn, const std::optional<std::filesystem::path>& checkout,
                      const std::optional<FindingCounts>& findings, const CodeMapOptions& options);
// The same from a pass already mined (`mine_for_map`).
Result<CodeMap> build_from(sqlite::Connection& conn, const MapPass& pass,
                           const std::optional<FindingCounts>& findings, const CodeMapOptions& options);

}  // namespace ostrel::codemap
