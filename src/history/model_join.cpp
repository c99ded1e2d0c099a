/*
 * Turns one graph connection into the threat-model data of a history answer and judges a changing
 * file by it. model_join_inputs reads the security index, then the acceptances, then the graph's
 * file paths, and gives up at the first read that fails. The join made from its result is what
 * in_graph and acceptances_for look paths up in, while verdict_of needs just a file's security
 * column and its acceptances. The join points at the index inside the inputs, so the inputs must
 * outlive it and stay where they are.
 */
#include "history/model_join.h"

#include <array>

#include "util/text.h"

namespace ostrel::history {

namespace {

constexpr uint32_t kExpiringDays = 30;

// Several nodes can share one file, hence DISTINCT. The NULL filter leaves out nodes without a
// path, which would otherwise reach the string read below.
constexpr std::string_view kFilesSql = "SELECT DISTINCT file_path FROM graph_nodes WHERE file_path IS NOT NULL";

sqlite::Result<void> read_graph_files(sqlite::Connection& conn, std::set<std::string>& out) {
  auto stmt = conn.prepare(kFilesSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  // The row callback has no way to return an error, so a failed column read is parked here and
  // checked after the walk. The walk goes on past such a row, and if several fail the last error
  // is the one returned.
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    if (!path) bad = path.error();
    else out.insert(std::move(*path));
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

security::Result<void> read_acceptances(sqlite::Connection& conn, const calendar::Date& today,
                                        std::map<std::string, std::vector<AcceptanceOnFile>>& out) {
  security::RegisterOptions options;
  options.as_of = today;
  options.expiring_within_days = kExpiringDays;
  auto reg = security::AcceptanceRegister::load(conn, options);
  if (!reg) return unexpected(std::move(reg).error());
  for (const auto& entry : reg->acceptances) out[entry.file].push_back(AcceptanceOnFile::of(entry));
  return {};
}

}  // namespace

std::string_view to_text(GraphKnowledge value) {
  switch (value) {
    case GraphKnowledge::Indexed: return "indexed";
    case GraphKnowledge::NotIndexed: return "not_indexed";
    // The last enumerator leaves the switch for the return below, so the function yields a text on
    // every path without a default label.
    case GraphKnowledge::GraphHasNoFiles: break;
  }
  return "graph_has_no_files";
}

std::string_view to_text(HotspotVerdict value) {
  // Indexed by the enumerator's value, so the texts must stand in the declaration order of
  // HotspotVerdict. A verdict added or moved there needs the same change here.
  static constexpr std::array<std::string_view, 6> names = {
      "changes_confirmed_exploit", "changes_open_exposure",    "changes_flagged_for_audit",
      "changes_accepted_risk",     "changes_declared_control", "model_silent_here"};
  return names[static_cast<size_t>(value)];
}

std::string_view to_text(RankBy value) { return value == RankBy::Security ? "security" : "heat"; }

std::optional<RankBy> parse_rank_by(std::string_view word) {
  const std::string w = text::ascii_lower(text::trim(word));
  if (w.empty() || w == "security") return RankBy::Security;
  if (w == "heat" || w == "change" || w == "frequency") return RankBy::Heat;
  return std::nullopt;
}

std::optional<std::vector<HotspotVerdict>> parse_verdict_filter(std::string_view word) {
  using V = HotspotVerdict;
  // Built on the first call and then reused. The string_view keys point at literals, so they stay
  // valid for the whole run. Keys must be lower case, since the word is lowered before the lookup;
  // " Audit " finds "audit".
  static const std::map<std::string_view, std::vector<V>> table = {
      {"changes_confirmed_exploit", {V::ChangesConfirmedExploit}},
      {"confirmed", {V::ChangesConfirmedExploit}},
      {"changes_open_exposure", {V::ChangesOpenExposure}},
      {"open_exposure", {V::ChangesOpenExposure}},
      {"exposure", {V::ChangesOpenExposure}},
      {"changes_flagged_for_audit", {V::ChangesFlaggedForAudit}},
      {"audit", {V::ChangesFlaggedForAudit}},
      {"changes_accepted_risk", {V::ChangesAcceptedRisk}},
      {"accepted", {V::ChangesAcceptedRisk}},
      {"acceptance", {V::ChangesAcceptedRisk}},
      {"changes_declared_control", {V::ChangesDeclaredControl}},
      {"control", {V::ChangesDeclaredControl}},
      {"model_silent_here", {V::ModelSilentHere}},
      {"silent", {V::ModelSilentHere}},
      {"declared", {V::ChangesConfirmedExploit, V::ChangesOpenExposure, V::ChangesFlaggedForAudit,
                    V::ChangesAcceptedRisk, V::ChangesDeclaredControl}},
      {"notable", {V::ChangesConfirmedExploit, V::ChangesOpenExposure, V::ChangesFlaggedForAudit,
                   V::ChangesAcceptedRisk, V::ChangesDeclaredControl}},
  };
  const std::string w = text::ascii_lower(text::trim(word));
  auto it = table.find(w);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

AcceptanceOnFile AcceptanceOnFile::of(const security::AcceptanceEntry& entry) {
  // Filled by position, so the order must follow the fields of AcceptanceOnFile.
  return AcceptanceOnFile{entry.threat,  entry.threat_name, entry.accepted_by,
                          entry.expires, std::string(security::to_text(entry.status)), entry.line};
}

Json to_json(const AcceptanceOnFile& a) {
  Json j{{"threat", a.threat}, {"threat_name", a.threat_name}, {"status", a.status}, {"line", a.line}};
  if (a.accepted_by) j["accepted_by"] = *a.accepted_by;
  if (a.expires) j["expires"] = *a.expires;
  return j;
}

GraphKnowledge ModelJoin::in_graph(const std::string& path) const {
  // An empty set is told apart first: with no file paths in the graph at all, "not indexed" would
  // say something about this path that the graph cannot support.
  if (graph_files.empty()) return GraphKnowledge::GraphHasNoFiles;
  return graph_files.count(path) ? GraphKnowledge::Indexed : GraphKnowledge::NotIndexed;
}

std::vector<AcceptanceOnFile> ModelJoin::acceptances_for(const std::string& path) const {
  auto it = acceptances_by_file.find(path);
  return it == acceptances_by_file.end() ? std::vector<AcceptanceOnFile>{} : it->second;
}

// The order of the tests is the rule. A file with an open exposure and an acceptance gives
// ChangesOpenExposure, because the acceptance is tried later. A file whose exposures are listed
// but none counted as open, with no audit and no acceptance, falls through to
// ChangesDeclaredControl even when it has no control.
HotspotVerdict verdict_of(const security::SecurityColumn& column, const std::vector<AcceptanceOnFile>& acceptances) {
  if (!column.confirmed.empty()) return HotspotVerdict::ChangesConfirmedExploit;
  if (column.open_exposures > 0) return HotspotVerdict::ChangesOpenExposure;
  if (!column.audits.empty()) return HotspotVerdict::ChangesFlaggedForAudit;
  if (!acceptances.empty()) return HotspotVerdict::ChangesAcceptedRisk;
  if (!column.controls.empty() || !column.exposures.empty() || !column.silent) {
    return HotspotVerdict::ChangesDeclaredControl;
  }
  return HotspotVerdict::ModelSilentHere;
}

security::Result<ModelJoinInputs> model_join_inputs(sqlite::Connection& conn, const calendar::Date& today) {
  auto index = security::SecurityIndex::load(conn);
  if (!index) return unexpected(std::move(index).error());
  ModelJoinInputs inputs{std::move(*index), {}, {}};
  if (auto accepted = read_acceptances(conn, today, inputs.acceptances_by_file); !accepted) {
    return unexpected(std::move(accepted).error());
  }
  if (auto files = read_graph_files(conn, inputs.graph_files); !files) {
    // The acceptance read already fails with a security error, but this one fails with a store
    // error and is wrapped to fit the result type.
    return unexpected(security::SecurityError::reading("the graph's file paths", std::move(files).error()));
  }
  return inputs;
}

}  // namespace ostrel::history
