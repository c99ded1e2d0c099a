#include "indexer/resolution.h"

#include <algorithm>
#include <atomic>
#include <future>

#include "extract/walk.h"
#include "indexer/call_decider.h"
#include "indexer/resolution_indexes.h"
#include "indexer/rust_calls.h"
#include "util/ordered_work.h"

namespace ostrel::indexer {

std::string common_path_prefix(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  const auto first = split_on(paths.front(), "/");
  size_t shared = first.size();
  for (const auto& path : paths) {
    const auto parts = split_on(path, "/");
    size_t n = 0;
    while (n < shared && n < parts.size() && parts[n] == first[n]) ++n;
    shared = n;
  }
  std::string prefix;
  for (size_t i = 0; i < shared; ++i) {
    if (i > 0) prefix += '/';
    prefix += first[i];
  }
  return prefix;
}

namespace {

// The pass's error for a store step that failed: the build cannot go on
// with a graph the pass only partly saw.
OstrelError pass_error(std::string_view step, sqlite::Error error) {
  error.message = "the call resolution pass could not " + std::string(step) + ": " + error.message;
  return OstrelError::database(std::move(error));
}

// The stored file paths, read once for the whole pass.
Expected<StoredFiles, OstrelError> stored_files(const Ostrel& graph) {
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto files = read_stored_files(guard->conn());
  if (!files) return unexpected(pass_error("read the stored files", std::move(files).error()));
  return std::move(*files);
}

// Phase 1: the language resolvers (`built_ahead`, else built here) turn
// "module:" imports of the stored `files` into file targets. They rewrite
// edges only; the C interfaces of `files` are consumed, its paths only read.
// `go_roots` gets the Go modules' roots the resolvers found.
Expected<void, OstrelError> resolve_imports(const Ostrel& graph, const fs::path& root, StoredFiles& files,
                                            const std::optional<ResolverSet>& built_ahead, ResolutionCounts& counts,
                                            GoModuleRoots& go_roots) {
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  const ResolverSet built_now = built_ahead ? ResolverSet() : build_resolvers(root);
  const ResolverSet& resolvers = built_ahead ? *built_ahead : built_now;
  go_roots = go_module_roots(resolvers);
  // One transaction for the pass's many small writes (each would otherwise
  // commit on its own); a write that fails still undoes only itself.
  auto transaction = sqlite::Transaction::begin(guard->conn());
  if (!transaction) return unexpected(pass_error("open its transaction", std::move(transaction).error()));
  auto imports = resolve_module_imports(guard->conn(), files, common_path_prefix(files.paths), resolvers);
  if (!imports) return unexpected(std::move(imports).error());
  if (auto committed = transaction->commit(); !committed) {
    return unexpected(pass_error("commit the resolved imports", committed.error()));
  }
  counts.imports = std::move(*imports);
  if (counts.imports.failed > 0) {
    counts.warnings.push_back(std::to_string(counts.imports.failed) +
                              " import edge writes failed; those imports stay unresolved");
  }
  if (const auto& unread = counts.imports.unread_c_interfaces) {
    counts.warnings.push_back("The C interfaces of the files could not be read (" + *unread +
                              "); C and C++ imports were resolved without them");
  }
  return {};
}

// Reads what the Java and Kotlin files declare by package into `idx`, whose
// scopes hold every file's package, and places the imports the import pass
// left unplaced by it, counted with the pass's.
Expected<void, OstrelError> place_jvm_imports_of(sqlite::Connection& conn, Indexes& idx, ResolutionCounts& counts) {
  auto packages = JvmPackages::read(conn, idx.scopes);
  if (!packages) return unexpected(pass_error("read the Java and Kotlin declarations", std::move(packages).error()));
  idx.jvm_packages = std::move(*packages);
  const uint64_t failed_before = counts.imports.failed;
  if (auto placed = place_jvm_imports(conn, idx.jvm_packages, idx.scopes, counts.imports); !placed) {
    return unexpected(pass_error("read the Java and Kotlin imports", std::move(placed).error()));
  }
  if (const uint64_t failed = counts.imports.failed - failed_before; failed > 0) {
    counts.warnings.push_back(std::to_string(failed) +
                              " Java and Kotlin import edge writes failed; those imports stay unresolved");
  }
  return {};
}

// What saving the builtin sites found out: whether the graph held no call
// edge and no declined site before, and whether nothing is to be retried.
struct SavedBuiltins {
  bool fresh = false;
  bool nothing_to_retry = false;
};

// Phase 3's start, inside the caller's transaction and before the graph's
// imports and references are read, so that the sites are freed before those
// take memory: the builtin sites are saved and emptied.
Expected<SavedBuiltins, OstrelError> save_builtin_sites(sqlite::Connection& conn, DeclinedSiteList& builtin_sites,
                                                        ResolutionCounts& counts, PassFailures& failed) {
  // The builtin sites saved next are never among the pending calls' keys.
  auto fresh = holds_no_calls(conn);
  if (!fresh) return unexpected(pass_error("read the earlier calls", std::move(fresh).error()));
  counts.declined = save_list(conn, builtin_sites, failed.declines);
  // On a fresh graph the declined sites are the builtin sites just saved.
  const SavedBuiltins saved{*fresh, *fresh && !builtin_sites.any_retryable()};
  builtin_sites.clear();
  return saved;
}

// Decided chunks that may wait to be acted on, per worker: enough to keep
// the workers busy while the caller's thread writes.
constexpr size_t kChunksWaitingPerWorker = 2;

// The calls of one chunk, read back and decided; or why they could not be
// read back.
struct DecidedChunk {
  std::optional<PendingCallRange> calls;
  std::vector<CallOutcome> outcomes;
  std::string unread;
};

// Phase 3, inside the caller's transaction: staging and resolution. The
// indexes' stored references are consumed.
Expected<void, OstrelError> resolve_work(sqlite::Connection& conn, Indexes& idx, PendingCalls& pending,
                                         SavedBuiltins saved, const ResolutionOptions& options, PassFailures& failed,
                                         ResolutionCounts& counts) {
  auto queued = queue_retried(conn, pending, saved.fresh, saved.nothing_to_retry, failed.deletes);
  if (!queued) {
    return unexpected(
        pass_error("read the earlier declined sites and the calls awaiting resolution", std::move(queued).error()));
  }
  const std::vector<StoredRef> stored_refs = std::move(idx.stored_refs);
  if (!idx.names.empty() && !(pending.empty() && stored_refs.empty())) {
    std::vector<DeclinedSite> declined;
    CallResolver resolver(conn, idx, counts, declined, saved.fresh);
    // Saved as they come, in order, so that few are held at a time.
    const auto save_held = [&] {
      if (declined.size() < kDeclinedPerSave) return;
      counts.declined += save_count(conn, declined, failed.declines);
      declined.clear();
    };
    // The heritage edges first: a call of an inherited method climbs them,
    // so the bases are read again once they name their classes.
    if (std::any_of(stored_refs.begin(), stored_refs.end(), [](const StoredRef& ref) { return ref.heritage; })) {
      for (const auto& ref : stored_refs) {
        if (!ref.heritage) continue;
        resolver.resolve_ref(ref);
        save_held();
      }
      idx.bases = read_bases(conn);
    }
    // The calls are decided a chunk at a time on the workers and acted on
    // in order here.
    const size_t calls = pending.size();
    const size_t per_chunk = std::max<size_t>(options.calls_per_chunk, 1);
    const size_t chunks = (calls + per_chunk - 1) / per_chunk;
    const size_t workers = extraction::worker_count(options.workers, chunks);
    const auto first_of = [&](size_t chunk) { return chunk * per_chunk; };
    // Once a chunk cannot be read back, the pass fails: the chunks after it
    // are not read.
    std::atomic<bool> unreadable = false;
    std::optional<std::string> unread;
    for_each_in_order<DecisionCaches>(
        chunks, workers, kChunksWaitingPerWorker * workers,
        [&](DecisionCaches& caches, size_t chunk) {
          DecidedChunk decided;
          if (unreadable) return decided;
          auto read = pending.read(first_of(chunk), std::min(calls, first_of(chunk + 1)));
          if (!read) {
            unreadable = true;
            decided.unread = std::move(read).error();
            return decided;
          }
          decided.outcomes = decide_calls(idx, *read, caches);
          decided.calls = std::move(*read);
          return decided;
        },
        [&](size_t, DecidedChunk decided) {
          if (unread || !decided.calls) {
            if (!unread) unread = std::move(decided.unread);
            return;
          }
          for (size_t k = 0; k < decided.outcomes.size(); ++k) {
            resolver.take(*decided.calls, decided.calls->first() + k, std::move(decided.outcomes[k]));
            save_held();
          }
        });
    if (unread) return unexpected(OstrelError::io("the call resolution pass failed: " + *unread));
    for (const auto& ref : stored_refs) {
      if (ref.heritage) continue;
      resolver.resolve_ref(ref);
      save_held();
    }
    resolver.write_calls();
    counts.declined += save_count(conn, declined, failed.declines);
    resolver.failed_writes().report("call and reference edge writes", counts.warnings);
  }
  failed.deletes.report("deletes of earlier calls and declined sites", counts.warnings);
  failed.declines.report("saves of declined call sites", counts.warnings);
  return {};
}


}  // namespace

Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           std::vector<PendingCall> pending,
                                                           std::vector<DeclinedSite> builtin_sites,
                                                           const ResolutionOptions& options) {
  PendingCalls calls;
  for (const PendingCall& call : pending) calls.push_back(call);
  pending = {};
  DeclinedSiteList sites;
  for (const DeclinedSite& site : builtin_sites) sites.push_back(site);
  builtin_sites = {};
  return resolve_references(graph, root, std::move(calls), std::move(sites), options);
}

Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           PendingCalls pending, DeclinedSiteList builtin_sites,
                                                           const ResolutionOptions& options) {
  ResolutionCounts counts;
  auto stored = stored_files(graph);
  if (!stored) return unexpected(std::move(stored).error());
  const std::vector<std::string>& files = stored->paths;
  // What the sources alone tell is read on a thread of its own while the
  // import pass writes (it reads the tree only). Declared after `stored`,
  // whose paths the thread reads: on every return the future goes first,
  // waiting for its thread.
  auto sources = std::async(std::launch::async, source_indexes_of, std::cref(root), std::cref(files),
                            extraction::worker_count(options.workers, files.size()), std::cref(options.unparsed_files));
  // Taken before the import pass consumes the files' C interfaces.
  CDeclarations c_declarations = c_declarations_of(stored->c_interfaces);
  GoModuleRoots go_roots;
  if (auto imported = resolve_imports(graph, root, *stored, options.resolvers, counts, go_roots); !imported) {
    return unexpected(imported.error());
  }

  // Phase 3 runs in one transaction (without one, every write would commit
  // on its own and a failure could leave half of it). The indexes are read
  // inside it, through its connection, once the builtin sites are saved
  // and freed; the symbols are indexed as they are read (the import pass
  // rewrites edges only, so they read the same after it).
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto transaction = sqlite::Transaction::begin(conn);
  if (!transaction) return unexpected(pass_error("open its transaction", std::move(transaction).error()));
  PassFailures failed;
  auto saved = save_builtin_sites(conn, builtin_sites, counts, failed);
  if (!saved) return unexpected(std::move(saved).error());  // the transaction is rolled back
  auto indexed = index_symbols(conn, sources.get(), &options.local_functions);
  if (!indexed) return unexpected(pass_error("read the graph", std::move(indexed).error()));
  Indexes idx = std::move(*indexed);
  if (!options.module_objects.empty()) idx.module_objects = &options.module_objects;
  if (!options.literal_bindings.empty()) idx.literal_bindings = &options.literal_bindings;
  idx.c_declarations = std::move(c_declarations);
  idx.go_module_roots = std::move(go_roots);
  // Java and Kotlin imports the paths of their files did not place are
  // placed by the packages the files declare, before the imports are read.
  if (auto placed = place_jvm_imports_of(conn, idx, counts); !placed) return unexpected(std::move(placed).error());
  if (auto read = read_graph_indexes(conn, idx); !read) return unexpected(pass_error("read the graph", read.error()));
  if (auto read = read_rust_impl_traits(conn, idx); !read) {
    return unexpected(pass_error("read the graph", read.error()));
  }
  if (auto resolved = resolve_work(conn, idx, pending, *saved, options, failed, counts); !resolved) {
    return unexpected(std::move(resolved).error());  // the transaction is rolled back
  }
  // A commit that fails is rolled back.
  if (auto committed = transaction->commit(); !committed) {
    auto error = committed.error();
    error.message = "the call resolution pass could not commit its writes (" + error.message +
                    ") and rolled them back; run the build again";
    return unexpected(OstrelError::database(std::move(error)));
  }
  return counts;
}

}  // namespace ostrel::indexer
