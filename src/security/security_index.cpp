/*
 * Reads the graph's annotations once and answers what they declare about a symbol or a file.
 * Loading turns each readable row into a Row anchored to a symbol or to a file, stores it in one
 * vector and keeps its position under its node or its path. A query gathers those positions and
 * applies the rows one by one to a blank column, then recounts the symbol-level notes. When
 * nothing is gathered, the column is silent and says why. The per-file list of symbol rows is
 * built after the last row is read, so queries need a finished load.
 */
#include "security/security_index.h"

#include <algorithm>
#include <cassert>

#include "store/read_model.h"
#include "wardline/records.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

// The column order is bound to the indexes 0 to 8 read in `load`, so change both together. The
// LEFT JOIN keeps annotations without a matching node; their level is null, which anchors them to
// the file.
constexpr std::string_view kAnnotations =
    "SELECT a.verb, a.annotation_json, a.severity, a.cwe_refs, a.data_classification, a.file_path, a.line, "
    "a.node_id, n.level FROM annotations a LEFT JOIN graph_nodes n ON n.id = a.node_id";

// A string member of an annotation object, trimmed; absent when missing,
// not a string, or blank.
std::optional<std::string> trimmed_member(const Json& annotation, const char* key) {
  if (!annotation.is_object()) return std::nullopt;
  const auto found = annotation.find(key);
  if (found == annotation.end() || !found->is_string()) return std::nullopt;
  // The view points into the string held by `annotation`, hence the copy on return.
  const std::string_view trimmed = text::trim(found->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// A threat or control reference: absent when blank, else canonical.
std::optional<std::string> reference_member(const Json& annotation, const char* key) {
  auto trimmed = trimmed_member(annotation, key);
  if (!trimmed) return std::nullopt;
  return canonical_threat(*trimmed);
}

// An absent value leaves the key out; no null is written.
void put_optional(Json& out, const char* key, const std::optional<std::string>& value) {
  if (value) out[key] = *value;
}

void put_notes(Json& out, const char* key, const std::vector<AnnotationNote>& notes) {
  if (notes.empty()) return;
  Json list = Json::array();
  for (const auto& note : notes) list.push_back(to_json(note));
  out[key] = std::move(list);
}

uint64_t on_symbol_count(const std::vector<AnnotationNote>& notes) {
  return static_cast<uint64_t>(std::count_if(notes.begin(), notes.end(),
                                             [](const AnnotationNote& n) { return n.anchored_to == Anchor::Symbol; }));
}

// Stable, so notes keep their order within the symbol group and within the file group.
void symbol_notes_first(std::vector<AnnotationNote>& notes) {
  std::stable_partition(notes.begin(), notes.end(),
                        [](const AnnotationNote& n) { return n.anchored_to == Anchor::Symbol; });
}

// Called only from asserts, hence the attribute for builds that drop them. A silent column must
// carry a reason and a note and hold nothing else, and `exposures_on_symbol`, counted row by row,
// must equal the recount in `on_symbol`. Check it only after `count_on_symbol` has run.
[[maybe_unused]] bool column_holds_invariants(const SecurityColumn& c) {
  const bool blank = c.exposures.empty() && c.confirmed.empty() && c.controls.empty() && c.audits.empty() &&
                     c.handles.empty() && !c.at_trust_boundary && c.open_exposures == 0;
  return c.silent == c.silence.has_value() && c.silent == c.note.has_value() && (!c.silent || blank) &&
         c.open_exposures <= c.exposures.size() && c.exposures_on_symbol == c.on_symbol.exposures;
}

}  // namespace

std::string_view to_text(Anchor anchor) { return anchor == Anchor::Symbol ? "symbol" : "file"; }

std::string_view to_text(Silence silence) {
  return silence == Silence::NothingDeclaredHere ? "nothing_declared_here" : "graph_carries_no_model";
}

std::string_view silence_note(Silence silence) {
  if (silence == Silence::NothingDeclaredHere) {
    return "the threat model is silent about this symbol and its file — it was asked and declared nothing here";
  }
  return "this graph carries no Wardline annotations at all, so a blank security column is a property of the "
         "index and says nothing about this code";
}

Json to_json(const AnnotationNote& note) {
  Json out = Json::object();
  out["verb"] = note.verb;
  put_optional(out, "asset", note.asset);
  put_optional(out, "threat", note.threat);
  put_optional(out, "control", note.control);
  put_optional(out, "severity", note.severity);
  if (!note.cwe.empty()) out["cwe"] = note.cwe;
  put_optional(out, "description", note.description);
  put_optional(out, "data_classification", note.data_classification);
  // Only exposures are given this flag, so a missing key means it does not apply, while false
  // means an open exposure.
  if (note.mitigated) out["mitigated"] = *note.mitigated;
  out["anchored_to"] = to_text(note.anchored_to);
  out["file"] = note.file;
  out["line"] = note.line;
  return out;
}

Json to_json(const DeclaredOnSymbol& counts) {
  return Json{{"exposures", counts.exposures},
              {"confirmed", counts.confirmed},
              {"controls", counts.controls},
              {"audits", counts.audits}};
}

// Sets the flag, the reason and the note together, as the column's invariant asks; the lists stay
// empty.
SecurityColumn SecurityColumn::silent_for(Silence why) {
  SecurityColumn column;
  column.silent = true;
  column.silence = why;
  column.note = std::string(silence_note(why));
  return column;
}

// Empty lists are left out, but the flags and counts are written even when false or zero.
Json to_json(const SecurityColumn& column) {
  Json out = Json::object();
  out["silent"] = column.silent;
  if (column.silence) out["silence"] = to_text(*column.silence);
  put_optional(out, "note", column.note);
  put_notes(out, "exposures", column.exposures);
  put_notes(out, "confirmed", column.confirmed);
  put_notes(out, "controls", column.controls);
  put_notes(out, "audits", column.audits);
  if (!column.handles.empty()) out["handles"] = column.handles;
  out["at_trust_boundary"] = column.at_trust_boundary;
  out["open_exposures"] = column.open_exposures;
  out["exposures_on_symbol"] = column.exposures_on_symbol;
  out["on_symbol"] = to_json(column.on_symbol);
  return out;
}

// The values are given by position, so their order must follow the fields of AnnotationNote.
AnnotationNote Row::note(std::optional<bool> mitigated) const {
  return AnnotationNote{verb,        asset,     threat,      control, severity, cwe,
                        description, data_classification, mitigated, anchored_to, file, line};
}

// Splits at commas and drops blank pieces; duplicates stay. For "CWE-79, ,CWE-89" the pieces start
// at 0, 7 and 9, the middle one trims to nothing, and two references remain. The last piece ends
// at the text's size, which moves `start` past it and ends the loop.
std::vector<std::string> split_refs(std::string_view text) {
  std::vector<std::string> refs;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text::trim(text.substr(start, comma - start));
    if (!piece.empty()) refs.emplace_back(piece);
    start = comma + 1;
  }
  return refs;
}

Result<std::shared_ptr<const SecurityIndex>> SecurityIndex::kept(sqlite::Connection& conn) {
  return conn.derived<SecurityIndex>([&]() -> Result<std::shared_ptr<const SecurityIndex>> {
    auto index = load(conn);
    if (!index) return unexpected(std::move(index).error());
    return std::make_shared<const SecurityIndex>(std::move(*index));
  });
}

Result<SecurityIndex> SecurityIndex::load(sqlite::Connection& conn) {
  auto mitigations = MitigationIndex::load(conn);
  if (!mitigations) return unexpected(std::move(mitigations).error());
  SecurityIndex index;
  index.mitigations_ = std::move(*mitigations);
  // A missing table or column makes this answer false, which is no error: the index stays without
  // annotations and its columns report that the graph carries no model.
  auto read = read_rows(conn, kAnnotations, "the annotations", [&](const sqlite::Statement& stmt) {
    Row row;
    std::string annotation_json;
    std::optional<std::string> cwe_refs;
    std::optional<int64_t> level;
    std::optional<sqlite::Error> bad;
    using sqlite::read_column;
    if (!(read_column(stmt, 0, row.verb, bad) && read_column(stmt, 1, annotation_json, bad) &&
          read_column(stmt, 2, row.severity, bad) && read_column(stmt, 3, cwe_refs, bad) &&
          read_column(stmt, 4, row.data_classification, bad) && read_column(stmt, 5, row.file, bad) &&
          read_column(stmt, 6, row.line, bad) && read_column(stmt, 7, row.node_id, bad) &&
          read_column(stmt, 8, level, bad))) {
      // One unreadable column drops the whole row. It is counted here and not in
      // `annotation_count_`, and the read goes on.
      ++index.skipped_rows_;
      return;
    }
    // Text that does not yield an object leaves the four members absent, yet the row is kept with
    // its verb and place.
    const Json annotation = json::parse_or_discarded(annotation_json);
    row.asset = trimmed_member(annotation, "asset");
    row.threat = reference_member(annotation, "threat");
    row.control = reference_member(annotation, "control");
    row.description = trimmed_member(annotation, "description");
    if (cwe_refs) row.cwe = split_refs(*cwe_refs);
    // A symbol anchor needs a level of 3 or more and a node id, which `add` dereferences. A row on
    // a level 2 node, or on a node the graph lacks, counts for its file.
    row.anchored_to = level && *level >= 3 && row.node_id ? Anchor::Symbol : Anchor::File;
    index.add(std::move(row));
  });
  if (!read) return unexpected(std::move(read).error());
  index.index_symbol_rows_by_file();
  return index;
}

// Files the row under its node or its path, never both, so a query that joins the two lists
// applies no row twice. Positions are kept because `rows_` may move its elements as it grows.
void SecurityIndex::add(Row row) {
  ++annotation_count_;
  const size_t at = rows_.size();
  if (row.anchored_to == Anchor::Symbol) {
    by_node_[*row.node_id].push_back(at);
  } else {
    by_file_[row.file].push_back(at);
  }
  rows_.push_back(std::move(row));
}

// Groups by the path recorded on the annotation. It appends, so it must run once, after the last
// `add`.
void SecurityIndex::index_symbol_rows_by_file() {
  for (const auto& [node, ids] : by_node_) {
    for (size_t id : ids) symbol_rows_by_file_[rows_[id].file].push_back(id);
  }
}

// Adds one row to the column. An exposure not covered by a mitigation also counts as open. Data
// classifications are kept distinct in first-seen order, and a verb not matched here changes
// nothing.
void SecurityIndex::apply(const Row& row, SecurityColumn& column) const {
  const std::string_view verb = row.verb;
  if (verb == "exposes") {
    const bool covered = mitigations_.covers(row.node_id, row.file, row.threat.value_or(""));
    column.exposures.push_back(row.note(covered));
    if (!covered) ++column.open_exposures;
    if (row.anchored_to == Anchor::Symbol) ++column.exposures_on_symbol;
  } else if (verb == "confirmed") {
    column.confirmed.push_back(row.note(std::nullopt));
  } else if (verb == "mitigates") {
    column.controls.push_back(row.note(std::nullopt));
  } else if (verb == "audit") {
    column.audits.push_back(row.note(std::nullopt));
  } else if (verb == wardline::kDataHandlingVerb) {
    const auto& kind = row.data_classification;
    if (kind && std::find(column.handles.begin(), column.handles.end(), *kind) == column.handles.end()) {
      column.handles.push_back(*kind);
    }
  } else if (verb == "boundary") {
    column.at_trust_boundary = true;
  }
}

// Overwrites the counts from the lists, so it can run again after more rows are applied.
void SecurityIndex::count_on_symbol(SecurityColumn& column) {
  column.on_symbol = DeclaredOnSymbol{on_symbol_count(column.exposures), on_symbol_count(column.confirmed),
                                      on_symbol_count(column.controls), on_symbol_count(column.audits)};
}

// Joins the symbol's own rows with the file-level rows of `file`; rows of other symbols there are
// not included. With one exposure on the symbol and two on the file, `exposures` holds three and
// `exposures_on_symbol` is 1.
SecurityColumn SecurityIndex::column(const std::optional<std::string>& node_id, std::string_view file) const {
  RowIds gathered;
  if (node_id) {
    if (auto found = by_node_.find(*node_id); found != by_node_.end()) gathered = found->second;
  }
  if (auto found = by_file_.find(file); found != by_file_.end()) {
    gathered.insert(gathered.end(), found->second.begin(), found->second.end());
  }
  if (gathered.empty()) {
    return SecurityColumn::silent_for(annotation_count_ == 0 ? Silence::GraphCarriesNoModel
                                                             : Silence::NothingDeclaredHere);
  }
  SecurityColumn column;
  for (size_t id : gathered) apply(rows_[id], column);
  symbol_notes_first(column.exposures);
  symbol_notes_first(column.confirmed);
  count_on_symbol(column);
  assert(column_holds_invariants(column));
  return column;
}

// Adds the rows of the file's symbols to its file-level column. With two file-level exposures and
// three on symbols, `exposures` holds five and the recount gives three on symbols.
SecurityColumn SecurityIndex::file_column(std::string_view file) const {
  SecurityColumn column = this->column(std::nullopt, file);
  const auto symbols = symbol_rows_by_file_.find(file);
  if (symbols == symbol_rows_by_file_.end()) return column;
  // The file itself declared nothing but its symbols did, so the reason and note must go before
  // rows are applied.
  if (column.silent) column = SecurityColumn{};
  for (size_t id : symbols->second) apply(rows_[id], column);
  count_on_symbol(column);
  assert(column_holds_invariants(column));
  return column;
}

}  // namespace ostrel::security
