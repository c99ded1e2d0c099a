#include "indexer/ensure.h"

#include <stdlib.h>

#include <limits>

#include "repo/git_cmd.h"
#include "store/schema.h"
#include "store/loader.h"
#include "store/root_memo.h"
#include "store/sqlite.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kFormat = schema::kCurrentVersion;

struct Describe {
  std::string operator()(const CanonicalizeFailed& e) const { return e.message(); }
  std::string operator()(const BuildFailed& e) const { return "Ostrel build failed: " + e.error.message(); }
  std::string operator()(const ReuseMissing& e) const {
    return "No Ostrel for project hash '" + e.key +
           "' and mode=Reuse forbids building. Build one first, restore the graph cache, or use mode=Auto.";
  }
  std::string operator()(const ReuseOldFormat& e) const {
    return "Ostrel for project hash '" + e.key + "' was written by an older Tarvik (graph format v" +
           std::to_string(e.found) + ", this build expects v" + std::to_string(e.expected) +
           ") and mode=Reuse forbids rebuilding. Its node ids use the old absolute-path scheme and would "
           "not match this checkout, so it is refused rather than answered from. Rebuild with mode=Auto, "
           "or restore a cache built by this version.";
  }
  std::string operator()(const UnresolvedAfterBuild& e) const {
    return "Ostrel for project hash '" + e.key +
           "' could not be resolved after build (expected a DB at the tree-keyed or bare path)";
  }
  std::string operator()(const TreeUnreadable& e) const {
    return "HEAD names commit " + e.commit + ", but git did not tell its tree" +
           (e.why.empty() ? std::string(" (it refused or stopped)") : " (" + e.why + ")") +
           ", so no graph is built or reused: one without a tree would stand beside this checkout's graphs as "
           "another tree's. Fix what keeps git from reading the repository, then run again.";
  }
};

// Why the stored graph should be rebuilt, and whether its format is older.
struct RebuildReason {
  std::optional<std::string> text;
  bool old_format = false;
  uint32_t version = 0;
};

// `conn` is open on `db` when it could be opened.
RebuildReason rebuild_reason(const std::optional<fs::path>& db, sqlite::Connection* conn, const std::string& key,
                             const std::optional<std::string>& tree, const fs::path& root) {
  if (!db) return {"Ostrel database does not exist", false, 0};
  const uint32_t version = conn ? graph_format_version(*conn) : 0;
  if (version < kFormat) {
    return {"graph format v" + std::to_string(version) + " predates v" + std::to_string(kFormat) +
                " (node ids changed from absolute to repo-relative); rebuilding",
            true, version};
  }
  return {loader::check_ostrel_staleness(key, tree, tree, root), false, version};
}

// A read-only connection to the graph file `db`; none without a file or
// when it cannot be opened.
std::optional<sqlite::Connection> open_read_only(const std::optional<fs::path>& db) {
  if (!db) return std::nullopt;
  auto opened = sqlite::Connection::open(*db, sqlite::OpenMode::ReadOnly);
  if (!opened) return std::nullopt;
  return std::move(*opened);
}

enum class Decision { Build, Reuse };

// Why Auto rebuilds a graph whose stored state is current but whose
// checkout has moved (or cannot be compared); none when it is current.
std::optional<std::string> currency_reason(const std::optional<Currency>& currency) {
  if (!currency) return std::nullopt;
  switch (currency->state) {
    case Currency::State::Current: return std::nullopt;
    case Currency::State::Diverged:
      return "working tree has moved away from the indexed content in " + std::to_string(currency->total) +
             " file(s); rebuilding";
    case Currency::State::Unknown:
      return "cannot tell whether the graph matches the working tree; rebuilding";
  }
  return std::nullopt;
}

// Auto reuses a graph only when the working-tree check says it is current.
Expected<Decision, EnsureError> decide(EnsureMode mode, const std::optional<fs::path>& db,
                                       const RebuildReason& reason, const std::optional<Currency>& before,
                                       const std::string& key) {
  switch (mode) {
    case EnsureMode::Auto:
      return reason.text || currency_reason(before) ? Decision::Build : Decision::Reuse;
    case EnsureMode::Build: return Decision::Build;
    case EnsureMode::Reuse:
      if (!db) return unexpected(EnsureError{ReuseMissing{key}});
      if (reason.old_format) return unexpected(EnsureError{ReuseOldFormat{key, reason.version, kFormat}});
      return Decision::Reuse;
  }
  return Decision::Build;
}

// The temporary files of builds that died (killed or crashed mid-build) go
// whether or not pruning is on: they never become graphs. Swept before the
// graph is built (or reused), so that a build that dies too leaves at most
// its own file behind.
// A file that cannot be deleted is a warning of it.
void sweep_temporaries(std::vector<std::string>& warnings) {
  const auto swept = graph_catalog::remove_abandoned_temporaries(loader::get_ostrel_base_dir());
  for (const auto& [path, reason] : swept.failures) {
    warnings.push_back("Could not delete the temporary file of a build that is gone, " +
                       text::repair_utf8(path.native()) + ": " + reason);
  }
}

// Pruning never changes the outcome: a file that cannot be deleted is a
// warning of it.
void prune_store(const fs::path& keep, std::vector<std::string>& warnings) {
  if (!autoprune_enabled()) return;
  const auto report = graph_catalog::prune(prune_policy_from_env(), {keep});
  for (const auto& [path, reason] : report.failures) {
    warnings.push_back("Pruning could not delete " + text::repair_utf8(path.native()) + ": " + reason);
  }
}

// A root-commit memo that could not be written is one warning: the next
// run walks the history again.
void report_memo(root_memo::Recorded recorded, std::vector<std::string>& warnings) {
  if (recorded == root_memo::Recorded::LockBusy) {
    warnings.push_back("The graph store's memo of root commits is locked by another process (nothing written for " +
                       std::to_string(root_memo::kLockWait.count()) +
                       " ms): the root commits were not recorded; the next run walks the history again");
  } else if (recorded == root_memo::Recorded::Failed) {
    warnings.push_back("Could not record the root commits in the graph store's memo; the next run "
                       "walks the history again");
  }
}

// n units of `unit` each, saturating instead of overflowing.
uint64_t saturating_product(uint64_t n, uint64_t unit, uint64_t max) {
  return n > max / unit ? max : n * unit;
}

}  // namespace

std::string message(const EnsureError& error) { return std::visit(Describe{}, error); }

GraphBuilder pipeline_builder() {
  return [](const fs::path& root, const std::string& key, const ProjectId& project, const OstrelConfig& config,
            const BuildProgressFn& progress) { return OstrelBuilder(config, progress).build(root, key, &project); };
}

Expected<EnsureOutcome, EnsureError> ensure_graph(const fs::path& root, EnsureOptions options) {
  return ensure_graph(root, std::move(options), pipeline_builder());
}

Expected<EnsureOutcome, EnsureError> ensure_graph(const fs::path& root, EnsureOptions options,
                                                  const GraphBuilder& builder) {
  // Every git command of the build or reuse, here and on the threads it
  // starts, spends from one wait for git.
  std::shared_ptr<GitWait> wait = GitWaitScope::current();
  const GitWaitScope waiting(wait ? std::move(wait) : GitWait::start("this build or reuse"));
  // Three questions for git that depend on nothing else run at once: the
  // working tree's status and HEAD's tree are started here, the project's
  // identity (its root commits, without a remote) is derived meanwhile.
  // The status is only read when a stored graph is compared with the
  // checkout; a build does not.
  std::optional<working_tree::PendingStatus> status_asked;
  if (options.mode != EnsureMode::Build) status_asked = working_tree::start_observing(root);
  auto tree_asked = loader::start_detect_tree_id(root);
  // Root commits walked now are recorded only once the store is kept: after
  // a build (which creates the store) or a reuse, never after a refusal.
  root_memo::DeferredMemo memo(loader::get_ostrel_base_dir());
  auto project = loader::project_id_for_path(root, memo);
  if (!project) return unexpected(EnsureError{std::move(project).error()});

  EnsureOutcome outcome;
  outcome.identity_kind = project->kind;
  if (options.explicit_id) {
    outcome.project_hash = *options.explicit_id;
    outcome.identity = "explicit:" + *options.explicit_id;
  } else {
    outcome.project_hash = project->key;
    outcome.identity = project->identity;
  }
  const std::string& key = outcome.project_hash;
  outcome.branch = loader::detect_git_branch(root);
  outcome.tree = tree_asked.finish();
  if (!outcome.tree) {
    if (auto commit = loader::detect_git_commit(root)) {
      return unexpected(EnsureError{TreeUnreadable{std::move(*commit), last_git_refusal().value_or("")}});
    }
  }

  const auto db = loader::db_path_for_project(key, root);
  // One read-only connection serves every look at the stored graph: its
  // format, inventory and counts.
  std::optional<sqlite::Connection> db_conn = open_read_only(db);
  const RebuildReason reason = rebuild_reason(db, db_conn ? &*db_conn : nullptr, key, outcome.tree, root);
  const OstrelConfig config = options.config;
  std::optional<Currency> before;
  // The stored rows of `db`, read while git is still looking; they are the
  // answer when that same file is the one reused.
  std::optional<GraphCounts> db_counts;
  // Only Auto and Reuse read the comparison; Build builds whatever it says.
  if (db && !reason.text && status_asked) {
    const auto indexed = db_conn ? working_tree::inventory(*db_conn) : std::nullopt;
    // What the graph recorded of git's view at build time: a discarded edit
    // is then compared too, so that auto mode rebuilds instead of reusing.
    const auto built = db_conn ? working_tree::build_record(*db_conn) : working_tree::BuildRecord{};
    db_counts = db_conn ? stored_counts(*db_conn) : std::nullopt;
    before = working_tree::assess_pending(indexed, built, std::move(*status_asked), root, config);
    status_asked.reset();
  }

  auto decision = decide(options.mode, db, reason, before, key);
  if (!decision) return unexpected(std::move(decision).error());
  sweep_temporaries(outcome.warnings);
  if (*decision == Decision::Build) {
    status_asked.reset();  // not left running beside the build
    db_conn.reset();
    auto stats = builder(root, key, *project, config, options.progress);
    if (!stats) return unexpected(EnsureError{BuildFailed{std::move(stats).error()}});
    outcome.stats = std::move(stats).value();
    outcome.was_built = true;
  }

  auto final_db = loader::db_path_for_project(key, root);
  if (!final_db) return unexpected(EnsureError{UnresolvedAfterBuild{key}});
  outcome.db_path = std::move(*final_db);
  const bool reused_with_currency = !outcome.was_built && before;
  outcome.currency = reused_with_currency ? *before : working_tree::assess(outcome.db_path, root, config);
  if (reason.text) {
    outcome.caveat = reason.text;
  } else if (reused_with_currency) {
    outcome.caveat = before->describe();
  } else if (outcome.was_built && options.mode == EnsureMode::Auto) {
    outcome.caveat = currency_reason(before);
  }
  if (!outcome.was_built) {
    const bool counted = db_counts && outcome.db_path == *db;
    outcome.stored = counted ? db_counts : stored_counts(outcome.db_path);
  }

  report_memo(memo.flush(), outcome.warnings);
  // A git command stopped at its time limit left a fact unknown (a tree,
  // an identity, a status): the build says which.
  for (std::string& stopped : take_git_time_outs()) outcome.warnings.push_back(std::move(stopped));
  prune_store(outcome.db_path, outcome.warnings);
  if (!outcome.was_built) graph_catalog::touch(outcome.db_path);
  return outcome;
}

uint32_t graph_format_version(const fs::path& db) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadOnly);
  if (!conn) return 0;
  return graph_format_version(*conn);
}

uint32_t graph_format_version(sqlite::Connection& conn) {
  auto version = schema::check_schema_version(conn);
  return version && *version ? **version : 0;
}

std::optional<GraphCounts> stored_counts(const fs::path& db) {
  auto conn = sqlite::Connection::open(db, sqlite::OpenMode::ReadOnly);
  if (!conn) return std::nullopt;
  return stored_counts(*conn);
}

// A complete graph records its node and edge counts, taken when its rows
// were final (a published graph never changes in place): counting them
// again reads every page of the two largest tables. Files and annotations
// are counted through an index and a small table.
std::optional<GraphCounts> stored_counts(sqlite::Connection& conn) {
  auto stmt = conn.prepare(
      "SELECT COALESCE((SELECT total_nodes FROM index_state WHERE is_complete = 1 LIMIT 1), "
      "(SELECT COUNT(*) FROM graph_nodes)), "
      "COALESCE((SELECT total_edges FROM index_state WHERE is_complete = 1 LIMIT 1), "
      "(SELECT COUNT(*) FROM graph_edges)), "
      "(SELECT COUNT(*) FROM graph_nodes WHERE level = 2), (SELECT COUNT(*) FROM annotations)");
  if (!stmt) return std::nullopt;
  if (auto row = stmt->step(); !row || !*row) return std::nullopt;
  GraphCounts counts;
  std::optional<sqlite::Error> bad;
  if (!(sqlite::read_column(*stmt, 0, counts.nodes, bad) && sqlite::read_column(*stmt, 1, counts.edges, bad) &&
        sqlite::read_column(*stmt, 2, counts.files, bad) &&
        sqlite::read_column(*stmt, 3, counts.annotations, bad))) {
    return std::nullopt;
  }
  return counts;
}

std::optional<uint64_t> env_u64(const char* name) {
  const char* raw = ::getenv(name);
  if (raw == nullptr || !text::is_valid_utf8(raw)) return std::nullopt;
  std::string_view value = text::trim(raw);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

PrunePolicy prune_policy_from_env() {
  PrunePolicy policy;
  if (auto days = env_u64("TARVIK_OSTREL_MAX_AGE_DAYS")) {
    const auto max_seconds = static_cast<uint64_t>(std::numeric_limits<std::chrono::seconds::rep>::max());
    policy.max_age = *days == 0 ? std::nullopt
                                : std::optional(std::chrono::seconds(static_cast<std::chrono::seconds::rep>(
                                      saturating_product(*days, 86400, max_seconds))));
  }
  if (auto mb = env_u64("TARVIK_OSTREL_MAX_SIZE_MB")) {
    policy.max_bytes = *mb == 0 ? std::nullopt
                                : std::optional(saturating_product(*mb, 1048576,
                                                                   std::numeric_limits<uint64_t>::max()));
  }
  return policy;
}

bool autoprune_enabled() {
  const char* value = ::getenv("TARVIK_OSTREL_NO_AUTOPRUNE");
  return value == nullptr || !text::is_valid_utf8(value);
}

}  // namespace ostrel::indexer
