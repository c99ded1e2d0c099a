/*
 * Sorts each counted commit into a work category by its subject line and builds calendar series
 * and author rows from the counts. commit_mix walks the pass once: classify tries by_prefix and
 * then by_keyword, and the result is added to the totals, to the author's counts and, when the
 * date is usable, to Gathered. After the walk, month_series and week_series fill the gaps up to
 * the time of mining, and author_rows sorts the authors and asks detail::author_label for each
 * label. Every by-category array is indexed by the enum value, so the enum and the name tables
 * must keep the same order.
 */
#include "history/commit_mix.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <map>

#include "history/counting.h"
#include "util/calendar.h"
#include "util/text.h"

namespace ostrel::history {

namespace {

using namespace std::chrono;

constexpr size_t kAuthorsListed = 15;
// These three thresholds are also spelled out as literals in kLabelRule, and the 45% again in the
// generalist reason, so a change here has to be made there too.
constexpr uint64_t kLabelMinCommits = 8;
constexpr double kLabelClassifiedShare = 0.5;
constexpr double kLabelDominantShare = 0.45;
// No type known to prefix_type is longer than 8 letters, so this limit matters only for an unknown
// type with a dependency scope, which would otherwise count as Dependency.
constexpr size_t kMaxTypeLength = 12;

constexpr std::array<std::string_view, kCategories> kNames = {"feature",    "fix",         "refactor", "docs",
                                                               "test",       "dependency", "maintenance", "other"};
constexpr std::array<std::string_view, kCategories> kDisplay = {"Feature",    "Fix",         "Refactor", "Docs",
                                                                 "Test",       "Dependency", "Maintenance", "Other"};
// One entry shorter than the other tables because Other, the last category, earns no label;
// author_label stops its search before that index.
constexpr std::array<std::string_view, kCategories - 1> kLabels = {
    "feature_builder", "fixer", "refactorer", "documenter", "tester", "dependency_keeper", "maintainer"};

constexpr std::string_view kRule =
    "a conventional-commit prefix (`feat:`, `fix(scope):`, `chore(deps):` …) when the subject has one; otherwise "
    "the subject's first word against a small keyword table (fix, add, refactor, bump, docs, test …); otherwise "
    "`other`. Only the subject line is read, and it is never returned";
constexpr std::string_view kLabelRule =
    "earned from the commit-category mix only: at least 8 counted commits, at least 50% of them classified, and "
    "one category holding at least 45% of the classified ones; otherwise `generalist`. Never from when someone "
    "commits. Authors are merged by display name, so one person's several addresses are one row";
constexpr std::string_view kClock =
    "days, weeks and months are UTC buckets of the commit date (%ct), for the whole team. The pass records no "
    "timezone offset, so nothing finer than a day is drawn, a commit near local midnight can land on the "
    "neighbouring day, and nothing is derived about when any person works";
constexpr std::string_view kSeriesNote =
    "the month and week series run from the oldest counted commit to the time of mining; commits dated after the "
    "time of mining are in the totals and the authors but in no series or day";

size_t index_of(Category c) { return static_cast<size_t>(c); }

// ---- Classification ---------------------------------------------------------------

bool is_in(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// Expects lower case and matches whole types only. An unknown type is no verdict: classify goes on
// to the keywords, so "ui: bug in menu" still ends as Fix.
std::optional<Category> prefix_type(std::string_view type) {
  if (is_in(type, {"feat", "feature"})) return Category::Feature;
  if (is_in(type, {"fix", "bugfix", "hotfix"})) return Category::Fix;
  if (is_in(type, {"refactor", "perf", "style"})) return Category::Refactor;
  if (is_in(type, {"docs", "doc"})) return Category::Docs;
  if (is_in(type, {"test", "tests"})) return Category::Test;
  if (type == "deps") return Category::Dependency;
  if (is_in(type, {"chore", "build", "ci", "revert", "release"})) return Category::Maintenance;
  return std::nullopt;
}

// The category of a conventional prefix "type(scope)!:", when `s` has one.
std::optional<Category> by_prefix(std::string_view s) {
  // The first colon ends the prefix, so a colon inside a scope, as in "fix(a:b): x", leaves no
  // closing parenthesis and the prefix is refused.
  const size_t colon = s.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view head = s.substr(0, colon);
  while (!head.empty() && head.back() == '!') head.remove_suffix(1);
  // The "!" marks are gone by now, which the closing parenthesis test below needs for
  // "feat(api)!".
  std::string_view type = head;
  std::optional<std::string_view> scope;
  if (const size_t open = head.find('('); open != std::string_view::npos) {
    if (head.back() != ')') return std::nullopt;
    type = head.substr(0, open);
    // For "fix(ui)", size 7 and open 3 give substr(4, 2), "ui". The length cannot wrap, since the
    // ")" just checked lies after the "(".
    scope = head.substr(open + 1, head.size() - open - 2);
  }
  // Letters only, so ordinary prose before a colon, such as "see note: x", is not taken for a type
  // because of its space.
  if (type.empty() || type.size() > kMaxTypeLength ||
      !std::all_of(type.begin(), type.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  // The scope is tested before the type, so "chore(deps)" and "fix(deps)" are both Dependency, as
  // is an unknown type with such a scope.
  if (scope && is_in(*scope, {"deps", "deps-dev", "dependencies"})) return Category::Dependency;
  return prefix_type(type);
}

// Plain ranges, independent of the locale; each byte of a non-ASCII UTF-8 character counts as a
// separator.
bool is_word_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Maximal runs of ASCII letters and digits.
std::vector<std::string_view> words_of(std::string_view s) {
  // The views point into the caller's text, which must outlive them.
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && !is_word_char(s[i])) ++i;
    const size_t start = i;
    while (i < s.size() && is_word_char(s[i])) ++i;
    // Trailing separators end the scan with nothing collected; the test keeps an empty word out.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// The first matching rule wins, so the order of the tests is part of the result: "add dependabot
// config" is Dependency and "add bug template" is Fix, though both start with a Feature word.
// Words match whole, so "debug" does not count as "bug".
std::optional<Category> by_keyword(std::string_view s) {
  const auto words = words_of(s);
  if (words.empty()) return std::nullopt;
  const std::string_view first = words.front();
  auto any_word = [&](std::initializer_list<std::string_view> list) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return is_in(w, list); });
  };
  if (is_in(first, {"upgrade", "bump"}) || any_word({"dependabot", "renovate", "deps"})) return Category::Dependency;
  if (is_in(first, {"fix", "fixes", "fixed", "patch", "hotfix"}) || any_word({"bug", "bugfix"})) {
    return Category::Fix;
  }
  // Looks at the first word, so a subject like "revert fix login" is Maintenance, while one that
  // also holds the word "bug" has already become Fix above.
  if (first == "revert") return Category::Maintenance;
  if (is_in(first, {"refactor", "rename", "move", "extract", "cleanup", "simplify", "tidy", "restructure"})) {
    return Category::Refactor;
  }
  if (is_in(first, {"doc", "docs", "document", "readme"})) return Category::Docs;
  if (is_in(first, {"test", "tests"})) return Category::Test;
  if (is_in(first, {"add", "adds", "added", "implement", "implements", "introduce", "support", "feat", "feature",
                    "create"})) {
    return Category::Feature;
  }
  return std::nullopt;
}

// ---- Calendar ---------------------------------------------------------------------

std::string month_text(year_month ym) {
  // Room enough for any chrono year: even "-32767-12" needs only 9 characters and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u", static_cast<int>(ym.year()), static_cast<unsigned>(ym.month()));
  return buf;
}

std::string day_text(sys_days day) { return calendar::format_date(year_month_day{day}); }

// The counts gathered while walking the commits, by calendar key.
struct Gathered {
  // Filled only by commits that are neither future-dated nor undatable, each adding one to a
  // month, a week and a day.
  std::map<year_month, CategoryCounts> months;
  // Keyed by the Monday; week_series steps from Monday to Monday and would never find another key.
  std::map<sys_days, CategoryCounts> weeks;
  std::map<sys_days, uint64_t> days;
  // Empty exactly when the maps are empty; both series functions dereference it without a check.
  std::optional<sys_days> oldest;
};

// Every month from the oldest to `last`, with zeros where nothing was gathered.
std::vector<MixBucket> month_series(const Gathered& g, year_month last) {
  std::vector<MixBucket> series;
  const year_month first{year_month_day{*g.oldest}.year(), year_month_day{*g.oldest}.month()};
  // Both ends are included and the month step carries into the next year: November 2023 to
  // February 2024 gives four buckets.
  for (year_month m = first; m <= last; m += months{1}) {
    auto it = g.months.find(m);
    series.push_back({month_text(m), it == g.months.end() ? CategoryCounts{} : it->second});
  }
  return series;
}

std::vector<MixBucket> week_series(const Gathered& g, sys_days last) {
  std::vector<MixBucket> series;
  // The weekday difference is 0 to 6 days, counted modulo 7, so a Sunday goes back 6 days and
  // Thursday 2024-03-07 starts at 2024-03-04.
  const sys_days first = *g.oldest - (weekday{*g.oldest} - Monday);
  for (sys_days w = first; w <= last; w += days{7}) {
    auto it = g.weeks.find(w);
    series.push_back({day_text(w), it == g.weeks.end() ? CategoryCounts{} : it->second});
  }
  return series;
}

// ---- Authors ----------------------------------------------------------------------

struct AuthorAcc {
  // The spelling to show; the map key is the lower-case form.
  std::string name;
  CategoryCounts counts{};
};

uint64_t sum(const CategoryCounts& counts) {
  uint64_t n = 0;
  for (uint64_t c : counts) n += c;
  return n;
}

// Takes the map by value so the names can be moved out of it.
std::vector<AuthorMix> author_rows(std::map<std::string, AuthorAcc> accs) {
  std::vector<AuthorMix> rows;
  rows.reserve(accs.size());
  for (auto& [key, acc] : accs) {
    AuthorMix row;
    row.name = std::move(acc.name);
    row.by_category = acc.counts;
    row.commits = sum(acc.counts);
    std::tie(row.label, row.label_reason) = detail::author_label(acc.counts);
    rows.push_back(std::move(row));
  }
  std::sort(rows.begin(), rows.end(), [](const AuthorMix& a, const AuthorMix& b) {
    if (a.commits != b.commits) return a.commits > b.commits;
    // Settles every tie: the map key is the lower-case name, so two rows cannot share the same
    // spelling.
    return a.name < b.name;
  });
  return rows;
}

Json counts_json(const CategoryCounts& counts) {
  // A bare list in enum order; a reader matches it to the "categories" array of the answer.
  Json list = Json::array();
  for (uint64_t c : counts) list.push_back(c);
  return list;
}

Json bucket_json(const MixBucket& b) {
  return Json{{"start", b.start}, {"total", sum(b.by_category)}, {"by_category", counts_json(b.by_category)}};
}

Json author_json(const AuthorMix& a) {
  return Json{{"name", a.name},
              {"commits", a.commits},
              {"by_category", counts_json(a.by_category)},
              {"label", a.label ? Json(*a.label) : Json(nullptr)},
              {"label_reason", a.label_reason}};
}

}  // namespace

std::string_view to_text(Category category) { return kNames[index_of(category)]; }

Classified classify(std::string_view subject) {
  // by_prefix accepts only lower-case letters, so "Fix: x" is recognised thanks to this step. The
  // helpers work on views of this local string, but only enum values leave the function.
  const std::string s = text::ascii_lower(text::trim(subject));
  if (const auto c = by_prefix(s)) return {*c, ClassifyMethod::Prefix};
  if (const auto c = by_keyword(s)) return {*c, ClassifyMethod::Keyword};
  return {};
}

std::optional<year_month_day> week_start(int64_t seconds) {
  const auto date = utc_date(seconds);
  if (!date) return std::nullopt;
  const sys_days day{*date};
  const year_month_day monday{day - (weekday{day} - Monday)};
  // Going back to Monday can leave the calendar when the date lies in its first days.
  if (!monday.ok()) return std::nullopt;
  return monday;
}

CommitMix commit_mix(const Mined& mined, const HistoryOptions& options) {
  const HistoryOptions effective = options.effective();
  CommitMix mix;
  Gathered g;
  std::map<std::string, AuthorAcc> authors;
  for (const auto& c : mined.commits) {
    // Commits refused here reach no total, author or series.
    if (!is_counted(c, effective)) continue;
    ++mix.commits_counted;
    const Classified k = classify(c.subject);
    const size_t at = index_of(k.category);
    // Exactly one of the three counters goes up per commit, which is what the assertion at the end
    // relies on.
    ++(k.method == ClassifyMethod::Prefix ? mix.by_prefix : k.method == ClassifyMethod::Keyword ? mix.by_keyword
                                                                                                : mix.unclassified);
    ++mix.totals[at];
    const std::string_view name = text::trim(c.author_name);
    // Names that differ only in case or outer spaces share one row. The first commit met sets the
    // spelling shown, so it is the newest one as long as the pass lists commits newest first.
    auto [author, fresh] = authors.try_emplace(text::to_lower(name));
    if (fresh) author->second.name = std::string(name);
    ++author->second.counts[at];
    const auto date = utc_date(c.time);
    const auto monday = week_start(c.time);
    // Tested before the calendar check, so a future commit with an unusable date counts as
    // future-dated only. The totals and the author already hold it, and each counted commit ends
    // up in future_dated, undatable or exactly one day.
    if (c.time > mined.mined_at) {
      ++mix.future_dated;
      continue;
    }
    if (!date || !monday) {
      ++mix.undatable;
      continue;
    }
    // Month and week are taken separately from the same day: Friday 2024-03-01 belongs to month
    // 2024-03 but to the week of 2024-02-26.
    const sys_days day{*date};
    ++g.months[year_month{date->year(), date->month()}][at];
    ++g.weeks[sys_days{*monday}][at];
    ++g.days[day];
    if (!g.oldest || day < *g.oldest) g.oldest = day;
  }
  // Without a single datable commit there is no starting point, and all three series stay empty.
  if (g.oldest) {
    // The pass's clock is within the calendar: it read a positive time.
    const year_month_day now = utc_date(mined.mined_at).value_or(year_month_day{*g.oldest});
    mix.months = month_series(g, year_month{now.year(), now.month()});
    mix.weeks = week_series(g, sys_days{week_start(mined.mined_at).value_or(now)});
    // Days are not filled with zeros as months and weeks are; the map order gives oldest first.
    for (const auto& [day, n] : g.days) mix.days.push_back({day_text(day), n});
  }
  // Read before the map is moved into author_rows on the next line.
  mix.authors_total = authors.size();
  mix.authors = author_rows(std::move(authors));
  // author_rows has sorted by commits, so the cut keeps the busiest 15.
  if (mix.authors.size() > kAuthorsListed) mix.authors.resize(kAuthorsListed);
  mix.history = history_facts(mined, effective);
  assert(mix.by_prefix + mix.by_keyword + mix.unclassified == mix.commits_counted);
  return mix;
}

Json to_json(const CommitMix& mix) {
  Json categories = Json::array();
  Json totals = Json::array();
  for (size_t i = 0; i < kCategories; ++i) {
    categories.push_back(kNames[i]);
    totals.push_back(Json{{"category", kNames[i]}, {"commits", mix.totals[i]}});
  }
  // The list keys start as empty arrays, so they are present even with no data. The authors left
  // out are computed behind a comparison because the unsigned difference would wrap for fewer than
  // 15 authors; 40 authors give 25.
  Json j{{"categories", std::move(categories)},
         {"totals", std::move(totals)},
         {"commits_counted", mix.commits_counted},
         {"classification",
          Json{{"by_prefix", mix.by_prefix},
               {"by_keyword", mix.by_keyword},
               {"unclassified", mix.unclassified},
               {"rule", kRule}}},
         {"future_dated_commits", mix.future_dated},
         {"series_note", kSeriesNote},
         {"months", Json::array()},
         {"weeks", Json::array()},
         {"days", Json::array()},
         {"authors", Json::array()},
         {"authors_total", mix.authors_total},
         {"authors_not_listed", mix.authors_total > kAuthorsListed ? mix.authors_total - kAuthorsListed : 0},
         {"label_rule", kLabelRule},
         {"clock", kClock},
         {"history", mix.history}};
  // This key appears only when there is something to report, unlike the future-dated count.
  if (mix.undatable != 0) j["undatable_commits"] = mix.undatable;
  for (const auto& m : mix.months) j["months"].push_back(bucket_json(m));
  for (const auto& w : mix.weeks) j["weeks"].push_back(bucket_json(w));
  for (const auto& d : mix.days) j["days"].push_back(Json{{"date", d.date}, {"commits", d.commits}});
  for (const auto& a : mix.authors) j["authors"].push_back(author_json(a));
  return j;
}

namespace detail {

std::pair<std::optional<std::string>, std::string> author_label(const CategoryCounts& counts) {
  const uint64_t commits = sum(counts);
  // Other is part of the sum, so this cannot go below zero.
  const uint64_t classified = commits - counts[index_of(Category::Other)];
  if (commits < kLabelMinCommits) {
    return {std::nullopt, std::to_string(commits) + " counted commits — fewer than " +
                              std::to_string(kLabelMinCommits) + ", too few to earn a label"};
  }
  // Exactly half is enough: 5 classified of 10 passes, 4 of 10 does not. With at least 8 commits,
  // passing means at least 4 classified, so the division below never meets a zero.
  if (static_cast<double>(commits) * kLabelClassifiedShare > static_cast<double>(classified)) {
    return {std::nullopt, "only " + std::to_string(classified) + " of " + std::to_string(commits) +
                              " subjects say what kind of work they are"};
  }
  size_t dominant = 0;
  for (size_t i = 1; i < kCategories - 1; ++i) {
    // The strict comparison gives a tie to the earlier category: 5 Feature and 5 Fix commits make
    // a feature_builder.
    if (counts[i] > counts[dominant]) dominant = i;
  }
  // The share is of classified commits, not of all: 5 of 11 is about 0.455 and earns the label, 4
  // of 9 is about 0.444 and does not.
  if (static_cast<double>(counts[dominant]) / static_cast<double>(classified) >= kLabelDominantShare) {
    // Lowering the whole sentence turns the display name into running text, as in "5 of 11
    // classified commits are fix".
    return {std::string(kLabels[dominant]), text::to_lower(std::to_string(counts[dominant]) + " of " +
                                                           std::to_string(classified) + " classified commits are " +
                                                           std::string(kDisplay[dominant]))};
  }
  return {std::string("generalist"),
          "no category holds 45% of " + std::to_string(classified) + " classified commits"};
}

}  // namespace detail

}  // namespace ostrel::history
