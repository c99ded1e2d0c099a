/*
 * Counts how often two indexed files appear in the same counted commit and ranks the pairs that
 * reach a minimum support. co_change_pairs walks the pass once, lets count_commit fill one Census,
 * then has pairs_at_floor turn that census into rows. Sorting must come before the cut to the pair
 * limit, and the floor totals are taken before both, so they also describe pairs the answer leaves
 * out. co_change adds the history facts to that result, and to_json writes the report with its
 * fixed explanatory texts.
 */
#include "history/co_change.h"

#include <algorithm>
#include <cassert>

#include "history/counting.h"
#include "history/hotspots.h"

namespace ostrel::history {

namespace {

// One shared commit is never enough for a pair: a requested support of 0 or 1 becomes 2.
constexpr uint64_t kFloorMinimum = 2;
constexpr uint64_t kPairCap = 2000;

constexpr std::string_view kStructuralBasis =
    "an import or a call between the two files in either direction, above the graph's confidence floor — the "
    "same file-level edges the code map and the desktop client's architecture view draw. A call the indexer "
    "declined is not an edge, so a pair can read hidden because its call was never placed";
constexpr std::string_view kClaim =
    "co-occurrence in counted commits, not causation: two files that change together are coupled in how the team "
    "works on them, whatever the source says";

// `latest` means something only once `support` is above zero.
struct Tally {
  uint64_t support = 0;
  int64_t latest = 0;
};

// The working state of one call.
struct Census {
  // Includes commits where the file was the only indexed one, since this is the denominator of the
  // confidences; counting pairing commits alone would overstate them.
  std::map<std::string, uint64_t> file_commits;
  // Keys take paths in the order the commit lists them, so lookups in LinkMap, whose keys put the
  // lesser path first, depend on that list being ascending.
  std::map<std::pair<std::string, std::string>, Tally> pairs;
  std::set<std::string> not_indexed;
  CoChangeTotals totals;
};

void count_commit(const CommitRecord& commit, const std::set<std::string>& indexed, Census& census) {
  // Pointers into commit.paths, which outlives this vector; the strings are copied only when a
  // pair key is built.
  std::vector<const std::string*> kept;
  for (const auto& path : commit.paths) {
    if (indexed.contains(path)) {
      kept.push_back(&path);
      ++census.file_commits[path];
    } else {
      census.not_indexed.insert(path);
    }
  }
  // A commit with no indexed path raises neither counter, so the two need not add up to the
  // counted commits.
  if (kept.size() == 1) ++census.totals.commits_single_file;
  if (kept.size() >= 2) ++census.totals.commits_pairing;
  // Visits each unordered pair once, n(n-1)/2 in all: 4 kept files give 6 pairs, 100 give 4950.
  for (size_t i = 0; i < kept.size(); ++i) {
    for (size_t j = i + 1; j < kept.size(); ++j) {
      Tally& t = census.pairs[{*kept[i], *kept[j]}];
      // The zero-support test lets the first commit set the date even when its time is negative,
      // so it has to run before the increment.
      if (t.support == 0 || commit.time > t.latest) t.latest = commit.time;
      ++t.support;
    }
  }
}

// An entry with both flags false reads as None, just like a missing entry.
Structural structural_of(const LinkMap& links, const std::pair<std::string, std::string>& key) {
  const auto it = links.find(key);
  if (it == links.end()) return Structural::None;
  if (it->second.has_imports && it->second.has_calls) return Structural::ImportsAndCalls;
  if (it->second.has_calls) return Structural::Calls;
  return it->second.has_imports ? Structural::Imports : Structural::None;
}

// The share of one file's commits that also touched the other: support 3 over 7 commits gives
// 0.429. The lower bound of 1 keeps a zero count from dividing by zero.
double confidence(uint64_t support, uint64_t commits) {
  return round3(static_cast<double>(support) / static_cast<double>(std::max<uint64_t>(commits, 1)));
}

// Support descending, then the higher rounded confidence descending, then a,
// then b. Confidences are finite ratios, so this is a total order.
bool before(const CoChangePair& l, const CoChangePair& r) {
  if (l.support != r.support) return l.support > r.support;
  const double lc = std::max(l.confidence_a_to_b, l.confidence_b_to_a);
  const double rc = std::max(r.confidence_a_to_b, r.confidence_b_to_a);
  // Confidences that differ only beyond the third decimal are equal here and fall through to the
  // paths.
  if (lc != rc) return lc > rc;
  if (l.a != r.a) return l.a < r.a;
  return l.b < r.b;
}

std::vector<CoChangePair> pairs_at_floor(const Census& census, uint64_t floor, const LinkMap& links,
                                         CoChangeTotals& totals) {
  std::vector<CoChangePair> pairs;
  for (const auto& [key, tally] : census.pairs) {
    if (tally.support < floor) {
      // Pairs under the floor are counted here only; they enter neither the hidden nor the
      // structural total.
      ++totals.pairs_below_floor;
      continue;
    }
    CoChangePair p{key.first, key.second, tally.support, 0, 0, iso_date(tally.latest), structural_of(links, key)};
    // Both lookups succeed because count_commit counts each kept path before it pairs any.
    p.confidence_a_to_b = confidence(tally.support, census.file_commits.at(key.first));
    p.confidence_b_to_a = confidence(tally.support, census.file_commits.at(key.second));
    if (p.structural == Structural::None) ++totals.hidden_at_floor;
    pairs.push_back(std::move(p));
  }
  totals.pairs_at_floor = pairs.size();
  // Cannot go below zero: a hidden pair is counted only on its way into `pairs`.
  totals.structural_at_floor = totals.pairs_at_floor - totals.hidden_at_floor;
  return pairs;
}

}  // namespace

std::string_view to_text(Structural structural) {
  switch (structural) {
    case Structural::None: return "none";
    case Structural::Imports: return "imports";
    case Structural::Calls: return "calls";
    case Structural::ImportsAndCalls: return "imports_and_calls";
  }
  return "none";
}

CoChangeReport co_change(const Mined& mined, const HistoryOptions& options, uint64_t min_support, uint64_t max_pairs,
                         const std::set<std::string>& indexed, const LinkMap& links) {
  CoChangeReport report = co_change_pairs(mined, options, min_support, max_pairs, indexed, links);
  report.history = history_facts(mined, options.effective());
  return report;
}

CoChangeReport co_change_pairs(const Mined& mined, const HistoryOptions& options, uint64_t min_support,
                               uint64_t max_pairs, const std::set<std::string>& indexed, const LinkMap& links) {
  const HistoryOptions effective = options.effective();
  CoChangeReport report;
  report.min_support = std::max(min_support, kFloorMinimum);
  // A limit of 0 becomes 1 and 5000 becomes 2000.
  report.max_pairs = std::clamp<uint64_t>(max_pairs, 1, kPairCap);
  Census census;
  for (const auto& commit : mined.commits) {
    if (is_counted(commit, effective)) count_commit(commit, indexed, census);
  }
  // Copied before pairs_at_floor adds its own counts to report.totals; a later copy would wipe
  // them.
  report.totals = census.totals;
  report.totals.paths_not_indexed = census.not_indexed.size();
  report.pairs = pairs_at_floor(census, report.min_support, links, report.totals);
  // The order decides which pairs survive the cut below.
  std::sort(report.pairs.begin(), report.pairs.end(), before);
  if (report.pairs.size() > report.max_pairs) report.pairs.resize(report.max_pairs);
  report.totals.pairs_returned = report.pairs.size();
  // With 2500 pairs at the floor and a limit of 2000, this is 500.
  report.totals.pairs_not_returned = report.totals.pairs_at_floor - report.totals.pairs_returned;
  // Only files named by a returned pair are listed; the set drops repeats and yields them in
  // ascending order.
  std::set<std::string> named;
  for (const auto& p : report.pairs) named.insert({p.a, p.b});
  for (const auto& path : named) report.files.push_back({path, census.file_commits.at(path)});
  assert(report.totals.pairs_returned + report.totals.pairs_not_returned == report.totals.pairs_at_floor);
  return report;
}

Json to_json(const CoChangePair& pair) {
  return Json{{"a", pair.a},
              {"b", pair.b},
              {"confidence_a_to_b", pair.confidence_a_to_b},
              {"confidence_b_to_a", pair.confidence_b_to_a},
              {"last_together", pair.last_together},
              {"structural", to_text(pair.structural)},
              {"support", pair.support}};
}

Json to_json(const CoChangeReport& report) {
  Json pairs = Json::array();
  for (const auto& p : report.pairs) pairs.push_back(to_json(p));
  Json files = Json::array();
  for (const auto& f : report.files) files.push_back(Json{{"commits", f.commits}, {"path", f.path}});
  // The floor totals cover pairs cut by the limit too, so they can exceed the length of "pairs".
  const CoChangeTotals& t = report.totals;
  return Json{{"claim", kClaim},
              {"files", std::move(files)},
              {"history", report.history},
              {"max_pairs", report.max_pairs},
              {"min_support", report.min_support},
              {"pairs", std::move(pairs)},
              {"structural_basis", kStructuralBasis},
              {"totals",
               {{"commits_pairing", t.commits_pairing},
                {"commits_single_file", t.commits_single_file},
                {"hidden_at_floor", t.hidden_at_floor},
                {"pairs_at_floor", t.pairs_at_floor},
                {"pairs_below_floor", t.pairs_below_floor},
                {"pairs_not_returned", t.pairs_not_returned},
                {"pairs_returned", t.pairs_returned},
                {"paths_not_indexed", t.paths_not_indexed},
                {"structural_at_floor", t.structural_at_floor}}}};
}

}  // namespace ostrel::history
