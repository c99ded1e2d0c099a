// Which graph a capability query reads: a project key and, optionally, the
// git tree the graph was built from; the one graph file of the store that
// answers for it; and opening that file for one query.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "queries/query_error.h"
#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::queries {

struct GraphAddress {
  std::string project;              // the project key
  std::optional<std::string> tree;  // git tree id of the graph, when one is named

  // The address of a checkout directory: its project key and HEAD tree.
  static Expected<GraphAddress, QueryError> for_path(const std::filesystem::path& dir);

  bool operator==(const GraphAddress&) const = default;
};

// The one graph file of the address: with a tree, that tree's graph, else
// the bare graph; without one, the only graph of the project. Never creates,
// renames or deletes a file.
Expected<std::filesystem::path, QueryError> resolve_graph_db(const GraphAddress& address);

// The graph file `graph` (as `resolve_graph_db` found it), opened read-only
// for one job (the default configuration, format version 10 only). The job
// borrows the handle and takes its read guard itself. The connection (and
// the statements compiled on it) is kept for later jobs while the file at
// the path stays the same file: device, inode, size and change times are
// compared on every open, so a graph renamed into place is opened anew. A
// file modified within the current second is not kept (its stat data could
// still repeat).
Expected<Ostrel, QueryError> open_graph(const std::filesystem::path& graph);

// `resolve_graph_db`, then `open_graph`: the graph of the address.
Expected<Ostrel, QueryError> open_ostrel(const GraphAddress& address);

}  // namespace ostrel::queries
