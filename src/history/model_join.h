// The threat-model side of a history answer: what the graph's annotations
// declare on each file, the risk acceptances filed on it, whether the graph
// knows the file at all, and the verdict these give a changing file.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::history {

// Whether the graph knows a path.
enum class GraphKnowledge { Indexed, NotIndexed, GraphHasNoFiles };

// What the threat model says about a changing file; the security ranking
// sorts in this order.
enum class HotspotVerdict {
  ChangesConfirmedExploit,
  ChangesOpenExposure,
  ChangesFlaggedForAudit,
  ChangesAcceptedRisk,
  ChangesDeclaredControl,
  ModelSilentHere,
};

enum class RankBy { Security, Heat };

std::string_view to_text(GraphKnowledge value);
std::string_view to_text(HotspotVerdict value);
std::string_view to_text(RankBy value);

// Trimmed, ASCII-lower-cased: "security" (or blank) gives Security; "heat",
// "change", "frequency" give Heat; any other word none.
std::optional<RankBy> parse_rank_by(std::string_view word);

// The verdicts a filter word stands for, in verdict order; none for a blank
// text or an unknown word.
std::optional<std::vector<HotspotVerdict>> parse_verdict_filter(std::string_view word);

// One annotation as a column shows it.
struct AnnotationNote {
  std::string verb;
  std::optional<std::string> asset, threat, control, severity, description, data_classification;
  std::vector<std::string> cwe;
  std::optional<bool> mitigated;  // set on exposures only
  bool on_symbol = false;         // anchored to a symbol, not to the file
  std::string file;
  int64_t line = 0;
};

// What the threat model declares on one file, its symbols included.
struct FileColumn {
  bool silent = true;
  bool graph_carries_no_model = false;  // why a silent column is silent
  std::vector<AnnotationNote> exposures, confirmed, controls, audits;
  std::vector<std::string> handles;  // distinct data classifications, first seen first
  bool at_trust_boundary = false;
  uint64_t open_exposures = 0;
};

// The column's JSON form ("silent", "silence", "note", the note lists,
// "handles", "at_trust_boundary", "open_exposures", "exposures_on_symbol",
// "on_symbol"); empty lists and an absent silence are left out.
Json to_json(const FileColumn& column);

// The graph's annotations, filed by the file they speak about.
class ThreatIndex {
 public:
  // An index with no annotations, made without a database.
  ThreatIndex() = default;
  // Every annotation row; an unreadable table or row is an error.
  static sqlite::Result<ThreatIndex> load(sqlite::Connection& conn);

  uint64_t annotation_count() const { return count_; }
  FileColumn file_column(const std::string& file) const;

 private:
  struct Row {
    AnnotationNote note;
    std::optional<std::string> node_id;
  };
  std::map<std::string, std::vector<Row>> by_file_;
  std::set<std::pair<std::string, std::string>> mitigated_;  // (node id or file, threat)
  uint64_t count_ = 0;
};

// A risk acceptance filed on a file.
struct AcceptanceOnFile {
  std::string threat;
  std::string threat_name;
  std::optional<std::string> accepted_by;
  std::optional<std::string> expires;
  std::string status;  // "expired", "expiring", "malformed", "unrecorded", "current"
  int64_t line = 0;
};

// {"accepted_by"?, "expires"?, "line", "status", "threat", "threat_name"}.
Json to_json(const AcceptanceOnFile& acceptance);

// The threat-model inputs of one analysis; `security` is borrowed.
struct ModelJoin {
  const ThreatIndex* security = nullptr;
  std::map<std::string, std::vector<AcceptanceOnFile>> acceptances_by_file;
  std::set<std::string> graph_files;

  // A join with no acceptances and no graph files.
  static ModelJoin empty(const ThreatIndex& index) { return ModelJoin{&index, {}, {}}; }

  GraphKnowledge in_graph(const std::string& path) const;
  std::vector<AcceptanceOnFile> acceptances_for(const std::string& path) const;
};

// The first rule that holds: confirmed exploit, open exposure, audit,
// acceptance, any other declaration, silence.
HotspotVerdict verdict_of(const FileColumn& column, const std::vector<AcceptanceOnFile>& acceptances);

// What the join is built from, read from one graph connection.
struct ModelJoinInputs {
  ThreatIndex security;
  std::map<std::string, std::vector<AcceptanceOnFile>> acceptances_by_file;
  std::set<std::string> graph_files;

  ModelJoin join() const { return ModelJoin{&security, acceptances_by_file, graph_files}; }
};

// The index, the acceptances (judged as of `today` with a 30-day expiring
// window) and the graph's file paths. A failing read is an error.
sqlite::Result<ModelJoinInputs> model_join_inputs(sqlite::Connection& conn, std::chrono::year_month_day today);

}  // namespace ostrel::history
