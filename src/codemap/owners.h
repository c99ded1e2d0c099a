// Who owns what on the code map: the file each graph node belongs to, and
// the short ranked owner list of a map node from its author tallies.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "codemap/vocabulary.h"
#include "store/sqlite.h"
#include "util/json.h"
#include "util/keyed_hash.h"

namespace ostrel::codemap {

// Node id -> the path of the file that holds it. Lookups only: its order
// never reaches an answer.
using NodeOwners = std::unordered_map<std::string, std::string, KeyedTextHash>;

// Every file node of `path_to_file_id` to its own path, then every symbol
// node with a file path to that path. A graph without the symbol columns
// gives the file nodes only; any other failed read is an error.
Result<NodeOwners> symbol_owners(sqlite::Connection& conn, const std::map<std::string, std::string>& path_to_file_id);

// One author's tally on a map node.
struct AuthorTally {
  double weight = 0;  // summed recency-weighted heat
  uint64_t commits = 0;
  uint64_t files = 0;
};
using OwnerMap = std::map<std::string, AuthorTally>;  // author name -> tally

struct OwnerShare {
  std::string name;
  float share = 0;  // of the node's total weight
  uint64_t commits = 0;
  uint64_t files = 0;
};
// {"commits", "files", "name", "share"}.
Json to_json(const OwnerShare& owner);

// At most five owners, by weight descending then name; empty when the total
// weight is not above 0. Weights that do not compare count as equal.
std::vector<OwnerShare> rank_owners(const OwnerMap& owners);

}  // namespace ostrel::codemap
