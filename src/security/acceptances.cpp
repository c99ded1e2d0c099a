/*
 * Builds the register of risk acceptances from the graph database and writes it as JSON. A load
 * probes which optional columns and tables exist, indexes the declared assets and threats, and
 * only then prepares the main statement, whose text depends on those probes. Each row is judged
 * for signer and expiry, counted, filtered, and only when kept has its names resolved; the kept
 * entries are sorted at the end. Counts therefore describe the whole register while the list may
 * be shorter. A row whose columns cannot be read is counted apart, but a failed statement or step
 * fails the load.
 */
#include "security/acceptances.h"

#include <algorithm>

#include "security/mitigation_index.h"
#include "store/read_model.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

constexpr std::string_view kConcepts =
    "SELECT verb, annotation_json FROM annotations WHERE verb IN ('asset','threat')";

// A non-object, a missing key and a value that is not a string all give none, so callers can fall
// back with value_or and need no type checks.
std::optional<std::string> string_member(const Json& object, const char* key) {
  if (!object.is_object()) return std::nullopt;
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// "path" joined with "." when an array, else "name", else the id.
std::string display_name(const Json& declared, const std::string& id) {
  const auto path = declared.find("path");
  if (path != declared.end() && path->is_array()) {
    std::string joined;
    bool first = true;
    for (const auto& part : *path) {
      if (!part.is_string()) continue;
      // The dot depends on `first`, not on the position in the array, so a skipped part leaves no
      // stray dot: ["app", 7, "db"] gives "app.db".
      joined += (first ? "" : ".") + part.get<std::string>();
      first = false;
    }
    return joined;
  }
  return string_member(declared, "name").value_or(id);
}

// A failure to prepare, bind or step counts as no table; the main statement then selects NULL for
// the level, and the entries lose their node ids.
bool graph_nodes_exists(sqlite::Connection& conn) {
  auto stmt = conn.prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1");
  if (!stmt || !stmt->bind(1, "graph_nodes")) return false;
  auto row = stmt->step();
  return row && *row;
}

// A missing column becomes a NULL literal, so the seven result positions stay fixed for the row
// reader. The join goes too when graph_nodes is absent, since naming a missing table would fail
// the prepare. It is a LEFT JOIN so that an acceptance without a matching node is still listed.
std::string main_statement(bool attribution, bool expiry, bool nodes) {
  return std::string("SELECT a.file_path, a.line, a.annotation_json, ") + (attribution ? "a.accepted_by" : "NULL") +
         ", " + (expiry ? "a.expires" : "NULL") + ", a.node_id, " + (nodes ? "n.level" : "NULL") +
         " FROM annotations a " + (nodes ? "LEFT JOIN graph_nodes n ON n.id = a.node_id" : "") +
         " WHERE a.verb = 'accepts' ORDER BY a.file_path, a.line";
}

// A signer is a text that is not blank after trimming.
std::optional<std::string> signer_of(const std::optional<std::string>& column, const Json& annotation) {
  // The column wins over the annotation, but a blank column does not hide a name in the JSON. The
  // text is returned as stored, untrimmed.
  if (column && !text::is_blank(*column)) return column;
  auto from_json = string_member(annotation, "accepted_by");
  if (from_json && !text::is_blank(*from_json)) return from_json;
  return std::nullopt;
}

// Statuses compare by declaration order, then the fewest days come first: an acceptance 40 days
// overdue (-40) precedes one 3 days overdue (-3).
bool register_order(const AcceptanceEntry& a, const AcceptanceEntry& b) {
  if (a.status != b.status) return a.status < b.status;
  if (a.days_remaining != b.days_remaining) return a.days_remaining < b.days_remaining;  // none first
  if (a.file != b.file) return a.file < b.file;
  return a.line < b.line;
}

Json optional_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

}  // namespace

bool has_column(sqlite::Connection& conn, std::string_view column) {
  // table_info gives one row per column with the name at position 1, and no rows for a table that
  // does not exist, which therefore answers false.
  auto stmt = conn.prepare("PRAGMA table_info(annotations)");
  if (!stmt) return false;
  bool found = false;
  // A failed step ends the probe: what was not read counts as not found.
  const auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto name = row.get<std::string>(1);
    if (name && *name == column) found = true;
  });
  if (!walked) return found;
  return found;
}

Result<ConceptIndex> ConceptIndex::load(sqlite::Connection& conn) {
  ConceptIndex index;
  auto read = read_rows(conn, kConcepts, "the declared assets and threats", [&](const sqlite::Statement& row) {
    auto verb = row.get<std::string>(0);
    auto annotation_json = row.get<std::string>(1);
    // A declaration without readable columns or a string id is passed over uncounted; references
    // to it are then shown as written.
    if (!verb || !annotation_json) return;
    const Json declared = json::parse_or_discarded(*annotation_json);
    const auto id = string_member(declared, "id");
    if (!id) return;
    Concept named{display_name(declared, *id), string_member(declared, "severity")};
    // A name takes its key only when that is free, while an id replaces what is there, so ids beat
    // names whatever the row order. Among equal ids the last row wins. The name goes first because
    // the next line moves `named` away.
    index.by_key_.try_emplace({*verb, canonical_threat(named.name)}, named);
    index.by_key_.insert_or_assign({*verb, canonical_threat(*id)}, std::move(named));
  });
  if (!read) return unexpected(std::move(read).error());
  return index;
}

ConceptIndex::Concept ConceptIndex::lookup(std::string_view kind, std::string_view reference) const {
  // The kind is part of the key, so an asset and a threat with the same reference never meet.
  const auto found = by_key_.find(std::pair<std::string, std::string>(kind, canonical_threat(reference)));
  if (found == by_key_.end()) return Concept{std::string(reference), std::nullopt};
  return found->second;
}

std::pair<ExpiryStatus, std::optional<int64_t>> judge_expiry(const std::optional<std::string>& expires,
                                                             bool graph_records_expiry,
                                                             const RegisterOptions& options) {
  // No text means perpetual only when the graph has a column that could have held a date;
  // otherwise nothing is known. A text that is present is judged whatever the flag says, since it
  // may come from the JSON.
  if (!expires) return {graph_records_expiry ? ExpiryStatus::Perpetual : ExpiryStatus::Unrecorded, std::nullopt};
  const auto date = calendar::parse_date(text::trim(*expires));
  if (!date) return {ExpiryStatus::Malformed, std::nullopt};
  const int64_t days = calendar::days_between(options.as_of, *date);
  // The expiry day itself still counts as valid. With a window of 30, -1 is Expired, 0 and 30 are
  // Expiring and 31 is Current.
  if (days < 0) return {ExpiryStatus::Expired, days};
  if (days <= static_cast<int64_t>(options.expiring_within_days)) return {ExpiryStatus::Expiring, days};
  return {ExpiryStatus::Current, days};
}

Result<AcceptanceRegister> AcceptanceRegister::load(sqlite::Connection& conn, const RegisterOptions& options) {
  AcceptanceRegister reg;
  reg.as_of = options.as_of;
  reg.expiring_within_days = options.expiring_within_days;
  reg.graph_records = GraphRecords{has_column(conn, "accepted_by"), has_column(conn, "expires")};
  auto concepts = ConceptIndex::load(conn);
  if (!concepts) return unexpected(std::move(concepts).error());
  const bool nodes = graph_nodes_exists(conn);
  const std::string sql = main_statement(reg.graph_records.attribution, reg.graph_records.expiry, nodes);
  auto stmt = conn.prepare(sql);
  if (!stmt) return unexpected(SecurityError::reading("the acceptances", std::move(stmt).error()));
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    AcceptanceEntry entry;
    std::string annotation_json;
    std::optional<std::string> accepted_by;
    std::optional<int64_t> level;
    std::optional<sqlite::Error> bad;
    using sqlite::read_column;
    // The positions follow the select list of main_statement. A skipped row enters no other count,
    // so the by_status values add up to `total`.
    if (!(read_column(row, 0, entry.file, bad) && read_column(row, 1, entry.line, bad) &&
          read_column(row, 2, annotation_json, bad) && read_column(row, 3, accepted_by, bad) &&
          read_column(row, 4, entry.expires, bad) && read_column(row, 5, entry.node_id, bad) &&
          read_column(row, 6, level, bad))) {
      ++reg.skipped_rows;
      return;
    }
    const Json annotation = json::parse_or_discarded(annotation_json);
    entry.accepted_by = signer_of(accepted_by, annotation);
    // A name found in the JSON counts as signed even without the column. Without a name, the
    // column's presence tells "nobody signed" from "the graph cannot say".
    entry.attribution = entry.accepted_by                ? Attribution::Signed
                        : reg.graph_records.attribution ? Attribution::Unattributed
                                                         : Attribution::Unrecorded;
    // Only a NULL or absent column falls back to the JSON; a blank one is kept and judged, unlike
    // a blank signer.
    if (!entry.expires) entry.expires = string_member(annotation, "expires");
    std::tie(entry.status, entry.days_remaining) = judge_expiry(entry.expires, reg.graph_records.expiry, options);
    ++reg.total;
    // Keys appear on first use, so a status that no row has is missing from the map rather than
    // zero.
    ++reg.by_status[std::string(to_text(entry.status))];
    ++reg.by_attribution[std::string(to_text(entry.attribution))];
    const auto& st = options.statuses;
    const auto& at = options.attributions;
    // An entry must pass both filters, and an empty list passes everything.
    if (!st.empty() && std::find(st.begin(), st.end(), entry.status) == st.end()) return;
    if (!at.empty() && std::find(at.begin(), at.end(), entry.attribution) == at.end()) return;
    entry.asset = string_member(annotation, "asset").value_or("");
    entry.threat = string_member(annotation, "threat").value_or("");
    entry.asset_name = concepts->lookup("asset", entry.asset).name;
    auto threat = concepts->lookup("threat", entry.threat);
    entry.threat_name = std::move(threat.name);
    entry.threat_severity = std::move(threat.severity);
    entry.rationale = string_member(annotation, "description");
    // Without a level, or with one below 3, the annotation is not on a symbol and the id is
    // dropped.
    if (!(level && *level >= 3)) entry.node_id.reset();
    reg.acceptances.push_back(std::move(entry));
  });
  if (!walked) return unexpected(SecurityError::reading("the acceptances", walked.error()));
  // Entries equal in status, days, file and line keep the order in which the database gave them.
  std::stable_sort(reg.acceptances.begin(), reg.acceptances.end(), register_order);
  reg.returned = reg.acceptances.size();
  return reg;
}

Json to_json(const AcceptanceEntry& e) {
  Json out{{"asset", e.asset},
           {"asset_name", e.asset_name},
           {"threat", e.threat},
           {"threat_name", e.threat_name},
           {"threat_severity", optional_text(e.threat_severity)},
           {"accepted_by", optional_text(e.accepted_by)},
           {"attribution", to_json(e.attribution)},
           {"expires", optional_text(e.expires)},
           {"status", to_json(e.status)},
           {"days_remaining", e.days_remaining ? Json(*e.days_remaining) : Json(nullptr)},
           {"rationale", optional_text(e.rationale)},
           {"file", e.file},
           {"line", e.line}};
  if (e.node_id) out["node_id"] = *e.node_id;
  return out;
}

Json to_json(const AcceptanceRegister& reg) {
  Json entries = Json::array();
  for (const auto& entry : reg.acceptances) entries.push_back(to_json(entry));
  return Json{{"as_of", calendar::format_date(reg.as_of)},
              {"expiring_within_days", reg.expiring_within_days},
              {"total", reg.total},
              {"returned", reg.returned},
              {"by_status", reg.by_status},
              {"by_attribution", reg.by_attribution},
              {"graph_records", Json{{"attribution", reg.graph_records.attribution},
                                     {"expiry", reg.graph_records.expiry}}},
              {"acceptances", std::move(entries)},
              {"skipped_rows", reg.skipped_rows}};
}

}  // namespace ostrel::security
