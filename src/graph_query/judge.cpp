/*
 * Decides which graph nodes stay in an answer, in what order, and what their rows hold. Scoped::of
 * narrows a node's security column to the notes that count for it, keeps tests them against the
 * filter, and rank reduces them to two numbers that sort_rows compares before build_row fills the
 * final row. Acceptances and TestReach are lookup indexes over whole reports, read by keeps and
 * build_row, and either may be passed as null. A Scoped only points into the column it was made
 * from, so that column's notes must stay alive while it is used.
 */
#include "graph_query/judge.h"

#include <algorithm>
#include <tuple>

#include "graph_query/select.h"
#include "util/text.h"

namespace ostrel::graph_query {

namespace {

using Note = security::AnnotationNote;
using NoteList = std::vector<const Note*>;

// Stores pointers to the notes and copies nothing, so the source vector must not be resized or
// destroyed while the list is in use.
void scope_list(const std::vector<Note>& notes, bool all, NoteList& out) {
  for (const Note& note : notes)
    if (all || note.anchored_to == security::Anchor::Symbol) out.push_back(&note);
}

// Anything but a recorded true counts as open, so an exposure is covered only when its mitigation
// is stated.
bool is_open(const Note& exposure) { return exposure.mitigated != true; }

// An empty list gives false, the same result as a list of covered exposures. Callers that must
// tell the two apart test for emptiness themselves.
bool any_open(const NoteList& exposures) {
  return std::any_of(exposures.begin(), exposures.end(), [](const Note* n) { return is_open(*n); });
}

// A three-state key: unset passes; set passes when the list's presence agrees.
bool agrees(const std::optional<bool>& wanted, bool present) { return !wanted || *wanted == present; }

// Only the field is normalized here; the caller must pass a wanted value that already went through
// normalize_ref, which lets it do so once for the whole list. An absent field does not match.
bool ref_equals(const std::optional<std::string>& field, const std::string& wanted) {
  return field && normalize_ref(*field) == wanted;
}

bool matches_control(const Scoped& scoped, const std::string& control) {
  const std::string wanted = normalize_ref(control);
  return std::any_of(scoped.controls.begin(), scoped.controls.end(),
                     [&](const Note* n) { return ref_equals(n->control, wanted); });
}

bool matches_threat(const NoteList& notes, const std::string& threat) {
  const std::string wanted = normalize_ref(threat);
  return std::any_of(notes.begin(), notes.end(), [&](const Note* n) { return ref_equals(n->threat, wanted); });
}

// Unlike threats and controls, assets are also lowered on both sides after normalizing, so a
// difference in letter case does not prevent a match.
bool matches_asset(const NoteList& notes, const std::string& asset) {
  const std::string wanted = text::to_lower(normalize_ref(asset));
  return std::any_of(notes.begin(), notes.end(),
                     [&](const Note* n) { return n->asset && text::to_lower(normalize_ref(*n->asset)) == wanted; });
}

// One note with one of the wanted severities is enough, and a note without a severity cannot
// match.
bool matches_severity(const NoteList& notes, const std::vector<Severity>& severities) {
  return std::any_of(notes.begin(), notes.end(), [&](const Note* n) {
    return n->severity && std::any_of(severities.begin(), severities.end(),
                                      [&](Severity s) { return matches(s, *n->severity); });
  });
}

// A note may carry several entries and one match suffices. Both sides are trimmed and ASCII case
// is ignored, so " cwe-79" matches "CWE-79".
bool matches_cwe(const NoteList& notes, const std::string& cwe) {
  const std::string_view wanted = text::trim(cwe);
  return std::any_of(notes.begin(), notes.end(), [&](const Note* n) {
    return std::any_of(n->cwe.begin(), n->cwe.end(),
                       [&](const std::string& c) { return text::iequals_ascii(text::trim(c), wanted); });
  });
}

// Only the recorded spelling is trimmed; the wanted ones are compared as given, apart from ASCII
// case.
bool matches_handles(const std::vector<std::string>& handled, const std::vector<std::string>& wanted) {
  return std::any_of(handled.begin(), handled.end(), [&](const std::string& h) {
    return std::any_of(wanted.begin(), wanted.end(),
                       [&](const std::string& w) { return text::iequals_ascii(text::trim(h), w); });
  });
}

// The untested key: the node has exposures in the report, and (for true)
// one of them, or (for false) none of them, is unreached by tests.
bool matches_untested(const TestReach* reach, const NodeRow& node, bool untested) {
  // Without a report or without indexed exposures the node fails for true and for false alike,
  // since nothing is known about its tests.
  const std::vector<size_t>* positions = reach ? reach->for_node(node.id) : nullptr;
  if (positions == nullptr || positions->empty()) return false;
  const bool unreached = std::any_of(positions->begin(), positions->end(), [&](size_t i) {
    return reach->report.exposures[i].verdict == security::Reach::UnreachedByTests;
  });
  // With one exposure reached and another unreached, unreached is true: the node is kept for true
  // and dropped for false.
  return unreached == untested;
}

// The structural keys: counts of the scoped lists and the column's flags.
bool keeps_shape(const SecurityFilter& f, const security::SecurityColumn& column, const Scoped& s) {
  if (!agrees(f.declares_exposure, !s.exposures.empty())) return false;
  if (f.exposure_open) {
    // Not open means covered: a node must declare an exposure to have one
    // covered, so "false" needs exposures and none of them open.
    const bool open = any_open(s.exposures);
    if (*f.exposure_open ? !open : (s.exposures.empty() || open)) return false;
  }
  if (!agrees(f.declares_control, !s.controls.empty())) return false;
  if (!agrees(f.confirmed, !s.confirmed.empty())) return false;
  if (!agrees(f.flagged_for_audit, !s.audits.empty())) return false;
  // This flag is read from the column itself, so the anchor's narrowing of the note lists has no
  // effect on it.
  return agrees(f.at_trust_boundary, column.at_trust_boundary);
}

bool keeps_refs(const SecurityFilter& f, const security::SecurityColumn& column, const Scoped& s) {
  // A control is looked for among the control notes alone, whereas the threat, asset, severity and
  // CWE keys below search the four lists together.
  if (f.control && !matches_control(s, *f.control)) return false;
  // Leaves early when no other reference key is set, which spares building the combined list for
  // the node.
  if (!f.threat && !f.asset && f.severity.empty() && !f.cwe && f.handles.empty()) return true;
  // The keys are judged separately, so the threat may match on one note and the severity on
  // another.
  const NoteList notes = s.all();
  if (f.threat && !matches_threat(notes, *f.threat)) return false;
  if (f.asset && !matches_asset(notes, *f.asset)) return false;
  if (!f.severity.empty() && !matches_severity(notes, f.severity)) return false;
  if (f.cwe && !matches_cwe(notes, *f.cwe)) return false;
  return f.handles.empty() || matches_handles(column.handles, f.handles);
}

// A lower band sorts earlier and the first matching test wins: a node with only covered exposures
// gets 3, but 2 if it also has an audit note. With nothing in scope, the column's silent flag
// chooses between 4 and 5.
uint8_t security_band(const Scoped& s, const security::SecurityColumn& column) {
  if (!s.confirmed.empty()) return 0;
  if (any_open(s.exposures)) return 1;
  if (!s.audits.empty()) return 2;
  if (!s.exposures.empty() || !s.controls.empty()) return 3;
  return column.silent ? 5 : 4;
}

std::string_view via_text(const std::optional<EdgeKind>& via) { return via ? stored_spelling(*via) : "seed"; }

// A seed has zero hops and is never marked as below the floor, whatever confidence its visit
// carries. The tier name is derived from the weakest edge on the way.
Reach reach_of(const Visit& visit) {
  return Reach{visit.hops, std::string(via_text(visit.via)), visit.min_edge_confidence,
               std::string(tier_name(visit.min_edge_confidence)),
               visit.hops != 0 && visit.min_edge_confidence < kDefaultConfidenceFloor};
}

RowTestReach row_test_reach(const security::ExposureReach& exposure) {
  RowTestReach out;
  out.threat = exposure.threat;
  out.severity = exposure.severity;
  out.verdict = std::string(security::to_text(exposure.verdict));
  out.mitigated = exposure.mitigated;
  out.depth = exposure.reach.depth;
  out.reaching_test_files = exposure.reach.reaching_test_files;
  return out;
}

Expected<uint64_t, GraphQueryError> count_rows(sqlite::Connection& conn, std::string_view sql) {
  auto count = conn.query_int64(sql);
  if (!count) return unexpected(GraphQueryError::database(std::move(count).error()));
  // A negative value is raised to 0 before the cast, which would otherwise wrap it into a huge
  // unsigned count.
  return static_cast<uint64_t>(std::max<int64_t>(*count, 0));
}

}  // namespace

// Nodes of level 0 to 2 take the notes of any anchor; from level 3 on, only those anchored to the
// symbol itself, unless the scope is NodeOrFile. Acceptances::for_node draws the same line with
// level <= 2, so the two must change together.
Scoped Scoped::of(const security::SecurityColumn& column, AnchorScope anchor, uint8_t level) {
  const bool all = anchor == AnchorScope::NodeOrFile || level < 3;
  Scoped s;
  scope_list(column.exposures, all, s.exposures);
  scope_list(column.confirmed, all, s.confirmed);
  scope_list(column.controls, all, s.controls);
  scope_list(column.audits, all, s.audits);
  return s;
}

// Returns a fresh list of the same pointers in a fixed order: exposures, confirmed, controls,
// audits.
NoteList Scoped::all() const {
  NoteList out(exposures);
  out.insert(out.end(), confirmed.begin(), confirmed.end());
  out.insert(out.end(), controls.begin(), controls.end());
  out.insert(out.end(), audits.begin(), audits.end());
  return out;
}

// The result is the smallest Severity value found on a scoped note, and 255 when none matches,
// which places such a node after the ranked ones of its band.
uint8_t Scoped::severity_rank() const {
  uint8_t best = 255;
  for (const Note* note : all()) {
    if (!note->severity) continue;
    // Stops at the best rank so far: once a note has matched rank 2, later notes are tried only
    // against 0 and 1.
    for (uint8_t r = 0; r <= static_cast<uint8_t>(Severity::Info) && r < best; ++r) {
      if (matches(static_cast<Severity>(r), *note->severity)) {
        best = r;
        break;
      }
    }
  }
  return best;
}

// Files an entry under its node when it has one, else under its file, so it sits in exactly one of
// the two maps.
Acceptances Acceptances::of(security::AcceptanceRegister reg) {
  Acceptances index;
  for (size_t i = 0; i < reg.acceptances.size(); ++i) {
    const auto& entry = reg.acceptances[i];
    if (entry.node_id) {
      index.by_node[*entry.node_id].push_back(i);
    } else {
      index.by_file[entry.file].push_back(i);
      ++index.not_anchored_to_a_node;
    }
  }
  // The register is moved in only after the loop has read it. The maps hold positions and not
  // pointers, so they remain correct after the move.
  index.reg = std::move(reg);
  return index;
}

// The returned pointers lead into this index's register and are valid only as long as it is
// neither changed nor destroyed.
std::vector<const security::AcceptanceEntry*> Acceptances::for_node(const NodeRow& node, bool node_or_file) const {
  std::vector<size_t> positions;
  if (auto it = by_node.find(node.id); it != by_node.end()) positions = it->second;
  if (node_or_file || node.level <= 2) {
    if (auto it = by_file.find(node.file()); it != by_file.end())
      positions.insert(positions.end(), it->second.begin(), it->second.end());
  }
  // Restores register order after the two sources were joined: {4} from the node and {1, 7} from
  // the file become {1, 4, 7}. The sort must also precede std::unique, which removes only
  // neighbouring duplicates.
  std::sort(positions.begin(), positions.end());
  positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
  std::vector<const security::AcceptanceEntry*> out;
  for (const size_t i : positions) out.push_back(&reg.acceptances[i]);
  return out;
}

TestReach TestReach::of(security::TestReachReport report) {
  TestReach index;
  for (size_t i = 0; i < report.exposures.size(); ++i) {
    // An exposure without an address belongs to no node: it is left out of the index but stays in
    // the report.
    if (report.exposures[i].address) index.by_node[*report.exposures[i].address].push_back(i);
  }
  index.report = std::move(report);
  return index;
}

// Null means that no exposure of the report names this node. The positions refer to
// report.exposures of the same TestReach.
const std::vector<size_t>* TestReach::for_node(std::string_view id) const {
  const auto it = by_node.find(id);
  return it == by_node.end() ? nullptr : &it->second;
}

// The conditions are joined by "and", with the tests on the node's own notes before the lookups in
// the two indexes.
bool keeps(const SecurityFilter& filter, const security::SecurityColumn& column, const Scoped& scoped,
           const NodeRow& node, const Acceptances* acceptances, const TestReach* test_reach) {
  if (!keeps_shape(filter, column, scoped)) return false;
  if (!keeps_refs(filter, column, scoped)) return false;
  const bool node_or_file = filter.anchor == AnchorScope::NodeOrFile;
  // When this key is set, a missing index drops the node just as an empty lookup does.
  if (filter.accepted && (acceptances == nullptr || acceptances->for_node(node, node_or_file).empty())) return false;
  return !filter.untested || matches_untested(test_reach, node, *filter.untested);
}

Scored rank(NodeRow node, security::SecurityColumn column, const Scoped& scoped, Visit visit) {
  // Both ranks are computed before the column is moved into the record, because the band reads the
  // column's silent flag.
  const uint8_t band = security_band(scoped, column);
  const uint8_t severity = scoped.severity_rank();
  return Scored{std::move(node), std::move(column), visit, band, severity};
}

// Whatever the order, the last key compared is the node id, so the result does not depend on the
// input order as long as the ids differ.
void sort_rows(std::vector<Scored>& rows, Order order) {
  const auto place = [](const Scored& r) { return std::make_tuple(r.node.file(), r.node.line_start); };
  const auto less = [&](const Scored& a, const Scored& b) {
    switch (order) {
      case Order::SecurityFirst:
        // Compares band, then severity, then file, line and id: ranks (1, 0) come before (1, 3),
        // and those before (2, 0). The place is consulted only when both ranks are equal.
        return std::tie(a.security_rank, a.severity_rank) < std::tie(b.security_rank, b.severity_rank) ||
               (std::tie(a.security_rank, a.severity_rank) == std::tie(b.security_rank, b.severity_rank) &&
                std::tuple_cat(place(a), std::tie(a.node.id)) < std::tuple_cat(place(b), std::tie(b.node.id)));
      case Order::Path:
        return std::tuple_cat(place(a), std::tie(a.node.id)) < std::tuple_cat(place(b), std::tie(b.node.id));
      case Order::Name:
        return std::tie(a.node.name, a.node.id) < std::tie(b.node.name, b.node.id);
      case Order::Hops:
        return std::tuple_cat(std::tie(a.visit.hops), place(a), std::tie(a.node.id)) <
               std::tuple_cat(std::tie(b.visit.hops), place(b), std::tie(b.node.id));
      case Order::Address:
        // Address has no key of its own and falls through to the comparison of ids below the
        // switch.
        break;
    }
    return a.node.id < b.node.id;
  };
  std::stable_sort(rows.begin(), rows.end(), less);
}

// Judged by the path alone: for "src/app.test.ts" the extension looked up is "ts".
std::string_view path_language(std::string_view path) {
  return to_text(language_from_extension(text::after_last(path, '.')));
}

// Owns the record, so its large parts can be moved out. The column and signature are moved last,
// after the lookups that need the node.
Row build_row(const Plan& plan, Scored record, const Acceptances* acceptances, const TestReach* test_reach) {
  NodeRow& node = record.node;
  Row row;
  row.address = node.id;
  row.name = node.name;
  row.qualified_name = node.qualified_name;
  row.kind = node.node_type;
  row.file = std::string(node.file());
  row.line = static_cast<int64_t>(node.line_start);
  row.language = std::string(path_language(node.file()));
  row.visibility = node.visibility.value_or("");
  row.in_seed = record.visit.hops == 0;
  // Depends on the plan and not on the visit, so a seed row in a query with a walk also gets its
  // reach, with "seed" as its edge.
  if (plan.traversal) row.reach = reach_of(record.visit);
  if (acceptances) {
    // Uses the same anchor rule as the accepted key in keeps, so a node above level 2 lists its
    // file's acceptances only under NodeOrFile.
    for (const auto* entry : acceptances->for_node(node, plan.security.anchor == AnchorScope::NodeOrFile))
      row.acceptances.push_back(*entry);
  }
  // Lists the node's exposures in report order, whether or not the filter asked about tests.
  if (const auto* positions = test_reach ? test_reach->for_node(node.id) : nullptr) {
    for (const size_t i : *positions) row.test_reach.push_back(row_test_reach(test_reach->report.exposures[i]));
  }
  if (plan.include.security) row.security = std::move(record.column);
  if (plan.include.signature) row.signature = std::move(node.signature);
  return row;
}

Expected<GraphFacts, GraphQueryError> graph_facts(sqlite::Connection& conn) {
  // The counts are made inside a callback given to the connection, which delivers them as a shared
  // constant value. The first count that fails ends the callback with its error, so partial facts
  // are never returned.
  auto kept = conn.derived<GraphFacts>([&]() -> Expected<std::shared_ptr<const GraphFacts>, GraphQueryError> {
    auto nodes = count_rows(conn, "SELECT COUNT(*) FROM graph_nodes");
    if (!nodes) return unexpected(std::move(nodes).error());
    auto edges = count_rows(conn, "SELECT COUNT(*) FROM graph_edges");
    if (!edges) return unexpected(std::move(edges).error());
    auto annotations = count_rows(conn, "SELECT COUNT(*) FROM annotations");
    if (!annotations) return unexpected(std::move(annotations).error());
    return std::make_shared<const GraphFacts>(GraphFacts{*nodes, *edges, *annotations});
  });
  if (!kept) return unexpected(std::move(kept).error());
  // Unwraps the result and then the shared pointer, and returns a copy that the caller owns.
  return **kept;
}

}  // namespace ostrel::graph_query
