// The job behind `ostrel_structure`: an outline of one slice of the graph
// (the symbols of some files, the files under a directory, the modules), at
// most two levels deep, with totals of the whole graph.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/graph.h"
#include "queries/query_error.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

struct StructureNode {
  std::string name;
  std::string kind;                 // the stored node type
  std::optional<std::string> path;  // the node's file path
  std::vector<StructureNode> children;  // always empty below the first level
};

struct StructureStats {
  uint64_t total_files = 0;    // level-2 nodes
  uint64_t total_symbols = 0;  // every other node
  uint64_t total_lines = 0;    // lines are not counted: always 0
};

struct StructureInfo {
  std::vector<StructureNode> nodes;
  StructureStats stats;
};

// {"nodes": [{"children", "kind", "name", "path"}...], "stats": {...}}.
Json to_json(const StructureInfo& info);

// Scope "file": symbols; "module" or "directory": files; "project": the
// top-level directories (as "module" entries holding the directories and
// files directly in them) and files, derived from the files' paths and
// ignoring the path; any other text: every node down to files, ignoring the path. The
// path keeps files that are it or lie under it ("src" takes "src/a.rs",
// never "srcgen/b.rs"). At most 500 nodes, by file path and line.
Expected<StructureInfo, QueryError> query_structure(const Ostrel& graph, std::string_view scope,
                                                    const std::optional<std::string>& path);

}  // namespace ostrel::queries
