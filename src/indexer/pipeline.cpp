#include "indexer/pipeline.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <chrono>
#include <cstdio>
#include <future>
#include <iterator>
#include <optional>
#include <random>

#include "indexer/resolution.h"
#include "indexer/route_metadata.h"
#include "store/build_record.h"
#include "store/schema.h"
#include "indexer/staging.h"
#include "indexer/writer.h"
#include "di/di_resolver.h"
#include "extract/anonymous.h"
#include "extract/local_types.h"
#include "extract/syntax.h"
#include "extract/walk.h"
#include "store/loader.h"
#include "repo/git_cmd.h"
#include "repo/project_id.h"
#include "store/sqlite.h"
#include "store/working_tree.h"
#include "util/text.h"
#include "wardline/ingest.h"

namespace ostrel::indexer {

namespace {

namespace fs = std::filesystem;

// A file that is renamed into place only when complete needs no crash
// safety while it is written: a crash leaves only the temporary behind. The
// page cache is capped at 16 MiB: the build's peak memory stays bounded
// while pages beyond it spill to the file and come back from the OS cache
// (a 64 MiB cache measured no faster on a 1,668-file repository, and cost
// 48 MB of peak memory).
constexpr const char* kNoSyncPragmas =
    "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -16384;";

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// "<path>: <reason>", the path shown as UTF-8.
OstrelError io_error(const fs::path& path, const std::string& reason) {
  return OstrelError::io(text::repair_utf8(path.native()) + ": " + reason);
}

void remove_with_side_files(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
  sqlite::remove_side_files(path);
}

// A name no other build uses: the final name, ".tmp-", the process id and a
// random number. It never looks like a graph file, so nothing lists, prunes
// or migrates it.
fs::path temporary_name(const fs::path& final_path) {
  static std::atomic<unsigned> counter{0};
  std::random_device random;
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u-%08x", static_cast<long>(::getpid()), counter++, random());
  return fs::path(final_path.native() + suffix);
}

// The file a build writes: created empty beside the final graph, removed
// with its side files unless it was moved into place.
class TemporaryGraph {
 public:
  static Expected<TemporaryGraph, OstrelError> create(const fs::path& final_path) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      fs::path path = temporary_name(final_path);
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd >= 0) {
        ::close(fd);
        return TemporaryGraph(std::move(path), final_path);
      }
      if (errno != EEXIST) return unexpected(io_error(path, errno_text(errno)));
    }
    return unexpected(io_error(final_path, "no unused temporary name beside it"));
  }

  TemporaryGraph(TemporaryGraph&& other) noexcept
      : path_(std::move(other.path_)), final_(std::move(other.final_)), published_(other.published_) {
    other.published_ = true;
  }
  TemporaryGraph& operator=(TemporaryGraph&&) = delete;
  ~TemporaryGraph() {
    if (!published_) remove_with_side_files(path_);
  }

  const fs::path& path() const { return path_; }

  // Starts writing the file's pages to disk without waiting, so that the
  // sync at publishing finds most of them written. Only a head start: a
  // failure here changes nothing, the sync still decides.
  void start_writeback() const {
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    [[maybe_unused]] const int started = ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    ::close(fd);
  }

  // Makes the complete graph durable and moves it over the final name in
  // one step: readers see the old graph or the new one, never a mix. A
  // directory entry that cannot be made durable is a warning: the graph is
  // in place, but a crash could still lose the rename.
  Expected<void, OstrelError> publish(std::vector<std::string>& warnings) {
    if (auto synced = sync_file(path_); !synced) return synced;
    // Side files of the graph being replaced belong to its content; a stale
    // rollback journal would otherwise be played back into the new graph.
    sqlite::remove_side_files(final_);
    if (::rename(path_.c_str(), final_.c_str()) != 0) {
      return unexpected(io_error(final_, "cannot move the new graph here: " + errno_text(errno)));
    }
    published_ = true;
    const fs::path dir = final_.parent_path().empty() ? fs::path(".") : final_.parent_path();
    if (auto synced = sync_file(dir); !synced) {
      warnings.push_back("The graph store directory could not be synced: " + synced.error().message());
    }
    return {};
  }

 private:
  TemporaryGraph(fs::path path, fs::path final_path) : path_(std::move(path)), final_(std::move(final_path)) {}

  static Expected<void, OstrelError> sync_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return unexpected(io_error(path, errno_text(errno)));
    const bool synced = ::fsync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!synced) return unexpected(io_error(path, errno_text(err)));
    return {};
  }

  fs::path path_;
  fs::path final_;
  bool published_ = false;
};

Expected<void, OstrelError> ensure_parent_dir(const fs::path& db) {
  const fs::path parent = db.parent_path();
  if (parent.empty()) return {};
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0) return {};
  std::error_code ec;
  fs::create_directories(parent, ec);
  if (ec) return unexpected(io_error(parent, ec.message()));
  return {};
}

// Foreign keys off for the whole build: edges may point at placeholders.
// Runs one schema step on the build's connection.
Expected<void, OstrelError> on_write_conn(const Ostrel& store,
                                          sqlite::Result<void> (*step)(sqlite::Connection& conn)) {
  auto guard = store.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto done = step(guard->conn());
  if (!done) return unexpected(OstrelError::database(std::move(done).error()));
  return {};
}

sqlite::Result<void> foreign_keys_off(sqlite::Connection& conn) {
  return conn.execute_batch("PRAGMA foreign_keys = OFF;");
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What the build's last phases find in the sources alone.
struct SourceScans {
  di::DiScan injections;
  wardline::Discovery annotation_report;
};

SourceScans scan_sources(const fs::path& root, uint64_t max_file_bytes) {
  di::DiScan injections = di::scan_sources(root, max_file_bytes);
  return SourceScans{std::move(injections), wardline::discover(root)};
}

// What the phases of one build share: the inputs, what earlier phases
// handed on, and the warnings of the phase that runs.
struct BuildContext {
  const OstrelConfig& config;
  const BuildProgressFn& progress;
  const fs::path& root;
  const std::string& key;
  const PathScope scope;
  const std::chrono::steady_clock::time_point start;
  BuildStats& stats;
  std::vector<std::string> warnings;
  // The project's identity as the caller derived it, if it did.
  const std::optional<ProjectId> project;
  std::optional<std::string> tree;
  // Declared before the store: the connection closes before the file goes.
  std::optional<TemporaryGraph> temporary;
  std::optional<Ostrel> store;
  // What the walk keeps once the files are stored: totals and parse failures.
  ExtractionRun run;
  StagedEdges staged;
  std::vector<RouteRegistration> routes;
  // The node ids of the local functions, which the graph does not record.
  TextTable local_functions;
  // The objects modules make at their top level, with their class.
  ModuleObjects module_objects;
  // The object literals' members bound to names, with those names.
  LiteralBindings literal_bindings;
  // Declarations the extractors left out for a name that is not one.
  SkippedNames skipped_names;
  // Anonymous functions nested too deep to be named.
  Tally nested_too_deep;
  // Calls whose name was not looked up that many functions out.
  Tally scopes_too_deep;
  // Calls whose callee was written too long to keep.
  Tally long_callees;
  // The checkout's git facts for the index_state row, gathered beside the
  // parse (each is a git process, and none depends on what the build finds).
  std::future<IndexState> git_facts;
  // The module resolvers of the root, built beside the parse too: they read
  // the tree's manifests only.
  std::future<ResolverSet> resolvers;
  // The dependency-injection scan of the sources and the search for the
  // annotation report, one after the other on one thread beside the index
  // creation: they read files only, and what they find is placed in the
  // graph once it is indexed. (Started any earlier, or on two threads, what
  // they hold would add to the build's peak memory.)
  std::future<SourceScans> source_scans;
  std::optional<wardline::Discovery> annotation_report;

  void report(BuildProgress event) const {
    if (progress) progress(event);
  }
};

using PhaseResult = Expected<void, OstrelError>;

PhaseResult database_error(sqlite::Error error) { return unexpected(OstrelError::database(std::move(error))); }

// The index_state facts the checkout alone decides: commit, branch,
// uncommitted changes and project identity (NULL when none can be derived).
// `known` is the identity the caller derived; without it the identity is
// derived here, through the store's memo of root commits.
IndexState git_facts_of(const fs::path& root, const std::optional<ProjectId>& known) {
  IndexState state;
  state.git_commit = loader::detect_git_commit(root);
  state.git_branch = loader::detect_git_branch(root);
  // One status serves both: the paths that differ from HEAD, and whether
  // any do once there is a HEAD to differ from.
  state.uncommitted_files = working_tree::changed_paths(root).value_or(std::vector<std::string>{});
  state.has_uncommitted_changes = !state.uncommitted_files.empty() && loader::detect_tree_id(root).has_value();
  std::optional<ProjectId> project = known;
  if (!project) {
    if (auto derived = loader::project_id_of(root)) project = std::move(derived).value();
  }
  if (project) {
    state.id_scheme = std::string(to_text(project->kind));
    state.project_identity = project->identity;
  }
  return state;
}

// The temporary graph file beside the final one, opened, cleared and ready
// for bulk writes; the checkout's git facts start being gathered, read at
// the same moment as its tree, and the module resolvers start being built.
PhaseResult open_graph(BuildContext& ctx) {
  ctx.tree = loader::detect_tree_id(ctx.root);
  ctx.git_facts = std::async(std::launch::async,
                             [root = ctx.root, project = ctx.project, wait = GitWaitScope::current()] {
                               const GitWaitScope waiting(wait);
                               return git_facts_of(root, project);
                             });
  ctx.resolvers = std::async(std::launch::async, build_resolvers, ctx.root);
  auto final_path = loader::get_ostrel_db_path_for_key(ctx.key, ctx.tree);
  if (!final_path) return unexpected(OstrelError::io(final_path.error().message()));
  ctx.stats.db_path = *final_path;
  if (auto made = ensure_parent_dir(ctx.stats.db_path); !made) return made;
  auto temporary = TemporaryGraph::create(ctx.stats.db_path);
  if (!temporary) return unexpected(std::move(temporary).error());
  ctx.temporary.emplace(std::move(*temporary));
  auto opened = Ostrel::open_or_create(ctx.temporary->path(), ctx.config, kNoSyncPragmas);
  if (!opened) return unexpected(std::move(opened).error());
  ctx.store.emplace(std::move(*opened));
  // The calls wait for the resolution pass in a scratch file beside the
  // graph rather than in memory: a large repository has millions.
  ctx.staged.pending.spill_to(ctx.stats.db_path.parent_path());
  if (auto set = on_write_conn(*ctx.store, foreign_keys_off); !set) return set;
  if (auto cleared = ctx.store->clear(); !cleared) return cleared;
  return on_write_conn(*ctx.store, schema::drop_bulk_indexes);
}

// One parsed file made ready for the graph on the thread that parsed it:
// callers aligned, then its rows and what the later passes need of it.
struct StagedFile {
  std::vector<GraphNode> nodes;
  FileEdges edges;
  std::vector<RouteRegistration> routes;
  // Declarations left out for a name that is not one, with the file's path.
  SkippedNames skipped_names;
  std::string path;
  std::vector<std::string> local_functions;
  // Anonymous functions nested too deep to be named.
  Tally nested_too_deep;
  // Calls whose name was not looked up that many functions out.
  Tally scopes_too_deep;
  // Calls whose callee was written too long to keep.
  Tally long_callees;
  // The module's objects, by their address (path "::" name), with their class.
  std::vector<std::pair<std::string, std::string>> module_objects;
  // The object literals' members bound to names, by node id, with the names.
  std::vector<std::pair<std::string, std::string>> literal_bindings;
};

// The objects the file's module makes at its top level, by their address.
std::vector<std::pair<std::string, std::string>> module_object_ids(ParsedFile& file, const PathScope& scope) {
  std::vector<std::pair<std::string, std::string>> ids;
  if (file.extraction.module_objects.empty()) return ids;
  const std::string rel = scope.relative(file.path);
  for (auto& [name, cls] : file.extraction.module_objects) ids.emplace_back(rel + "::" + name, std::move(cls));
  return ids;
}

StagedFile stage_parsed(ParsedFile file, const PathScope& scope) {
  const std::vector<SymbolSlot> slots = symbol_slots(file.extraction.symbols);
  align_callers(file.extraction, slots);
  const bool noted = file.extraction.skipped_names.count() > 0 || file.extraction.nested_too_deep.count > 0 ||
                     file.extraction.scopes_too_deep.count > 0 || file.extraction.long_callees.count > 0;
  std::string skipped_in = noted ? scope.relative(file.path) : std::string();
  return {file_nodes(file, scope, slots),
          file_edges(file, scope),
          route_registrations(file, scope),
          std::move(file.extraction.skipped_names),
          std::move(skipped_in),
          local_function_ids(file, scope, slots),
          std::move(file.extraction.nested_too_deep),
          std::move(file.extraction.scopes_too_deep),
          std::move(file.extraction.long_callees),
          module_object_ids(file, scope),
          literal_binding_ids(file, scope, slots)};
}

// Adds one file's `tally` to the build's `total`, naming the file in the
// latest text.
void add_tally(Tally& total, const Tally& tally, const std::string& path) {
  if (tally.count == 0) return;
  total.count += tally.count;
  total.last = path + ", " + tally.last;
}

// Writes one staged file: its nodes, then its edges; its calls, builtin
// sites and route registrations are kept for the later passes.
void store_file(BuildContext& ctx, size_t index, size_t kept, StagedFile file,
                std::vector<std::string>& node_warnings) {
  ctx.report({BuildProgress::StoringNodes{index + 1, kept}});
  ctx.stats.nodes += write_nodes(*ctx.store, file.nodes, node_warnings);
  ctx.report({BuildProgress::StoringEdges{index + 1, kept}});
  write_edges(*ctx.store, std::move(file.edges), ctx.staged);
  std::move(file.routes.begin(), file.routes.end(), std::back_inserter(ctx.routes));
  for (const std::string& id : file.local_functions) ctx.local_functions.insert(id);
  for (auto& [id, cls] : file.module_objects) ctx.module_objects.insert_or_assign(std::move(id), std::move(cls));
  for (auto& [id, name] : file.literal_bindings) ctx.literal_bindings.insert_or_assign(std::move(id), std::move(name));
  for (size_t kind = 0; kind < kSkippedNameKinds; ++kind) {
    const Tally& skipped = file.skipped_names.by_kind[kind];
    if (skipped.count == 0) continue;
    Tally& total = ctx.skipped_names.by_kind[kind];
    total.count += skipped.count;
    // A misread name can be a whole class template: the report shows its
    // start, on one line.
    constexpr size_t kShown = 80;
    total.last = file.path + ": " + text::printable_line(std::string_view(skipped.last).substr(0, kShown));
  }
  add_tally(ctx.nested_too_deep, file.nested_too_deep, file.path);
  add_tally(ctx.scopes_too_deep, file.scopes_too_deep, file.path);
  add_tally(ctx.long_callees, file.long_callees, file.path);
}

// What stands where the name of a declaration of each kind left out should.
constexpr std::array<std::string_view, kSkippedNameKinds> kSkippedNameTexts = {
    "a keyword stands as their name, as where the parser took a macro before it for a type",
    "what stands as their name runs over several lines",
    "a function definition without a parameter list, as in code the parser misread",
    "what stands as their name is not an identifier, operator name or template-id, as in code the parser misread",
};

// "<n> declarations left out: ..." for each kind of name that could not be
// read, with the last one and its file.
void report_skipped_names(const SkippedNames& skipped, std::vector<std::string>& warnings) {
  for (size_t kind = 0; kind < kSkippedNameKinds; ++kind) {
    const Tally& tally = skipped.by_kind[kind];
    if (tally.count == 0) continue;
    warnings.push_back(std::to_string(tally.count) + " declarations left out: " + std::string(kSkippedNameTexts[kind]) +
                       " (last: " + tally.last + ")");
  }
}

// "<n> source files left out of the graph (...): ..." naming the first 20 with
// their causes, when the walk dropped any: a file that is no UTF-8 text
// gets no node at all, and would otherwise be missed without a word.
void report_dropped_files(const std::vector<DroppedFile>& dropped, const PathScope& scope,
                          std::vector<std::string>& warnings) {
  if (dropped.empty()) return;
  constexpr size_t kNamed = 20;
  std::string named;
  for (size_t i = 0; i < std::min(dropped.size(), kNamed); ++i) {
    named += (i ? ", " : "") + scope.relative(dropped[i].path) + " (" + std::string(to_text(dropped[i].cause)) + ")";
  }
  if (dropped.size() > kNamed) named += ", … and " + std::to_string(dropped.size() - kNamed) + " more";
  warnings.push_back(std::to_string(dropped.size()) + (dropped.size() == 1 ? " source file" : " source files") +
                     " left out of the graph (" + std::string(kParseFailedReason) + "): " + named);
}

// "<n> source files left out of the graph: larger than the size limit ..."
// naming the last one, when the walk passed over any for their size.
void report_oversized_files(const std::vector<std::string>& oversized, uint64_t limit,
                            std::vector<std::string>& warnings) {
  if (oversized.empty()) return;
  warnings.push_back(std::to_string(oversized.size()) + (oversized.size() == 1 ? " source file" : " source files") +
                     " left out of the graph: larger than the size limit of " + std::to_string(limit) +
                     " bytes on an indexed file (last: " + oversized.back() + ")");
}

// The files the walk passed over for their size, as the graph records them
// for the answers.
build_record::DroppedFiles oversized_record(const std::vector<std::string>& oversized) {
  build_record::DroppedFiles record{oversized.size(), {}};
  const size_t named = std::min(oversized.size(), build_record::kMaxNamedFiles);
  record.files.assign(oversized.begin(), oversized.begin() + static_cast<std::ptrdiff_t>(named));
  return record;
}

// The files the walk dropped, as the graph records them for the answers.
build_record::DroppedFiles dropped_record(const std::vector<DroppedFile>& dropped, const PathScope& scope) {
  build_record::DroppedFiles record{dropped.size(), {}};
  for (size_t i = 0; i < std::min(dropped.size(), build_record::kMaxNamedFiles); ++i) {
    record.files.push_back(scope.relative(dropped[i].path));
  }
  return record;
}

// "<n> <what> (last: ...)" when the tally counted any, with the last one
// and its file.
void report_tally(const Tally& tally, const std::string& what, std::vector<std::string>& warnings) {
  if (tally.count == 0) return;
  warnings.push_back(std::to_string(tally.count) + " " + what + " (last: " + tally.last + ")");
}

// "<n> anonymous functions ..." when any lay too deep to be named.
void report_nested_too_deep(const Tally& nested, std::vector<std::string>& warnings) {
  report_tally(nested,
               "anonymous functions not recorded: nested inside more than " + std::to_string(kMaxAnonymousNesting) +
                   " anonymous functions named after the function around them; their calls count as calls of "
                   "the deepest one recorded",
               warnings);
}

// "<n> lookups of a called name stopped ..." when a lookup of the names
// called stopped short of the functions further out.
void report_scopes_too_deep(const Tally& cut, std::vector<std::string>& warnings) {
  report_tally(cut,
               "lookups of a called name stopped after " + std::to_string(kMaxEnclosingScopes) +
                   " enclosing functions: a bare call of such a name, made that deep, is left unresolved",
               warnings);
}

// "<n> calls written with a callee of more than ..." when any callee was
// too long to keep.
void report_long_callees(const Tally& cut, std::vector<std::string>& warnings) {
  report_tally(cut,
               "calls written with a callee of more than " + std::to_string(kMaxCalleeBytes) +
                   " bytes (a chain of calls each made on the one before) kept as calls on an unnamed object, "
                   "their written path not kept",
               warnings);
}

// The rows of the files, written in walk order as the workers finish them,
// in one transaction; only the files in flight are held. A lost
// transaction fails the build: resolution would run on a graph without its
// nodes, imports and references.
PhaseResult stream_files(BuildContext& ctx, std::vector<std::string>& node_warnings) {
  auto step = ctx.store->begin_write();  // without it the writes below fail one by one
  ExtractOptions options;
  options.config = ctx.config;
  ctx.run = walk_and_parse_each(
      options, ctx.root, [&](ParsedFile&& file) { return stage_parsed(std::move(file), ctx.scope); },
      [&](size_t index, size_t kept, StagedFile&& file) {
        store_file(ctx, index, kept, std::move(file), node_warnings);
      });
  if (!step) return {};
  if (auto committed = step->commit(); !committed) {
    ctx.staged.edges_written = 0;  // none of them landed
    return unexpected(std::move(committed).error());
  }
  return {};
}

// "<n> source files parsed only in part ..." naming the files that lost the
// most bytes, when the grammar could not read all of some file (a parse
// past its time limit is told apart). The graph records them too, and the
// answers' parse note counts them; the warning says so at build time.
void report_partial_parses(const std::vector<ParseFailure>& failures, const PathScope& scope,
                           std::vector<std::string>& warnings) {
  constexpr size_t kNamed = 5;
  std::vector<const ParseFailure*> partial;
  uint64_t lost = 0;
  for (const auto& failure : failures) {
    if (failure.report.timed_out) continue;
    partial.push_back(&failure);
    lost += failure.report.bytes_unparsed;
  }
  if (partial.empty()) return;
  std::stable_sort(partial.begin(), partial.end(), [](const ParseFailure* a, const ParseFailure* b) {
    return a->report.bytes_unparsed > b->report.bytes_unparsed;
  });
  std::string named;
  for (size_t i = 0; i < std::min(partial.size(), kNamed); ++i) {
    const ParseReport& report = partial[i]->report;
    const uint64_t percent = report.bytes_total > 0 ? report.bytes_unparsed * 100 / report.bytes_total : 0;
    named += (i ? ", " : "") + scope.relative(partial[i]->path) + " (" + std::to_string(percent) + "% lost";
    if (report.first_error_line) named += " from line " + std::to_string(*report.first_error_line);
    named += ")";
  }
  if (partial.size() > kNamed) named += ", … and " + std::to_string(partial.size() - kNamed) + " more";
  const bool one = partial.size() == 1;
  warnings.push_back(std::to_string(partial.size()) + (one ? " source file" : " source files") +
                     " parsed only in part: the grammar could not read " + std::to_string(lost) + " bytes of " +
                     (one ? "it" : "them") + ", and the symbols, calls and imports there are missing from the graph "
                     "(most lost first: " + named + ")");
}

PhaseResult parse_failures(BuildContext& ctx) {
  report_partial_parses(ctx.run.parse_failures, ctx.scope, ctx.warnings);
  auto failures = record_parse_failures(*ctx.store, ctx.run.parse_failures, ctx.scope);
  if (!failures) return unexpected(std::move(failures).error());
  ctx.stats.degraded_files = failures->records;
  ctx.stats.bytes_unparsed = failures->bytes_unparsed;
  failures->failed_rows.report("parse failure row writes", ctx.warnings);
  return {};
}

// Walks, parses and stores every source file, and records the files whose
// parse failed in part. Warnings in step order: names left out, files
// dropped, files over the size limit, repositories left out, parses past their time limit, files parsed in
// part, parse failure rows,
// node writes, declarations without a readable name, anonymous functions
// too deep to name, edge writes.
PhaseResult parse_and_store(BuildContext& ctx) {
  std::vector<std::string> node_warnings;
  if (auto streamed = stream_files(ctx, node_warnings); !streamed) return streamed;
  for (const auto& name : ctx.run.unnamed_files) {
    ctx.warnings.push_back("Skipped a file whose name is not valid UTF-8: " + name);
  }
  for (const auto& name : ctx.run.backslashed_files) {
    ctx.warnings.push_back("Skipped a file whose name holds a backslash (stored paths use \"/\" between names): " +
                           name);
  }
  report_dropped_files(ctx.run.dropped_files, ctx.scope, ctx.warnings);
  report_oversized_files(ctx.run.oversized_files, ctx.config.max_file_size, ctx.warnings);
  for (const auto& dir : ctx.run.nested_repositories) {
    ctx.warnings.push_back("Skipped the separate git repository at " + text::repair_utf8(dir) +
                           " (a submodule or a checkout inside this one): git reports no change inside it, so "
                           "its files are left out of the graph");
  }
  if (const auto& late = ctx.run.timed_out_files; !late.empty()) {
    ctx.warnings.push_back(std::to_string(late.size()) +
                           " files not parsed: the parse ran past its time limit (recorded as parse failures; first: " +
                           ctx.scope.relative(late.front()) + ")");
  }
  if (auto recorded = parse_failures(ctx); !recorded) return recorded;
  ctx.warnings.insert(ctx.warnings.end(), node_warnings.begin(), node_warnings.end());
  report_skipped_names(ctx.skipped_names, ctx.warnings);
  report_nested_too_deep(ctx.nested_too_deep, ctx.warnings);
  report_scopes_too_deep(ctx.scopes_too_deep, ctx.warnings);
  report_long_callees(ctx.long_callees, ctx.warnings);
  ctx.stats.files = ctx.run.files_parsed;
  ctx.stats.symbols = ctx.run.total_symbols;
  ctx.stats.edges = ctx.staged.edges_written;
  ctx.staged.failed_writes.report("edge writes", ctx.warnings);
  if (const auto& held = ctx.staged.pending.spill_failure()) {
    ctx.warnings.push_back("The calls awaiting resolution were held in memory: " + *held);
  }
  return {};
}

PhaseResult resolution(BuildContext& ctx) {
  ResolutionOptions options;
  options.workers = ctx.config.workers;
  assert(ctx.resolvers.valid() && "the resolvers are taken once, after open_graph started them");
  options.resolvers = ctx.resolvers.get();
  for (const auto& late : ctx.run.timed_out_files) options.unparsed_files.push_back(ctx.scope.relative(late));
  options.local_functions = std::move(ctx.local_functions);
  options.module_objects = std::move(ctx.module_objects);
  options.literal_bindings = std::move(ctx.literal_bindings);
  auto resolved = resolve_references(*ctx.store, ctx.root, std::move(ctx.staged.pending),
                                     std::move(ctx.staged.declined), options);
  if (!resolved) return unexpected(std::move(resolved).error());
  ctx.stats.edges += resolved->resolved;
  for (auto& warning : resolved->warnings) ctx.warnings.push_back(std::move(warning));
  return {};
}

PhaseResult route_metadata(BuildContext& ctx) {
  ctx.stats.routes_enriched = apply_route_metadata(*ctx.store, ctx.routes, ctx.warnings);
  return {};
}

// The indexes are made on the connection's own thread only: SQLite's sorter
// helper threads (PRAGMA threads, up to 8 in the system's build) were
// measured on a two-million-row table at this cache size to take 1.6 to 2.1
// times the CPU for the same or a longer wall time, so they are left off.
PhaseResult indexes(BuildContext& ctx) {
  ctx.source_scans = std::async(std::launch::async, scan_sources, ctx.root, ctx.config.max_file_size);
  if (auto created = on_write_conn(*ctx.store, schema::create_indexes); !created) return created;
  ctx.temporary->start_writeback();
  return {};
}

PhaseResult dependency_injection(BuildContext& ctx) {
  assert(ctx.source_scans.valid() && "the scans are taken once, after the index creation started them");
  SourceScans scans = ctx.source_scans.get();
  ctx.annotation_report = std::move(scans.annotation_report);
  DiOutcome di = di::apply_scan(*ctx.store, std::move(scans.injections));
  ctx.stats.frameworks = std::move(di.frameworks);
  ctx.stats.di_edges = di.edges;
  ctx.warnings.insert(ctx.warnings.end(), di.warnings.begin(), di.warnings.end());
  return {};
}

// A failed ingestion is a warning: the graph goes on without annotations.
PhaseResult annotations(BuildContext& ctx) {
  assert(ctx.annotation_report && "the report is taken once, after the dependency-injection phase");
  const wardline::IngestOutcome ingested =
      wardline::ingest_discovered(*ctx.store, std::move(*ctx.annotation_report), ctx.root);
  ctx.annotation_report.reset();
  ctx.stats.annotations = ingested.annotations;
  ctx.stats.annotation_edges = ingested.edges;
  ctx.warnings.insert(ctx.warnings.end(), ingested.warnings.begin(), ingested.warnings.end());
  return {};
}

IndexState index_state_of(BuildContext& ctx) {
  assert(ctx.git_facts.valid() && "the git facts are taken once, after open_graph started them");
  IndexState state = ctx.git_facts.get();
  state.project_key = ctx.key;
  state.root = ctx.root;
  state.git_tree = ctx.tree;
  state.files_indexed = ctx.stats.files;
  return state;
}

// The build's time is taken here, at the end of annotation ingestion.
PhaseResult index_state(BuildContext& ctx) {
  ctx.stats.seconds = seconds_since(ctx.start);
  IndexState state = index_state_of(ctx);
  auto guard = ctx.store->write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  // The counts are of the rows the graph holds, not of the writes that
  // made them (a repeated edge raises a weight, it adds no row).
  auto rows = count_graph_rows(guard->conn());
  if (!rows) return database_error(std::move(rows).error());
  ctx.stats.nodes = state.total_nodes = rows->nodes;
  ctx.stats.edges = state.total_edges = rows->edges;
  if (auto written = write_index_state(guard->conn(), state); !written) return database_error(written.error());
  if (auto written = write_uncommitted_files(guard->conn(), state); !written) {
    return database_error(written.error());
  }
  if (auto written = build_record::write_dropped_files(guard->conn(), dropped_record(ctx.run.dropped_files, ctx.scope));
      !written) {
    return database_error(written.error());
  }
  if (auto written = build_record::write_dropped_files(guard->conn(), oversized_record(ctx.run.oversized_files),
                                                       build_record::kOversizedFilesKey);
      !written) {
    return database_error(written.error());
  }
  return {};
}

PhaseResult file_inventory(BuildContext& ctx) {
  auto guard = ctx.store->write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto hashed = count_hashed_files(guard->conn());
  if (!hashed) return database_error(std::move(hashed).error());
  if (*hashed == 0) return {};
  if (auto filled = fill_file_inventory(guard->conn()); !filled) return database_error(filled.error());
  return {};
}

PhaseResult publish(BuildContext& ctx) {
  ctx.store.reset();  // the connection is closed before the file is moved
  return ctx.temporary->publish(ctx.warnings);
}

struct Phase {
  std::string_view name;
  PhaseResult (*run)(BuildContext& ctx);
};

// The build, in order. A phase that fails ends the build with its error;
// the temporary graph is then removed and the previous graph stays.
constexpr Phase kPhases[] = {
    {"open_graph", open_graph},
    {"parse_and_store", parse_and_store},
    {"resolve_references", resolution},
    {"route_metadata", route_metadata},
    {"create_indexes", indexes},
    {"dependency_injection", dependency_injection},
    {"annotations", annotations},
    {"index_state", index_state},
    {"file_inventory", file_inventory},
    {"publish", publish},
};

// Runs one phase and records its time and warnings, also when it fails.
PhaseResult run_phase(BuildContext& ctx, const Phase& phase) {
  const auto began = std::chrono::steady_clock::now();
  PhaseResult done = phase.run(ctx);
  PhaseReport report{std::string(phase.name), seconds_since(began) * 1000.0, std::move(ctx.warnings)};
  // What the phase freed goes back to the system before the next phase
  // takes its own: the parse's worker threads leave freed memory in their
  // allocator arenas, which the resolution pass on this thread never
  // reuses. After the last phase no phase follows, and returning the
  // freed store would cost more than the whole of a small build's
  // resolution.
  if (&phase != &std::end(kPhases)[-1]) ::malloc_trim(0);
  ctx.warnings.clear();
  ctx.stats.warnings.insert(ctx.stats.warnings.end(), report.warnings.begin(), report.warnings.end());
  ctx.stats.phases.push_back(std::move(report));
  return done;
}

// The build of `key` with the caller's identity of the project, if any, and
// `hook` (if set) called before each phase.
Expected<BuildStats, OstrelError> run_build(const OstrelConfig& config, const BuildProgressFn& progress,
                                            const fs::path& root, const std::string& key, const ProjectId* project,
                                            const detail::PhaseHook& hook) {
  BuildStats stats;
  BuildContext ctx{config, progress, root, key, PathScope(root), std::chrono::steady_clock::now(), stats, {},
                   project ? std::optional<ProjectId>(*project) : std::nullopt, {}, {}, {}, {}, {}, {}, {}, {}};
  ctx.report({BuildProgress::Started{}});
  for (const Phase& phase : kPhases) {
    if (hook) hook(phase.name, ctx.store ? &*ctx.store : nullptr);
    if (auto done = run_phase(ctx, phase); !done) return unexpected(std::move(done).error());
  }
  ctx.report({BuildProgress::Finished{stats.nodes, stats.edges, stats.seconds}});
  return stats;
}

}  // namespace

namespace detail {

Expected<BuildStats, OstrelError> build_with_hook(const OstrelConfig& config, const BuildProgressFn& progress,
                                                  const fs::path& root, const std::string& key,
                                                  const PhaseHook& hook) {
  return run_build(config, progress, root, key, nullptr, hook);
}

}  // namespace detail

Expected<BuildStats, OstrelError> OstrelBuilder::build(const fs::path& root, const std::string& key,
                                                       const ProjectId* project) const {
  return run_build(config_, progress_, root, key, project, {});
}

}  // namespace ostrel::indexer
