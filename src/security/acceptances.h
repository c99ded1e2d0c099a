// The acceptance register: every risk acceptance (`accepts` annotation) of a
// graph with its asset and threat resolved to their declared names, judged
// against a calendar date and for a signer, counted, optionally narrowed by
// status and attribution, and sorted from the most urgent.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/acceptance_vocabulary.h"
#include "security/error.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::security {

// Whether the annotations table has a column of exactly this name; false
// on any failure (a probe, not a read).
bool has_column(sqlite::Connection& conn, std::string_view column);

// Declared assets and threats by (kind, canonical reference): their display
// name and severity.
class ConceptIndex {
 public:
  // Reads the `asset` and `threat` annotations. A graph without the
  // annotations table gives an empty index; a failed read is an error.
  static Result<ConceptIndex> load(sqlite::Connection& conn);

  struct Concept {
    std::string name;
    std::optional<std::string> severity;
  };
  // The concept declared under (kind, canonical form of `reference`), or
  // the reference as written with no severity.
  Concept lookup(std::string_view kind, std::string_view reference) const;

 private:
  std::map<std::pair<std::string, std::string>, Concept, std::less<>> by_key_;
};

// Which optional columns the annotations table has.
struct GraphRecords {
  bool attribution = false;  // accepted_by
  bool expiry = false;       // expires
};

struct AcceptanceEntry {
  std::string asset;  // as written, "" when none
  std::string asset_name;
  std::string threat;  // as written, "" when none
  std::string threat_name;
  std::optional<std::string> threat_severity;
  std::optional<std::string> accepted_by;  // none when blank
  Attribution attribution = Attribution::Unrecorded;
  std::optional<std::string> expires;  // as stored
  ExpiryStatus status = ExpiryStatus::Unrecorded;
  std::optional<int64_t> days_remaining;  // expired, expiring and current only
  std::optional<std::string> rationale;
  std::string file;
  int64_t line = 0;
  std::optional<std::string> node_id;  // only on a symbol
};

// Absent optionals are null, except "node_id", left out.
Json to_json(const AcceptanceEntry& entry);

// What the register's counts describe, written beside them: the whole
// register, whatever the filters keep.
inline constexpr std::string_view kRegisterCountsNote =
    "`total`, `by_status` and `by_attribution` count every acceptance in the register, before the status and "
    "attribution filters; `returned` counts the acceptances listed.";

struct AcceptanceRegister {
  calendar::Date as_of;
  uint32_t expiring_within_days = 30;
  uint64_t total = 0;     // rows read, before the filters
  uint64_t returned = 0;  // entries listed
  std::map<std::string, uint64_t> by_status;       // before the filters
  std::map<std::string, uint64_t> by_attribution;  // before the filters
  GraphRecords graph_records;
  std::vector<AcceptanceEntry> acceptances;  // filtered, in register order
  uint64_t skipped_rows = 0;                 // rows whose columns could not be read

  // Reads and judges every acceptance. A statement or step that fails is
  // an error; a graph lacking the optional columns says so instead.
  static Result<AcceptanceRegister> load(sqlite::Connection& conn, const RegisterOptions& options);
};

Json to_json(const AcceptanceRegister& reg);

// The whole days of the acceptance window: the status and days remaining
// of an expiry text (as stored) against `options`, given whether the graph
// records expiry at all.
std::pair<ExpiryStatus, std::optional<int64_t>> judge_expiry(const std::optional<std::string>& expires,
                                                             bool graph_records_expiry, const RegisterOptions& options);

}  // namespace ostrel::security
