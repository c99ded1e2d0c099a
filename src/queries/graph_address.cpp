#include "queries/graph_address.h"

#include <variant>

#include "repo/project_id.h"
#include "store/graph_catalog.h"
#include "store/loader.h"
#include "util/text.h"

namespace ostrel::queries {

namespace fs = std::filesystem;

namespace {

std::string shown(const fs::path& p) { return text::repair_utf8(p.string()); }

}  // namespace

Expected<GraphAddress, QueryError> GraphAddress::for_path(const fs::path& dir) {
  auto id = loader::project_id_for_path(dir);
  if (!id) {
    return unexpected(QueryError::invalid_parameters("Cannot address '" + shown(dir) + "': " + id.error().message()));
  }
  return GraphAddress{id->key, loader::detect_tree_id(dir)};
}

Expected<fs::path, QueryError> resolve_graph_db(const GraphAddress& address) {
  // A text that is not a project key never names a file.
  if (!loader::is_valid_project_key(address.project)) {
    return unexpected(QueryError::invalid_parameters(InvalidProjectKey{address.project}.message()));
  }
  auto found = graph_catalog::resolve(loader::get_ostrel_base_dir(), address.project, address.tree);
  if (found) return std::move(*found);
  if (const auto* several = std::get_if<graph_catalog::SeveralTrees>(&found.error())) {
    std::string joined;
    for (const auto& label : several->labels) {
      if (!joined.empty()) joined += ", ";
      joined += label;
    }
    return unexpected(QueryError{QueryError::SeveralTrees{address.project, joined}});
  }
  if (address.tree) return unexpected(QueryError::not_available(address.project + " (tree '" + *address.tree + "')"));
  return unexpected(QueryError::not_available(address.project));
}

Expected<Ostrel, QueryError> open_ostrel(const GraphAddress& address) {
  auto path = resolve_graph_db(address);
  if (!path) return unexpected(std::move(path).error());
  auto handle = Ostrel::open_existing(*path, OstrelConfig::oss());
  if (!handle) return unexpected(QueryError::query_failed("Failed to open Ostrel: " + handle.error().message()));
  return std::move(*handle);
}

}  // namespace ostrel::queries
