/*
 * Ranks the files of a mining pass by recency-weighted commit counts and joins each with what the
 * threat model says of it. hotspots tallies counted commits per path, drops paths gone from the
 * checkout, turns the rest into rows, then orders, filters and cuts them. That order matters:
 * ranks and verdict totals are settled before the filter and the limit, so they describe all
 * present files whatever part is returned. The JSON writer only renders the finished report.
 */
#include "history/hotspots.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <system_error>

namespace ostrel::history {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxRows = 500;
constexpr size_t kTopContributions = 3;
constexpr int64_t kDaySeconds = 86400;

constexpr std::string_view kQuestion =
    "which files is this repository changing most — and which of those does the threat model speak about";
constexpr std::string_view kPathNote =
    "none of these paths is a file node in the graph. The graph may have been built for a subdirectory of this "
    "checkout, or at a tree these files did not exist in — read this as a path-scope mismatch, not as a "
    "repository the indexer found nothing in.";

// One file's tally over the counted commits.
struct Acc {
  double heat = 0;
  uint64_t commits = 0;
  int64_t first_time = 0;
  int64_t last_time = 0;
  std::map<std::string, std::pair<std::string, double>> authors;  // key -> (display name, heat)
  // The weight is kept beside the rounded copy in Contribution so that sorting can tell apart
  // 0.5004 and 0.5001, which both display as 0.5.
  std::vector<std::pair<double, Contribution>> contributions;     // unrounded weight, mining order
};

Contribution contribution_of(const CommitRecord& c, double weight) {
  return {c.sha.substr(0, 10), iso_date(c.time), c.author_name, round3(weight), c.subject};
}

void add(Acc& acc, const CommitRecord& c, double weight) {
  // Seeds both times from the first commit; left at 0, first_time would stay at the epoch for any
  // later commit.
  if (acc.commits == 0) acc.first_time = acc.last_time = c.time;
  acc.heat += weight;
  ++acc.commits;
  acc.first_time = std::min(acc.first_time, c.time);
  acc.last_time = std::max(acc.last_time, c.time);
  // An existing key keeps the display name it was first given, while its heat goes on growing with
  // each commit.
  auto [it, fresh] = acc.authors.try_emplace(author_key(c.author_name, c.author_email), c.author_name, 0.0);
  it->second.second += weight;
  acc.contributions.emplace_back(weight, contribution_of(c, weight));
}

std::map<std::string, Acc> accumulate(const Mined& mined, const HistoryOptions& options) {
  std::map<std::string, Acc> files;
  for (const auto& c : mined.commits) {
    if (!is_counted(c, options)) continue;
    const double weight = recency_weight(mined.mined_at, c.time, options.half_life_days);
    // A commit gives its full weight to each path and does not split it: weight 0.5 over three
    // files adds 0.5 to each. Entries arise only here, so a file in the map has at least one
    // commit.
    for (const auto& path : c.paths) add(files[path], c, weight);
  }
  return files;
}

bool exists_under(const fs::path& root, const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::status(root / path, ec);  // follows symbolic links
  // The error_code form reports failure without throwing; a path that can't be examined, like a
  // dangling link, counts as absent.
  return !ec && fs::exists(st);
}

std::optional<std::string> top_author(const Acc& acc) {
  const std::pair<std::string, double>* best = nullptr;
  for (const auto& [key, author] : acc.authors) {
    // The strict comparison leaves a tie with the author whose key sorts first, so the answer is
    // repeatable.
    if (!best || author.second > best->second) best = &author;
  }
  return best ? std::optional<std::string>(best->first) : std::nullopt;
}

// Sorts the tally's own list in place, which is why acc is not const; equal weights stay in mining
// order.
std::vector<Contribution> top_contributions(Acc& acc) {
  std::stable_sort(acc.contributions.begin(), acc.contributions.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<Contribution> top;
  for (size_t i = 0; i < acc.contributions.size() && i < kTopContributions; ++i) {
    top.push_back(acc.contributions[i].second);
  }
  return top;
}

// Fills everything but heat_rank, which stays 0 until order_rows has seen all rows.
HotspotRow row_of(const std::string& path, Acc& acc, const ModelJoin& join, const Mined& mined,
                  std::vector<std::string> renamed_from) {
  HotspotRow row;
  row.file = path;
  row.security = join.security->file_column(path);
  row.acceptances = join.acceptances_for(path);
  row.verdict = verdict_of(row.security, row.acceptances);
  row.top_contributions = top_contributions(acc);
  row.top_author = top_author(acc);
  std::sort(renamed_from.begin(), renamed_from.end());
  row.renamed_from = std::move(renamed_from);
  row.last_time = acc.last_time;
  row.first_time = acc.first_time;
  // Whole days, rounded down: 200000 seconds gives 2. A commit dated after the mining time gives
  // 0, not a negative age.
  row.days_since_last_change = std::max<int64_t>(0, mined.mined_at - acc.last_time) / kDaySeconds;
  row.in_graph = join.in_graph(path);
  row.heat = round3(acc.heat);
  row.commits = acc.commits;
  row.authors = acc.authors.size();
  return row;
}

// Old path -> the paths it became, for the present files.
std::map<std::string, std::vector<std::string>> earlier_names(const Mined& mined) {
  std::map<std::string, std::vector<std::string>> names;
  // Several old paths can end at one file, so each newest path collects a list; row_of sorts it.
  for (const auto& [old_path, newest] : mined.renames) names[newest].push_back(old_path);
  return names;
}

void order_rows(std::vector<HotspotRow>& rows, RankBy rank_by) {
  std::sort(rows.begin(), rows.end(), [](const HotspotRow& a, const HotspotRow& b) {
    // Compares heat already rounded to 3 decimals, and the path settles ties, so the order is
    // total and heat_rank is repeatable.
    if (a.heat != b.heat) return a.heat > b.heat;
    return a.file < b.file;
  });
  for (size_t i = 0; i < rows.size(); ++i) rows[i].heat_rank = i + 1;
  if (rank_by == RankBy::Security) {
    // Runs after the ranks are set and must be stable: rows are grouped by the enum order of
    // HotspotVerdict, and within a group the hottest file stays first.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const HotspotRow& a, const HotspotRow& b) { return a.verdict < b.verdict; });
  }
}

void keep_verdicts(std::vector<HotspotRow>& rows, const std::vector<HotspotVerdict>& keep) {
  // An empty keep list removes every row; it does not mean "no filter", which the caller expresses
  // by passing none.
  std::erase_if(rows, [&](const HotspotRow& r) { return std::find(keep.begin(), keep.end(), r.verdict) == keep.end(); });
}

// Optional members are left out when they have nothing to say, so a reader must treat a missing
// key as empty.
Json row_json(const HotspotRow& r) {
  Json j{{"file", r.file},
         {"verdict", to_text(r.verdict)},
         {"heat", r.heat},
         {"heat_rank", r.heat_rank},
         {"commits", r.commits},
         {"authors", r.authors},
         {"last_change", iso_date(r.last_time)},
         {"days_since_last_change", r.days_since_last_change},
         {"first_change_in_window", iso_date(r.first_time)},
         {"in_graph", to_text(r.in_graph)},
         {"security", to_json(r.security)}};
  if (r.top_author) j["top_author"] = *r.top_author;
  if (!r.renamed_from.empty()) j["renamed_from"] = r.renamed_from;
  if (!r.top_contributions.empty()) {
    Json& list = j["top_contributions"] = Json::array();
    for (const auto& c : r.top_contributions) {
      list.push_back(
          Json{{"sha", c.sha}, {"date", c.date}, {"author", c.author}, {"weight", c.weight}, {"subject", c.subject}});
    }
  }
  if (!r.acceptances.empty()) {
    Json& list = j["acceptances"] = Json::array();
    for (const auto& a : r.acceptances) list.push_back(to_json(a));
  }
  return j;
}

}  // namespace

double recency_weight(int64_t mined_at, int64_t time, double half_life_days) {
  // A commit dated after the mining time is taken as new and weighs 1, never more.
  const int64_t age = mined_at > time ? mined_at - time : 0;
  // With a half-life of 90 days, an age of 90 days gives 0.5 and 180 days gives 0.25. The
  // half-life must not be 0, since age 0 would then yield NaN and upset the sorting.
  return std::pow(2.0, (static_cast<double>(age) / -86400.0) / half_life_days);
}

double round3(double value) { return std::round(value * 1000.0) / 1000.0; }

HotspotReport hotspots(const Mined& mined, const ModelJoin& join, const HistoryOptions& options, RankBy rank_by,
                       const std::optional<std::vector<HotspotVerdict>>& filter, uint64_t limit,
                       RootSource source) {
  assert(join.security != nullptr);
  // The tally, the scoring text and the history facts all take these same options, so the
  // explanation matches the numbers.
  const HistoryOptions effective = options.effective();
  // A limit of 0 becomes 1 and 9000 becomes 500.
  const uint64_t rows_wanted = std::clamp<uint64_t>(limit, 1, kMaxRows);
  HotspotReport report;
  report.root = display_path(mined.root);
  report.root_source = source;
  report.ranked_by = rank_by;
  auto files = accumulate(mined, effective);
  // Counted before the existence check, so it includes files that are no longer present.
  report.files_changed = files.size();
  auto names = earlier_names(mined);
  std::vector<HotspotRow> rows;
  for (auto& [path, acc] : files) {
    if (!exists_under(mined.root, path)) {
      ++report.files_no_longer_present;
      continue;
    }
    auto earlier = names.find(path);
    // Moving the list out is fine because each path occurs once as a key of files.
    rows.push_back(row_of(path, acc, join, mined, earlier == names.end() ? std::vector<std::string>{}
                                                                         : std::move(earlier->second)));
    ++report.by_verdict[rows.back().verdict];
  }
  order_rows(rows, rank_by);
  // Filtering after ranking leaves gaps on purpose: a kept row may still show rank 7 as the first
  // one listed.
  if (filter) keep_verdicts(rows, *filter);
  if (rows.size() > rows_wanted) rows.resize(rows_wanted);
  // Counts only the rows left after the filter and the cut, so path_note too speaks of the
  // returned files.
  report.paths_matched_in_graph = static_cast<uint64_t>(
      std::count_if(rows.begin(), rows.end(), [](const auto& r) { return r.in_graph == GraphKnowledge::Indexed; }));
  report.path_note = !rows.empty() && report.paths_matched_in_graph == 0 && !join.graph_files.empty();
  report.annotations_indexed = join.security->annotation_count();
  report.scoring = Scoring::of(effective);
  report.history = history_facts(mined, effective);
  report.hotspots = std::move(rows);
  return report;
}

Json to_json(const HotspotReport& r) {
  Json j{{"question", kQuestion},
         {"root", r.root},
         {"root_source", to_text(r.root_source)},
         {"ranked_by", to_text(r.ranked_by)},
         {"files_changed", r.files_changed},
         {"returned", r.hotspots.size()},
         {"files_no_longer_present", r.files_no_longer_present},
         {"by_verdict", Json::object()},
         {"annotations_indexed", r.annotations_indexed},
         {"paths_matched_in_graph", r.paths_matched_in_graph},
         {"scoring", to_json(r.scoring)},
         {"history", r.history},
         {"hotspots", Json::array()}};
  // Verdicts that no present file received have no key here, rather than a zero.
  for (const auto& [verdict, count] : r.by_verdict) j["by_verdict"][std::string(to_text(verdict))] = count;
  if (r.annotations_indexed == 0) j["model_note"] = security::silence_note(security::Silence::GraphCarriesNoModel);
  if (r.path_note) j["path_note"] = kPathNote;
  for (const auto& row : r.hotspots) j["hotspots"].push_back(row_json(row));
  return j;
}

}  // namespace ostrel::history
