// The read model of the graph: the one shape in which a query reads a node
// row, and its one reader. Queries select `kNodeColumns` (the node table
// aliased `n`) and read them with `read_node_row`; what an answer shows of a
// node is decided from this row, never from a second reading of it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "repo/types.h"
#include "store/sqlite.h"

namespace ostrel {

// One row of `graph_nodes`, as stored.
struct NodeRow {
  std::string id;
  std::string name;
  std::optional<std::string> qualified_name;
  std::string node_type;  // the stored node-type text
  uint8_t level = 0;      // 1 module, 2 file, 3 symbol
  std::optional<std::string> file_path;
  uint64_t line_start = 0;  // 0 when no positive line is recorded
  uint64_t line_end = 0;    // 0 when no positive line is recorded
  std::optional<std::string> parent_id;
  std::optional<std::string> visibility;  // the stored text
  std::optional<std::string> description;
  std::optional<std::string> signature;

  // The file path, empty when the node has none.
  std::string_view file() const { return file_path ? std::string_view(*file_path) : std::string_view(); }
};

// The node columns in the order `read_node_row` reads them, on the node
// table aliased `n`.
inline constexpr std::string_view kNodeColumns =
    "n.id, n.name, n.qualified_name, n.node_type, n.level, n.file_path, n.line_start, n.line_end, n.parent_id, "
    "n.visibility, n.description, n.signature";
inline constexpr int kNodeColumnCount = 12;

// Reads the node columns starting at column `first`. A value of the wrong
// type is an error: a row that cannot be read is never passed off as read.
sqlite::Result<NodeRow> read_node_row(const sqlite::Statement& row, int first = 0);

// The kind a symbol search reports: Struct, Trait, Enum, Method, Class or
// Interface as stored; every other stored kind (files and modules included)
// reads as Function.
NodeType symbol_kind(std::string_view node_type);

// Public, PublicCrate or PublicSuper as stored; anything else is Private.
Visibility symbol_visibility(const std::optional<std::string>& visibility);

}  // namespace ostrel
