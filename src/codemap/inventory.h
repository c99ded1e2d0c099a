// The file inventory of a code map: one record of facts per indexed file
// path, gathered by a fixed series of read-only statements over the graph
// (file nodes, line counts, symbols, referencing edges, parse failures,
// annotations) and the finding counts a caller may supply, with the census
// figures the map's completeness record reports.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "codemap/vocabulary.h"
#include "history/ownership.h"
#include "store/sqlite.h"

namespace ostrel::codemap {

// The facts of one file path. A new record is all zero, false and absent.
struct FileFacts {
  // Filled by the inventory.
  std::optional<uint32_t> nloc;
  uint64_t symbols = 0;
  uint64_t entry_points = 0;
  uint64_t dead_symbols = 0;
  bool has_main = false;
  bool parse_degraded = false;
  bool annotated = false;
  uint64_t exposures = 0;
  uint64_t open_exposures = 0;
  std::optional<Severity> max_exposure_severity;
  uint64_t confirmed = 0;
  uint64_t audits = 0;
  uint64_t controls = 0;
  bool at_trust_boundary = false;
  bool on_flow = false;
  SeverityCounts findings;
  // Filled by the map builder.
  uint64_t in_degree = 0;
  uint64_t out_degree = 0;
  std::optional<uint32_t> hops_from_entry;
  bool hot = false;
  std::optional<uint64_t> bus_factor;
  std::optional<std::string> top_owner;
  std::vector<history::AuthorHeat> author_heat;
  std::set<std::string> authors;
  std::vector<uint32_t> commit_months;
  uint64_t commits = 0;
  uint64_t exposures_reached = 0;
  uint64_t unreached = 0;
  uint64_t reach_unknown = 0;
  uint64_t reach_not_applicable = 0;
};

// Security findings a caller supplies; the inventory reads only `by_file`.
struct FindingCounts {
  std::optional<std::string> scan_label;
  uint64_t total = 0;
  std::map<std::string, SeverityCounts> by_file;
};

// The parse-failure census.
struct ParseCensus {
  uint64_t degraded_files = 0;
  uint64_t files_indexed = 0;
  uint64_t bytes_unparsed = 0;
};

struct MapInventory {
  std::optional<ParseCensus> parse;  // absent: the graph records no parse failures table
  std::map<std::string, FileFacts> files;  // every indexed path
  std::map<std::string, std::string> path_to_file_id;
  uint64_t annotations_indexed = 0;
  std::optional<std::string> model_note;  // present exactly when annotations_indexed is 0
  uint64_t finding_paths_unmatched = 0;
};

// The inventory of the graph. A table or column the graph lacks contributes
// nothing; any other failed read is an error. Rows whose columns cannot be
// read as their types are skipped.
Result<MapInventory> inventory(sqlite::Connection& conn, const FindingCounts& findings);


}  // namespace ostrel::codemap
