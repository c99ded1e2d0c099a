// The build's reference and call resolution pass: pending calls and stored
// "unresolved:" references become edges between symbols, or declined sites.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "indexer/declined_sites.h"
#include "indexer/import_pass.h"
#include "indexer/staging.h"
#include "resolve/module_resolver.h"
#include "resolve/ruby_ancestry.h"
#include "store/graph.h"
#include "store/sqlite.h"
#include "util/expected.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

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

// A non-call edge stored with an "unresolved:" target, to be rewritten.
struct StoredRef {
  int64_t rowid = 0;
  std::string from_id;
  std::string to_id;  // "unresolved:" and the referenced name
  std::optional<std::string> metadata_json;
};

// The name a stored reference points at: its target after the
// "unresolved:" prefixes.
std::string_view unresolved_name(std::string_view to_id);

// One unit of the pass: a call site or a stored reference.
using Work = std::variant<PendingCall, StoredRef>;

// Hash of text keys that also takes string_view, so lookups do not copy.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One level-3 symbol under a name: its node id and its file, as views of
// texts the index keeps (each file path once) for as long as it lives.
struct SymbolEntry {
  std::string_view id;
  std::string_view file_path;
};
// Views of texts to values; the texts are kept elsewhere (the index's
// arena, or literals), for as long as the map is used.
template <class V>
using ViewMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;
// Name (or dotted qualified name) to its symbols, in the order they were read.
using SymbolIndex = ViewMap<std::vector<SymbolEntry>>;
// Node id to its dotted qualified name.
using OwnerTable = ViewMap<std::string_view>;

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

// Writes one accepted resolution: a stored reference is rewritten in place,
// a call becomes or strengthens a `calls` edge. True when written (and
// counted in `resolved` or `merged`), false when the stored row is gone; a
// store error is the error, with nothing counted.
sqlite::Result<bool> apply_work(sqlite::Connection& conn, const Work& work, const std::string& target_id,
                                const std::optional<std::string>& metadata, double confidence, uint64_t& resolved,
                                uint64_t& merged);
// Points the stored row at the target; when the same edge already exists,
// the row is folded into it (weight + 1, the greater confidence).
sqlite::Result<bool> rewrite_stored_ref(sqlite::Connection& conn, const StoredRef& ref, const std::string& target_id,
                                        const std::optional<std::string>& metadata, double confidence,
                                        uint64_t& resolved, uint64_t& merged);
// Upserts the `calls` edge: repeated sites raise its weight, keep the highest
// confidence and the longest metadata text.
sqlite::Result<bool> insert_call_edge(sqlite::Connection& conn, const PendingCall& call, const std::string& target_id,
                                      const std::optional<std::string>& metadata, double confidence,
                                      uint64_t& resolved, uint64_t& merged);

// Method names too common to resolve through a receiver (then, map, get ...).
bool in_method_blocklist(std::string_view name);
size_t method_blocklist_size();

// The longest run of leading "/"-separated components shared by all paths,
// joined with "/"; the whole path for one path, empty for none.
std::string common_path_prefix(const std::vector<std::string>& paths);

// The file that holds a caller: the text after "file:", else the id before
// its first "::".
std::string_view caller_file_of(std::string_view caller_id);
// The caller's symbol name: the id after its first "::" (empty for a file id).
std::string_view caller_symbol_of(std::string_view caller_id);

// The confidence tiers, as the single-precision values they are stored as.
namespace confidence {
inline constexpr float kSameFile = 1.0f;
inline constexpr float kImportByName = 0.95f;
inline constexpr float kReexportChain = 0.9f;
inline constexpr float kSameScope = 0.85f;
inline constexpr float kImportedFile = 0.7f;
inline constexpr float kBareName = 0.3f;
}  // namespace confidence

// ---- The Ruby step -----------------------------------------------------------

// How the Ruby step reads a call's receiver: the caller's own object (no
// receiver, or "self"), a constant path, or something it cannot follow.
struct RubyReceiver {
  enum class Kind { Own, Constant, Opaque };
  Kind kind = Kind::Own;
  std::string constant;  // Constant: the receiver as written ("::Billing::Invoice")
};
RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path);

// What the pass does with one Ruby lookup: draw the edge to a method of the
// found file, decline the call at once, or go on with the general matching
// carrying a pending outcome that replaces the reason of a later decline.
struct RubyVerdict {
  enum class Kind { Found, DeclineNow, Pending };
  Kind kind = Kind::Pending;
  std::string file;                                   // Found
  DeclineReason reason = DeclineReason::NoCandidate;  // DeclineNow, Pending
  std::string detail;                                 // DeclineNow, Pending
};
RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup);

}  // namespace ostrel::indexer
