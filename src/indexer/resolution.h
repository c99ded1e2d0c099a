// The build's reference and call resolution pass: pending calls and stored
// "unresolved:" references become edges between symbols, or declined sites.
// The pass reads its indexes (resolution_indexes.h), decides each call on
// worker threads (call_decider.h) and makes every write on the caller's
// thread, in the order of the calls (resolution_writes.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "indexer/declined_sites.h"
#include "indexer/import_pass.h"
#include "indexer/resolution_writes.h"
#include "indexer/staging.h"
#include "resolve/module_resolver.h"
#include "store/graph.h"
#include "util/expected.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

// How the pass runs; the graph it writes is the same for every choice.
struct ResolutionOptions {
  // The threads that decide the calls: 0 for one per hardware thread; with
  // 1 they are decided on the caller's thread. The writes are always made
  // on the caller's thread, in the order of the calls.
  uint32_t workers = 1;
  // Consecutive calls decided together and handed over at once (small in
  // tests, so that a few calls make several chunks).
  size_t calls_per_chunk = 512;
  // The module resolvers of the root when they were built ahead (they read
  // the tree only, so they may be built beside the parse); else the pass
  // builds them.
  std::optional<ResolverSet> resolvers;
  // The stored files (root-relative) whose parse ran past its time limit in
  // this build: the pass does not parse them again.
  std::vector<std::string> unparsed_files;
  // The node ids of the functions extraction found to be locals of other
  // functions (the graph does not record it): no call through a receiver
  // reaches them.
  TextTable local_functions;
  // The objects modules make at their top level (by their address,
  // path "::" name) with the class each holds, which the graph does not
  // record: a call on one reaches a method of that class.
  ModuleObjects module_objects;
  // The members of object literals a declaration binds to a name, by node
  // id, with that name, which the graph does not record: only a call
  // through the name reaches one.
  LiteralBindings literal_bindings;
};

// Resolves every pending call, retryable declined site and stored reference
// of the graph. A failed read (of the files, symbols, imports, stored
// references or earlier declines), a poisoned lock, a failed import pass or
// a transaction that cannot be opened or committed is the error, and the
// pass's writes are rolled back; a failed write or delete of a single item is
// skipped (a call then declined) and counted in `warnings`.
Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           PendingCalls pending, DeclinedSiteList builtin_sites,
                                                           const ResolutionOptions& options = {});
// The same for calls and sites held one struct each.
Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           std::vector<PendingCall> pending,
                                                           std::vector<DeclinedSite> builtin_sites,
                                                           const ResolutionOptions& options = {});

// The longest run of leading "/"-separated components shared by all paths,
// joined with "/"; the whole path for one path, empty for none.
std::string common_path_prefix(const std::vector<std::string>& paths);

}  // namespace ostrel::indexer
