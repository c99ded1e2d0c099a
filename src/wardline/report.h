// The annotation report: one JSON document in which the annotation tool
// writes a repository's threat model (or which the inline scan synthesizes).
//
// Reading is strict: exactly one JSON value, no byte-order mark, valid UTF-8,
// at most kProjectFileCap bytes and kMaxReportDepth levels; keys of a record
// compared byte for byte after unescaping, unknown keys skipped with their
// value, a known key twice refused, integers only as plain digits within
// 64 bits, null only where a value is optional, records also in array form.
// The first fault ends the read with its position; nothing half-read is
// returned. Writing is compact JSON with keys in each record's declared order
// and minimal string escaping, and never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"
#include "wardline/records.h"

namespace ostrel::wardline {

// Levels of arrays and objects the reader follows before it refuses a
// report; the report's own records need six.
inline constexpr size_t kMaxReportDepth = 256;

// Why and where a report (or one record) was refused.
struct ReportReadError {
  uint64_t offset = 0;  // bytes read when the fault was found
  uint64_t line = 1;    // 1-based line of that byte
  uint64_t column = 1;  // 1-based byte column of that byte
  std::string reason;   // the JSON reader's description of the fault

  // "<reason> at line L, column C (byte B)".
  std::string message() const;
};

// What the producer's parse could not read.
struct ReportParseState {
  uint64_t errors = 0;
  uint64_t warnings = 0;
  uint64_t unparsed_annotations = 0;

  std::string to_json() const;
};

// The producer's metadata.
struct ReportMetadata {
  std::optional<std::string> schema_version;
  std::optional<std::string> wardline_version;
  std::optional<std::string> repo;
  std::optional<std::string> commit_sha;
  std::optional<std::string> branch;
  std::optional<std::string> generated_at;
  std::optional<std::string> workspace;
  std::optional<std::string> annotation_hash;
  std::optional<ReportParseState> parse;

  // Compact JSON form; `parse` is left out when absent.
  std::string to_json() const;
};

struct WardlineReport {
  std::optional<std::string> version;
  std::optional<std::string> project;
  std::optional<std::string> generated_at;
  std::optional<uint64_t> source_files;
  std::optional<uint64_t> annotations_parsed;
  std::optional<ReportMetadata> metadata;
  std::vector<WDAsset> assets;
  std::vector<WDThreat> threats;
  std::vector<WDControl> controls;
  std::vector<WDMitigation> mitigations;
  std::vector<WDExposure> exposures;
  std::vector<WDFlow> flows;
  std::vector<WDBoundary> boundaries;
  std::vector<WDDataHandling> data_handling;
  std::vector<WDShield> shields;
  std::vector<WDActor> actors;
  std::vector<WDEntitlement> entitlements;
  std::vector<WDConfirmed> confirmed;
  std::vector<WDAcceptance> acceptances;
  std::vector<WDAudit> audits;
  // Present (even empty) when the producer narrowed the report to features.
  std::optional<std::vector<std::string>> filtered_by_features;

  // Reads the full text of a report file.
  static Expected<WardlineReport, ReportReadError> from_json(std::string_view text);

  // The compact JSON text: all twenty-one keys in declared order, absent
  // values as null, every list element in its record's own JSON form.
  std::string to_json() const;

  // Entries over the fourteen lists.
  size_t entry_count() const;
};

// Reads one record of type R (any record of records.h, or the report, its
// metadata or parse state) from a whole text by the report's reading rules.
template <class R>
Expected<R, ReportReadError> read_record(std::string_view text);

}  // namespace ostrel::wardline
