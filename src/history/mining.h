// One pass over a checkout's commit history: a single `git log` run, its
// NUL-separated output parsed into commits, renames followed to today's
// names, automation identities and bulk commits marked. Every history
// analysis reads this record.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/binding.h"
#include "history/depth.h"
#include "history/log_parser.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::history {

// Options of mining and scoring, as a caller fills them. `effective` gives
// the bounded copy the analyses use.
struct HistoryOptions {
  double half_life_days = 90.0;
  uint64_t bulk_commit_file_threshold = 50;  // 0: no commit is bulk
  uint64_t max_commits = 20000;
  uint32_t window_days = 365;  // 0: the whole history
  uint32_t active_within_days = 90;
  bool include_bots = false;

  // Half-life finite and positive, at most 3650 (else 90); max_commits 1 to
  // 20000 (else 20000); window and activity window at most 3650 days.
  HistoryOptions effective() const;
};

// A rule that marks an author as an automation identity.
struct BotRule {
  std::string_view id;
  std::string_view what_it_matches;
};

// The four rules in the order they are tried.
const std::vector<BotRule>& bot_rules();

// {"id", "what_it_matches"}.
Json to_json(const BotRule& rule);

struct CommitRecord {
  std::string sha;
  int64_t time = 0;
  std::string author_name;
  std::string author_email;
  std::string subject;             // cleaned
  std::vector<std::string> paths;  // today's names, sorted by bytes, distinct
  const BotRule* bot_rule = nullptr;  // the first rule the author matches
  // Whether the whole commit changed more paths than the bulk threshold.
  bool bulk = false;
  // The number of paths the whole commit changed, when `paths` holds only
  // part of them (a file's pass lists that file alone); absent when `paths`
  // is the whole commit.
  std::optional<uint64_t> whole_size;
};

// The number of paths the whole commit changed: `whole_size`, else the
// length of `paths`.
uint64_t commit_size(const CommitRecord& commit);

// The result of one pass.
struct Mined {
  std::vector<CommitRecord> commits;  // newest first
  std::filesystem::path root;
  std::map<std::string, std::string> renames;  // a name a rename left behind -> the name it became
  int64_t mined_at = 0;
  uint32_t window_days = 0;  // effective
  bool hit_commit_limit = false;
  bool truncated_by_window = false;
  std::optional<ShallowBoundary> shallow;  // the clone's boundary, when the pass read a shallow clone
  // Shared by every copy of one pass the server keeps, whatever its
  // `mined_at`: the same token means the same commits, renames and
  // boundary, so results computed from them can be kept beside the pass
  // (pass_memo.h). Null for a pass that is not kept.
  std::shared_ptr<const void> identity;
};

// The whole history of `root` within the options' window (or, with `path`,
// of that one file, followed through renames: each commit then keeps the
// file's paths, and is judged bulk by its whole size, read by a second git
// run over those commits). Pathspec for a refused path, Git when git cannot
// run or fails. When the server keeps mined history (log_cache.h), a pass
// it holds for the same checkout state is answered from memory.
Expected<Mined, HistoryError> mine(const std::filesystem::path& root, const std::optional<std::string>& path,
                                   const HistoryOptions& options);
// The same as of `now` (seconds since the epoch), which becomes `mined_at`:
// an answer that reads the clock once and mines with it.
Expected<Mined, HistoryError> mine(const std::filesystem::path& root, const std::optional<std::string>& path,
                                   const HistoryOptions& options, int64_t now);

// The `git log` arguments (after the program name) for `options` as given.
std::vector<std::string> log_args(const HistoryOptions& options, int64_t now, bool with_name_status);

// The parsed `git log` of `log_args(options, now, with_name_status)` in
// `root`, from the server's kept history when it holds that same log.
Expected<std::vector<RawCommit>, HistoryError> read_log(const std::filesystem::path& root,
                                                        const HistoryOptions& options, int64_t now,
                                                        bool with_name_status);

// Runs git in `root` with `args` and parses its output, every time.
Expected<std::vector<RawCommit>, HistoryError> run_log(const std::filesystem::path& root,
                                                       const std::vector<std::string>& args);

// The first rule that matches the author, or none.
const BotRule* bot_rule_for(std::string_view name, std::string_view email);

// Control characters dropped, first 160 characters kept, trimmed.
std::string sanitize_subject(std::string_view subject);

// The UTC calendar date of an instant; none outside the years -32767 to 32767.
std::optional<std::chrono::year_month_day> utc_date(int64_t seconds);

// UTC "%Y-%m-%dT%H:%M:%SZ" and "%Y-%m-%d"; "unknown" outside the calendar.
std::string iso_instant(int64_t seconds);
std::string iso_date(int64_t seconds);

namespace detail {
// The number of `git log` runs this process has read (test seam).
uint64_t log_runs();
// The number of paths each of `shas` changed (renames followed within the
// commit), read in `root` by `git log --no-walk` in chunks of `chunk`
// commits; texts that are not hexadecimal commit ids are passed over.
Expected<std::map<std::string, uint64_t>, HistoryError> whole_commit_sizes(const std::filesystem::path& root,
                                                                           const std::vector<std::string>& shas,
                                                                           size_t chunk = 1000);
// Commit records from raw commits, filling `renames` (newest commit first).
std::vector<CommitRecord> commit_records(std::vector<RawCommit> raw, uint64_t bulk_threshold,
                                         std::map<std::string, std::string>& renames);
// "Now" for one answer: the whole seconds elapsed since the epoch (0
// before 1970), read once so the window, its probe and `mined_at` agree.
// When the environment sets OSTREL_NOW to seconds since the epoch (digits
// only), that instant instead: tests pin the clock with it.
int64_t now_seconds();
}  // namespace detail

}  // namespace ostrel::history
