#include "indexer/pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

#include "indexer/resolution.h"
#include "indexer/route_metadata.h"
#include "store/schema.h"
#include "indexer/staging.h"
#include "indexer/writer.h"
#include "di/di_resolver.h"
#include "extract/walk.h"
#include "store/loader.h"
#include "repo/project_id.h"
#include "store/sqlite.h"
#include "util/text.h"
#include "wardline/ingest.h"

namespace ostrel {

namespace {

namespace fs = std::filesystem;

// A file that is renamed into place only when complete needs no crash
// safety while it is written: a crash leaves only the temporary behind. A
// page cache of up to 64 MiB keeps the bulk writes of a step from spilling.
constexpr const char* kNoSyncPragmas =
    "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -65536;";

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

  // Makes the complete graph durable and moves it over the final name in
  // one step: readers see the old graph or the new one, never a mix.
  Expected<void, OstrelError> publish() {
    if (auto synced = sync_file(path_); !synced) return synced;
    // Side files of the graph being replaced belong to its content; a stale
    // rollback journal would otherwise be played back into the new graph.
    sqlite::remove_side_files(final_);
    if (::rename(path_.c_str(), final_.c_str()) != 0) {
      return unexpected(io_error(final_, "cannot move the new graph here: " + errno_text(errno)));
    }
    published_ = true;
    (void)sync_file(final_.parent_path().empty() ? fs::path(".") : final_.parent_path());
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

}  // namespace

namespace builder {

ExtractionRun run_extraction(const OstrelConfig& config, const fs::path& root) {
  ExtractOptions options;
  options.config = config;
  return walk_and_parse(options, root);
}

}  // namespace builder

Expected<BuildStats, OstrelError> OstrelBuilder::build(const fs::path& root, const std::string& key) const {
  const auto start = std::chrono::steady_clock::now();
  auto report = [&](BuildProgress event) {
    if (progress_) progress_(event);
  };
  report({BuildProgress::Started{}});
  BuildStats stats;

  const auto tree = loader::detect_tree_id(root);
  auto final_path = loader::get_ostrel_db_path_for_key(key, tree);
  if (!final_path) return unexpected(OstrelError::io(final_path.error().message()));
  stats.db_path = *final_path;
  if (auto made = ensure_parent_dir(stats.db_path); !made) return unexpected(std::move(made).error());
  auto temporary = TemporaryGraph::create(stats.db_path);
  if (!temporary) return unexpected(std::move(temporary).error());

  {
    auto opened = Ostrel::open_or_create(temporary->path(), config_, kNoSyncPragmas);
    if (!opened) return unexpected(std::move(opened).error());
    const Ostrel& store = *opened;
    if (auto set = on_write_conn(store, foreign_keys_off); !set) return unexpected(std::move(set).error());
    if (auto cleared = store.clear(); !cleared) return unexpected(std::move(cleared).error());
    if (auto dropped = on_write_conn(store, schema::drop_bulk_indexes); !dropped) {
      return unexpected(std::move(dropped).error());
    }

    ExtractionRun run = builder::run_extraction(config_, root);
    for (auto& file : run.parsed_files) builder::align_callers(file.extraction);
    const PathScope scope(root);

    auto failures = builder::record_parse_failures(store, run.parse_failures, scope);
    if (!failures) return unexpected(std::move(failures).error());
    stats.degraded_files = failures->records;
    stats.bytes_unparsed = failures->bytes_unparsed;

    stats.files = run.parsed_files.size();
    stats.symbols = run.total_symbols;
    stats.nodes = builder::store_nodes(
        [&](size_t current, size_t total) { report({BuildProgress::StoringNodes{current, total}}); }, store,
        run.parsed_files, scope, stats.warnings);
    builder::StagedEdges staged = builder::store_edges(
        [&](size_t current, size_t total) { report({BuildProgress::StoringEdges{current, total}}); }, store,
        run.parsed_files, scope);
    stats.edges = staged.edges_written;

    auto resolved =
        builder::resolve_references(store, root, std::move(staged.pending), std::move(staged.declined));
    if (!resolved) return unexpected(std::move(resolved).error());
    stats.edges += resolved->resolved;

    (void)builder::apply_route_metadata(store, run.parsed_files, scope);
    if (auto indexed = on_write_conn(store, schema::create_indexes); !indexed) {
      return unexpected(std::move(indexed).error());
    }
    DiOutcome di = di_resolver::resolve_di(store, root);
    stats.frameworks = std::move(di.frameworks);
    stats.di_edges = di.edges;

    const wardline::IngestOutcome ingested = wardline::ingest(store, root);
    stats.annotations = ingested.annotations;
    stats.annotation_edges = ingested.edges;
    stats.warnings.insert(stats.warnings.end(), ingested.warnings.begin(), ingested.warnings.end());
    stats.seconds = seconds_since(start);

    builder::IndexState state;
    state.project_key = key;
    state.root = root;
    state.git_commit = loader::detect_git_commit(root);
    state.git_branch = loader::detect_git_branch(root);
    state.git_tree = tree;
    state.has_uncommitted_changes = builder::has_uncommitted_changes(root);
    state.total_nodes = stats.nodes;
    state.total_edges = stats.edges + stats.di_edges + stats.annotation_edges;
    state.files_indexed = stats.files;

    auto guard = store.write_conn();
    if (!guard) return unexpected(std::move(guard).error());
    if (auto project = ProjectId::derive(root)) {
      state.id_scheme = std::string(to_text(project->kind));
      state.project_identity = project->identity;
    }
    if (auto written = builder::write_index_state(guard->conn(), state); !written) {
      return unexpected(OstrelError::database(std::move(written).error()));
    }
    if (builder::count_hashed_files(guard->conn()) > 0) {
      if (auto filled = builder::fill_file_inventory(guard->conn()); !filled) {
        return unexpected(OstrelError::database(std::move(filled).error()));
      }
    }
  }  // the handle goes: the connection is closed before the file is moved

  if (auto published = temporary->publish(); !published) return unexpected(std::move(published).error());
  report({BuildProgress::Finished{stats.nodes, stats.edges, stats.seconds}});
  return stats;
}

}  // namespace ostrel
