// The census of files the builder could only partly parse, read from
// `parse_failures`, and the note an answer carries when some were: what lies
// inside an unread region is absent from the graph, not non-existent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/sqlite.h"

namespace ostrel::queries {

struct ParseHealthCensus {
  bool recorded = false;         // the graph records parse failures
  uint64_t files_degraded = 0;   // files only partly parsed
  uint64_t files_indexed = 0;    // file nodes of the graph
  uint64_t bytes_unparsed = 0;   // summed over the degraded files
  std::map<std::string, uint64_t> by_language;  // degraded files per language
  std::vector<std::string> examples;  // the worst degraded files, at most 5, worst first
  // Source files the build could not parse at all and left out of the
  // graph (no node, no parse-failure row), as the build recorded them; 0
  // for a graph built before they were recorded.
  uint64_t files_dropped = 0;
  std::vector<std::string> dropped_examples;  // the first of them, at most 5, in walk order
  // Source files left out of the graph for being larger than the size
  // limit on an indexed file, as the build recorded them; 0 for a graph
  // built before they were recorded.
  uint64_t files_oversized = 0;
  std::vector<std::string> oversized_examples;  // the first of them, at most 5, in walk order
  // Set when a statement failed on a graph that has the table: the census
  // is then incomplete, and the note says so instead of passing it as whole.
  std::optional<sqlite::Error> read_error;

  // Nothing when every file was read in full and none was left out (for
  // its bytes or its size); otherwise what the answer cannot vouch for.
  std::optional<std::string> incompleteness_note() const;
};

// Never fails. A graph without the table gives the census that is not
// recorded; the caller holds the read side of the graph's lock.
ParseHealthCensus parse_health_census(sqlite::Connection& conn);

}  // namespace ostrel::queries
