// Edge staging: imports and non-call references become edges, calls become
// pending calls for the resolution pass, builtin calls become declined sites.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/declined_sites.h"
#include "util/expected.h"
#include "util/scratch_file.h"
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
  // What extraction saw about the call; not stored.
  CallMarks marks;
};

// The metadata text of a call as metadata_json writes it; none when a key
// or value is not valid UTF-8 (metadata_json then fails too).
std::optional<std::string> call_metadata_text(const std::map<std::string, std::string>& metadata);

// One held call, read back from PendingCalls: views of texts that a
// PendingCallRange keeps, valid as long as the range.
struct PendingCallView {
  std::string_view caller_id;
  std::string_view callee;
  // The metadata as call_metadata_text wrote it (none when it could not).
  std::optional<std::string_view> metadata_text;
  // The "qualified_path" entry of the metadata.
  std::optional<std::string_view> qualified_path;
  uint32_t line = 0;
  uint32_t column = 0;
  CallMarksView marks;
};

namespace detail {

// One held call: the numbers of its texts in its block's table (kNone for
// an absent text), its position, and its flag and marks.
struct HeldCall {
  static constexpr uint32_t kNone = UINT32_MAX;
  // Bit 31 of flags_and_marks: made through the caller's own receiver.
  static constexpr uint32_t kOwnReceiver = 1u << 31;
  uint32_t caller = 0;
  uint32_t callee = 0;
  uint32_t metadata = kNone;
  uint32_t qualified_path = kNone;
  uint32_t line = 0;
  uint32_t column = 0;
  // Bit 31: kOwnReceiver. Bits 0-30: one more than the index of the call's
  // marks in its block, or 0 when it has none.
  uint32_t flags_and_marks = 0;
};
// A call's marks but the own-receiver flag (which its HeldCall keeps), as a
// block holds them: what few calls carry, kept apart so that a call without
// them costs nothing for them.
struct HeldMarks {
  uint32_t constructed_class = HeldCall::kNone;
  uint32_t written_type = HeldCall::kNone;
  uint32_t written_alias = HeldCall::kNone;
  // The number of arguments (not a text's number); kNone when not counted.
  uint32_t arguments = HeldCall::kNone;
  // 1 when the call's receiver is one its reference does not name.
  uint32_t unnamed_receiver = 0;
  // 1 when the call's bare name is bound to a parameter or a local
  // variable of the caller, else 0.
  uint32_t bound_locally = 0;
  // The number of the argument types' text; kNone when none.
  uint32_t argument_types = HeldCall::kNone;
};

// A block of calls read back from the scratch file (defined with the list).
struct ReadBlock;

}  // namespace detail

class PendingCalls;

// A stretch of the pending calls read back, numbered [first(), end()): on
// its own it keeps the calls it read from the scratch file; the calls the
// list holds in memory it views, so the list must outlive it and take no
// more calls meanwhile. Cheap to copy.
class PendingCallRange {
 public:
  size_t first() const { return first_; }
  size_t end() const { return end_; }
  // The call numbered `number` (within the range); views valid as long as
  // the range.
  PendingCallView operator[](size_t number) const;

 private:
  friend class PendingCalls;
  size_t first_ = 0;
  size_t end_ = 0;
  // The blocks read back, in order: the k-th holds the calls from
  // `read_first_ + k * per_block_`.
  std::vector<std::shared_ptr<const detail::ReadBlock>> read_;
  size_t read_first_ = 0;
  size_t per_block_ = 1;
  const PendingCalls* list_ = nullptr;
};

// Calls awaiting resolution, held compactly: each text (caller id, callee,
// metadata text, qualified path, marks) is kept once per block of calls in
// a table, and a call is seven numbers, the marks of the few calls that
// carry any held beside them. Calls keep the order they were added in.
//
// A build's calls grow with the repository (millions of them), so once
// told where, the list sets each full block aside in an unnamed scratch
// file and holds only the block being filled; the resolution pass reads
// them back a range at a time. When the file cannot be made or written,
// the calls stay in memory from there on (`spill_failure` says why), and
// nothing is lost.
class PendingCalls {
 public:
  // The calls of a block set aside together: the resolution pass's range
  // of calls decided together, so that each block is read once.
  static constexpr size_t kCallsPerBlock = 512;

  // Sets each block of `calls_per_block` calls aside in a scratch file in
  // `directory` once it is full, from the next call on. Called at most once,
  // before any call is added.
  void spill_to(const std::filesystem::path& directory, size_t calls_per_block = kCallsPerBlock);
  // Adds `call` after the others.
  void push_back(const PendingCall& call);
  size_t size() const { return set_aside_calls() + calls_.size(); }
  bool empty() const { return size() == 0; }
  // The calls numbered [first, end) (first <= end <= size()); the error is
  // the reason a block could not be read back from the scratch file.
  Expected<PendingCallRange, std::string> read(size_t first, size_t end) const;
  // Why calls stopped going to the scratch file (they are held in memory
  // from then on); none while they go there, or when never told to.
  const std::optional<std::string>& spill_failure() const { return spill_failure_; }
  // The bytes set aside in the scratch file so far.
  uint64_t set_aside_bytes() const { return scratch_ ? scratch_->size() : 0; }
  // Frees everything held, the scratch file included.
  void clear();

 private:
  friend class PendingCallRange;
  using Call = detail::HeldCall;
  using Marks = detail::HeldMarks;
  static constexpr uint32_t kNone = Call::kNone;
  // Where a block set aside lies in the scratch file.
  struct Extent {
    uint64_t offset = 0;
    uint64_t bytes = 0;
  };
  uint32_t number_of(std::string_view text) { return texts_.insert(text).first; }
  uint32_t number_or_none(std::string_view text) { return text.empty() ? kNone : number_of(text); }
  // The number of the caller `id`: a caller's calls come one after
  // another, and comparing its text with the last one's costs less than
  // hashing it.
  uint32_t caller_number(std::string_view id);
  // Forgets the texts held in memory, with the last caller's number.
  void forget_texts();
  size_t set_aside_calls() const { return set_aside_.size() * per_block_; }
  // The call held in memory numbered `number` (at least set_aside_calls()).
  PendingCallView held_view(size_t number) const;
  // Writes the calls held to the scratch file and frees them; when that
  // fails they stay, and so does every later call.
  void set_block_aside();

  // The calls in memory: those after the blocks set aside.
  TextTable texts_;
  std::string last_caller_;
  uint32_t last_caller_number_ = kNone;
  std::deque<Call> calls_;
  std::deque<Marks> marks_;
  // The scratch file and the blocks in it, `per_block_` calls each.
  std::optional<ScratchFile> scratch_;
  std::vector<Extent> set_aside_;
  size_t per_block_ = kCallsPerBlock;
  std::optional<std::string> spill_failure_;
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
