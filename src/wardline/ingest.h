// Threat-model annotation ingestion as the build pipeline calls it: the
// annotation report of a repository found, read and written into its graph as
// annotation rows anchored to code, asset/threat/control/actor nodes, the
// relation edges between them, the edges binding code to assets, the anchor
// ruling of every annotated line and one record of which report was read.
//
// An ingestion replaces every earlier annotation fact of the graph and runs
// in one savepoint: when it fails, nothing it wrote stays. A report that is
// refused (unreadable, outside the root, too large, malformed) is a warning
// naming the file and its first fault; the build goes on without it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "util/expected.h"
#include "wardline/ingest_log.h"
#include "wardline/report.h"

namespace ostrel::wardline {

// The repository-relative paths where the report is looked for, in order.
inline constexpr std::string_view kReportCandidates[] = {"wardline-report.json", "threat-model.json",
                                                         ".wardline/report.json", ".wardline/wardline-report.json",
                                                         ".wardline/threat-model.json"};

// A report ready for ingestion and where it came from.
struct DiscoveredReport {
  std::filesystem::path path;  // the root joined with the candidate path
  WardlineReport report;
  std::string hash;  // SHA-256 (lower-case hex) of the bytes that were parsed
};

// The counts and facts of one ingestion.
struct IngestSummary {
  std::optional<ReportParseState> parse;
  std::optional<std::string> wardline_version;
  uint64_t annotations = 0;  // successful row inserts (a replaced row counts again)
  uint64_t asset_nodes = 0;  // vocabulary node writes, all four kinds
  uint64_t bindings = 0;     // asset binding edges written
  uint64_t edges = 0;        // relation edge writes (an updated edge counts again)
  uint64_t shields = 0;
  uint64_t data_classifications = 0;
  uint64_t anchored_to_symbol = 0;  // code annotations on a symbol node
  uint64_t anchored_to_file = 0;    // on a file node
  uint64_t unanchored = 0;          // on no node
};

// What the build pipeline records of an ingestion. Never an error: a failed
// ingestion has zero counts, wrote nothing, and says why among its warnings.
struct IngestOutcome {
  size_t annotations = 0;  // annotation rows written
  size_t edges = 0;        // relation edges written
  // Warnings for the build report, in order (the failure, if any, last).
  std::vector<std::string> warnings;
  // Every event, debug and info included.
  std::vector<IngestEvent> events;
  std::optional<OstrelError> failure;
};

// Ingests the repository's annotation report into the store. Nothing found:
// (0, 0) and no table touched.
IngestOutcome ingest(const Ostrel& store, const std::filesystem::path& root);

// The report `find_report` chose and the events of the search. Finding it
// reads files only, so it may run while the graph is still being built.
struct Discovery {
  std::optional<DiscoveredReport> found;
  IngestLog log;
};

// Looks for the repository's report (see `find_report`).
Discovery discover(const std::filesystem::path& root);

// Ingests what `discover` found, as `ingest` does; the events of the search
// come first.
IngestOutcome ingest_discovered(const Ostrel& store, Discovery discovery, const std::filesystem::path& root);

// The first usable report at the candidate paths, else the report
// synthesized from inline annotations (recorded under the path
// .wardline/inline-synthesized.virtual, which names no file, and hashed by
// its JSON text), or none. Never fails: what is skipped is an event of `log`.
std::optional<DiscoveredReport> find_report(const std::filesystem::path& root, IngestLog& log);

// The files with the extension "wdl" under .wardline/annotations, at most
// eight directory levels deep, inside the root.
uint64_t count_wdl_sidecars(const std::filesystem::path& root);

// Writes one report into the store, replacing every earlier annotation fact,
// in one savepoint. `report_path` only names the report in the ingestion
// record; `report_hash` is the hash stored there. Fails when the lock is
// poisoned, a deletion or statement preparation fails, or the ingestion
// record cannot be written: then nothing of the ingestion stays.
Expected<IngestSummary, OstrelError> ingest_report(const Ostrel& store, const WardlineReport& report,
                                                   const std::filesystem::path& report_path,
                                                   const std::string& report_hash, const std::filesystem::path& root,
                                                   IngestLog& log);

// The hash of a report that has no bytes of its own (a synthesized one):
// SHA-256 of its compact JSON text.
std::string report_json_hash(const WardlineReport& report);

}  // namespace ostrel::wardline
