// Edge staging: imports and non-call references become edges, calls become
// pending calls for the resolution pass, builtin calls become declined sites.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/declined_sites.h"
#include "util/text_table.h"
#include "indexer/writer.h"
#include "extract/extraction.h"
#include "extract/parse.h"
#include "store/graph.h"
#include "repo/project_id.h"
#include "repo/types.h"

namespace ostrel::indexer {

// One call site awaiting resolution.
struct PendingCall {
  // Id of the calling node (the file id for top-level code).
  std::string caller_id;
  // The reference's target: the callee's last name segment.
  std::string callee;
  // "qualified_path" when written with a receiver, plus route metadata.
  std::map<std::string, std::string> metadata;
  uint32_t line = 0;
  uint32_t column = 0;
  // Made through the caller's own receiver variable (Go); not stored.
  bool own_receiver = false;
  // The class of the object constructed on the spot that the call is made
  // on; empty for any other receiver. Not stored.
  std::string constructed_class;
  // The class the receiver variable is written to hold; not stored.
  std::string written_type;
  // The import alias the call was written with; not stored.
  std::string written_alias;
};

// The metadata text of a call as metadata_json writes it; none when a key
// or value is not valid UTF-8 (metadata_json then fails too).
std::optional<std::string> call_metadata_text(const std::map<std::string, std::string>& metadata);

// One held call, read back from PendingCalls: views into its tables, valid
// as long as the list.
struct PendingCallView {
  std::string_view caller_id;
  std::string_view callee;
  // The metadata as call_metadata_text wrote it (none when it could not).
  std::optional<std::string_view> metadata_text;
  // The "qualified_path" entry of the metadata.
  std::optional<std::string_view> qualified_path;
  uint32_t line = 0;
  uint32_t column = 0;
  bool own_receiver = false;
  std::string_view constructed_class;  // empty when the receiver is not one
  std::string_view written_type;  // empty when none
  std::string_view written_alias;  // empty when none
};

// Calls awaiting resolution, held compactly for a whole build: each text
// (caller id, callee, metadata text, qualified path, constructed class) is
// kept once in a shared table, and a call is seven numbers and a flag, the
// marks of the few calls that carry any held beside them.
// Calls keep the order they were added in; the storage grows in blocks,
// never copying what it holds.
class PendingCalls {
 public:
  void push_back(const PendingCall& call);
  void push_back(std::string_view caller_id, std::string_view callee,
                 const std::map<std::string, std::string>& metadata, uint32_t line, uint32_t column,
                 bool own_receiver = false, std::string_view constructed_class = {},
                 std::string_view written_type = {}, std::string_view written_alias = {});
  size_t size() const { return calls_.size(); }
  bool empty() const { return calls_.empty(); }
  // The call at `index` (below `size()`).
  PendingCallView operator[](size_t index) const;
  // The list's own copy of `text` when one of its calls holds that text
  // (valid as long as the list, until `clear`); otherwise none. None, too,
  // after `drop_lookups` until the next `push_back`.
  std::optional<std::string_view> held(std::string_view text) const;
  // Frees the table that `held` and `push_back` look texts up in (rebuilt
  // by the next `push_back`); the calls stay readable. For the stretch of
  // a build that only reads the calls.
  void drop_lookups() { texts_.drop_lookups(); }
  // Frees everything held.
  void clear();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Call {
    uint32_t caller = 0;
    uint32_t callee = 0;
    uint32_t metadata = kNone;
    uint32_t qualified_path = kNone;
    uint32_t line = 0;
    uint32_t column = 0;
    // Bit 31: made through the caller's own receiver. Bits 0-30: one more
    // than the index of the call's marks, or 0 when it has none.
    uint32_t flags_and_marks = 0;
  };
  // What few calls carry: the texts that narrow their receiver, kept apart
  // so that a call without them costs nothing for them.
  struct Marks {
    uint32_t constructed_class = kNone;
    uint32_t written_type = kNone;
    uint32_t written_alias = kNone;
  };
  static constexpr uint32_t kOwnReceiver = 1u << 31;
  uint32_t number_of(std::string_view text) { return texts_.insert(text).first; }
  uint32_t number_or_none(std::string_view text) { return text.empty() ? kNone : number_of(text); }
  std::optional<std::string_view> text_or_none(uint32_t number) const;
  std::string_view text_or_empty(uint32_t number) const { return text_or_none(number).value_or(std::string_view()); }

  TextTable texts_;
  std::deque<Call> calls_;
  std::deque<Marks> marks_;
};

// Declined sites held compactly until they are saved, like PendingCalls:
// texts kept once each in a shared table, read back one site at a time.
class DeclinedSiteList {
 public:
  void push_back(const DeclinedSite& site);
  size_t size() const { return sites_.size(); }
  bool empty() const { return sites_.empty(); }
  // The site at `index` (below `size()`), as it was added.
  DeclinedSite operator[](size_t index) const;
  // The same site as views of the list's texts, valid as long as the list.
  DeclinedSiteView view(size_t index) const;
  // Whether any site has a reason that later passes retry.
  bool any_retryable() const;
  // Frees everything held.
  void clear();

 private:
  static constexpr uint32_t kNone = UINT32_MAX;
  struct Site {
    int64_t line = 0;
    int64_t column = 0;
    uint32_t from = 0;
    uint32_t target = 0;
    uint32_t detail = kNone;
    uint32_t caller_language = kNone;
    uint32_t metadata = kNone;
    DeclineReason reason = DeclineReason::NoCandidate;
  };
  uint32_t number_of(std::string_view text) { return texts_.insert(text).first; }
  uint32_t number_or_none(const std::optional<std::string>& text) {
    return text ? number_of(std::string_view(*text)) : kNone;
  }
  std::optional<std::string_view> view_or_none(uint32_t number) const;

  TextTable texts_;
  std::deque<Site> sites_;
};

// The suffixes a relative import specifier is tried with, in order.
inline constexpr std::string_view kImportSuffixes[] = {
    "",           ".ts",         ".tsx",       ".js",         ".jsx", ".mts", ".mjs",
    "/index.ts", "/index.tsx", "/index.js", "/index.jsx", ".py",  ".go",  ".rs"};

// "file:" and the stored path of the repository file a relative specifier
// ("./util", "../lib") names; otherwise, and for a file outside the
// repository, "module:" followed by the specifier.
std::string resolve_import_target(const std::filesystem::path& file, const PathScope& scope,
                                  std::string_view specifier);

GraphEdge import_edge(const std::filesystem::path& file, const PathScope& scope, const ExtractedImport& import);

// The edge of a non-call reference, aimed at "unresolved:" and its target;
// none for a call.
std::optional<GraphEdge> reference_edge(const std::filesystem::path& file, const PathScope& scope,
                                        const ExternalReference& reference);

PendingCall pending_call(const std::filesystem::path& file, const PathScope& scope,
                         const ExternalReference& reference);

// A call of a language builtin, declined as "language_builtin".
DeclinedSite builtin_site(const std::filesystem::path& file, const PathScope& scope, const ExternalReference& call);

struct StagedEdges {
  PendingCalls pending;
  // Imports and references written (an edge folding several imports of
  // one file counts each of them).
  size_t edges_written = 0;
  DeclinedSiteList declined;
  FailureTally failed_writes;  // edge writes that failed and were skipped
};

// What one parsed file hands the graph besides its nodes, in write order:
// its import edges, then its non-call reference edges; its calls awaiting
// resolution and its builtin call sites. Within the file the route
// registrations come after its other references. Needs no other file.
struct FileEdges {
  std::vector<GraphEdge> edges;
  std::vector<PendingCall> calls;
  std::vector<DeclinedSite> declined;
};

FileEdges file_edges(const ParsedFile& file, const PathScope& scope);

// Writes the file's edges in order and moves its calls and sites to the end
// of `out`'s. A failed edge write is skipped and counted.
void write_edges(const Ostrel& store, FileEdges edges, StagedEdges& out);

}  // namespace ostrel::indexer
