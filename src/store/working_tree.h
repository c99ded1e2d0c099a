// Whether a checkout still holds the content a graph was built from: the
// graph's file inventory (path and content hash of every indexed file)
// compared with git's view of the working tree, or with a walk outside git.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/config.h"
#include "store/sqlite.h"
#include "util/json.h"
#include "util/process.h"

namespace ostrel {

// In ordering order.
enum class FileDrift : uint8_t { Modified, Added, Removed, Unreadable };

// "modified", "added", "removed", "unreadable".
std::string_view to_text(FileDrift drift);

struct DriftedFile {
  // An inventory path, or a path relative to the checkout.
  std::string path;
  FileDrift drift = FileDrift::Modified;

  // By path bytes, then by drift.
  auto operator<=>(const DriftedFile&) const = default;
  bool operator==(const DriftedFile&) const = default;
};

// In declaration order. CheckoutMoved: HEAD's tree is not the one the graph
// indexed and git could not list the files that differ between the two.
enum class UnknownReason : uint8_t { NoInventory, GitRefused, NoCheckout, CheckoutMoved };

// "no_inventory", "git_refused", "no_checkout", "checkout_moved".
std::string_view to_text(UnknownReason reason);

// Whether a checkout matches its graph, as of the moment of asking.
struct Currency {
  enum class State : uint8_t { Current, Diverged, Unknown };

  // At most this many drifted files are listed.
  static constexpr size_t kMaxListed = 25;

  State state = State::Current;
  // Diverged: the first kMaxListed drifted files, sorted; never empty.
  std::vector<DriftedFile> files;
  // Diverged: all distinct drifted files, counted before the list was cut.
  uint64_t total = 0;
  // Unknown: why.
  UnknownReason reason = UnknownReason::NoInventory;
  // Diverged: the listed files that held uncommitted edits when the graph
  // was built and are now as HEAD has them (an edit since discarded, or a
  // graph built in another checkout of the same commit): there the graph,
  // not the checkout, differs from HEAD. Sorted.
  std::vector<std::string> edits_not_here;

  static Currency current() { return {}; }
  static Currency unknown(UnknownReason why);

  // {"state": "current"}, {"files": [...], "state": "diverged", "total": n}
  // (with "edits_not_here": [...] when that list is not empty) or
  // {"reason": {"kind": ...}, "state": "unknown"}.
  Json to_json() const;
  // What the caveat tells the reader to do about a graph that does not
  // match the checkout: build a graph of it, or, for a server that answers
  // from the graph it was started on while a graph of the checkout as it is
  // now has been built since, restart the server.
  enum class Remedy : uint8_t { Rebuild, Restart };

  // The caveat sentence; none when current.
  std::optional<std::string> describe(Remedy remedy = Remedy::Rebuild) const;

  bool operator==(const Currency&) const = default;
};

Json to_json(FileDrift drift);
Json to_json(const DriftedFile& file);
Json to_json(UnknownReason reason);

namespace working_tree {

// Inventory path -> content hash, ordered by path.
using Inventory = std::map<std::string, std::string>;

// What a graph recorded of the checkout it was built from, besides its
// files: git's view at build time, which a later status alone cannot
// recover (a status is relative to HEAD as it is now).
struct BuildRecord {
  // HEAD's tree when the graph was built; none outside git or before the
  // first commit.
  std::optional<std::string> tree;
  // Whether git reported anything uncommitted when the graph was built.
  bool uncommitted = false;
  // The paths (relative to the checkout) git reported as differing from
  // HEAD when the graph was built; none when the graph kept no list.
  std::optional<std::vector<std::string>> differed;

  bool operator==(const BuildRecord&) const = default;
};

// The key of index_state.stats_json (a JSON object) under which a build
// records BuildRecord::differed, as an array of paths; a build that found
// nothing differing writes no key (and leaves stats_json NULL).
inline constexpr std::string_view kDifferedKey = "uncommitted_files";

// BuildRecord::differed as `stats_json` records it; none when the text is no
// JSON object or its list is missing or not all texts.
std::optional<std::vector<std::string>> differed_in_stats(std::string_view stats_json);

// The graph's build record, read-only; an empty record when the graph holds
// none (nothing beyond git's status is then checked). Graphs written before
// the list moved into stats_json kept it in a table of its own, which is
// read when stats_json has none.
BuildRecord build_record(const std::filesystem::path& graph);
// The same through a connection the caller opened on the graph.
BuildRecord build_record(sqlite::Connection& conn);

// The paths git reports as differing from HEAD in the checkout (untracked
// files one by one), relative to the checkout, sorted; none outside a
// repository or when git does not answer.
std::optional<std::vector<std::string>> changed_paths(const std::filesystem::path& checkout);

// Compares the graph at `graph` with the checkout. Never fails: when it
// cannot decide, the answer is unknown with the reason. Writes nothing.
Currency assess(const std::filesystem::path& graph, const std::filesystem::path& checkout,
                const OstrelConfig& config);

// `assess` with the graph's inventory (none when it could not be read) and
// build record already read.
Currency assess_inventory(const std::optional<Inventory>& indexed, const BuildRecord& built,
                          const std::filesystem::path& checkout, const OstrelConfig& config);

// What git reported of a checkout's working tree, taken on its own so that
// it can run while the graph's inventory is read.
struct CheckoutStatus {
  // No ".git" entry on the way up: the checkout is walked instead.
  bool outside_git = false;
  // The repository's top directory (where git's paths start).
  std::filesystem::path work_tree;
  // `status --porcelain=v1 -z -uall` in the checkout; none when git was
  // not run (the repository could not be read with certainty).
  std::optional<ProcessResult> status;
  // `ls-files -v -z --full-name` in the checkout, which tags the entries
  // status does not look at (see skipped_paths); none when git was not run,
  // also when the index itself shows that it marks no such entry.
  std::optional<ProcessResult> listing;
  // HEAD's tree now; none without a commit or when git does not tell.
  std::optional<std::string> head_tree;
};

// git asked about a checkout and not yet answered.
class PendingStatus {
 public:
  // Waits for git's answer.
  CheckoutStatus finish();
  // Whether the checkout lies in no repository (known at once; git is then
  // not asked).
  bool outside_git() const { return observed_.outside_git; }

 private:
  friend PendingStatus start_observing(const std::filesystem::path& checkout);

  CheckoutStatus observed_;
  std::optional<RunningProcess> running_;
  std::optional<RunningProcess> listing_;
  std::filesystem::path checkout_;  // empty when git is not run: no tree is asked for
};

// Starts asking git about the checkout's status and about the files it is
// told not to look at (nothing is run outside a repository) and returns at
// once; HEAD's tree is looked up on `finish`.
PendingStatus start_observing(const std::filesystem::path& checkout);

// start_observing(checkout).finish().
CheckoutStatus observe(const std::filesystem::path& checkout);

// `assess_inventory` with git's report already taken by `observe`.
Currency assess_observed(const std::optional<Inventory>& indexed, const BuildRecord& built,
                         const CheckoutStatus& observed, const std::filesystem::path& checkout,
                         const OstrelConfig& config);

// `assess_observed` with git's answer still pending: which indexed paths are
// still files in the checkout is looked up while git looks at the working
// tree, and the answer is the same as once git has answered.
Currency assess_pending(const std::optional<Inventory>& indexed, const BuildRecord& built, PendingStatus status,
                        const std::filesystem::path& checkout, const OstrelConfig& config);

// The inventory's paths that are no file in the checkout any more (as
// `classify` counts files) or that lie inside another repository below it
// (a submodule or a nested checkout, which the build's walk leaves out
// inside git), in path order.
std::vector<std::string> absent_paths(const Inventory& inventory, const std::filesystem::path& checkout);

// The graph's file inventory, read-only; none when it cannot be read.
std::optional<Inventory> inventory(const std::filesystem::path& graph);
// The same through a connection the caller opened on the graph.
std::optional<Inventory> inventory(sqlite::Connection& conn);

// SHA-256 of the bytes of a regular file, 64 lower-case hex digits; none
// when it cannot be read.
std::optional<std::string> content_hash_of(const std::filesystem::path& file);

// What became of one path relative to the checkout; none when nothing did.
// A link whose real path leaves the checkout counts as no file, as in the
// walk that builds the graph; a file the graph does not know is added when
// it lies on the indexed surface (repo::IndexedSurface).
std::optional<FileDrift> classify(std::string_view relative, const std::filesystem::path& checkout,
                                  const Inventory& inventory, const OstrelConfig& config);

// Sorted, distinct, counted and cut to kMaxListed; current when empty.
Currency verdict(std::vector<DriftedFile> drifted);

// Runs git's `status` with `args` in `dir`, with every filter driver the
// repository configures switched off, submodules not entered (their
// changes are not reported) and every field of the stat data compared
// whatever the repository configures (core.checkStat, core.trustctime), so
// that a file whose stat data changed is compared by content. None when
// `dir` is in no repository or
// the repository's configuration cannot be read with certainty (git is then
// not run at all).
std::optional<ProcessResult> git_status(const std::filesystem::path& dir,
                                        std::initializer_list<std::string_view> args);

// The paths that differ between two trees of the repository holding `dir`,
// as git prints them (relative to the repository top); none when git cannot
// tell (a tree it does not hold).
std::optional<std::vector<std::string>> tree_difference(const std::filesystem::path& dir, const std::string& from,
                                                        const std::string& to);

// Paths from `status --porcelain=v1 -z` output, each as git printed it
// (relative to the repository top), with the source of a rename or copy
// after its destination.
std::vector<std::string> status_paths(std::string_view output);

// Paths from `ls-files -v -z` output whose entries git is told not to look
// at in the working tree, so that status never lists their edits: marked
// assume-unchanged (a lower-case tag) or skip-worktree ("S"); each as git
// printed it.
std::vector<std::string> skipped_paths(std::string_view output);

}  // namespace working_tree
}  // namespace ostrel
