// The threat-model side of a history answer: what the graph's annotations
// declare on each file, the risk acceptances filed on it, whether the graph
// knows the file at all, and the verdict these give a changing file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "security/acceptances.h"
#include "security/error.h"
#include "security/security_index.h"
#include "store/sqlite.h"
#include "util/calendar.h"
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

// A risk acceptance filed on a file, as the acceptance register judged it.
struct AcceptanceOnFile {
  std::string threat;  // as written on the acceptance
  std::string threat_name;
  std::optional<std::string> accepted_by;
  std::optional<std::string> expires;
  std::string status;  // the expiry status's JSON value ("expired", ..., "perpetual", "current")
  int64_t line = 0;

  // The history's view of one register entry.
  static AcceptanceOnFile of(const security::AcceptanceEntry& entry);
};

// {"accepted_by"?, "expires"?, "line", "status", "threat", "threat_name"}.
Json to_json(const AcceptanceOnFile& acceptance);

// The threat-model inputs of one analysis; `security` is borrowed.
struct ModelJoin {
  const security::SecurityIndex* security = nullptr;
  std::map<std::string, std::vector<AcceptanceOnFile>> acceptances_by_file;
  std::set<std::string> graph_files;

  // A join with no acceptances and no graph files.
  static ModelJoin empty(const security::SecurityIndex& index) { return ModelJoin{&index, {}, {}}; }

  GraphKnowledge in_graph(const std::string& path) const;
  std::vector<AcceptanceOnFile> acceptances_for(const std::string& path) const;
};

// The first rule that holds: confirmed exploit, open exposure, audit,
// acceptance, any other declaration, silence.
HotspotVerdict verdict_of(const security::SecurityColumn& column, const std::vector<AcceptanceOnFile>& acceptances);

// What the join is built from, read from one graph connection.
struct ModelJoinInputs {
  security::SecurityIndex security;
  std::map<std::string, std::vector<AcceptanceOnFile>> acceptances_by_file;
  std::set<std::string> graph_files;

  ModelJoin join() const { return ModelJoin{&security, acceptances_by_file, graph_files}; }
};

// The security index, every entry of the acceptance register (judged as of
// `today` with a 30-day expiring window, unfiltered, filed under its file in
// register order) and the graph's file paths. A failing read is an error:
// a join never passes off a shorter read as "nothing declared".
security::Result<ModelJoinInputs> model_join_inputs(sqlite::Connection& conn, const calendar::Date& today);

}  // namespace ostrel::history
