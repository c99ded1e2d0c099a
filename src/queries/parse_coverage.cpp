/*
 * Turns the parse-health census into the coverage an answer carries and renders it as JSON.
 * `note_partial_parse` takes the read guard, asks `ParseCoverage::of` for the coverage and writes
 * it into the answer when there is a note. `ParseCoverage::of` runs the census inside the
 * connection's `derived` callback, so a complete result is kept with the connection, while one
 * with a read error goes out through a local variable.
 */
#include "queries/parse_coverage.h"

#include <cassert>
#include <cmath>
#include <memory>

#include "queries/capability_queries.h"
#include "queries/parse_health.h"

namespace ostrel::queries {

namespace {

std::optional<double> full_share(const ParseHealthCensus& census) {
  if (!census.recorded || census.files_indexed == 0) return std::nullopt;
  // Degraded files and indexed files are counted from different tables, so the first may exceed
  // the second; the unsigned subtraction would then wrap to a huge number.
  const uint64_t full = census.files_indexed > census.files_degraded ? census.files_indexed - census.files_degraded : 0;
  const double share = static_cast<double>(full) / static_cast<double>(census.files_indexed);
  // 2 full files of 3 give 0.667. 9999 of 10000 round up to 1.0, so a share of 1 does not prove
  // that every file was read in full.
  return std::round(share * 1000.0) / 1000.0;
}

ParseCoverage coverage_of(ParseHealthCensus census) {
  ParseCoverage coverage;
  coverage.recorded = census.recorded;
  coverage.files_indexed = census.files_indexed;
  coverage.files_degraded = census.files_degraded;
  coverage.files_fully_read_share = full_share(census);
  // The note reads the language counts and the example lists, so it must be built before the lines
  // below move them out of the census.
  coverage.note = census.incompleteness_note();
  coverage.by_language = std::move(census.by_language);
  coverage.examples = std::move(census.examples);
  coverage.files_dropped = census.files_dropped;
  coverage.dropped_examples = std::move(census.dropped_examples);
  coverage.files_oversized = census.files_oversized;
  coverage.oversized_examples = std::move(census.oversized_examples);
  return coverage;
}

// The coverage of a read-only connection's graph, a whole-graph census the
// same for as long as the connection lives: counted once and kept with it.
struct KeptCoverage {
  ParseCoverage coverage;
};

}  // namespace

ParseCoverage ParseCoverage::of(sqlite::Connection& conn) {
  // A census that could not be read all is answered but not kept: the next call reads it again.
  std::optional<ParseCoverage> unkept;
  auto kept = conn.derived<KeptCoverage>([&]() -> sqlite::Result<std::shared_ptr<const KeptCoverage>> {
    ParseHealthCensus census = parse_health_census(conn);
    // Copied out first, because the census is moved from on the next line.
    const std::optional<sqlite::Error> failed = census.read_error;
    ParseCoverage coverage = coverage_of(std::move(census));
    if (failed) {
      unkept = std::move(coverage);
      return unexpected(*failed);
    }
    return std::make_shared<const KeptCoverage>(KeptCoverage{std::move(coverage)});
  });
  // The caller gets a copy; the kept value stays const and shared.
  if (kept) return (*kept)->coverage;
  assert(unkept);
  return std::move(*unkept);
}

Json to_json(const ParseCoverage& coverage) {
  Json out{{"recorded", coverage.recorded},
           {"files_indexed", coverage.files_indexed},
           {"files_degraded", coverage.files_degraded},
           {"files_fully_read_share",
            coverage.files_fully_read_share ? Json(*coverage.files_fully_read_share) : Json(nullptr)},
           {"by_language", coverage.by_language},
           {"examples", coverage.examples},
           {"note", coverage.note ? Json(*coverage.note) : Json(nullptr)}};
  if (coverage.files_dropped > 0) {
    out["files_dropped"] = coverage.files_dropped;
    out["dropped_examples"] = coverage.dropped_examples;
  }
  if (coverage.files_oversized > 0) {
    out["files_oversized"] = coverage.files_oversized;
    out["oversized_examples"] = coverage.oversized_examples;
  }
  return out;
}

Expected<void, QueryError> note_partial_parse(const Ostrel& graph, Json& answer) {
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  const ParseCoverage coverage = ParseCoverage::of(guard->conn());
  if (coverage.note) answer["parse"] = to_json(coverage);
  return {};
}

}  // namespace ostrel::queries
