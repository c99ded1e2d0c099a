// The whole resolved graph of fixture projects, built by the real
// ostrel-build and compared with a checked-in dump
// (tests/fixtures/golden/<name>.txt; OSTREL_UPDATE_GOLDEN=1 rewrites them).
// Every node, edge, stored reference, declined call site, parse failure and
// annotation is dumped as sorted text with creation times left out, so any
// change to what a build stores shows here as a diff of the dump.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "support/graph_fixture.h"
#include "support/project_build.h"

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using testing::query_rows;

struct DumpedTable {
  std::string_view title;
  std::string_view sql;
};

// Confidences printed with every digit, so a change in the last bit shows.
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

std::string dump_graph(const fs::path& db) {
  std::string dump;
  for (const DumpedTable& table : kTables) {
    dump += "## ";
    dump += table.title;
    dump += '\n';
    const std::string rows = query_rows(db, table.sql);
    dump += rows;
    if (!rows.empty()) dump += '\n';
  }
  return dump;
}

std::string golden_name(std::string_view fixture) {
  std::string name(fixture);
  for (char& c : name) {
    if (c == '/') c = '-';
  }
  return name;
}

fs::path golden_path(std::string_view fixture) {
  return fs::path(OSTREL_FIXTURES) / "golden" / (golden_name(fixture) + ".txt");
}

class GoldenGraph : public testing::ProjectBuildTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GoldenGraph, BuiltGraphMatchesTheGoldenDump) {
  const std::string fixture = GetParam();
  const fs::path db = build(fixture);
  ASSERT_FALSE(db.empty());
  const std::string dump = dump_graph(db);
  if (std::getenv("OSTREL_UPDATE_GOLDEN") != nullptr) testing::write_file(golden_path(fixture), dump);
  EXPECT_EQ(dump, testing::read_file(golden_path(fixture)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, GoldenGraph,
                         ::testing::Values("languages", "same_names", "ts_monorepo", "ts_dist_package", "c_include",
                                           "wardline-inline", "resolve/csharp_app", "resolve/go_app",
                                           "resolve/go_calls", "resolve/java_app", "resolve/php_app",
                                           "resolve/python_app", "resolve/recursion_imports", "resolve/ruby_app",
                                           "resolve/rust_prelude"),
                         [](const ::testing::TestParamInfo<const char*>& param_info) {
                           std::string name;
                           for (const char c : std::string_view(param_info.param)) name += std::isalnum(c) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace ostrel
