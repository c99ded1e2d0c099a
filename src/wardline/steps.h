// The steps of one ingestion between its deletions and its closing record,
// each on the connection of the ingestion's savepoint: vocabulary nodes,
// annotation rows with their relation edges, and asset bindings.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "wardline/anchor.h"
#include "wardline/ingest.h"

namespace ostrel::wardline {

// Level-1 nodes for every asset key (declared or referenced) and for every
// threat, control and actor under both spellings of its id (with and
// without "#"). Failures are warnings; it never ends the ingestion.
void materialise_vocabulary(sqlite::Connection& conn, const WardlineReport& report, IngestSummary& summary,
                            IngestLog& log);

// One annotation row per entry of the fourteen lists, each anchored through
// `resolver`, and the relation edge of every relation entry. Fails only when
// a statement cannot be prepared.
Expected<void, sqlite::Error> write_annotation_rows(sqlite::Connection& conn, AnchorResolver& resolver,
                                                    const WardlineReport& report, IngestSummary& summary,
                                                    IngestLog& log);

// `wardline_binds` edges from each asset node to the code its declarations
// and relation entries are anchored to; the first source of a pair decides
// its origin and line. Failures are warnings.
void materialise_asset_bindings(sqlite::Connection& conn, AnchorResolver& resolver, const WardlineReport& report,
                                IngestSummary& summary, IngestLog& log);

namespace detail {

// The entries of `refs` that begin with `prefix` (or, for "cwe:", with
// "CWE-"), each without its leading repetitions of `prefix`, joined with ",";
// none when no entry qualifies.
std::optional<std::string> joined_refs(const std::vector<std::string>& refs, std::string_view prefix);

// The shielded regions of a report: a file text and a closed line range.
struct ShieldRegion {
  std::string file;
  uint64_t line = 0;
  std::optional<uint64_t> end_line;

  bool covers(const SourceLocation& location) const;
};

}  // namespace detail
}  // namespace ostrel::wardline
