// The machinery of test reach: the graph held in memory (nodes with a file,
// resolved calls reversed), the index of declined call sites by the
// identifiers their call text names, and the per-exposure walk from an
// exposed symbol back through its callers to the nearest test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "security/error.h"
#include "security/test_files.h"
#include "store/sqlite.h"
#include "util/json.h"
#include "util/text_table.h"

namespace ostrel::security {

// The walk's bounds: nodes walked per exposure, and the depth a caller may ask.
inline constexpr size_t kMaxWalkedNodes = 4000;
inline constexpr uint32_t kMaxReachDepth = 20;
inline constexpr size_t kMaxPathSteps = 22;
inline constexpr size_t kMaxTokensPerSite = 24;
inline constexpr size_t kMaxListedDoubts = 10;

// One node with a file path: what test reach shows of it or judges by. Its
// texts are views into the graph that read it, valid as long as the graph.
struct ReachNode {
  std::string_view id;
  std::string_view name;
  std::string_view file;
  uint64_t line_start = 0;  // 0 when no positive line is recorded
};

class UnresolvedIndex;

// The nodes with a file path and the resolved calls edges, read once per
// report and numbered: the nodes first (numbers below `node_count()`), then
// the callers that are no such node; files in first-seen order. A walk then
// works on arrays of integers. Ids, names and paths are each kept once in
// packed storage and read without a copy per row.
class ReachGraph {
 public:
  // Reads the nodes that have a file path (a row whose read columns cannot
  // be read is no node) and the calls edges whose target is not an
  // "unresolved:" node. A failed read is an error.
  static Result<ReachGraph> load(sqlite::Connection& conn);

  size_t node_count() const { return nodes_.size(); }
  size_t size() const { return ids_.size(); }
  uint64_t edge_count() const { return edge_count_; }
  // The number of `id`, or none when it is neither a node nor a caller.
  std::optional<uint32_t> number_of(std::string_view id) const;
  // The node numbered `number`, null for a caller that is no node.
  const ReachNode* node(uint32_t number) const { return number < nodes_.size() ? &nodes_[number] : nullptr; }
  // The callers of `number`, ascending by id, distinct.
  std::span<const uint32_t> callers(uint32_t number) const;

  // The node's file path; for an id "file:<path>" that is no node, the path.
  std::optional<std::string_view> file_of(std::string_view id) const;
  // The distinct file paths of the nodes (unordered).
  std::vector<std::string_view> node_files() const;
  size_t file_count() const { return files_.size(); }

  // Marks the files `tests` holds; the facts below read the marks.
  void mark_tests(const TestFileMap& tests);
  // Whether the node numbered `number` lies in a test file (a caller that is
  // no node never does).
  bool node_in_test_file(uint32_t number) const { return test_file_of(number) != kNoFile; }
  static constexpr uint32_t kNoFile = UINT32_MAX;
  // The number of the test file the node numbered `number` lies in, or
  // kNoFile (not in a test file, or no node).
  uint32_t test_file_of(uint32_t number) const { return number < test_files_.size() ? test_files_[number] : kNoFile; }
  // The edges whose caller's file (by `file_of`) is a test file.
  uint64_t calls_from_test_files() const;

 private:
  Result<void> read_nodes(sqlite::Connection& conn);
  Result<void> read_calls(sqlite::Connection& conn);
  void keep_node(std::string_view id, std::string_view name, uint32_t file_number, uint64_t line_start);
  uint32_t number_caller(std::string_view id);

  TextTable ids_;                     // number <-> id: the nodes' first, then other callers'
  TextTable files_;                   // file number <-> path
  TextArena names_;                   // the nodes' names
  std::vector<ReachNode> nodes_;      // number -> node, below node_count()
  std::vector<uint32_t> file_ids_;    // number -> file number, kNoFile when none
  std::vector<uint32_t> edges_from_;  // number -> edges read with it as caller
  std::vector<bool> file_is_test_;    // file number -> marked as a test
  std::vector<uint32_t> test_files_;  // node number -> its file when marked as a test, else kNoFile
  std::vector<uint32_t> caller_starts_;            // number -> start in callers_; one past the end last
  std::vector<uint32_t> callers_;                  // callers of every number, ascending by id
  uint64_t edge_count_ = 0;
};

// Adds a token to the set unless it starts with an ASCII digit.
void push_token(std::vector<std::string>& tokens, std::string_view token);

// A declined call site's text with white space runs made one space, and
// the ends trimmed.
std::string normalise_call_text(std::string_view text);
// The distinct identifier tokens of a normalised call text (letters,
// numbers and '_'), at most 24, digit-first tokens dropped.
std::vector<std::string> call_tokens(std::string_view text);

// One declined call site whose call text names a walked symbol.
struct UnresolvedDoubt {
  std::string from_file;
  bool from_test = false;
  std::string names_symbol;
  std::string target_text;
};
Json to_json(const UnresolvedDoubt& doubt);

struct DoubtFacts {
  uint64_t count = 0;  // distinct (caller file, call text) pairs
  bool any_test = false;
  std::vector<UnresolvedDoubt> doubts;  // at most 10, test sites first
};

class UnresolvedIndex {
 public:
  struct Built;
  static constexpr uint32_t kNoName = UINT32_MAX;

  // Indexes the declined sites (caller id, target text) by the identifier
  // tokens of their call text; sites whose caller has no file are counted
  // and not indexed. The tokens are ranked in name order, and each node of
  // `graph` knows the rank of its name.
  static Built build(const std::vector<std::pair<std::string, std::string>>& sites, const ReachGraph& graph);

  // The rank of the name of the node numbered `number` among the tokens,
  // kNoName when no site names it (or it is no node).
  uint32_t name_rank(uint32_t number) const { return number < node_ranks_.size() ? node_ranks_[number] : kNoName; }
  size_t site_count() const { return sites_.size(); }
  // The sites naming any of the names ranked `ranks` (ascending, distinct).
  // `seen` (one entry per site) marks the sites counted, with `lookup`: a
  // value no earlier lookup used.
  DoubtFacts doubt_for(const std::vector<uint32_t>& ranks, std::vector<uint32_t>& seen, uint32_t lookup) const;

 private:
  // One distinct (caller file, call text) pair.
  struct Site {
    std::string caller_file;
    bool caller_is_test = false;
    std::string call_text;
  };
  void rank_names(std::map<std::string, std::vector<uint32_t>, std::less<>> by_token, const ReachGraph& graph);

  std::vector<Site> sites_;
  TextTable names_;                             // rank <-> token, ascending, distinct
  std::vector<std::vector<uint32_t>> by_name_;  // rank -> sites naming it, in read order
  std::vector<uint32_t> node_ranks_;            // node number -> rank of its name, or kNoName
};

struct UnresolvedIndex::Built {
  UnresolvedIndex index;
  uint64_t sites = 0;       // declined sites read
  uint64_t test_sites = 0;  // of those, from a test file
};

// The verdict of one exposure; declaration order is the report's order.
enum class Reach { UnreachedByTests, UnknownTestNamesIt, UnknownUnresolvedEdges, NotAnchoredToSymbol, ReachedByTest };
std::string_view to_text(Reach reach);

// Which bound stopped a walk while callers were still unwalked.
enum class WalkCut { None, MaxDepth, MaxNodes };
// "max_depth" or "max_nodes" ("" for none).
std::string_view to_text(WalkCut cut);

struct PathStep {
  std::string address;
  std::string symbol;
  std::string file;
  std::optional<uint64_t> line;
};
Json to_json(const PathStep& step);

struct ReachFacts {
  Reach verdict = Reach::UnreachedByTests;
  std::optional<uint64_t> depth;  // reached only
  std::vector<PathStep> path;     // test side first; reached only
  uint64_t reaching_test_files = 0;
  uint64_t reverse_closure_size = 0;
  uint64_t unresolved_doubt_count = 0;
  std::vector<UnresolvedDoubt> unresolved_doubt;
  WalkCut cut = WalkCut::None;  // the bound that left callers unwalked
};

// Walks the callers of exposed symbols. It keeps per-number arrays marked
// with a walk counter, so that a walk costs what it visits, never the size
// of the graph.
class ReachWalker {
 public:
  ReachWalker(const ReachGraph& graph, const UnresolvedIndex& unresolved);

  // Walks the callers of the exposed symbol numbered `symbol` (a node of
  // the graph) level by level up to `max_depth` (1..20) and 4000 nodes, and
  // judges the exposure on it.
  ReachFacts assess(uint32_t symbol, uint32_t max_depth);

 private:
  static constexpr uint32_t kNoHop = UINT32_MAX;
  // What a walk knows of one number; both halves are read together.
  struct Visit {
    uint32_t walk = 0;           // the walk that visited it
    uint32_t next_hop = kNoHop;  // the callee it was reached from
  };
  bool visited(uint32_t number) const { return visits_[number].walk == walk_; }
  // Marks `number` visited from `next_hop`; true when it lies in a test file.
  bool visit(uint32_t number, uint32_t next_hop);
  bool callers_left(const std::vector<uint32_t>& frontier) const;
  void judge_reached(uint32_t first_test, uint32_t depth, ReachFacts& facts) const;
  void judge_unreached(ReachFacts& facts);

  const ReachGraph& graph_;
  const UnresolvedIndex& unresolved_;
  uint32_t walk_ = 0;
  std::vector<Visit> visits_;         // number -> its visit
  std::vector<uint32_t> file_mark_;   // file number -> the walk that counted it
  std::vector<uint32_t> site_mark_;   // declined site -> the walk that counted it
  std::vector<uint32_t> order_;       // the numbers visited by this walk, in order
  uint64_t reaching_files_ = 0;
};

}  // namespace ostrel::security
