// How completely the graph's files were parsed, in the form answers carry
// it: the parse-health census with the share of files read in full and the
// note that says what an answer cannot vouch for.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "queries/query_error.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

struct ParseCoverage {
  bool recorded = false;  // the graph records parse failures
  uint64_t files_indexed = 0;
  uint64_t files_degraded = 0;
  // (indexed - degraded) / indexed to three decimals; none when not
  // recorded or no file is indexed.
  std::optional<double> files_fully_read_share;
  std::map<std::string, uint64_t> by_language;
  std::vector<std::string> examples;
  uint64_t files_dropped = 0;                 // left out of the graph whole
  std::vector<std::string> dropped_examples;  // the first of them, at most 5
  uint64_t files_oversized = 0;                 // left out for their size
  std::vector<std::string> oversized_examples;  // the first of them, at most 5
  std::optional<std::string> note;  // the census's incompleteness note

  // Never fails: a census that could not be read says so in its note. The
  // caller holds the read side of the graph's lock.
  static ParseCoverage of(sqlite::Connection& conn);
};

// {"by_language", "examples", "files_degraded", "files_fully_read_share",
// "files_indexed", "note", "recorded"}; an absent share or note is null.
// With files left out whole, also "files_dropped" and "dropped_examples";
// with files left out for their size, also "files_oversized" and
// "oversized_examples".
Json to_json(const ParseCoverage& coverage);

// Sets `answer`["parse"] to the graph's coverage when it has a note (some
// file was read only in part or left out, or the census could not be read), so that an
// answer drawn from such files says so; leaves `answer` alone otherwise.
// Takes the read side of the graph's lock itself.
Expected<void, QueryError> note_partial_parse(const Ostrel& graph, Json& answer);

}  // namespace ostrel::queries
