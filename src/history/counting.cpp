/*
 * Decides which mined commits count and builds the facts that tell a reader what was left out.
 * history_facts tallies one mining pass with the same counted-commit test the file scores use, so
 * both speak of the same commits. It keys excluded authors by normalized identity, and the scoring
 * text is assembled from the same options, so an exclusion that is switched off is not claimed.
 */
#include "history/counting.h"

#include <algorithm>
#include <map>

#include "util/text.h"

namespace ostrel::history {

namespace {

constexpr size_t kBulkListed = 5;

// An excluded identity and its tally; rule is borrowed and must be set before to_json dereferences
// it.
struct ExcludedAuthor {
  std::string name;
  std::string email;
  uint64_t commits = 0;
  const BotRule* rule = nullptr;
};

Json to_json(const ExcludedAuthor& a) {
  return Json{{"name", a.name},
              {"email", a.email},
              {"commits", a.commits},
              {"rule", std::string(a.rule->id)},
              {"rule_matches", std::string(a.rule->what_it_matches)}};
}

Json bulk_row(const CommitRecord& c) {
  return Json{{"sha", c.sha.substr(0, 10)},
              {"date", iso_date(c.time)},
              {"author", c.author_name},
              {"files", commit_size(c)},
              {"subject", c.subject}};
}

// Year * 12 + month of the UTC date; none outside the calendar.
std::optional<int64_t> month_index(int64_t seconds) {
  const auto date = utc_date(seconds);
  if (!date) return std::nullopt;
  // December 2024 gives 24300 and January 2025 gives 24301, so subtracting two indexes counts
  // months across a year's end.
  return static_cast<int64_t>(static_cast<int>(date->year())) * 12 + static_cast<unsigned>(date->month());
}

// Relies on the commits being in newest-first order; an empty pass gives null instead of reading
// front or back.
Json date_or_null(const std::vector<CommitRecord>& commits, bool newest) {
  if (commits.empty()) return nullptr;
  return iso_date(newest ? commits.front().time : commits.back().time);
}

}  // namespace

// Including bots lifts only the bot test; a bulk commit stays out either way.
bool is_counted(const CommitRecord& commit, const HistoryOptions& options) {
  return !commit.bulk && (options.include_bots || commit.bot_rule == nullptr);
}

std::string author_key(std::string_view name, std::string_view email) {
  const std::string e = text::ascii_lower(text::trim(email));
  // The prefixes keep an email and a name with the same text from becoming one author.
  if (!e.empty()) return "email:" + e;
  return "name:" + text::ascii_lower(text::trim(name));
}

std::optional<unsigned> churn_bucket(int64_t now, int64_t time) {
  const auto a = month_index(now);
  const auto b = month_index(time);
  if (!a || !b) return std::nullopt;
  const int64_t months_ago = *a - *b;
  // Days are ignored: with now in March 2024 (24291), a commit in December 2023 (24288) is 3
  // months back and lands in bucket 8. A commit in a later month than now is refused, as it would
  // give 12 or more.
  if (months_ago < 0 || months_ago > 11) return std::nullopt;
  return static_cast<unsigned>(11 - months_ago);
}

Scoring Scoring::of(const HistoryOptions& options) {
  Scoring s;
  s.half_life_days = options.half_life_days;
  s.excludes.emplace_back(
      "lines changed — churn needs a content diff (--numstat/-p), which is the one git command class whose config "
      "hooks (filter.<name>.clean) cannot be pinned from the command line; the score is over commits, not lines");
  s.excludes.emplace_back(
      "merge commits — a merge's own --name-status is empty and the work under it is already counted");
  if (!options.include_bots) {
    s.excludes.emplace_back(
        "commits by identities BOT_RULES matched — every excluded author is listed in `excluded_authors` with the "
        "rule that matched");
  }
  if (options.bulk_commit_file_threshold != 0) {
    s.excludes.emplace_back(
        "bulk commits — a commit touching more than `bulk_commit_file_threshold` files is a reformat, a dependency "
        "bump or a mass move and says nothing about any one file in it");
  }
  return s;
}

Json to_json(const Scoring& scoring) {
  return Json{{"formula", "heat = sum over counted commits of 0.5 ^ (age_days / half_life_days)"},
              {"half_life_days", scoring.half_life_days},
              {"clock", "commit date (%ct), for the window and the weights alike"},
              {"excludes", scoring.excludes}};
}

// Bot and bulk commits are tallied independently, so one that is both is in both totals. With 10
// commits, 2 by bots, 3 bulk and 1 of these both, 6 are counted, and 6 + 2 + 3 exceeds the 10
// read.
Json history_facts(const Mined& mined, const HistoryOptions& options) {
  uint64_t bots = 0;
  uint64_t counted = 0;
  std::map<std::string, ExcludedAuthor> excluded;
  std::vector<const CommitRecord*> bulk;
  for (const auto& c : mined.commits) {
    if (c.bot_rule) {
      ++bots;
      if (!options.include_bots) {
        auto [it, fresh] = excluded.try_emplace(author_key(c.author_name, c.author_email));
        // try_emplace leaves a blank entry with a null rule, filled here at once; the first commit
        // met for a key decides the name, email and rule shown.
        if (fresh) it->second = {c.author_name, c.author_email, 0, c.bot_rule};
        ++it->second.commits;
      }
    }
    if (c.bulk) bulk.push_back(&c);
    if (is_counted(c, options)) ++counted;
  }
  // Taken before the list is cut, so the reported number covers every bulk commit and not just the
  // rows shown.
  const uint64_t bulk_count = bulk.size();
  // Largest first; being stable, the sort leaves commits of equal size in mining order.
  std::stable_sort(bulk.begin(), bulk.end(),
                   [](const CommitRecord* a, const CommitRecord* b) { return commit_size(*a) > commit_size(*b); });
  if (bulk.size() > kBulkListed) bulk.resize(kBulkListed);

  Json facts{{"window_days", options.window_days},
             {"window_note", "0 means all history; otherwise commits with a commit date inside the window"},
             {"mined_at", iso_instant(mined.mined_at)},
             {"commits_read", mined.commits.size()},
             {"commits_counted", counted},
             {"bulk_commits_excluded", options.bulk_commit_file_threshold == 0 ? 0 : bulk_count},
             {"bot_commits_excluded", options.include_bots ? 0 : bots},
             {"bulk_commit_file_threshold", options.bulk_commit_file_threshold},
             {"renames_followed", mined.renames.size()},
             {"truncated_by_window", mined.truncated_by_window},
             {"hit_commit_limit", mined.hit_commit_limit},
             {"first_commit_read", date_or_null(mined.commits, false)},
             {"last_commit_read", date_or_null(mined.commits, true)},
             {"bot_rules", Json::array()}};
  for (const auto& rule : bot_rules()) facts["bot_rules"].push_back(to_json(rule));
  if (!excluded.empty()) {
    Json& list = facts["excluded_authors"] = Json::array();
    for (const auto& [key, author] : excluded) list.push_back(to_json(author));
  }
  if (!bulk.empty()) {
    Json& list = facts["bulk_commits"] = Json::array();
    for (const CommitRecord* c : bulk) list.push_back(bulk_row(*c));
  }
  return facts;
}

}  // namespace ostrel::history
