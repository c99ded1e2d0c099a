// The security column: the threat model's verdict on one symbol or one file
// (exposures and whether each is mitigated, confirmed findings, controls,
// audits, data handled, trust boundary), and, when nothing is declared
// there, whether the model was asked and is silent or the graph carries no
// model at all. `SecurityIndex` reads every annotation once per query and
// builds columns from memory.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "security/error.h"
#include "security/mitigation_index.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::security {

// What an annotation sits on; symbol-anchored notes are listed first.
enum class Anchor { Symbol, File };
// "symbol" or "file".
std::string_view to_text(Anchor anchor);

// Why a column is blank.
enum class Silence {
  NothingDeclaredHere,  // the graph has annotations, none of them here
  GraphCarriesNoModel,  // the graph has no annotation at all
};
// "nothing_declared_here" or "graph_carries_no_model".
std::string_view to_text(Silence silence);
// The sentence that accompanies the silence on a column.
std::string_view silence_note(Silence silence);

// One annotation as a column shows it.
struct AnnotationNote {
  std::string verb;
  std::optional<std::string> asset;
  std::optional<std::string> threat;
  std::optional<std::string> control;
  std::optional<std::string> severity;
  std::vector<std::string> cwe;
  std::optional<std::string> description;
  std::optional<std::string> data_classification;
  std::optional<bool> mitigated;  // on exposures only
  Anchor anchored_to = Anchor::File;
  std::string file;
  int64_t line = 0;

  bool operator==(const AnnotationNote&) const = default;
};

// Keys as declared; absent optionals and an empty "cwe" are left out.
Json to_json(const AnnotationNote& note);

// How many of a column's notes sit on the symbol itself, per list.
struct DeclaredOnSymbol {
  uint64_t exposures = 0;
  uint64_t confirmed = 0;
  uint64_t controls = 0;
  uint64_t audits = 0;

  bool operator==(const DeclaredOnSymbol&) const = default;
};

// Keys "audits", "confirmed", "controls", "exposures", always written.
Json to_json(const DeclaredOnSymbol& counts);

// The column of one symbol or file. Invariants: `silent` exactly when
// `silence` (and `note`) are present; a silent column holds nothing else;
// open_exposures <= exposures.size(); exposures_on_symbol == on_symbol.exposures.
struct SecurityColumn {
  bool silent = false;
  std::optional<Silence> silence;
  std::optional<std::string> note;
  std::vector<AnnotationNote> exposures;  // each with `mitigated`
  std::vector<AnnotationNote> confirmed;
  std::vector<AnnotationNote> controls;
  std::vector<AnnotationNote> audits;
  std::vector<std::string> handles;  // distinct classifications, first seen first
  bool at_trust_boundary = false;
  uint64_t open_exposures = 0;
  uint64_t exposures_on_symbol = 0;
  DeclaredOnSymbol on_symbol;

  // A blank column for the given reason.
  static SecurityColumn silent_for(Silence why);
  bool operator==(const SecurityColumn&) const = default;
};

// "silence", "note" and empty lists are left out; the rest always written.
Json to_json(const SecurityColumn& column);

// One annotation as the index holds it (every verb, not only those a
// column shows).
struct Row {
  std::string verb;
  std::vector<std::string> cwe;
  std::string file;
  std::optional<std::string> asset;    // trimmed; absent when blank
  std::optional<std::string> threat;   // absent when blank, else canonical (may be "")
  std::optional<std::string> control;  // as `threat`
  std::optional<std::string> severity;
  std::optional<std::string> description;  // trimmed; absent when blank
  std::optional<std::string> data_classification;
  std::optional<std::string> node_id;
  int64_t line = 0;
  Anchor anchored_to = Anchor::File;

  // The note showing this row, with the given mitigated flag.
  AnnotationNote note(std::optional<bool> mitigated) const;
};

// The comma-separated references of a text: pieces trimmed of White_Space,
// blank pieces dropped, duplicates and order kept.
std::vector<std::string> split_refs(std::string_view text);

class SecurityIndex {
 public:
  // Reads every annotation with one statement (and the mitigations with
  // one more). A graph without the annotations table gives an index with
  // no rows, whose columns say the graph carries no model; a statement or
  // step that fails otherwise is an error, never an empty index.
  static Result<SecurityIndex> load(sqlite::Connection& conn);
  // The index kept with `conn`, or loaded now (and kept when `conn` is
  // read-only: see sqlite::Connection::derived).
  static Result<std::shared_ptr<const SecurityIndex>> kept(sqlite::Connection& conn);

  // The column of a symbol (its own rows, then the file-level rows of
  // `file`), or of the file's own rows alone when `node_id` is absent.
  SecurityColumn column(const std::optional<std::string>& node_id, std::string_view file) const;
  // The column of a file with everything declared on its symbols, after
  // the file's own notes; symbols in ascending id order.
  SecurityColumn file_column(std::string_view file) const;

  uint64_t annotation_count() const { return annotation_count_; }
  const MitigationIndex& mitigations() const { return mitigations_; }
  // Rows passed over because their columns could not be read.
  uint64_t skipped_rows() const { return skipped_rows_; }

 private:
  using RowIds = std::vector<size_t>;  // indices into rows_, statement order
  void add(Row row);
  void index_symbol_rows_by_file();
  // Adds one row's effect to a column; a data-handling row (the verb
  // ingestion writes for it) adds its classification to `handles`, on a
  // symbol's column and on its file's alike.
  void apply(const Row& row, SecurityColumn& column) const;
  static void count_on_symbol(SecurityColumn& column);

  std::vector<Row> rows_;
  std::map<std::string, RowIds, std::less<>> by_node_;
  std::map<std::string, RowIds, std::less<>> by_file_;
  // The symbol-anchored rows of each file, by node id, then statement order.
  std::map<std::string, RowIds, std::less<>> symbol_rows_by_file_;
  MitigationIndex mitigations_;
  uint64_t annotation_count_ = 0;
  uint64_t skipped_rows_ = 0;
};

}  // namespace ostrel::security
