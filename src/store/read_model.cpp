/*
 * Turns statement rows into node and edge values and maps stored kind and visibility texts to
 * enums. Columns are read by position, so the read order must match the header's column lists. A
 * failed column read fails the row, while out-of-range numbers and unknown texts fall back to a
 * default.
 */
#include "store/read_model.h"

namespace ostrel {

namespace {

// NULL, 0 and -3 all give 0, and 42 stays 42. Testing the sign before the cast keeps a negative
// value from wrapping to a huge line number.
uint64_t positive_line(const std::optional<int64_t>& line) {
  return line.value_or(0) > 0 ? static_cast<uint64_t>(*line) : 0;
}

}  // namespace

sqlite::Result<NodeRow> read_node_row(const sqlite::Statement& row, int first) {
  NodeRow n;
  std::optional<int64_t> start, end;
  int64_t level = 0;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  // The chain stops at the first column that fails, leaving its error in `bad`. With `first` = 5,
  // the id comes from column 5 and the signature from column 16.
  const bool ok = read_column(row, first, n.id, bad) && read_column(row, first + 1, n.name, bad) &&
                  read_column(row, first + 2, n.qualified_name, bad) &&
                  read_column(row, first + 3, n.node_type, bad) && read_column(row, first + 4, level, bad) &&
                  read_column(row, first + 5, n.file_path, bad) && read_column(row, first + 6, start, bad) &&
                  read_column(row, first + 7, end, bad) && read_column(row, first + 8, n.parent_id, bad) &&
                  read_column(row, first + 9, n.visibility, bad) &&
                  read_column(row, first + 10, n.description, bad) &&
                  read_column(row, first + 11, n.signature, bad);
  if (!ok) return unexpected(std::move(*bad));
  // Without the range check, a stored 259 would be cut to 3 and pass as a symbol.
  n.level = level >= 0 && level <= 255 ? static_cast<uint8_t>(level) : 0;
  n.line_start = positive_line(start);
  n.line_end = positive_line(end);
  return n;
}

std::string display(const ReadError& error) {
  if (error.what.empty()) return error.cause.message;
  return "Reading " + error.what + " failed: " + error.cause.message;
}

sqlite::Result<EdgeRow> read_edge_row(const sqlite::Statement& row, int first) {
  EdgeRow e;
  std::optional<sqlite::Error> bad;
  using sqlite::read_column;
  const bool ok = read_column(row, first, e.from_id, bad) && read_column(row, first + 1, e.to_id, bad) &&
                  read_column(row, first + 2, e.edge_type, bad) && read_column(row, first + 3, e.confidence, bad) &&
                  read_column(row, first + 4, e.line, bad);
  if (!ok) return unexpected(std::move(*bad));
  return e;
}

NodeType symbol_kind(std::string_view node_type) {
  // A kind left out of this list is reported as Function, even if the enum has it.
  for (const NodeType kept : {NodeType::Struct, NodeType::Trait, NodeType::Enum, NodeType::Method, NodeType::Class,
                              NodeType::Interface}) {
    if (node_type == to_text(kept)) return kept;
  }
  return NodeType::Function;
}

Visibility symbol_visibility(const std::optional<std::string>& visibility) {
  for (const Visibility kept : {Visibility::Public, Visibility::PublicCrate, Visibility::PublicSuper}) {
    // A null visibility matches no pass of the loop and so ends as Private.
    if (visibility && *visibility == to_text(kept)) return kept;
  }
  return Visibility::Private;
}

}  // namespace ostrel
