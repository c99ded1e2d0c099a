#include "indexer/resolution_writes.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <map>
#include <span>
#include <tuple>

#include "indexer/batch_insert.h"
#include "indexer/writer.h"
#include "util/json.h"

namespace ostrel::indexer {

// ---- Stored references -----------------------------------------------------------

namespace {

// Runs one cached statement with its parameters; the changed-row count.
template <class... Args>
sqlite::Result<int64_t> run_cached(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(args...); !bound) return unexpected(bound.error());
  return stmt->run();
}

struct ExistingEdge {
  int64_t rowid = 0;
  int64_t weight = 0;
  double confidence = 0;
};

// The edge that a rewrite collided with; nullopt inside when there is none.
sqlite::Result<std::optional<ExistingEdge>> find_edge(sqlite::Connection& conn, const std::string& from_id,
                                                      const std::string& to_id, const std::string& edge_type) {
  auto stmt = conn.prepare_cached(
      "SELECT rowid, weight, confidence FROM graph_edges WHERE from_id = ?1 AND to_id = ?2 AND edge_type = ?3");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(from_id, to_id, edge_type); !bound) return unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<ExistingEdge>();
  auto rowid = stmt->get<int64_t>(0);
  auto weight = stmt->get<std::optional<int64_t>>(1);
  auto conf = stmt->get<std::optional<double>>(2);
  if (!rowid) return unexpected(std::move(rowid).error());
  if (!weight) return unexpected(std::move(weight).error());
  if (!conf) return unexpected(std::move(conf).error());
  return std::optional<ExistingEdge>(ExistingEdge{*rowid, weight->value_or(0), conf->value_or(0.0)});
}

}  // namespace

sqlite::Result<bool> rewrite_stored_ref(sqlite::Connection& conn, const StoredRef& ref, const std::string& target_id,
                                        const std::optional<std::string>& metadata, double confidence,
                                        uint64_t& resolved, uint64_t& merged) {
  auto type_stmt = conn.prepare_cached("SELECT edge_type FROM graph_edges WHERE rowid = ?1");
  if (!type_stmt) return unexpected(std::move(type_stmt).error());
  if (auto bound = type_stmt->bind(1, ref.rowid); !bound) return unexpected(bound.error());
  auto row = type_stmt->step();
  if (!row) return unexpected(std::move(row).error());
  // A row that is gone has nothing left to rewrite.
  if (!*row) return false;
  auto edge_type = type_stmt->get<std::string>(0);
  if (!edge_type) return unexpected(std::move(edge_type).error());
  type_stmt->reset();

  auto changed = metadata ? run_cached(conn,
                                       "UPDATE OR IGNORE graph_edges SET to_id = ?1, confidence = ?2, "
                                       "metadata_json = ?3 WHERE rowid = ?4",
                                       target_id, confidence, *metadata, ref.rowid)
                          : run_cached(conn, "UPDATE OR IGNORE graph_edges SET to_id = ?1, confidence = ?2 WHERE rowid = ?3",
                                       target_id, confidence, ref.rowid);
  if (!changed) return unexpected(std::move(changed).error());
  if (*changed == 1) {
    ++resolved;
    return true;
  }

  // The same edge exists already: fold this row into it.
  auto existing = find_edge(conn, ref.from_id, target_id, *edge_type);
  if (!existing) return unexpected(std::move(existing).error());
  if (*existing) {
    const auto& edge = **existing;
    auto raised = run_cached(conn, "UPDATE graph_edges SET weight = ?1, confidence = ?2 WHERE rowid = ?3",
                             edge.weight + 1, std::max(edge.confidence, confidence), edge.rowid);
    if (!raised) return unexpected(std::move(raised).error());
    auto deleted = run_cached(conn, "DELETE FROM graph_edges WHERE rowid = ?1", ref.rowid);
    if (!deleted) return unexpected(std::move(deleted).error());
  }
  ++merged;
  return true;
}

// ---- Call edges ------------------------------------------------------------------

namespace {

// The length SQLite's length() gives a text: its characters before the
// first NUL, a lead byte and the continuation bytes after it counting once.
size_t sqlite_text_length(std::string_view text) {
  size_t length = 0;
  for (size_t at = 0; at < text.size() && text[at] != '\0'; ++length) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0xc0) continue;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return length;
}

}  // namespace

// The `calls` edges of the pass, gathered in memory in the order of their
// first site and written together at the end. A site that repeats an edge
// folds into it as the upsert of that one site would: one more weight, the
// highest confidence, the first of the longest metadata texts; the line and
// column stay those of the first site. Rows written in first-site order get
// the same ids as rows written site by site.
class CallEdges {
 public:
  // Adds the call numbered `site` (its caller, line and column given).
  void add(size_t site, std::string_view caller_id, uint32_t line, uint32_t column, std::string_view target,
           std::string metadata, double confidence) {
    std::string key(caller_id);
    key += '\0';
    key += target;
    auto [it, added] = index_.try_emplace(std::move(key), edges_.size());
    if (added) {
      const size_t length = sqlite_text_length(metadata);
      edges_.push_back(
          Edge{std::string(caller_id), std::string(target), confidence, 1, line, column, std::move(metadata), length});
    } else {
      edges_[it->second].fold(std::move(metadata), confidence);
    }
    sites_.emplace_back(it->second, site);
  }

  // Forgets the edges (once written).
  void clear() {
    edges_.clear();
    index_.clear();
    sites_.clear();
  }

  // Writes the edges, many to a statement when none of them can exist yet
  // (`fresh`), else, and after a statement that failed, one at a time. The sites of
  // an edge that cannot be written are counted in `failed` and handed to
  // `lost` (by number) with the target.
  template <class Lost>
  void write(sqlite::Connection& conn, bool fresh, ResolutionCounts& counts, FailureTally& failed, Lost&& lost) {
    std::vector<bool> written(edges_.size(), false);
    std::vector<std::string> errors(edges_.size());
    // The edges outlive every statement that binds them.
    auto bind_edge = [](sqlite::Statement& stmt, int at, const Edge& edge) {
      using sqlite::borrowed;
      return stmt.bind_from(at, borrowed(edge.from_id), borrowed(edge.to_id), borrowed("calls"), edge.confidence,
                            edge.sites, edge.line, edge.column, borrowed(edge.metadata));
    };
    const std::span<const Edge> all(edges_);
    MultiRowInsert insert(conn, kHead, 8, kUpsert);
    for (size_t start = 0; start < edges_.size(); start += kRowsPerInsert) {
      const size_t size = std::min(kRowsPerInsert, edges_.size() - start);
      if (fresh && insert.write(all.subspan(start, size), bind_edge)) {
        for (size_t i = start; i < start + size; ++i) {
          count(edges_[i], edges_[i].sites, counts);
          written[i] = true;
        }
        continue;
      }
      for (size_t i = start; i < start + size; ++i) {
        auto weight = upsert_one(conn, edges_[i], bind_edge);
        if (!weight) {
          errors[i] = std::move(weight).error().message;
          continue;
        }
        count(edges_[i], *weight, counts);
        written[i] = true;
      }
    }
    for (const auto& [edge, site] : sites_) {
      if (written[edge]) continue;
      failed.add(errors[edge]);
      lost(site, edges_[edge].to_id);
    }
  }

 private:
  struct Edge {
    std::string from_id;
    std::string to_id;
    double confidence = 0;
    int64_t sites = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string metadata;
    size_t metadata_length = 0;

    void fold(std::string text, double site_confidence) {
      ++sites;
      confidence = std::max(confidence, site_confidence);
      const size_t length = sqlite_text_length(text);
      if (length > metadata_length) {
        metadata = std::move(text);
        metadata_length = length;
      }
    }
  };

  static constexpr std::string_view kHead =
      "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json)";
  // Folds the gathered sites into an edge an earlier pass left.
  static constexpr std::string_view kUpsert =
      "ON CONFLICT(from_id, to_id, edge_type) DO UPDATE SET "
      "confidence = MAX(graph_edges.confidence, excluded.confidence), "
      "weight = graph_edges.weight + excluded.weight, "
      "metadata_json = CASE "
      "WHEN LENGTH(excluded.metadata_json) > LENGTH(graph_edges.metadata_json) "
      "THEN excluded.metadata_json "
      "ELSE graph_edges.metadata_json "
      "END";

  // The edge's weight after its upsert (nullopt when stored without one).
  template <class Bind>
  static sqlite::Result<std::optional<int64_t>> upsert_one(sqlite::Connection& conn, const Edge& edge, Bind& bind) {
    auto stmt = conn.prepare_cached(sqlite::multi_row_insert(kHead, 8, 1, std::string(kUpsert) + " RETURNING weight"));
    if (!stmt) return unexpected(std::move(stmt).error());
    if (auto bound = bind(*stmt, 1, edge); !bound) return unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return unexpected(sqlite::Error{SQLITE_ERROR, "the call edge upsert returned no row"});
    auto weight = stmt->get<std::optional<int64_t>>(0);
    if (!weight) return unexpected(std::move(weight).error());
    stmt->reset();
    return *weight;
  }

  // Counts the sites of an edge as one site at a time would have been: a
  // site that left the edge at weight 1 or less (or none) as resolved, the
  // others as merged.
  static void count(const Edge& edge, std::optional<int64_t> weight_after, ResolutionCounts& counts) {
    const int64_t n = edge.sites;
    const int64_t resolved =
        weight_after ? std::clamp<int64_t>(1 - (*weight_after - n), 0, n) : n;
    counts.resolved += static_cast<uint64_t>(resolved);
    counts.merged += static_cast<uint64_t>(n - resolved);
  }

  std::vector<Edge> edges_;
  TextMap<size_t> index_;
  std::vector<std::pair<size_t, size_t>> sites_;  // edge, call number
};

CallResolver::CallResolver(sqlite::Connection& conn, const Indexes& idx, ResolutionCounts& counts,
                           std::vector<DeclinedSite>& declined, bool fresh)
    : conn_(conn),
      idx_(idx),
      counts_(counts),
      declined_(declined),
      fresh_(fresh),
      calls_(std::make_unique<CallEdges>()) {}

CallResolver::~CallResolver() = default;

void CallResolver::write_calls() {
  calls_->write(conn_, calls_new_, counts_, failed_writes_, [&](size_t number, const std::string& target) {
    const auto range = std::find_if(calls_read_.begin(), calls_read_.end(), [&](const PendingCallRange& calls) {
      return number >= calls.first() && number < calls.end();
    });
    assert(range != calls_read_.end() && "a gathered site's call was kept");
    const Item item = CallDecider(idx_, caches_).describe_call(number, (*range)[number]);
    declined_.push_back(CallDecider::site_of(item, DeclineReason::BelowThreshold,
                                             "the edge to " + target + " could not be written"));
  });
  calls_->clear();
  calls_read_.clear();
}

void CallResolver::take(const PendingCallRange& calls, size_t number, CallOutcome outcome) {
  if (auto* site = std::get_if<DeclinedSite>(&outcome)) {
    declined_.push_back(std::move(*site));
    return;
  }
  auto& chosen = std::get<ChosenEdge>(outcome);
  const PendingCallView call = calls[number];
  const std::string_view file = caller_file_of(call.caller_id);
  if (file != calls_file_) begin_calls_of(file);
  if (calls_read_.empty() || calls_read_.back().first() != calls.first()) calls_read_.push_back(calls);
  calls_->add(number, call.caller_id, call.line, call.column, chosen.target, std::move(chosen.metadata),
              static_cast<double>(chosen.score));
}

void CallResolver::resolve_ref(const StoredRef& ref) {
  CallDecider decider(idx_, caches_);
  decider.decide(decider.describe_ref(ref), *this);
}

bool CallResolver::edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
                        float score) {
  assert(item.ref && "calls are decided apart and taken in order");
  auto applied = rewrite_stored_ref(conn_, *item.ref, std::string(target), metadata, static_cast<double>(score),
                                    counts_.resolved, counts_.merged);
  if (!applied) {
    failed_writes_.add(applied.error().message);
    return false;
  }
  return *applied;
}

void CallResolver::begin_calls_of(std::string_view file) {
  write_calls();
  calls_file_ = file;
  calls_new_ = fresh_ && files_written_.emplace(file).second;
}

// ---- Earlier runs and declined sites ---------------------------------------------

namespace {

using SiteKey = std::tuple<std::string, std::string, int64_t, int64_t>;

void delete_declined_row(sqlite::Connection& conn, const SiteKey& key, FailureTally& failed) {
  auto deleted = run_cached(conn,
                            "DELETE FROM declined_call_sites WHERE from_id = ?1 AND target_text = ?2 AND line = ?3 "
                            "AND column = ?4",
                            std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key));
  if (!deleted) failed.add(deleted.error().message);
}

void delete_calls_of(sqlite::Connection& conn, const std::string& caller, FailureTally& failed) {
  auto deleted = run_cached(conn, "DELETE FROM graph_edges WHERE edge_type = 'calls' AND from_id = ?1", caller);
  if (!deleted) failed.add(deleted.error().message);
}

uint32_t as_u32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

}  // namespace

sqlite::Result<bool> holds_no_calls(sqlite::Connection& conn) {
  auto found = conn.query_int64(
      "SELECT EXISTS(SELECT 1 FROM graph_edges WHERE edge_type = 'calls') "
      "OR EXISTS(SELECT 1 FROM declined_call_sites)");
  if (!found) return unexpected(std::move(found).error());
  return *found == 0;
}

namespace {

// Hands `visit` each of the first `calls` pending calls in order, read
// back a block at a time; the error is why a block could not be read.
template <class Visit>
sqlite::Result<void> for_each_call(const PendingCalls& pending, size_t calls, const Visit& visit) {
  for (size_t first = 0; first < calls; first += PendingCalls::kCallsPerBlock) {
    auto range = pending.read(first, std::min(calls, first + PendingCalls::kCallsPerBlock));
    if (!range) return unexpected(sqlite::Error{SQLITE_IOERR, std::move(range).error()});
    for (size_t number = range->first(); number < range->end(); ++number) visit((*range)[number]);
  }
  return {};
}

}  // namespace

sqlite::Result<void> queue_retried(sqlite::Connection& conn, PendingCalls& pending, bool fresh,
                                   bool nothing_to_retry, FailureTally& failed) {
  // The pending calls' site keys are needed only to clear earlier rows and
  // to keep retried sites from repeating a pending call; a fresh graph
  // usually has neither, so they are gathered only then.
  std::set<SiteKey> keys;
  std::set<std::string> callers;
  const size_t calls = pending.size();
  const auto gather_keys = [&] {
    return for_each_call(pending, calls, [&](const PendingCallView& call) {
      keys.emplace(std::string(call.caller_id), std::string(call.callee), call.line, call.column);
      if (!fresh) callers.emplace(call.caller_id);
    });
  };
  if (!fresh) {
    if (auto gathered = gather_keys(); !gathered) return gathered;
    for (const auto& caller : callers) delete_calls_of(conn, caller, failed);
    for (const auto& key : keys) delete_declined_row(conn, key, failed);
  }
  auto retried = nothing_to_retry ? std::vector<DeclinedSite>() : load_declined_sites(conn);
  if (!retried) return unexpected(std::move(retried).error());
  if (fresh && !retried->empty()) {
    if (auto gathered = gather_keys(); !gathered) return gathered;
  }
  for (auto& site : *retried) {
    SiteKey key{site.from_id, site.target_text, site.line, site.column};
    if (!keys.insert(key).second) continue;
    delete_declined_row(conn, key, failed);
    pending.push_back(PendingCall{site.from_id, site.target_text,
                                  text_map_of(site.metadata_json).value_or(std::map<std::string, std::string>{}),
                                  as_u32(site.line), as_u32(site.column), {}});
  }
  return {};
}

uint64_t save_count(sqlite::Connection& conn, const std::vector<DeclinedSite>& sites, FailureTally& failed) {
  auto saved = save_declined_sites(conn, sites);
  if (!saved) {
    failed.add(saved.error().message);
    return 0;
  }
  return *saved;
}

uint64_t save_list(sqlite::Connection& conn, const DeclinedSiteList& sites, FailureTally& failed) {
  uint64_t saved = 0;
  std::vector<DeclinedSiteView> batch;
  for (size_t start = 0; start < sites.size(); start += kDeclinedPerSave) {
    const size_t end = std::min(sites.size(), start + kDeclinedPerSave);
    batch.clear();
    for (size_t i = start; i < end; ++i) batch.push_back(sites.view(i));
    auto written = save_declined_site_views(conn, batch);
    if (!written) {
      failed.add(written.error().message);
      return saved;
    }
    saved += *written;
  }
  return saved;
}

}  // namespace ostrel::indexer
