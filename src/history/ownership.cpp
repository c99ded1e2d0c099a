/*
 * Works out who knows a file, from mined commits weighted by age. ownership_index does it for
 * every path in one pass over the commits; ownership builds the full report of a single file. Both
 * skip commits that is_counted rejects, group authors by author_key and measure age from the
 * pass's mined_at, not from the clock. The report also needs the map from recent_activity, read as
 * of the same instant, and a join whose security index is set. Its rows are ranked first, because
 * the orphan test, the signer check and the list of people to ask all read them.
 */
#include "history/ownership.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "history/hotspots.h"
#include "util/text.h"

namespace ostrel::history {

namespace {

constexpr int64_t kDaySeconds = 86400;

constexpr std::string_view kQuestion = "who do I ask about this file — and what does the threat model say it carries";

// ---- The whole-repository index ---------------------------------------------------------

struct FileAcc {
  std::map<std::string, AuthorHeat> authors;  // by author key
  // One count per churn bucket, raised once for each counted commit that lists the file.
  std::array<uint32_t, 12> months{};
};

// Ties on heat go to the name, so the order does not hang on the author keys. Entries equal in
// both keep their key order through the stable sort.
bool heat_then_name(const AuthorHeat& a, const AuthorHeat& b) {
  if (a.heat != b.heat) return a.heat > b.heat;
  return a.name < b.name;
}

// Moves the authors out of `acc`, so an accumulator can be tallied just once.
FileOwnership tally_of(FileAcc& acc) {
  FileOwnership f;
  for (auto& [key, author] : acc.authors) f.author_heat.push_back(std::move(author));
  std::stable_sort(f.author_heat.begin(), f.author_heat.end(), heat_then_name);
  std::vector<double> heats;
  for (const auto& a : f.author_heat) {
    heats.push_back(a.heat);
    f.authors.insert(a.name);
    // Each counted commit was added to exactly one author, so this sum is the file's number of
    // commits.
    f.commits += a.commits;
  }
  // Relies on the sort above: bus_factor adds the heats in the order given and expects the largest
  // first.
  f.bus_factor = detail::bus_factor(heats);
  if (!f.author_heat.empty()) f.top_owner = f.author_heat.front().name;
  f.commit_months = acc.months;
  return f;
}

// ---- The report of one file ---------------------------------------------------------------

// One author's working tally on the file.
struct Acc {
  // Name and email come from the first commit met for the key, which is the newest because the
  // pass lists commits newest first. Later spellings under the same key do not replace them.
  std::string name;
  std::string email;
  double heat = 0;
  uint64_t commits = 0;
  int64_t first_time = 0;
  int64_t last_time = 0;
};

struct FileTally {
  std::map<std::string, Acc> authors;  // by author key
  uint64_t commits = 0;
  // Both times stay absent until a counted commit touches the file, which the report shows by
  // leaving the dates out.
  std::optional<int64_t> first_time;
  std::optional<int64_t> last_time;
};

// A commit that carries no paths counts as touching the file. Otherwise the binary search relies
// on `paths` being sorted by bytes, as the miner leaves them.
bool touches(const CommitRecord& c, const std::string& file) {
  return c.paths.empty() || std::binary_search(c.paths.begin(), c.paths.end(), file);
}

FileTally tally_file(const Mined& mined, const std::string& file, const HistoryOptions& effective) {
  FileTally t;
  for (const auto& c : mined.commits) {
    if (!is_counted(c, effective) || !touches(c, file)) continue;
    ++t.commits;
    // On the first commit value_or supplies that commit's own time, so both ends of the range
    // start there and then widen.
    t.first_time = std::min(t.first_time.value_or(c.time), c.time);
    t.last_time = std::max(t.last_time.value_or(c.time), c.time);
    auto [it, fresh] = t.authors.try_emplace(author_key(c.author_name, c.author_email));
    Acc& a = it->second;
    // The tally starts at zero commits and zero heat; the lines below add this commit for new and
    // known authors alike.
    if (fresh) a = {c.author_name, c.author_email, 0.0, 0, c.time, c.time};
    ++a.commits;
    a.heat += recency_weight(mined.mined_at, c.time, effective.half_life_days);
    a.first_time = std::min(a.first_time, c.time);
    a.last_time = std::max(a.last_time, c.time);
  }
  return t;
}

std::string_view activity_note(Activity a) {
  switch (a) {
    case Activity::Active: return "has committed somewhere in this repository recently";
    case Activity::Dormant: return "still committing to this repository, but not within the activity window";
    case Activity::AbsentFromRecentHistory: break;
  }
  return "no commit anywhere in this repository inside the activity window — git cannot tell you whether they "
         "left, only that they have not been here";
}

AuthorRow row_of(const std::string& key, const Acc& a, double total, const ActivityMap& activity, int64_t cutoff) {
  AuthorRow row{a.name, a.email, a.commits, round3(a.heat), total > 0 ? round3(a.heat / total * 100.0) : 0.0,
                iso_date(a.first_time), iso_date(a.last_time), Activity::AbsentFromRecentHistory, std::nullopt};
  // An author missing from the map keeps AbsentFromRecentHistory and gets no last_commit_anywhere.
  // Any other author gets both an activity and a date, which authors_to_ask depends on.
  if (auto it = activity.find(key); it != activity.end()) {
    // A commit exactly at the cutoff still counts as Active.
    row.activity = it->second < cutoff ? Activity::Dormant : Activity::Active;
    row.last_commit_anywhere = iso_date(it->second);
  }
  return row;
}

std::vector<AuthorRow> ranked_rows(const FileTally& t, const ActivityMap& activity, int64_t cutoff) {
  // The total must be complete before the first row is made, since every share is divided by it.
  double total = 0;
  for (const auto& [key, a] : t.authors) total += a.heat;
  std::vector<AuthorRow> rows;
  for (const auto& [key, a] : t.authors) rows.push_back(row_of(key, a, total, activity, cutoff));
  // Compares the heats stored in the rows, after round3, so authors whose heats become equal by
  // rounding are ordered by name.
  std::stable_sort(rows.begin(), rows.end(), [](const AuthorRow& a, const AuthorRow& b) {
    if (a.heat != b.heat) return a.heat > b.heat;
    return a.name < b.name;
  });
  return rows;
}

// Expects rows from ranked_rows, where the first is the primary author. If that author is active,
// nobody else is suggested. If not, the author is still listed, with a text saying so, followed by
// the highest-ranked active author when there is one. No rows means no candidates.
std::vector<AskCandidate> authors_to_ask(const std::vector<AuthorRow>& rows, uint64_t file_commits) {
  if (rows.empty()) return {};
  const AuthorRow& primary = rows.front();
  const std::string share = detail::whole_percent(primary.share_pct);
  if (primary.activity == Activity::Active) {
    // row_of sets Active only together with the date. The value_or below keeps the text
    // well-defined in builds where assert is disabled.
    assert(primary.last_commit_anywhere);
    return {{primary.name, AskReason::PrimaryAuthorActive,
             "holds " + share + " of this file's recency-weighted history (" + std::to_string(primary.commits) +
                 " of its " + std::to_string(file_commits) + " commits), last touched it on " + primary.last_touch +
                 ", and last committed somewhere in this repository on " +
                 primary.last_commit_anywhere.value_or("")}};
  }
  std::vector<AskCandidate> ask = {
      {primary.name, AskReason::PrimaryAuthorInactive,
       "holds " + share + " of this file's recency-weighted history, but " +
           std::string(activity_note(primary.activity)) + " — last commit anywhere in this repository " +
           (primary.last_commit_anywhere ? "on " + *primary.last_commit_anywhere : "not seen in the activity window") +
           ". Treat this as where the knowledge went, not as someone you can ask."}};
  // Starting at the second row is valid because an empty list returned above. The match can be any
  // row further down: with ranks inactive, inactive, active, the third author is suggested.
  auto next = std::find_if(rows.begin() + 1, rows.end(), [](const AuthorRow& r) { return r.activity == Activity::Active; });
  if (next != rows.end()) {
    ask.push_back({next->name, AskReason::SecondaryAuthorActive,
                   "has touched this file (" + std::to_string(next->commits) + " of its commits, " +
                       detail::whole_percent(next->share_pct) + " of its recency-weighted history, last on " +
                       next->last_touch + ") and is still committing to this repository"});
  }
  return ask;
}

// Gives one candidate per signed acceptance, so a person who signed two appears twice, each time
// with its own threat and line. Acceptances without a signer are passed over.
std::vector<AskCandidate> signers_to_ask(const std::vector<AcceptanceOnFile>& acceptances) {
  std::vector<AskCandidate> ask;
  for (const auto& a : acceptances) {
    if (!a.accepted_by) continue;
    // Drops leading '#' characters, because the text below adds one itself: "#abc" and "abc" both
    // print as "#abc". For a threat that is empty or all '#', the search returns npos; the min
    // brings that down to the size, so substr yields an empty text instead of throwing.
    const std::string_view threat = std::string_view(a.threat).substr(std::min(a.threat.find_first_not_of('#'), a.threat.size()));
    ask.push_back({*a.accepted_by, AskReason::AcceptanceSigner,
                   "signed the acceptance of #" + std::string(threat) + " recorded at line " + std::to_string(a.line) +
                       " of this file (" + a.status +
                       "). That is a decision about the risk, not knowledge of the code."});
  }
  return ask;
}

// Signers are matched to authors by name, ignoring ASCII case, as an acceptance carries no email
// here. The rows hold only authors of counted commits in this pass, so someone whose commits lie
// outside its window is listed too. A signer of several acceptances is repeated.
std::vector<std::string> strangers(const std::vector<AcceptanceOnFile>& acceptances,
                                   const std::vector<AuthorRow>& rows) {
  std::vector<std::string> out;
  for (const auto& a : acceptances) {
    if (!a.accepted_by) continue;
    const bool author = std::any_of(rows.begin(), rows.end(),
                                    [&](const AuthorRow& r) { return text::iequals_ascii(r.name, *a.accepted_by); });
    if (!author) out.push_back(*a.accepted_by);
  }
  return out;
}

OwnershipSecurity security_of(const ModelJoin& join, const std::string& file, const std::vector<AuthorRow>& rows,
                              bool orphaned) {
  OwnershipSecurity s;
  s.column = join.security->file_column(file);
  s.acceptances = join.acceptances_for(file);
  // A control counts as unowned when the file has authors but none of them is active.
  s.unowned_control = orphaned && !s.column.controls.empty();
  s.signers_who_never_touched_the_file = strangers(s.acceptances, rows);
  // Asked first, because in a graph without annotations the silence says nothing about this file
  // in particular. The note about the file itself is used only when the model declares something
  // elsewhere.
  if (join.security->annotation_count() == 0) {
    s.note = std::string(security::silence_note(security::Silence::GraphCarriesNoModel));
  } else if (s.column.silent) {
    s.note = std::string(security::silence_note(security::Silence::NothingDeclaredHere));
  }
  return s;
}

// The map is keyed by the old name, so finding the names that led to `file` takes a scan of all
// entries. They come out in the map's byte order, not in the order of the renames.
std::vector<std::string> earlier_names(const Mined& mined, const std::string& file) {
  std::vector<std::string> names;
  for (const auto& [old_path, newest] : mined.renames) {
    if (newest == file) names.push_back(old_path);
  }
  return names;
}

Json row_json(const AuthorRow& r) {
  Json j{{"name", r.name},
         {"email", r.email},
         {"commits", r.commits},
         {"heat", r.heat},
         {"share_pct", r.share_pct},
         {"first_touch", r.first_touch},
         {"last_touch", r.last_touch},
         {"activity", to_text(r.activity)},
         {"activity_note", activity_note(r.activity)}};
  if (r.last_commit_anywhere) j["last_commit_anywhere"] = *r.last_commit_anywhere;
  return j;
}

Json security_json(const OwnershipSecurity& s) {
  Json j{{"column", to_json(s.column)}, {"unowned_control", s.unowned_control}};
  if (!s.acceptances.empty()) {
    // `list` refers to the array inside `j`, so the entries pushed through it land in the result.
    Json& list = j["acceptances"] = Json::array();
    for (const auto& a : s.acceptances) list.push_back(to_json(a));
  }
  if (!s.signers_who_never_touched_the_file.empty()) {
    j["signers_who_never_touched_the_file"] = s.signers_who_never_touched_the_file;
  }
  if (s.note) j["note"] = *s.note;
  return j;
}

}  // namespace

std::map<std::string, FileOwnership> ownership_index(const Mined& mined, const HistoryOptions& options) {
  const HistoryOptions effective = options.effective();
  std::map<std::string, FileAcc> files;
  for (const auto& c : mined.commits) {
    if (!is_counted(c, effective)) continue;
    // Weight, author key and month depend on the commit alone, so they are computed once and
    // applied to each of its paths. A commit adds its full weight to every path it lists, not a
    // share of it.
    const double weight = recency_weight(mined.mined_at, c.time, effective.half_life_days);
    const std::string key = author_key(c.author_name, c.author_email);
    const auto month = churn_bucket(mined.mined_at, c.time);
    for (const auto& path : c.paths) {
      FileAcc& f = files[path];
      auto [it, fresh] = f.authors.try_emplace(key, AuthorHeat{c.author_name, 0.0, 0});
      it->second.heat += weight;
      ++it->second.commits;
      // A commit that falls in no churn bucket still adds to heat and commits; only the monthly
      // counts leave it out.
      if (month) ++f.months[*month];
    }
  }
  std::map<std::string, FileOwnership> index;
  // `files` is walked in key order, so each path belongs at the end of the new map and the hint
  // spares a search.
  for (auto& [path, acc] : files) index.emplace_hint(index.end(), path, tally_of(acc));
  return index;
}

Expected<ActivityMap, HistoryError> recent_activity(const std::filesystem::path& root, const HistoryOptions& options,
                                                    int64_t now) {
  HistoryOptions pass = options.effective();
  // The log must reach back at least as far as the activity window, or an author active inside it
  // could be missed: a 30-day window with a 90-day activity window reads 90 days.
  pass.window_days = std::max(pass.window_days, pass.active_within_days);
  // Only authors and times are used, so the log is read without the changed paths. Bulk and bot
  // commits are not filtered out here, unlike in the tallies.
  auto commits = read_log(root, pass, now, false);
  if (!commits) return unexpected(std::move(commits).error());
  ActivityMap latest;
  for (const auto& c : *commits) {
    auto [it, fresh] = latest.try_emplace(author_key(c.author_name, c.author_email), c.time);
    // Keeps the latest time per author without relying on the order of the log.
    it->second = std::max(it->second, c.time);
  }
  return latest;
}

std::string_view to_text(Activity activity) {
  switch (activity) {
    case Activity::Active: return "active";
    case Activity::Dormant: return "dormant";
    case Activity::AbsentFromRecentHistory: break;
  }
  return "absent_from_recent_history";
}

std::string_view to_text(AskReason reason) {
  switch (reason) {
    case AskReason::PrimaryAuthorActive: return "primary_author_active";
    case AskReason::SecondaryAuthorActive: return "secondary_author_active";
    case AskReason::PrimaryAuthorInactive: return "primary_author_inactive";
    case AskReason::AcceptanceSigner: break;
  }
  return "acceptance_signer";
}

OwnershipReport ownership(const Mined& mined, const std::string& file, const ActivityMap& activity,
                          const ModelJoin& join, const HistoryOptions& options, RootSource source) {
  // security_of follows this pointer without a check of its own.
  assert(join.security != nullptr);
  const HistoryOptions effective = options.effective();
  // Counted back from mined_at: 90 days put the cutoff 7776000 seconds before it. The activity map
  // should be read as of that same instant, or its times are judged against a window they were not
  // read for.
  const int64_t cutoff = mined.mined_at - static_cast<int64_t>(effective.active_within_days) * kDaySeconds;
  const FileTally tally = tally_file(mined, file, effective);
  OwnershipReport r;
  r.file = file;
  r.root = display_path(mined.root);
  r.root_source = source;
  r.in_graph = join.in_graph(file);
  r.commits = tally.commits;
  if (tally.first_time) r.first_touch = iso_date(*tally.first_time);
  if (tally.last_time) r.last_touch = iso_date(*tally.last_time);
  r.renamed_from = earlier_names(mined, file);
  r.author_list = ranked_rows(tally, activity, cutoff);
  std::vector<double> heats;
  for (const auto& row : r.author_list) heats.push_back(row.heat);
  r.bus_factor = detail::bus_factor(heats);
  // none_of is true for an empty list, so the first test is needed to keep a file with no counted
  // history from being called orphaned.
  const bool orphaned = !r.author_list.empty() &&
                        std::none_of(r.author_list.begin(), r.author_list.end(),
                                     [](const AuthorRow& row) { return row.activity == Activity::Active; });
  if (orphaned) {
    r.orphan_note = "nobody who has touched this file has committed anywhere in this repository inside the activity "
                    "window (" + std::to_string(effective.active_within_days) +
                    " days). The most recent contact with it was " + r.author_list.front().name + " on " +
                    r.author_list.front().last_touch +
                    ". There is no name here worth handing over as an owner — find the team that owns the component "
                    "instead.";
  }
  r.security = security_of(join, file, r.author_list, orphaned);
  // Authors come before signers, so knowledge of the code is offered ahead of decisions about its
  // risk. Signers are taken from r.security, which must therefore be filled by now.
  r.who_to_ask = authors_to_ask(r.author_list, r.commits);
  for (auto& signer : signers_to_ask(r.security.acceptances)) r.who_to_ask.push_back(std::move(signer));
  r.scoring = Scoring::of(effective);
  r.history = history_facts(mined, effective);
  return r;
}

// `no_history_in_window` and `orphaned` are derived from the commit count and the presence of the
// orphan note, so they cannot disagree with those. Optional values are left out when absent, while
// `who_to_ask` and `author_list` are present even when empty.
Json to_json(const OwnershipReport& r) {
  Json j{{"question", kQuestion},
         {"file", r.file},
         {"root", r.root},
         {"root_source", to_text(r.root_source)},
         {"in_graph", to_text(r.in_graph)},
         {"no_history_in_window", r.commits == 0},
         {"commits", r.commits},
         {"authors", r.author_list.size()},
         {"bus_factor", r.bus_factor},
         {"orphaned", r.orphan_note.has_value()},
         {"who_to_ask", Json::array()},
         {"author_list", Json::array()},
         {"security", security_json(r.security)},
         {"scoring", to_json(r.scoring)},
         {"history", r.history}};
  if (r.first_touch) j["first_touch"] = *r.first_touch;
  if (r.last_touch) j["last_touch"] = *r.last_touch;
  if (!r.renamed_from.empty()) j["renamed_from"] = r.renamed_from;
  if (r.orphan_note) j["orphan_note"] = *r.orphan_note;
  for (const auto& a : r.who_to_ask) {
    j["who_to_ask"].push_back(Json{{"name", a.name}, {"reason", to_text(a.reason)}, {"because", a.because}});
  }
  for (const auto& row : r.author_list) j["author_list"].push_back(row_json(row));
  return j;
}

namespace detail {

// The smallest number of leading authors who together hold at least half of the heat. Heats of 4,
// 3, 3 have a half of 5: the first reaches 4, the second 7, so the answer is 2. With 5, 3, 2 the
// first author reaches exactly half and the answer is 1. The heats must be in descending order for
// the count to be the smallest.
uint64_t bus_factor(const std::vector<double>& ranked_heats) {
  double total = 0;
  for (double h : ranked_heats) total += h;
  // Written as a negation so that a NaN total also gives 0, as do an empty list and heats that are
  // all zero.
  if (!(total > 0)) return 0;
  double running = 0;
  for (size_t k = 0; k < ranked_heats.size(); ++k) {
    running += ranked_heats[k];
    if (running >= 0.5 * total) return k + 1;
  }
  return ranked_heats.size();
}

// For example 62.5 gives "62%" and 63.5 gives "64%".
std::string whole_percent(double pct) {
  // nearbyint rounds in the default mode, halves to the even neighbour.
  return std::to_string(static_cast<long long>(std::nearbyint(pct))) + "%";
}

}  // namespace detail

}  // namespace ostrel::history
