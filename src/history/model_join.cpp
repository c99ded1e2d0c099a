#include "history/model_join.h"

#include <algorithm>
#include <array>
#include <cassert>

#include "util/text.h"

namespace ostrel::history {

namespace {

constexpr int kExpiringDays = 30;

constexpr std::string_view kNothingDeclaredNote =
    "the threat model is silent about this symbol and its file — it was asked and declared nothing here";
constexpr std::string_view kNoModelNote =
    "this graph carries no Wardline annotations at all, so a blank security column is a property of the index and "
    "says nothing about this code";

constexpr std::string_view kIndexSql =
    "SELECT a.verb, a.annotation_json, a.severity, a.cwe_refs, a.data_classification, a.file_path, a.line, "
    "a.node_id, n.level, n.file_path FROM annotations a LEFT JOIN graph_nodes n ON n.id = a.node_id "
    "ORDER BY a.file_path, a.line, a.id";
constexpr std::string_view kAcceptanceSql =
    "SELECT file_path, line, annotation_json, accepted_by, expires FROM annotations WHERE verb = 'accepts' "
    "ORDER BY file_path, line, id";
constexpr std::string_view kFilesSql = "SELECT DISTINCT file_path FROM graph_nodes WHERE file_path IS NOT NULL";

// A string member of an annotation's JSON, trimmed; none when missing, not
// a string or blank.
std::optional<std::string> json_text(const Json& doc, const char* key) {
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return std::nullopt;
  const std::string_view t = text::trim(it->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// A threat or control id without the '#' it may be written with.
std::optional<std::string> canonical_id(std::optional<std::string> id) {
  if (id) id->erase(0, std::min(id->find_first_not_of('#'), id->size()));
  return id;
}

std::vector<std::string> split_refs(const std::optional<std::string>& refs) {
  std::vector<std::string> out;
  if (!refs) return out;
  size_t start = 0;
  while (start <= refs->size()) {
    const size_t end = std::min(refs->find(',', start), refs->size());
    const std::string_view part = text::trim(std::string_view(*refs).substr(start, end - start));
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

Json note_json(const AnnotationNote& n) {
  Json j{{"verb", n.verb}, {"anchored_to", n.on_symbol ? "symbol" : "file"}, {"file", n.file}, {"line", n.line}};
  const std::array<std::pair<const char*, const std::optional<std::string>*>, 6> optional_texts = {{
      {"asset", &n.asset},
      {"threat", &n.threat},
      {"control", &n.control},
      {"severity", &n.severity},
      {"description", &n.description},
      {"data_classification", &n.data_classification},
  }};
  for (const auto& [key, value] : optional_texts) {
    if (*value) j[key] = **value;
  }
  if (!n.cwe.empty()) j["cwe"] = n.cwe;
  if (n.mitigated) j["mitigated"] = *n.mitigated;
  return j;
}

void put_notes(Json& j, const char* key, const std::vector<AnnotationNote>& notes) {
  if (notes.empty()) return;
  Json& list = j[key] = Json::array();
  for (const auto& n : notes) list.push_back(note_json(n));
}

uint64_t on_symbol(const std::vector<AnnotationNote>& notes) {
  return static_cast<uint64_t>(std::count_if(notes.begin(), notes.end(), [](const auto& n) { return n.on_symbol; }));
}

// A date written strictly as YYYY-MM-DD.
std::optional<std::chrono::year_month_day> parse_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  auto digits = [&](size_t from, size_t n) -> std::optional<int> {
    int v = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      v = v * 10 + (t[i] - '0');
    }
    return v;
  };
  const auto y = digits(0, 4), m = digits(5, 2), d = digits(8, 2);
  if (!y || !m || !d) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year{*y}, std::chrono::month{static_cast<unsigned>(*m)},
                                         std::chrono::day{static_cast<unsigned>(*d)}};
  if (!date.ok()) return std::nullopt;
  return date;
}

std::string expiry_status(const std::optional<std::string>& expires, std::chrono::year_month_day today) {
  if (!expires || text::is_blank(*expires)) return "unrecorded";
  const auto date = parse_date(text::trim(*expires));
  if (!date) return "malformed";
  const auto day = std::chrono::sys_days{*date};
  const auto now = std::chrono::sys_days{today};
  if (day < now) return "expired";
  if (day <= now + std::chrono::days{kExpiringDays}) return "expiring";
  return "current";
}

sqlite::Result<void> read_graph_files(sqlite::Connection& conn, std::set<std::string>& out) {
  auto stmt = conn.prepare(kFilesSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    if (!path) bad = path.error();
    else out.insert(std::move(*path));
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

sqlite::Result<void> read_acceptances(sqlite::Connection& conn, std::chrono::year_month_day today,
                                      std::map<std::string, std::vector<AcceptanceOnFile>>& out) {
  auto stmt = conn.prepare(kAcceptanceSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto file = row.get<std::string>(0);
    auto line = row.get<int64_t>(1);
    auto doc_text = row.get<std::string>(2);
    auto by = row.get<std::optional<std::string>>(3);
    auto expires = row.get<std::optional<std::string>>(4);
    if (!file || !line || !doc_text || !by || !expires) {
      bad = !file ? file.error() : !line ? line.error() : !doc_text ? doc_text.error() : !by ? by.error()
                                                                                         : expires.error();
      return;
    }
    const Json doc = json::parse_or_discarded(*doc_text);
    AcceptanceOnFile a;
    a.threat = canonical_id(json_text(doc, "threat")).value_or("");
    a.threat_name = json_text(doc, "threat_name").value_or(a.threat);
    a.accepted_by = *by ? *by : json_text(doc, "accepted_by");
    a.expires = *expires ? *expires : json_text(doc, "expires");
    a.status = expiry_status(a.expires, today);
    a.line = *line;
    out[*file].push_back(std::move(a));
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

}  // namespace

std::string_view to_text(GraphKnowledge value) {
  switch (value) {
    case GraphKnowledge::Indexed: return "indexed";
    case GraphKnowledge::NotIndexed: return "not_indexed";
    case GraphKnowledge::GraphHasNoFiles: break;
  }
  return "graph_has_no_files";
}

std::string_view to_text(HotspotVerdict value) {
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

Json to_json(const FileColumn& c) {
  Json j{{"silent", c.silent},
         {"at_trust_boundary", c.at_trust_boundary},
         {"open_exposures", c.open_exposures},
         {"exposures_on_symbol", on_symbol(c.exposures)},
         {"on_symbol",
          Json{{"exposures", on_symbol(c.exposures)},
               {"confirmed", on_symbol(c.confirmed)},
               {"controls", on_symbol(c.controls)},
               {"audits", on_symbol(c.audits)}}}};
  if (c.silent) {
    j["silence"] = c.graph_carries_no_model ? "graph_carries_no_model" : "nothing_declared_here";
    j["note"] = c.graph_carries_no_model ? kNoModelNote : kNothingDeclaredNote;
  }
  put_notes(j, "exposures", c.exposures);
  put_notes(j, "confirmed", c.confirmed);
  put_notes(j, "controls", c.controls);
  put_notes(j, "audits", c.audits);
  if (!c.handles.empty()) j["handles"] = c.handles;
  return j;
}

sqlite::Result<ThreatIndex> ThreatIndex::load(sqlite::Connection& conn) {
  auto stmt = conn.prepare(kIndexSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  ThreatIndex index;
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto verb = row.get<std::string>(0);
    auto doc_text = row.get<std::string>(1);
    auto severity = row.get<std::optional<std::string>>(2);
    auto cwe = row.get<std::optional<std::string>>(3);
    auto data = row.get<std::optional<std::string>>(4);
    auto file = row.get<std::string>(5);
    auto line = row.get<int64_t>(6);
    auto node = row.get<std::optional<std::string>>(7);
    auto level = row.get<std::optional<int64_t>>(8);
    auto node_file = row.get<std::optional<std::string>>(9);
    if (!verb || !doc_text || !severity || !cwe || !data || !file || !line || !node || !level || !node_file) {
      if (!bad) bad = sqlite::Error{SQLITE_MISMATCH, "an annotation row cannot be read"};
      return;
    }
    const Json doc = json::parse_or_discarded(*doc_text);
    const bool symbol = *level && **level >= 3;
    Row r;
    r.note = {*verb,
              json_text(doc, "asset"),
              canonical_id(json_text(doc, "threat")),
              canonical_id(json_text(doc, "control")),
              *severity,
              json_text(doc, "description"),
              *data,
              split_refs(*cwe),
              std::nullopt,
              symbol,
              *file,
              *line};
    r.node_id = *node;
    ++index.count_;
    if (*verb == "mitigates") {
      index.mitigated_.emplace(symbol ? **node : *file, r.note.threat.value_or(""));
    }
    const std::string& home = symbol && *node_file ? **node_file : *file;
    index.by_file_[home].push_back(std::move(r));
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return index;
}

FileColumn ThreatIndex::file_column(const std::string& file) const {
  FileColumn c;
  c.graph_carries_no_model = count_ == 0;
  auto it = by_file_.find(file);
  if (it == by_file_.end()) return c;
  c.silent = it->second.empty();
  for (const Row& r : it->second) {
    const std::string& verb = r.note.verb;
    if (verb == "exposes") {
      const std::string threat = r.note.threat.value_or("");
      const bool covered = (r.node_id && mitigated_.count({*r.node_id, threat})) ||
                           mitigated_.count({r.note.file, threat});
      c.exposures.push_back(r.note);
      c.exposures.back().mitigated = covered;
      if (!covered) ++c.open_exposures;
    } else if (verb == "confirmed") {
      c.confirmed.push_back(r.note);
    } else if (verb == "mitigates") {
      c.controls.push_back(r.note);
    } else if (verb == "audit") {
      c.audits.push_back(r.note);
    } else if (verb == "boundary") {
      c.at_trust_boundary = true;
    } else if ((verb == "handles" || verb == "data") && r.note.data_classification &&
               std::find(c.handles.begin(), c.handles.end(), *r.note.data_classification) == c.handles.end()) {
      c.handles.push_back(*r.note.data_classification);
    }
  }
  assert(c.open_exposures <= c.exposures.size());
  return c;
}

Json to_json(const AcceptanceOnFile& a) {
  Json j{{"threat", a.threat}, {"threat_name", a.threat_name}, {"status", a.status}, {"line", a.line}};
  if (a.accepted_by) j["accepted_by"] = *a.accepted_by;
  if (a.expires) j["expires"] = *a.expires;
  return j;
}

GraphKnowledge ModelJoin::in_graph(const std::string& path) const {
  if (graph_files.empty()) return GraphKnowledge::GraphHasNoFiles;
  return graph_files.count(path) ? GraphKnowledge::Indexed : GraphKnowledge::NotIndexed;
}

std::vector<AcceptanceOnFile> ModelJoin::acceptances_for(const std::string& path) const {
  auto it = acceptances_by_file.find(path);
  return it == acceptances_by_file.end() ? std::vector<AcceptanceOnFile>{} : it->second;
}

HotspotVerdict verdict_of(const FileColumn& column, const std::vector<AcceptanceOnFile>& acceptances) {
  if (!column.confirmed.empty()) return HotspotVerdict::ChangesConfirmedExploit;
  if (column.open_exposures > 0) return HotspotVerdict::ChangesOpenExposure;
  if (!column.audits.empty()) return HotspotVerdict::ChangesFlaggedForAudit;
  if (!acceptances.empty()) return HotspotVerdict::ChangesAcceptedRisk;
  if (!column.controls.empty() || !column.exposures.empty() || !column.silent) {
    return HotspotVerdict::ChangesDeclaredControl;
  }
  return HotspotVerdict::ModelSilentHere;
}

sqlite::Result<ModelJoinInputs> model_join_inputs(sqlite::Connection& conn, std::chrono::year_month_day today) {
  auto index = ThreatIndex::load(conn);
  if (!index) return unexpected(std::move(index).error());
  ModelJoinInputs inputs{std::move(*index), {}, {}};
  if (auto accepted = read_acceptances(conn, today, inputs.acceptances_by_file); !accepted) {
    return unexpected(std::move(accepted).error());
  }
  if (auto files = read_graph_files(conn, inputs.graph_files); !files) return unexpected(std::move(files).error());
  return inputs;
}

}  // namespace ostrel::history
