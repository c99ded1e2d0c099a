// Which files are committed together, how strongly one predicts the other,
// and whether an import or a call in the graph explains the coupling. A pair
// that changes together with no such link is hidden coupling.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "history/mining.h"
#include "util/json.h"

namespace ostrel::history {

// The kinds of file edge that join one pair of files, in either direction.
struct LinkKinds {
  bool has_imports = false;
  bool has_calls = false;

  bool operator==(const LinkKinds&) const = default;
};

// (lesser path, greater path) in byte order -> the kinds that join them.
using LinkMap = std::map<std::pair<std::string, std::string>, LinkKinds>;

// Which links join a pair.
enum class Structural { None, Imports, Calls, ImportsAndCalls };
// "none", "imports", "calls" or "imports_and_calls".
std::string_view to_text(Structural structural);

struct CoChangePair {
  std::string a;  // the lesser path
  std::string b;  // the greater path
  uint64_t support = 0;
  double confidence_a_to_b = 0;  // rounded to 3 decimals
  double confidence_b_to_a = 0;
  std::string last_together;  // "%Y-%m-%d"
  Structural structural = Structural::None;
};

struct CoChangeFile {
  std::string path;
  uint64_t commits = 0;
};

// The census of one analysis. Invariants: pairs_returned +
// pairs_not_returned == pairs_at_floor; hidden_at_floor +
// structural_at_floor == pairs_at_floor.
struct CoChangeTotals {
  uint64_t pairs_at_floor = 0;
  uint64_t hidden_at_floor = 0;
  uint64_t structural_at_floor = 0;
  uint64_t pairs_returned = 0;
  uint64_t pairs_not_returned = 0;
  uint64_t pairs_below_floor = 0;
  uint64_t commits_pairing = 0;
  uint64_t commits_single_file = 0;
  uint64_t paths_not_indexed = 0;
};

struct CoChangeReport {
  std::vector<CoChangePair> pairs;  // answer order
  std::vector<CoChangeFile> files;  // ascending by path
  CoChangeTotals totals;
  uint64_t min_support = 0;  // effective
  uint64_t max_pairs = 0;    // effective
  Json history;              // the pass's history facts
};

// {"a", "b", "confidence_a_to_b", "confidence_b_to_a", "last_together",
// "structural", "support"}.
Json to_json(const CoChangePair& pair);
// The answer object, with "structural_basis" and "claim".
Json to_json(const CoChangeReport& report);

// The pairs of indexed files that counted commits of a whole-repository pass
// touched together. The minimum support is raised to 2; the pair limit is
// kept within 1 to 2000. Pure: touches neither git, the graph nor files.
CoChangeReport co_change(const Mined& mined, const HistoryOptions& options, uint64_t min_support, uint64_t max_pairs,
                         const std::set<std::string>& indexed, const LinkMap& links);

// The same without `history`, the one part that depends on when the pass
// was asked for (`mined_at`): what a server can keep beside the pass.
CoChangeReport co_change_pairs(const Mined& mined, const HistoryOptions& options, uint64_t min_support,
                               uint64_t max_pairs, const std::set<std::string>& indexed, const LinkMap& links);

}  // namespace ostrel::history
