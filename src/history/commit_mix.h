// What kind of work a repository's history is: every counted commit put in
// one of eight categories from its subject line alone, counted per UTC
// month, week and day and per author, with a label each busy author earns
// from their own mix. No subject text is returned.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/mining.h"
#include "util/json.h"

namespace ostrel::history {

// The categories in index order; every by-category list follows it.
enum class Category { Feature, Fix, Refactor, Docs, Test, Dependency, Maintenance, Other };
inline constexpr size_t kCategories = 8;

// How a subject was classified; Unclassified only ever with Other.
enum class ClassifyMethod { Prefix, Keyword, Unclassified };

struct Classified {
  Category category = Category::Other;
  ClassifyMethod method = ClassifyMethod::Unclassified;

  bool operator==(const Classified&) const = default;
};

// "feature", "fix", ... (the JSON text).
std::string_view to_text(Category category);

// A conventional-commit prefix ("feat(api)!:", "chore(deps):") when the
// subject has one whose type is known; otherwise the keyword rules on its
// words; otherwise Other.
Classified classify(std::string_view subject);

// The Monday on or before the instant's UTC date; none outside the calendar.
std::optional<std::chrono::year_month_day> week_start(int64_t seconds);

using CategoryCounts = std::array<uint64_t, kCategories>;

// One month or week of the series.
struct MixBucket {
  std::string start;  // "2024-03" for a month, the Monday's date for a week
  CategoryCounts by_category{};
};

struct DayCount {
  std::string date;
  uint64_t commits = 0;
};

struct AuthorMix {
  std::string name;  // as written in the author's newest counted commit, trimmed
  CategoryCounts by_category{};
  uint64_t commits = 0;
  std::optional<std::string> label;
  std::string label_reason;
};

struct CommitMix {
  CategoryCounts totals{};
  uint64_t commits_counted = 0;
  uint64_t by_prefix = 0;
  uint64_t by_keyword = 0;
  uint64_t unclassified = 0;
  // Counted commits dated after the pass read the clock: in the totals and
  // the authors, never in a series, which ends at the time of mining.
  uint64_t future_dated = 0;
  // Counted commits whose date lies outside the calendar; in no series.
  uint64_t undatable = 0;
  std::vector<MixBucket> months;  // oldest first, through the month of mining
  std::vector<MixBucket> weeks;   // oldest first, through the week of mining
  std::vector<DayCount> days;     // days with commits, oldest first
  std::vector<AuthorMix> authors;  // at most 15, commits descending then name
  uint64_t authors_total = 0;
  Json history;  // the pass's history facts
};

// The mix of one pass's counted commits. Only include_bots and window_days
// of the (clamped) options matter. Never fails.
CommitMix commit_mix(const Mined& mined, const HistoryOptions& options);

// The answer object (keys in ascending byte order when written).
Json to_json(const CommitMix& mix);

namespace detail {
// The label an author earns from their counts, and why; none below 8
// commits, with fewer than half classified, or (as "generalist") when no
// category holds 45% of the classified ones.
std::pair<std::optional<std::string>, std::string> author_label(const CategoryCounts& counts);
}  // namespace detail

}  // namespace ostrel::history
