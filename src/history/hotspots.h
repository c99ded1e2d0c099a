// Which files a repository keeps changing, weighted by recency, and what the
// threat model says about each of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "history/binding.h"
#include "history/counting.h"
#include "history/mining.h"
#include "history/model_join.h"
#include "util/json.h"

namespace ostrel::history {

// One commit's share in a file's heat.
struct Contribution {
  std::string sha;  // first 10 characters
  std::string date;
  std::string author;
  double weight = 0;  // rounded to 3 decimals
  std::string subject;
};

// One changing file that still exists in the checkout.
struct HotspotRow {
  std::string file;
  HotspotVerdict verdict = HotspotVerdict::ModelSilentHere;
  double heat = 0;  // rounded to 3 decimals
  uint64_t heat_rank = 0;  // 1-based, over every present file
  uint64_t commits = 0;
  uint64_t authors = 0;
  int64_t last_time = 0;
  int64_t first_time = 0;
  int64_t days_since_last_change = 0;
  std::optional<std::string> top_author;
  std::vector<std::string> renamed_from;
  std::vector<Contribution> top_contributions;  // at most three, heaviest first
  GraphKnowledge in_graph = GraphKnowledge::GraphHasNoFiles;
  security::SecurityColumn security;
  std::vector<AcceptanceOnFile> acceptances;
};

struct HotspotReport {
  std::string root;
  RootSource root_source = RootSource::Launcher;
  RankBy ranked_by = RankBy::Security;
  uint64_t files_changed = 0;
  uint64_t files_no_longer_present = 0;
  std::map<HotspotVerdict, uint64_t> by_verdict;  // over every present file
  uint64_t annotations_indexed = 0;
  uint64_t paths_matched_in_graph = 0;
  bool path_note = false;
  Scoring scoring;
  Json history;  // the pass's history facts
  std::vector<HotspotRow> hotspots;  // answer order
};

// The answer object (keys in ascending byte order when written).
Json to_json(const HotspotReport& report);

// Ranks the files of a whole-repository pass. `limit` is kept within 1 to
// 500; `filter` (none: every verdict) keeps global heat ranks. Reads only
// whether each path still exists under the pass's root; never fails.
HotspotReport hotspots(const Mined& mined, const ModelJoin& join, const HistoryOptions& options, RankBy rank_by,
                       const std::optional<std::vector<HotspotVerdict>>& filter, uint64_t limit,
                       RootSource source);

// 0.5 ^ (age in days / half-life); age below 0 taken as 0.
double recency_weight(int64_t mined_at, int64_t time, double half_life_days);

// To 3 decimals, halves away from zero.
double round3(double value);

}  // namespace ostrel::history
