// The writes of the call resolution pass, all made on the one thread that
// holds the graph's connection: clearing what an earlier run left for the
// pending calls, drawing the decided `calls` edges, rewriting stored
// references in place and saving declined sites.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/call_decider.h"
#include "indexer/declined_sites.h"
#include "indexer/import_pass.h"
#include "indexer/resolution_indexes.h"
#include "indexer/staging.h"
#include "indexer/warnings.h"
#include "store/sqlite.h"

namespace ostrel::indexer {

// What the pass did; the build reports them as call_edges,
// call_sites_merged and call_sites_declined.
struct ResolutionCounts {
  uint64_t resolved = 0;  // written as a new edge or rewritten in place
  uint64_t merged = 0;    // folded into an edge that already existed
  uint64_t declined = 0;  // declined sites written, builtin sites included
  // The figures of the module import pass that ran first.
  ImportResolutionStats imports;
  // What the pass skipped and went on without, one counted line per kind
  // (failed edge writes, deletes of earlier rows, declined-site saves).
  std::vector<std::string> warnings;
};

// What the pass skipped and went on without, reported as warnings.
struct PassFailures {
  FailureTally deletes;   // rows of earlier runs that could not be removed
  FailureTally declines;  // declined sites that could not be saved
};

// Points the stored row at the target; when the same edge already exists,
// the row is folded into it (weight + 1, the greater confidence). True when
// written (and counted in `resolved` or `merged`), false when the stored
// row is gone; a store error is the error, with nothing counted.
sqlite::Result<bool> rewrite_stored_ref(sqlite::Connection& conn, const StoredRef& ref, const std::string& target_id,
                                        const std::optional<std::string>& metadata, double confidence,
                                        uint64_t& resolved, uint64_t& merged);

// True when the graph holds no call edge and no declined site: nothing of
// an earlier run is left to clear (a fresh build).
sqlite::Result<bool> holds_no_calls(sqlite::Connection& conn);

// Clears what earlier runs left for the pending calls (unless `fresh`) and
// queues the retryable declines of earlier runs after them. A delete that
// fails is counted in `failed`; reading the earlier declines, or the
// pending calls back from their scratch file, is the error.
// `nothing_to_retry`: the declined sites hold no retryable site, so none
// is read back.
sqlite::Result<void> queue_retried(sqlite::Connection& conn, PendingCalls& pending, bool fresh,
                                   bool nothing_to_retry, FailureTally& failed);

// Declined sites held before they are saved.
inline constexpr size_t kDeclinedPerSave = 4096;

// The sites saved; a save that broke off is counted in `failed` (the rows
// written before it stay).
uint64_t save_count(sqlite::Connection& conn, const std::vector<DeclinedSite>& sites, FailureTally& failed);

// Saves the held sites in order, a batch at a time; a batch that breaks
// off ends the saves and is counted in `failed` (the rows written before
// it stay).
uint64_t save_list(sqlite::Connection& conn, const DeclinedSiteList& sites, FailureTally& failed);

class CallEdges;

// Acts on the decisions, in the order of the work items, on one thread:
// draws the call edges (held per caller file and written when the next
// file begins), rewrites stored references and records declined sites.
class CallResolver final : public DecisionSink {
 public:
  // `fresh`: the graph held no call edge before the pass.
  CallResolver(sqlite::Connection& conn, const Indexes& idx, ResolutionCounts& counts,
               std::vector<DeclinedSite>& declined, bool fresh);
  ~CallResolver();

  // Edge writes that failed so far.
  const FailureTally& failed_writes() const { return failed_writes_; }

  // Writes the call edges gathered so far; the sites of an edge that cannot
  // be written are declined like calls whose edge was refused.
  void write_calls();

  // Acts on the outcome of the pending call numbered `number`, one of
  // `calls` (kept while calls of its caller's file are taken).
  void take(const PendingCallRange& calls, size_t number, CallOutcome outcome);

  // Resolves a stored reference.
  void resolve_ref(const StoredRef& ref);

 private:
  // A stored reference's edge: its row rewritten in place. False when
  // nothing was written; a failed write is counted, and the item then
  // declined like one that found no target.
  bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
            float score) override;

  void declined(DeclinedSite site) override { declined_.push_back(std::move(site)); }

  // The call edges of a file are written when the calls of another file
  // begin: an edge's sites are all in its caller's file, and the files'
  // calls come one file after another, so the edges are written in the
  // order of their first sites while only one file's edges are held. Edges
  // of a file met again are written one at a time, as upserts onto the
  // edges already written.
  void begin_calls_of(std::string_view file);

  sqlite::Connection& conn_;
  const Indexes& idx_;
  ResolutionCounts& counts_;
  std::vector<DeclinedSite>& declined_;
  // The caches of the decisions on stored references.
  DecisionCaches caches_;
  FailureTally failed_writes_;
  const bool fresh_;
  std::unique_ptr<CallEdges> calls_;
  // The calls of the gathered edges, read again for a site whose edge
  // cannot be written.
  std::vector<PendingCallRange> calls_read_;
  // The caller file of the gathered edges; whether none of them can exist
  // yet (a fresh graph and a file not met before).
  std::string calls_file_;
  bool calls_new_ = false;
  std::set<std::string> files_written_;
};

}  // namespace ostrel::indexer
