/*
 * Turns a graph database into text in two ways, both through query_rows, which opens the file anew
 * for each query made here. dump_graph walks a fixed list of tables with chosen columns, while
 * every_table takes table and column names from the database itself and so follows the schema
 * without edits here.
 */
#include "support/graph_dump.h"

#include <sstream>
#include <string_view>
#include <vector>

#include "support/graph_fixture.h"

namespace ostrel::testing {

namespace {

struct DumpedTable {
  std::string_view title;
  std::string_view sql;
};

// dump_graph shows only what is selected here, so a new table or column goes uncompared until it
// is added. Each query needs its ORDER BY, since SQLite promises no row order without one.
constexpr DumpedTable kTables[] = {
    {"nodes",
     "SELECT id, level, node_type, name, qualified_name, file_path, line_start, line_end, column_start, "
     "column_end, parent_id, visibility, description, signature, content_hash, nloc, metadata_json "
     "FROM graph_nodes ORDER BY id"},
    {"edges",
     "SELECT edge_type, from_id, to_id, printf('%.17g', confidence), weight, line, column, metadata_json "
     "FROM graph_edges ORDER BY edge_type, from_id, to_id"},
    {"symbol_refs",
     "SELECT id, source_file, source_line, source_column, target_name, qualified_target, resolved_target_id, "
     "printf('%.17g', resolution_confidence), ref_type, resolution_method FROM symbol_refs ORDER BY id"},
    {"declined_call_sites",
     "SELECT from_id, target_text, line, column, reason, detail, caller_language, metadata_json "
     "FROM declined_call_sites ORDER BY from_id, target_text, line, column"},
    {"parse_failures",
     "SELECT file_path, language, error_nodes, missing_nodes, bytes_unparsed, bytes_total, first_error_line, "
     "first_error_text FROM parse_failures ORDER BY file_path"},
    {"annotations",
     "SELECT id, node_id, file_path, line, end_line, verb, annotation_json, severity, cwe_refs, owasp_refs, "
     "data_classification, tag_id, is_shielded, accepted_by, expires, producer_node_id, structural_node_id, "
     "anchor_agreement FROM annotations ORDER BY id"},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

std::string dump_graph(const fs::path& db) {
  std::string dump;
  for (const DumpedTable& table : kTables) {
    dump += "## ";
    dump += table.title;
    dump += '\n';
    const std::string rows = query_rows(db, table.sql);
    dump += rows;
    // query_rows puts no newline after the last row, so it is added here; an empty table leaves
    // just its title line.
    if (!rows.empty()) dump += '\n';
  }
  return dump;
}

std::string every_table(const fs::path& db) {
  std::string out;
  // In LIKE a bare underscore matches any character, so it is escaped to exclude only names that
  // start with "sqlite_", SQLite's own tables.
  for (const auto& table : lines_of(query_rows(db, "SELECT name FROM sqlite_master WHERE type = 'table' "
                                                   "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"))) {
    // Starting from rowid keeps the select list valid even if every other column is skipped. The
    // tables must have a rowid; the query throws for one that does not.
    std::string columns = "rowid";
    for (const auto& column : lines_of(query_rows(db, "SELECT name FROM pragma_table_info('" + table + "')"))) {
      // Columns id and created_at give rowid, "id". The quotes let a column bear the name of an
      // SQL keyword.
      if (!column.ends_with("_at")) columns += ", \"" + column + "\"";
    }
    out += "== " + table + " (" + columns + ")\n";
    out += query_rows(db, "SELECT " + columns + " FROM \"" + table + "\" ORDER BY rowid") + "\n";
  }
  return out;
}

}  // namespace ostrel::testing
