// Annotation rows and relation edges: one row per report entry, anchored to
// the code it describes, and for relation entries one edge between the
// vocabulary nodes they relate, written right after the entry's row.
#include <algorithm>
#include <cstdint>

#include "util/json.h"
#include "util/text.h"
#include "wardline/steps.h"

namespace ostrel::wardline {

namespace {

// The numbered parameters follow the argument order of bind_all in RowWriter::write, so columns
// and arguments have to change together. OR REPLACE lets a later row take the place of one it
// conflicts with under a uniqueness constraint.
constexpr std::string_view kRowSql =
    "INSERT OR REPLACE INTO annotations (id, node_id, file_path, line, end_line, verb, annotation_json, severity, "
    "cwe_refs, owasp_refs, data_classification, tag_id, is_shielded, wardline_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)";
// Adds accepted_by and expires as ?14 and ?15, which moves wardline_version from ?14 to ?16. This
// is why write needs a separate bind call for it.
constexpr std::string_view kAcceptanceRowSql =
    "INSERT OR REPLACE INTO annotations (id, node_id, file_path, line, end_line, verb, annotation_json, severity, "
    "cwe_refs, owasp_refs, data_classification, tag_id, is_shielded, accepted_by, expires, wardline_version) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";
constexpr std::string_view kEdgeSql =
    "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
    "VALUES (?1, ?2, ?3, ?4, 1.0, ?5, 0, ?6) ON CONFLICT(from_id, to_id, edge_type) "
    "DO UPDATE SET confidence = excluded.confidence, metadata_json = excluded.metadata_json";


// The parts joined with ":", as row ids are built (texts unchanged).
std::string id_of(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) {
    // The separator depends on the text so far, not on the part's position. Since callers start
    // with "wd", an empty later part still gets its colon: wd, threat and an empty key give
    // "wd:threat:".
    if (!out.empty()) out.push_back(':');
    out += p;
  }
  return out;
}

// "file:line" of a location, the tail of most row ids.
std::string place_of(const SourceLocation& l) { return l.file + ":" + std::to_string(l.line); }

// One annotation row before it is written.
struct Row {
  std::string id;
  // Borrowed from the report entry, not copied, so the entry must outlive the row.
  const SourceLocation* location = nullptr;
  bool keeps_end_line = false;  // declarations and shields store the location's end line
  std::string_view verb;
  std::string json;
  std::optional<std::string> severity;
  std::optional<std::string> cwe_refs;
  std::optional<std::string> owasp_refs;
  std::optional<std::string> classification;
  std::optional<std::string> tag;
  std::optional<std::string> accepted_by;
  std::optional<std::string> expires;
  bool is_shield = false;
};

// Writes the rows and edges of one ingestion through its prepared statements.
class RowWriter {
 public:
  // The shield regions are collected here, before a single row is written, because shield rows
  // come last while earlier rows already need to know whether a shield covers them.
  RowWriter(sqlite::Connection& conn, AnchorResolver& resolver, const WardlineReport& report, IngestSummary& summary,
            IngestLog& log)
      : conn_(conn), resolver_(resolver), summary_(summary), log_(log) {
    for (const WDShield& s : report.shields) {
      shields_.push_back(detail::ShieldRegion{s.location.file, s.location.line, s.location.end_line});
    }
  }

  // Must succeed before write or edge is used. Both statements are compiled before either is
  // stored, so a failure leaves the members untouched.
  Expected<void, sqlite::Error> prepare() {
    auto row = conn_.prepare(kRowSql);
    if (!row) return unexpected(std::move(row).error());
    auto edge = conn_.prepare(kEdgeSql);
    if (!edge) return unexpected(std::move(edge).error());
    row_ = std::move(*row);
    edge_ = std::move(*edge);
    return {};
  }

  // Must succeed before write is called with acceptance set, which binds to this statement.
  Expected<void, sqlite::Error> prepare_acceptances() {
    auto row = conn_.prepare(kAcceptanceRowSql);
    if (!row) return unexpected(std::move(row).error());
    acceptance_row_ = std::move(*row);
    return {};
  }

  void write(const Row& row, bool acceptance = false) {
    const SourceLocation& l = *row.location;
    // A shield's own row is flagged as shielded without looking at the regions. It also skips the
    // resolver below and so has no node id.
    const bool shielded = row.is_shield || covered(l);
    const std::optional<std::string> node = row.is_shield ? std::nullopt : resolver_.resolve_anchor_node(l);
    const std::optional<uint64_t> end_line = row.keeps_end_line ? l.end_line : std::nullopt;
    // A line above what an SQL integer holds fails to bind: that row's
    // insert fails with the warning below and the ingestion goes on.
    sqlite::Statement& stmt = acceptance ? acceptance_row_ : row_;
    // The two calls differ in length, 16 values against 14, and each must match the parameter
    // order of its SQL text.
    auto bound = acceptance ? stmt.bind_all(row.id, node, l.file, l.line, end_line, row.verb, row.json, row.severity,
                                            row.cwe_refs, row.owasp_refs, row.classification, row.tag,
                                            int64_t{shielded}, row.accepted_by, row.expires, summary_.wardline_version)
                            : stmt.bind_all(row.id, node, l.file, l.line, end_line, row.verb, row.json, row.severity,
                                            row.cwe_refs, row.owasp_refs, row.classification, row.tag,
                                            int64_t{shielded}, summary_.wardline_version);
    // A bind failure is turned into the same result type as a failed run, so both end in one
    // warning and the statement is never run with incomplete values.
    Expected<int64_t, sqlite::Error> ran =
        bound ? stmt.run() : Expected<int64_t, sqlite::Error>(unexpected(bound.error()));
    // Done on success and failure alike: SQLite refuses new bindings on a statement that was
    // stepped and not reset, so the next row would fail without it.
    stmt.reset();
    if (ran) {
      ++summary_.annotations;
    } else {
      log_.warn("wardline: annotation insert failed: " + ran.error().message);
    }
  }

  IngestSummary& summary() { return summary_; }

  void edge(const std::string& from, const std::string& to, std::string_view type, uint64_t line,
            const std::string& metadata) {
    // Confidence is bound as 1.0 for every edge written here. The count below grows with each
    // successful run, including one that only updated an existing edge.
    auto bound = edge_.bind_all(from, to, type, 1.0, line, metadata);
    auto ran = bound ? edge_.run() : Expected<int64_t, sqlite::Error>(unexpected(bound.error()));
    edge_.reset();
    if (ran) {
      ++summary_.edges;
    } else {
      log_.warn("wardline: edge insert failed: " + ran.error().message);
    }
  }

 private:
  // Scans the regions for each row that is not a shield; one match is enough.
  bool covered(const SourceLocation& l) const {
    return std::any_of(shields_.begin(), shields_.end(), [&](const auto& s) { return s.covers(l); });
  }

  sqlite::Connection& conn_;
  AnchorResolver& resolver_;
  IngestSummary& summary_;
  IngestLog& log_;
  std::vector<detail::ShieldRegion> shields_;
  sqlite::Statement row_;
  sqlite::Statement acceptance_row_;
  sqlite::Statement edge_;
};

// These ids have the same form as those declaration_row builds, so key "db" gives "wd:asset:db" in
// both places. Changing one form alone would separate edges from the declarations they refer to.
std::string asset_node(std::string_view key) { return "wd:asset:" + std::string(key); }
std::string threat_node(std::string_view key) { return "wd:threat:" + std::string(key); }

// A row whose severity and references come from a threat-like record.
template <class R>
Row rated_row(std::string id, std::string_view verb, const R& r) {
  // Keeps a pointer into r, so r must be the report's own element and not a temporary copy.
  Row row{.id = std::move(id), .location = &r.location, .verb = verb, .json = r.to_json()};
  row.severity = r.severity;
  row.cwe_refs = detail::joined_refs(r.external_refs, "cwe:");
  row.owasp_refs = detail::joined_refs(r.external_refs, "owasp:");
  return row;
}

// A declaration's row: keyed, tagged, with the location's end line.
template <class R>
Row declaration_row(std::string_view kind, std::string_view verb, const std::string& key, const R& r) {
  Row row{.id = id_of({"wd", kind, key}),
          .location = &r.location,
          .keeps_end_line = true,
          .verb = verb,
          .json = r.to_json()};
  // The key serves twice, as the last part of the id and as the tag, so a declaration's id does
  // not depend on its file or line.
  row.tag = key;
  return row;
}

// The mechanism is quoted as JSON text, so "grpc" gives {"mechanism":"grpc"}; without one the
// metadata is an empty object, not a null member.
std::string flow_metadata(const WDFlow& f) {
  if (!f.mechanism) return "{}";
  return "{\"mechanism\":" + json::quote(*f.mechanism) + "}";
}

// Keys in ascending byte order.
std::string entitlement_metadata(const WDEntitlement& e) {
  auto text_or_null = [](const std::optional<std::string>& s) { return s ? json::quote(*s) : std::string("null"); };
  // Uses the effective_ results for the two flags, not the stored optionals, so they are always
  // true or false here. Missing texts stay visible as null.
  return "{\"canonical_capability\":" + text_or_null(e.canonical_capability) +
         ",\"capability\":" + json::quote(e.capability) +
         ",\"imprecise\":" + (e.effective_imprecise() ? "true" : "false") +
         ",\"inert\":" + (e.effective_inert() ? "true" : "false") + ",\"threat\":" + text_or_null(e.threat) + "}";
}

void write_declarations(RowWriter& w, const WardlineReport& r) {
  for (const WDAsset& a : r.assets) w.write(declaration_row("asset", "asset", a.key(), a));
  for (const WDThreat& t : r.threats) {
    // A threat needs severity and references as well as a declaration's end line and tag. It
    // starts from rated_row and adds the other two by hand.
    Row row = rated_row(id_of({"wd", "threat", t.key()}), "threat", t);
    row.keeps_end_line = true;
    row.tag = t.key();
    w.write(row);
  }
  for (const WDControl& c : r.controls) w.write(declaration_row("control", "control", c.key(), c));
}

void write_risks(RowWriter& w, const WardlineReport& r) {
  for (const WDExposure& e : r.exposures) {
    w.write(rated_row(id_of({"wd", "exposes", e.asset, e.threat, place_of(e.location)}), "exposes", e));
    w.edge(asset_node(e.asset), threat_node(e.threat), "exposes", e.location.line, "{}");
  }
  for (const WDMitigation& m : r.mitigations) {
    w.write(Row{.id = id_of({"wd", "mitigates", m.asset, m.threat, place_of(m.location)}),
                .location = &m.location,
                .verb = "mitigates",
                .json = m.to_json()});
    // The edge starts at the control when one is named, otherwise at the asset. Control "waf"
    // against threat "sqli" gives wd:control:waf to wd:threat:sqli; the asset then appears in the
    // row id but not in the edge.
    const std::string from = m.control ? "wd:control:" + *m.control : asset_node(m.asset);
    w.edge(from, threat_node(m.threat), "mitigates", m.location.line, "{}");
  }
  for (const WDFlow& f : r.flows) {
    // The id says "flows", the verb "flow" and the edge type "dataflow". The three are separate
    // stored values and are not interchangeable in lookups.
    w.write(Row{.id = id_of({"wd", "flows", f.source, f.target, place_of(f.location)}),
                .location = &f.location,
                .verb = "flow",
                .json = f.to_json()});
    w.edge(asset_node(f.source), asset_node(f.target), "dataflow", f.location.line, flow_metadata(f));
  }
  for (const WDBoundary& b : r.boundaries) {
    // The id is built from the key alone, without file and line, so two boundaries with the same
    // key share one id wherever they are declared.
    Row row{.id = id_of({"wd", "boundary", b.key()}), .location = &b.location, .verb = "boundary", .json = b.to_json()};
    row.tag = b.key();
    w.write(row);
    w.edge(asset_node(b.asset_a), asset_node(b.asset_b), "trustboundary", b.location.line, "{}");
  }
  for (const WDDataHandling& d : r.data_handling) {
    Row row{.id = id_of({"wd", "handles", d.classification, d.asset, place_of(d.location)}),
            .location = &d.location,
            .verb = kDataHandlingVerb,
            .json = d.to_json()};
    row.classification = d.classification;
    w.write(row);
    // Counts entries handed to write, whereas the annotations count takes only inserts that
    // succeeded. Data handling entries produce no edge.
    ++w.summary().data_classifications;
  }
}

void write_entitlements(RowWriter& w, const WardlineReport& r) {
  for (const WDActor& a : r.actors) w.write(declaration_row("actor", "actor", a.key(), a));
  for (const WDEntitlement& e : r.entitlements) {
    // A missing asset becomes "-" so that the id keeps its number of parts: actor "bob" with
    // capability "read" at src/a.c:7 gives "wd:entitles:bob:read:-:src/a.c:7". A blank asset is
    // not replaced.
    Row row{.id = id_of({"wd", "entitles", e.actor, e.capability, e.asset ? std::string_view(*e.asset) : "-",
                         place_of(e.location)}),
            .location = &e.location,
            .verb = "entitles",
            .json = e.to_json()};
    row.tag = e.actor;
    w.write(row);
    // Without a usable asset there is no target node, so the entry keeps its row but gets no edge.
    if (e.asset && !text::is_blank(*e.asset)) {
      w.edge("wd:actor:" + e.actor, asset_node(*e.asset), "entitles", e.location.line, entitlement_metadata(e));
    }
  }
  for (const WDConfirmed& c : r.confirmed) {
    w.write(rated_row(id_of({"wd", "confirmed", c.asset, c.threat, place_of(c.location)}), "confirmed", c));
    w.edge(asset_node(c.asset), threat_node(c.threat), "confirmed", c.location.line, "{}");
  }
}

}  // namespace

// Returns an error only when a statement cannot be prepared. A single row or edge that fails is
// logged and skipped, so success does not mean that every entry was stored.
Expected<void, sqlite::Error> write_annotation_rows(sqlite::Connection& conn, AnchorResolver& resolver,
                                                    const WardlineReport& report, IngestSummary& summary,
                                                    IngestLog& log) {
  RowWriter w(conn, resolver, report, summary, log);
  if (auto prepared = w.prepare(); !prepared) return prepared;
  write_declarations(w, report);
  write_risks(w, report);
  write_entitlements(w, report);
  // Prepared only after the earlier groups are written. If this fails, their rows and edges have
  // already been issued, while acceptances, audits and shields are not attempted.
  if (auto prepared = w.prepare_acceptances(); !prepared) return prepared;
  for (const WDAcceptance& a : report.acceptances) {
    Row row{.id = id_of({"wd", "accepts", a.asset, a.threat, place_of(a.location)}),
            .location = &a.location,
            .verb = "accepts",
            .json = a.to_json()};
    row.accepted_by = a.accepted_by;
    row.expires = a.expires;
    // The true argument selects the statement with the accepted_by and expires columns; the
    // ordinary one would silently drop both values.
    w.write(row, true);
    w.edge(asset_node(a.asset), threat_node(a.threat), "accepts", a.location.line, "{}");
  }
  for (const WDAudit& a : report.audits) {
    w.write(Row{.id = id_of({"wd", "audit", a.asset, place_of(a.location)}),
                .location = &a.location,
                .verb = "audit",
                .json = a.to_json()});
  }
  // Setting is_shield leaves the node id empty and marks the row as shielded. Like audits, shields
  // describe no relation and write no edge.
  for (const WDShield& s : report.shields) {
    w.write(Row{.id = id_of({"wd", "shield", place_of(s.location)}),
                .location = &s.location,
                .keeps_end_line = true,
                .verb = "shield",
                .json = s.to_json(),
                .is_shield = true});
  }
  return {};
}

namespace detail {

// Gives the matching references without their prefix, comma-separated, or nullopt when none match.
// For "cwe:", the list cwe:89, CWE-79, owasp:A03 gives "89,CWE-79". Matching is case-sensitive,
// and the prefix must not be empty, since the stripping loop would then never end.
std::optional<std::string> joined_refs(const std::vector<std::string>& refs, std::string_view prefix) {
  std::optional<std::string> out;
  for (const std::string& ref : refs) {
    // The bare "CWE-" spelling is accepted only when "cwe:" is asked for. It does not start with
    // the prefix, so it is kept whole.
    const bool cwe_style = prefix == "cwe:" && ref.starts_with("CWE-");
    if (!ref.starts_with(prefix) && !cwe_style) continue;
    // The prefix is stripped as often as it repeats, so "cwe:cwe:89" also gives "89".
    std::string_view rest = ref;
    while (rest.starts_with(prefix)) rest.remove_prefix(prefix.size());
    // Tests whether a reference was already taken, not whether the text is non-empty.
    if (out) {
      out->push_back(',');
    } else {
      out.emplace();
    }
    *out += rest;
  }
  return out;
}

bool ShieldRegion::covers(const SourceLocation& location) const {
  // File names are compared as exact text, so two spellings of one path do not match.
  if (location.file != file) return false;
  if (end_line) return line <= location.line && location.line <= *end_line;
  return location.line == line;
}

}  // namespace detail
}  // namespace ostrel::wardline
