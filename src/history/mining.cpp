#include "history/mining.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include "history/log_cache.h"
#include "repo/git_cmd.h"
#include "util/calendar.h"
#include "util/text.h"

namespace ostrel::history {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kCommitCap = 20000;
constexpr uint32_t kWindowCap = 3650;
constexpr double kHalfLifeCap = 3650.0;
constexpr double kDefaultHalfLife = 90.0;
constexpr int64_t kDaySeconds = 86400;
constexpr size_t kRenameSteps = 33;
constexpr size_t kSubjectChars = 160;
constexpr size_t kStderrBytes = 400;

std::atomic<uint64_t> log_runs_started{0};

// ---- Time -------------------------------------------------------------------

struct CivilTime {
  std::chrono::year_month_day date;
  int64_t second_of_day = 0;
};

// The UTC calendar date and time of day; none outside the years the
// calendar types hold.
std::optional<CivilTime> civil(int64_t seconds) {
  using namespace std::chrono;
  const int64_t day = seconds >= 0 ? seconds / kDaySeconds : -((-(seconds + 1)) / kDaySeconds) - 1;
  static const int64_t first = sys_days{year{-32767} / January / 1}.time_since_epoch().count();
  static const int64_t last = sys_days{year{32767} / December / 31}.time_since_epoch().count();
  if (day < first || day > last) return std::nullopt;
  return CivilTime{year_month_day{sys_days{days{day}}}, seconds - day * kDaySeconds};
}

// ---- Records --------------------------------------------------------------------

// Today's name of `path`: the rename map followed, at most 33 steps.
const std::string& newest_name(const std::map<std::string, std::string>& renames, const std::string& path) {
  const std::string* current = &path;
  for (size_t steps = 0; steps < kRenameSteps; ++steps) {
    auto it = renames.find(*current);
    if (it == renames.end() || it->second == *current) break;
    current = &it->second;
  }
  return *current;
}

CommitRecord record_of(RawCommit raw, uint64_t bulk_threshold, std::map<std::string, std::string>& renames) {
  CommitRecord record;
  for (auto& change : raw.changes) {
    std::string current = newest_name(renames, change.path);
    // A rename back to a name it had (a -> b, later b -> a) would otherwise
    // file the name as renamed from itself.
    if (change.status.front() == 'R' && change.previous && *change.previous != current) {
      renames[*change.previous] = current;
    }
    record.paths.push_back(std::move(current));
  }
  std::sort(record.paths.begin(), record.paths.end());
  record.paths.erase(std::unique(record.paths.begin(), record.paths.end()), record.paths.end());
  record.bulk = bulk_threshold != 0 && record.paths.size() > bulk_threshold;
  record.bot_rule = bot_rule_for(raw.author_name, raw.author_email);
  record.subject = sanitize_subject(raw.subject);
  record.sha = std::move(raw.sha);
  record.time = raw.time;
  record.author_name = std::move(raw.author_name);
  record.author_email = std::move(raw.author_email);
  return record;
}

// ---- Bots and subjects -------------------------------------------------------------

constexpr std::array<std::string_view, 12> kAutomationNames = {
    "dependabot",   "renovate",         "github-actions", "greenkeeper", "snyk-bot",      "imgbot",
    "mergify",      "semantic-release", "pre-commit-ci",  "whitesource", "scala-steward", "allcontributors"};

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool names_automation(std::string_view s) {
  return std::any_of(kAutomationNames.begin(), kAutomationNames.end(),
                     [&](std::string_view name) { return s.find(name) != std::string_view::npos; });
}

// Code points U+0000-U+001F and U+007F-U+009F.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// The code point at `s[i]` of well-formed UTF-8 and its length.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return {b, 1};
  const size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  char32_t c = b & (0x3F >> (n - 1));
  for (size_t k = 1; k < n && i + k < s.size(); ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return {c, n};
}

// The end of the time window, clamped at the epoch: git keeps commit dates
// unsigned, so nothing lies before it, and a date before it is no date git
// reads.
int64_t window_start(int64_t now, uint32_t window_days) {
  return std::max<int64_t>(0, now - static_cast<int64_t>(window_days) * kDaySeconds);
}

HistoryError git_error(std::string message) { return {HistoryError::Kind::Git, std::move(message)}; }

constexpr std::string_view kReadingHistory = "reading the commit history";
constexpr std::string_view kLookingBefore = "looking for history before the window";

// The result of a history command for `purpose`, run once; an error when
// git ran past its limit (its own, or what was left of the wait for git)
// or was not started for a reason this process gives (a file git would
// block on, the wait spent).
Expected<ProcessResult, HistoryError> run_history_command(std::string_view purpose,
                                                          const std::vector<std::string>& args, const fs::path& root) {
  GitCmd command = GitCmd::in_dir(root).purpose(purpose).time_limit(kGitHistoryTimeLimit).args(args);
  const std::chrono::milliseconds limit = command.limit();
  ProcessResult result = std::move(command).raw();
  if (result.timed_out) return unexpected(git_error(git_time_out_message(purpose, limit, root)));
  if (const auto refused = last_git_refusal(); !result.started && refused) return unexpected(git_error(*refused));
  return result;
}

// Whether the history holds a commit dated at or before `since`. Git
// stopped at its time limit is an error: "no" would read as a window that
// holds the whole history.
Expected<bool, HistoryError> older_history_exists(const fs::path& root, int64_t since) {
  const auto found = run_history_command(
      kLookingBefore, {"log", "-1", "--no-show-signature", "--format=%H", "--until=" + iso_instant(since)}, root);
  if (!found) return unexpected(found.error());
  return output_text(*found).has_value();
}

std::string stderr_excerpt(const std::string& err) {
  const std::string repaired = text::repair_utf8(err);
  std::string_view t = text::trim(repaired);
  if (t.size() > kStderrBytes) {
    size_t cut = kStderrBytes;
    while (cut > 0 && (static_cast<unsigned char>(t[cut]) & 0xC0) == 0x80) --cut;  // never split a character
    t = t.substr(0, cut);
  }
  return t.empty() ? "no message" : std::string(t);
}

}  // namespace

HistoryOptions HistoryOptions::effective() const {
  HistoryOptions e = *this;
  e.half_life_days = std::isfinite(half_life_days) && half_life_days > 0 ? std::min(half_life_days, kHalfLifeCap)
                                                                          : kDefaultHalfLife;
  e.max_commits = max_commits >= 1 && max_commits <= kCommitCap ? max_commits : kCommitCap;
  e.window_days = std::min(window_days, kWindowCap);
  // The activity window widens the activity pass and moves the activity
  // cut-off; beyond ten years it only asks git for more than it can mean.
  e.active_within_days = std::min(active_within_days, kWindowCap);
  return e;
}

const std::vector<BotRule>& bot_rules() {
  static const std::vector<BotRule> rules = {
      {"github_app_suffix", "an author name ending in '[bot]' — GitHub's own marker for an app identity"},
      {"github_app_email", "an email whose local part ends in '[bot]'"},
      {"known_automation",
       "a name or email naming a known automation (dependabot, renovate, github-actions, greenkeeper, snyk-bot, "
       "imgbot, mergify, semantic-release, pre-commit-ci, whitesource, scala-steward, allcontributors)"},
      {"bot_local_part", "an email whose local part is exactly 'bot' or ends in '-bot'"},
  };
  return rules;
}

Json to_json(const BotRule& rule) {
  return Json{{"id", std::string(rule.id)}, {"what_it_matches", std::string(rule.what_it_matches)}};
}

const BotRule* bot_rule_for(std::string_view name, std::string_view email) {
  const std::string n = text::ascii_lower(text::trim(name));
  const std::string e = text::ascii_lower(text::trim(email));
  const std::string_view local = std::string_view(e).substr(0, e.find('@'));
  const auto& rules = bot_rules();
  if (ends_with(n, "[bot]")) return &rules[0];
  if (ends_with(local, "[bot]")) return &rules[1];
  if (names_automation(n) || names_automation(local)) return &rules[2];
  if (local == "bot" || ends_with(local, "-bot")) return &rules[3];
  return nullptr;
}

std::string sanitize_subject(std::string_view subject) {
  const std::string s = text::repair_utf8(subject);
  std::string kept;
  kept.reserve(s.size());
  size_t chars = 0;
  for (size_t i = 0; i < s.size() && chars < kSubjectChars;) {
    const auto [c, n] = code_point_at(s, i);
    if (!is_control(c)) {
      kept.append(s, i, n);
      ++chars;
    }
    i += n;
  }
  return std::string(text::trim(kept));
}

std::optional<std::chrono::year_month_day> utc_date(int64_t seconds) {
  const auto t = civil(seconds);
  if (!t) return std::nullopt;
  return t->date;
}

std::string iso_instant(int64_t seconds) {
  const auto t = civil(seconds);
  if (!t) return "unknown";
  char buf[16];
  std::snprintf(buf, sizeof buf, "T%02d:%02d:%02dZ", static_cast<int>(t->second_of_day / 3600),
                static_cast<int>(t->second_of_day / 60 % 60), static_cast<int>(t->second_of_day % 60));
  return calendar::format_date(t->date) + buf;
}

std::string iso_date(int64_t seconds) {
  const auto t = civil(seconds);
  return t ? calendar::format_date(t->date) : "unknown";
}

std::vector<std::string> log_args(const HistoryOptions& options, int64_t now, bool with_name_status) {
  // The --no-* switches keep configuration (an external diff, a textconv
  // driver, signature checks through a configured gpg program) from running
  // anything while the log is read.
  std::vector<std::string> args = {
      "log", "-z", "--no-merges", "--no-color", "--no-ext-diff", "--no-textconv", "--no-show-signature",
      std::string("--format=") + kLogHeader + "%H" + kLogField + "%ct" + kLogField + "%aN" + kLogField + "%aE" +
          kLogField + "%s",
      "-n" + std::to_string(options.max_commits)};
  if (with_name_status) {
    args.emplace_back("--name-status");
    args.emplace_back("-M");
  }
  if (options.window_days != 0) args.push_back("--since=" + iso_instant(window_start(now, options.window_days)));
  return args;
}

Expected<std::vector<RawCommit>, HistoryError> run_log(const fs::path& root, const std::vector<std::string>& args) {
  log_runs_started.fetch_add(1, std::memory_order_relaxed);
  const auto run = run_history_command(kReadingHistory, args, root);
  if (!run) return unexpected(run.error());
  const ProcessResult& result = *run;
  if (!result.started) {
    const std::string why = result.spawn_error != 0 ? std::generic_category().message(result.spawn_error)
                                                    : "the process could not be started";
    return unexpected(git_error("could not run git in '" + display_path(root) + "': " + why));
  }
  if (result.exit_code != 0) {
    return unexpected(git_error("git log failed in '" + display_path(root) + "': " + stderr_excerpt(result.err)));
  }
  return parse_log(result.out);
}

uint64_t commit_size(const CommitRecord& commit) { return commit.whole_size.value_or(commit.paths.size()); }

namespace {

// A file's pass sees only that file's paths: each commit's size, and so its
// bulk mark, comes from the whole commit, as a pass over the repository
// would judge it.
Expected<void, HistoryError> judge_bulk_by_whole_commit(const fs::path& root, std::vector<CommitRecord>& commits,
                                                        uint64_t bulk_threshold) {
  if (bulk_threshold == 0 || commits.empty()) return {};
  std::vector<std::string> shas;
  shas.reserve(commits.size());
  for (const auto& commit : commits) shas.push_back(commit.sha);
  auto sizes = detail::whole_commit_sizes(root, shas);
  if (!sizes) return unexpected(std::move(sizes).error());
  for (auto& commit : commits) {
    const auto size = sizes->find(commit.sha);
    if (size == sizes->end()) continue;
    commit.whole_size = size->second;
    commit.bulk = size->second > bulk_threshold;
  }
  return {};
}

bool is_commit_id(std::string_view sha) {
  return (sha.size() == 40 || sha.size() == 64) &&
         std::all_of(sha.begin(), sha.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

}  // namespace

Expected<Mined, HistoryError> mine(const fs::path& root, const std::optional<std::string>& path,
                                   const HistoryOptions& options) {
  return mine(root, path, options, detail::now_seconds());
}

namespace {

// One pass as `mine` describes it, reading git every time.
Expected<Mined, HistoryError> mine_from_git(const fs::path& root, const std::optional<std::string>& path,
                                            const HistoryOptions& effective, std::vector<std::string> args,
                                            int64_t now) {
  auto raw = run_log(root, args);
  if (!raw) return unexpected(std::move(raw).error());
  Mined mined;
  mined.root = root;
  mined.mined_at = now;
  mined.window_days = effective.window_days;
  mined.hit_commit_limit = raw->size() >= effective.max_commits;
  mined.shallow = shallow_boundary(root);
  mined.commits = detail::commit_records(std::move(*raw), effective.bulk_commit_file_threshold, mined.renames);
  if (path) {
    auto judged = judge_bulk_by_whole_commit(root, mined.commits, effective.bulk_commit_file_threshold);
    if (!judged) return unexpected(std::move(judged).error());
  }
  if (effective.window_days != 0) {
    auto older = older_history_exists(root, window_start(now, effective.window_days));
    if (!older) return unexpected(std::move(older).error());
    mined.truncated_by_window = *older;
  }
  return mined;
}

// A kept pass made the answer of `now`: the instant is this call's. The
// cache reuses a pass only for a window start from its own up to its
// walk's oldest commit (`floor`), so history before the window is the kept
// pass's own finding when the start has not moved or the pass found some
// before its start (it lies before this one too); otherwise every commit of
// the repository lay within the pass's walk, and the history before the
// moved start is the oldest of them once the start reaches it.
Mined as_of(const Mined& kept, int64_t now, const std::optional<int64_t>& floor) {
  Mined mined = kept;
  mined.mined_at = now;
  const bool moved = kept.window_days != 0 &&
                     window_start(now, kept.window_days) != window_start(kept.mined_at, kept.window_days);
  if (moved && !kept.truncated_by_window && floor && window_start(now, kept.window_days) >= *floor) {
    mined.truncated_by_window = true;
  }
  return mined;
}

}  // namespace

Expected<std::vector<RawCommit>, HistoryError> read_log(const fs::path& root, const HistoryOptions& options,
                                                        int64_t now, bool with_name_status) {
  std::vector<std::string> args = log_args(options, now, with_name_status);
  const std::optional<int64_t> since =
      options.window_days != 0 ? std::optional(window_start(now, options.window_days)) : std::nullopt;
  const auto lookup = prepare_lookup(root, "log\n" + args_key(args), since);
  if (lookup) {
    if (const auto kept = recall(*lookup); kept.value) return std::get<std::vector<RawCommit>>(*kept.value);
  }
  auto commits = run_log(root, args);
  if (commits && lookup) keep(*lookup, *commits);
  return commits;
}

Expected<Mined, HistoryError> mine(const fs::path& root, const std::optional<std::string>& path,
                                   const HistoryOptions& options, int64_t now) {
  const HistoryOptions effective = options.effective();
  std::vector<std::string> args = log_args(effective, now, true);
  if (path) {
    auto accepted = validate_pathspec(*path);
    if (!accepted) return unexpected(std::move(accepted).error());
    args.insert(args.end(), {"--follow", "--", ":(literal)" + *accepted});
  }
  const std::optional<int64_t> since =
      effective.window_days != 0 ? std::optional(window_start(now, effective.window_days)) : std::nullopt;
  // The window is part of the key, not only its start: a pass answers with
  // its window's length, so one kept for a longer window whose extra days
  // hold no commit would still answer with the other window.
  const auto lookup = prepare_lookup(root,
                                     "mine\n" + std::to_string(effective.bulk_commit_file_threshold) + "\n" +
                                         std::to_string(effective.window_days) + "\n" + args_key(args),
                                     since);
  if (lookup) {
    if (const auto kept = recall(*lookup); kept.value) return as_of(std::get<Mined>(*kept.value), now, kept.floor);
  }
  auto mined = mine_from_git(root, path, effective, std::move(args), now);
  if (mined && lookup) {
    mined->identity = std::make_shared<const char>('\0');
    keep(*lookup, *mined);
  }
  return mined;
}

namespace detail {

uint64_t log_runs() { return log_runs_started.load(std::memory_order_relaxed); }

Expected<std::map<std::string, uint64_t>, HistoryError> whole_commit_sizes(const fs::path& root,
                                                                           const std::vector<std::string>& shas,
                                                                           size_t chunk) {
  assert(chunk > 0);
  std::vector<std::string> ids;
  std::copy_if(shas.begin(), shas.end(), std::back_inserter(ids), is_commit_id);
  std::map<std::string, uint64_t> sizes;
  for (size_t start = 0; start < ids.size(); start += chunk) {
    const size_t end = std::min(ids.size(), start + chunk);
    HistoryOptions listed;
    listed.max_commits = end - start;
    listed.window_days = 0;
    std::vector<std::string> args = log_args(listed, 0, true);
    args.emplace_back("--no-walk=unsorted");
    args.insert(args.end(), ids.begin() + static_cast<std::ptrdiff_t>(start),
                ids.begin() + static_cast<std::ptrdiff_t>(end));
    args.emplace_back("--");
    auto raw = run_log(root, args);
    if (!raw) return unexpected(std::move(raw).error());
    std::map<std::string, std::string> renames;  // within each commit only: no commit order holds here
    for (auto& commit : *raw) {
      renames.clear();
      CommitRecord record = record_of(std::move(commit), 0, renames);
      sizes.insert_or_assign(std::move(record.sha), record.paths.size());
    }
  }
  return sizes;
}

std::vector<CommitRecord> commit_records(std::vector<RawCommit> raw, uint64_t bulk_threshold,
                                         std::map<std::string, std::string>& renames) {
  std::vector<CommitRecord> records;
  records.reserve(raw.size());
  for (auto& commit : raw) records.push_back(record_of(std::move(commit), bulk_threshold, renames));
  return records;
}

int64_t now_seconds() {
  if (const char* pinned = std::getenv("OSTREL_NOW")) {
    const std::string_view text(pinned);
    int64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error == std::errc{} && end == text.data() + text.size() && !text.empty() && text.front() != '-') {
      return seconds;
    }
  }
  const auto second = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  return std::max<int64_t>(0, second.time_since_epoch().count());
}

}  // namespace detail

}  // namespace ostrel::history
