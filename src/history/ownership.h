// Who wrote what, and who is still around: per-file author tallies of one
// pass, the latest commit of every recent author anywhere in the
// repository, and the ownership report of one file ("who do I ask about
// this file — and what does the threat model say it carries").
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "history/binding.h"
#include "history/counting.h"
#include "history/mining.h"
#include "history/model_join.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::history {

// ---- Tallies of a whole-repository pass ----------------------------------------------

// One author of a file.
struct AuthorHeat {
  std::string name;  // from the author's newest counted commit on the file
  double heat = 0;   // unrounded
  uint64_t commits = 0;
};

// The authors of one file over the counted commits of a pass.
struct FileOwnership {
  std::vector<AuthorHeat> author_heat;  // heat descending, then name, then author key
  std::set<std::string> authors;        // distinct names
  std::optional<std::string> top_owner;
  uint64_t bus_factor = 0;  // fewest top authors holding half the heat
  uint64_t commits = 0;
  std::array<uint32_t, 12> commit_months{};  // the last entry is the month of mining
};

// Every path some counted commit touched, with its tally. Reads only
// half_life_days and include_bots. Never fails.
std::map<std::string, FileOwnership> ownership_index(const Mined& mined, const HistoryOptions& options);

// Author key -> the latest commit time of that author.
using ActivityMap = std::map<std::string, int64_t>;

// One `git log` over the whole repository without file lists, reaching back
// the larger of the window and the activity window; every author counts,
// automation included; the windows end at `now` (seconds since the epoch).
// Git when git cannot run or fails.
Expected<ActivityMap, HistoryError> recent_activity(const std::filesystem::path& root, const HistoryOptions& options,
                                                    int64_t now);

// ---- The report of one file ------------------------------------------------------------

enum class Activity { Active, Dormant, AbsentFromRecentHistory };
enum class AskReason { PrimaryAuthorActive, SecondaryAuthorActive, PrimaryAuthorInactive, AcceptanceSigner };

std::string_view to_text(Activity activity);
std::string_view to_text(AskReason reason);

struct AuthorRow {
  std::string name;
  std::string email;
  uint64_t commits = 0;
  double heat = 0;       // rounded to 3 decimals
  double share_pct = 0;  // of the unrounded total, rounded to 3 decimals
  std::string first_touch;
  std::string last_touch;
  Activity activity = Activity::AbsentFromRecentHistory;
  std::optional<std::string> last_commit_anywhere;
};

struct AskCandidate {
  std::string name;
  AskReason reason = AskReason::PrimaryAuthorActive;
  std::string because;
};

struct OwnershipSecurity {
  security::SecurityColumn column;
  std::vector<AcceptanceOnFile> acceptances;
  bool unowned_control = false;
  std::vector<std::string> signers_who_never_touched_the_file;
  std::optional<std::string> note;
};

struct OwnershipReport {
  std::string file;
  std::string root;
  RootSource root_source = RootSource::Launcher;
  GraphKnowledge in_graph = GraphKnowledge::GraphHasNoFiles;
  uint64_t commits = 0;
  uint64_t bus_factor = 0;
  std::optional<std::string> first_touch;
  std::optional<std::string> last_touch;
  std::vector<std::string> renamed_from;
  std::optional<std::string> orphan_note;  // present exactly when orphaned
  std::vector<AskCandidate> who_to_ask;
  std::vector<AuthorRow> author_list;  // ranked
  OwnershipSecurity security;
  Scoring scoring;
  Json history;
};

// The report of `file` from a pass over that file's history, the activity
// map of the whole repository and the threat-model join. Pure; never fails.
OwnershipReport ownership(const Mined& mined, const std::string& file, const ActivityMap& activity,
                          const ModelJoin& join, const HistoryOptions& options, RootSource source);

// The answer object (keys in ascending byte order when written).
Json to_json(const OwnershipReport& report);

namespace detail {
// The fewest leading values (in the given order) that reach half their sum;
// 0 when the sum is not above 0.
uint64_t bus_factor(const std::vector<double>& ranked_heats);
// A percentage with no decimals, halves to the even neighbour: "62%".
std::string whole_percent(double pct);
}  // namespace detail

}  // namespace ostrel::history
