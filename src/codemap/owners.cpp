#include "codemap/owners.h"

#include <algorithm>
#include <cmath>

namespace ostrel::codemap {

namespace {

constexpr size_t kOwnersListed = 5;

// Weight descending; NaN compares as equal to every weight, so it is
// mapped to one fixed place (after every number) to keep the order total.
bool heavier(double l, double r) {
  if (std::isnan(l) || std::isnan(r)) return !std::isnan(l) && std::isnan(r);
  return l > r;
}

}  // namespace

Result<NodeOwners> symbol_owners(sqlite::Connection& conn, const std::map<std::string, std::string>& path_to_file_id) {
  NodeOwners owners;
  for (const auto& [path, id] : path_to_file_id) owners[id] = path;
  auto done = read_rows(conn, "SELECT id, file_path FROM graph_nodes WHERE level >= 3 AND file_path IS NOT NULL",
                                "the symbols' files", [&](const sqlite::Statement& row) {
                                  auto id = row.get<std::string>(0);
                                  auto path = row.get<std::string>(1);
                                  if (id && path) owners[std::move(*id)] = std::move(*path);
                                });
  if (!done) return unexpected(std::move(done).error());
  return owners;
}

Json to_json(const OwnerShare& o) {
  return Json{{"commits", o.commits}, {"files", o.files}, {"name", o.name}, {"share", float_json(o.share)}};
}

std::vector<OwnerShare> rank_owners(const OwnerMap& owners) {
  double total = -0.0;
  for (const auto& [name, tally] : owners) total += tally.weight;
  if (!(total > 0)) return {};
  std::vector<std::pair<const std::string*, const AuthorTally*>> ranked;
  for (const auto& [name, tally] : owners) ranked.emplace_back(&name, &tally);
  // Stable over ascending names, so equal weights stay in name order.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& l, const auto& r) { return heavier(l.second->weight, r.second->weight); });
  if (ranked.size() > kOwnersListed) ranked.resize(kOwnersListed);
  std::vector<OwnerShare> shares;
  for (const auto& [name, tally] : ranked) {
    shares.push_back({*name, static_cast<float>(tally->weight / total), tally->commits, tally->files});
  }
  return shares;
}

}  // namespace ostrel::codemap
