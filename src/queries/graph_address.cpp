#include "queries/graph_address.h"

#include <algorithm>
#include <system_error>

#include "indexer/ensure.h"
#include "store/loader.h"
#include "util/text.h"

namespace ostrel {

namespace fs = std::filesystem;

namespace {

// Whether the path's metadata can be read (following links).
bool path_exists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec) && !ec;
}

std::string shown(const fs::path& p) { return text::repair_utf8(p.string()); }

}  // namespace

Expected<GraphAddress, QueryError> GraphAddress::for_path(const fs::path& dir) {
  auto id = ensure::project_id_for_path(dir);
  if (!id) {
    return unexpected(QueryError::invalid_parameters("Cannot address '" + shown(dir) + "': " + message(id.error())));
  }
  return GraphAddress{id->key, loader::detect_tree_id(dir)};
}

namespace capability_queries {

std::vector<std::pair<std::string, fs::path>> tree_graphs(const fs::path& dir, const std::string& project) {
  std::vector<std::pair<std::string, fs::path>> found;
  const std::string prefix = project + "_t";
  constexpr std::string_view kSuffix = ".db";
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return found;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with(prefix) || name.size() < prefix.size() + 3 ||
        !name.ends_with(kSuffix)) {
      continue;
    }
    found.emplace_back(name.substr(prefix.size(), name.size() - prefix.size() - kSuffix.size()), it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

Expected<fs::path, QueryError> resolve_graph_db(const GraphAddress& address) {
  // A text that is not a project key never names a file.
  auto bare_path = loader::get_ostrel_db_path(address.project);
  if (!bare_path) return unexpected(QueryError::invalid_parameters(bare_path.error().message()));
  const fs::path bare = *bare_path;
  if (address.tree) {
    const auto tree_graph = loader::get_ostrel_db_path_for_key(address.project, address.tree);
    if (tree_graph && path_exists(*tree_graph)) return *tree_graph;
    if (path_exists(bare)) return bare;  // a graph built without a tree answers for any tree
    return unexpected(QueryError::not_available(address.project + " (tree '" + *address.tree + "')"));
  }
  auto candidates = bare.has_parent_path() ? tree_graphs(bare.parent_path(), address.project)
                                           : std::vector<std::pair<std::string, fs::path>>{};
  if (path_exists(bare)) candidates.emplace_back("", bare);
  if (candidates.empty()) return unexpected(QueryError::not_available(address.project));
  if (candidates.size() == 1) return candidates.front().second;
  std::vector<std::string> labels;
  for (const auto& [label, path] : candidates) labels.push_back(label.empty() ? "<no tree>" : label);
  std::sort(labels.begin(), labels.end());
  std::string joined;
  for (const auto& label : labels) {
    if (!joined.empty()) joined += ", ";
    joined += label;
  }
  return unexpected(QueryError{QueryError::SeveralTrees{address.project, joined}});
}

Expected<Ostrel, QueryError> open_ostrel(const GraphAddress& address) {
  auto path = resolve_graph_db(address);
  if (!path) return unexpected(std::move(path).error());
  auto handle = Ostrel::open_existing(*path, OstrelConfig::oss());
  if (!handle) return unexpected(QueryError::query_failed("Failed to open Ostrel: " + handle.error().message()));
  return std::move(*handle);
}

}  // namespace capability_queries
}  // namespace ostrel
