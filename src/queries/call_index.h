// The `calls` edges of a graph held in memory for the transitive callers
// walk of the impact analysis: for each node, the nodes whose calls reach
// it, in the order a walk takes them, with what the analysis shows of each.
// A transitive walk expands hundreds of nodes; read from the graph, each
// expansion costs a statement run and a sort of full node rows, where here
// it costs a lookup. Kept with a read-only connection (whose file does not
// change under it) for the connection's life, made on its first walk.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/sqlite.h"
#include "util/keyed_hash.h"

namespace ostrel::queries {

class CallIndex {
 public:
  // One calls edge seen from its callee.
  struct Link {
    uint32_t node = 0;  // the caller, a node (see `id`)
    std::optional<double> confidence;
    uint32_t line = 0;  // 0 when unrecorded
  };

  // What the index keeps of a caller besides its id.
  struct Outline {
    std::string name;
    std::optional<std::string> qualified_name;
    std::optional<std::string> file_path;
  };

  // Reads every calls edge whose caller is a node. Each callee's links come
  // by the caller's qualified name (none first), ties in the order the
  // edges were recorded: the order of the callers walk statement. Fails
  // when an edge cannot be read (a value of the wrong type included).
  static sqlite::Result<CallIndex> read(sqlite::Connection& conn);
  // The index kept with `conn`, read on first use; none on a connection
  // that is not read-only (its graph may change under it).
  static sqlite::Result<std::shared_ptr<const CallIndex>> kept(sqlite::Connection& conn);

  // The number of a node id that is called or is a caller.
  std::optional<uint32_t> find(std::string_view id) const;
  // The id of a node number `find` or a link gave.
  const std::string& id(uint32_t node) const { return *ids_[node]; }
  // The links of a node number, in walk order.
  std::span<const Link> links(uint32_t node) const { return links_[node]; }
  // The outline of a node number; none for one that is only ever called.
  const std::optional<Outline>& outline(uint32_t node) const { return outlines_[node]; }

 private:
  // The number of `id`, made when it is new.
  uint32_t intern(const std::string& id);

  // Looked up by string_view without making a string; keyed per process,
  // since the ids are a repository's.
  std::unordered_map<std::string, uint32_t, KeyedTextHash, std::equal_to<>> numbers_;
  std::vector<const std::string*> ids_;  // keys of numbers_, by number
  std::vector<std::vector<Link>> links_;  // by the callee's number
  std::vector<std::optional<Outline>> outlines_;  // by number
};

}  // namespace ostrel::queries
