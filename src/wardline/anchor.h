// The anchor resolver: which graph node an annotation's location is about.
//
// Two answers are weighed. The structural one reads only the graph and the
// source: the innermost symbol around the line, or the symbol right below an
// annotation comment. The producer's one follows the annotation tool's hint:
// a symbol that starts where the tool says, or one of the name it gives. Each
// resolved (file, line) keeps a record of both answers and how they agree,
// which the ingestion stores on the annotation rows afterwards.
//
// A location's file is matched against the graph's repository-relative paths
// exactly, or else by suffix at a "/" boundary, case-sensitively: "db/m.py"
// matches "app/db/m.py" and never "mongodb/m.py". A file text that is absolute
// or climbs with ".." is refused and anchors to nothing. Source files are read
// only by the graph's own paths, inside the root, size-capped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/sqlite.h"
#include "wardline/records.h"

namespace ostrel::wardline {

// How the producer's anchor and the structural anchor relate.
enum class AnchorAgreement {
  NoProducer,  // the producer gave no node; the structural one stands
  Agree,       // both name the same node
  Narrowed,    // the producer's node lies inside the structural one (or that is missing)
  Conflict,    // they disagree; the structural one stands
  Declared,    // the location names its parent symbol; the producer's node stands
};

// "no-producer", "agree", "narrowed", "conflict", "declared".
std::string_view to_text(AnchorAgreement agreement);

// Both answers for one annotated file text and line.
struct AnchorRecord {
  std::string file;  // the location's file text, unchanged
  uint64_t line = 0;
  std::optional<std::string> producer;
  std::optional<std::string> structural;
  AnchorAgreement agreement = AnchorAgreement::NoProducer;
};

// The first symbol below an annotation's line.
struct NextSymbol {
  std::string id;
  int64_t line_start = 0;
  std::optional<int64_t> line_end;
  bool verified = false;  // the lines between were read and hold only comments and decorators
};

// One symbol node (level 3) as the resolver reads it.
struct SymbolRow {
  std::string id;
  std::string file_path;
  int64_t line_start = 0;
  std::optional<int64_t> line_end;
  std::string name;
  std::optional<std::string> qualified_name;
};

// One per ingestion; reads the graph through the ingestion's connection.
class AnchorResolver {
 public:
  // Reads the graph's file paths once. `root` is where source files are read
  // from; without one no source file is read.
  AnchorResolver(sqlite::Connection& conn, std::optional<std::filesystem::path> root);

  // The node the location is about: a symbol, else the file node, else none.
  // Always records both answers for the location's file and line (a later
  // resolution of the same pair replaces the record).
  std::optional<std::string> resolve_anchor_node(const SourceLocation& location);

  // The file node of the file the text names, or none.
  std::optional<std::string> file_node(std::string_view file);

  // The first symbol starting below the location's line, when only blank
  // lines, comments, decorators and attributes stand between (verified), or
  // when the file cannot be read and it starts at most 8 lines below.
  std::optional<NextSymbol> next_symbol_after_line(const SourceLocation& location);

  // Every record, sorted by file text (bytes), then line.
  std::vector<AnchorRecord> records() const;

  // Distinct (file, line) places refused because their file text is
  // absolute or climbs with "..".
  uint64_t refused_locations() const { return refused_.size(); }
  // The first graph read that failed (it counted as "no row"), if any.
  const std::optional<std::string>& read_error() const { return read_error_; }

 private:
  using Symbols = std::vector<const SymbolRow*>;

  // The stored paths the file text names: itself, else those ending in "/" + text.
  std::vector<std::string> matching_paths(const std::string& file) const;
  // The symbols of every stored path the file text names.
  const Symbols& symbols_for(const std::string& file);
  const std::vector<SymbolRow>& symbols_of_path(const std::string& path);
  // The lines of a stored path, or none when it cannot be read.
  const std::optional<std::vector<std::string>>& lines_of(const std::string& path);
  void note_error(const sqlite::Error& error);

  sqlite::Connection* conn_;
  std::optional<std::filesystem::path> root_;
  std::set<std::string> paths_;                             // every stored file path
  std::map<std::string, std::vector<std::string>> suffix_;  // "b/c.py", "c.py" -> "a/b/c.py"
  std::map<std::string, std::string> file_nodes_;           // path -> file node id
  std::map<std::string, std::vector<SymbolRow>> path_symbols_;
  std::map<std::string, Symbols> text_symbols_;
  std::map<std::string, std::optional<std::vector<std::string>>> file_lines_;
  std::map<std::pair<std::string, uint64_t>, AnchorRecord> records_;
  std::set<std::pair<std::string, uint64_t>> refused_;
  std::optional<std::string> read_error_;
};

namespace detail {

// True for a file text that is not empty, not absolute and has no ".."
// component.
bool is_repository_relative(std::string_view file);

// The bracket count of a line: "([{" add one, ")]}" take one away, except
// inside quoted strings ('"', '\'', '`'; a backslash escapes the next character).
int64_t bracket_balance(std::string_view line);

// True when a line (trimmed of White_Space) may stand between an annotation
// and its symbol: empty, a comment, a decorator or attribute, a docstring quote.
bool is_transparent_line(std::string_view line);

// Whether the lines strictly between an annotation's line and a symbol's
// first line let the annotation reach the symbol (lines are 1-based; lines
// beyond the text count as empty).
bool only_transparent_between(const std::vector<std::string>& lines, uint64_t annotation_line, int64_t symbol_line);

// The lines of a text as the resolver sees them: split at "\n", one "\r"
// before it dropped, a last piece without "\n" kept only when not empty.
std::vector<std::string> split_source_lines(std::string_view text);

}  // namespace detail
}  // namespace ostrel::wardline
