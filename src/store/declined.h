// The census of call sites the builder saw and declined to draw as `calls`
// edges, read back from `declined_call_sites`, with a note on how to weigh it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel {

struct DeclinedCalls {
  bool recorded = false;                        // the graph has the table
  uint64_t total = 0;                           // the sum of by_reason
  std::map<std::string, uint64_t> by_reason;
  std::vector<std::string> examples;            // at most 10, "caller -> target (reason)"
  std::optional<std::string> note;              // how to read the figure
  bool read_failed = false;                     // a read failed (named in the note): the figures are short

  // Never fails: a graph without the table says so in the note, and a read
  // that fails is named in the note rather than passed off as complete.
  static DeclinedCalls of(sqlite::Connection& conn);
};

// Keys "by_reason", "examples", "note" (null when absent), "recorded", "total".
Json to_json(const DeclinedCalls& census);

namespace declined {

// Whether the graph has the `declined_call_sites` table (false on any error).
bool table_exists(sqlite::Connection& conn);

// Every declined site as (caller id, target text), in (caller, line, column)
// order; empty for a graph without the table.
sqlite::Result<std::vector<std::pair<std::string, std::string>>> load_all(sqlite::Connection& conn);

}  // namespace declined
}  // namespace ostrel
