// The machinery of test reach: the graph held in memory (nodes with a file,
// resolved calls reversed), the index of declined call sites by the
// identifiers their call text names, and the per-exposure walk from an
// exposed symbol back through its callers to the nearest test.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "security/error.h"
#include "security/test_files.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::security {

// The walk's bounds: nodes walked per exposure, and the depth a caller may ask.
inline constexpr size_t kMaxWalkedNodes = 4000;
inline constexpr uint32_t kMaxReachDepth = 20;
inline constexpr size_t kMaxPathSteps = 22;
inline constexpr size_t kMaxTokensPerSite = 24;
inline constexpr size_t kMaxListedDoubts = 10;

// Nodes that have a file path, by id (looked up only, never iterated into
// an answer).
using NodeMap = std::unordered_map<std::string, NodeRow>;

// Reads every node with a file path. A failed read is an error.
Result<NodeMap> load_nodes(sqlite::Connection& conn);

struct ResolvedCallCounts {
  // callee id (in the node map) -> caller ids, ascending, distinct.
  std::unordered_map<std::string, std::vector<std::string>> callers;
  std::vector<std::string> caller_list;  // the caller of every edge read, in order
  uint64_t edge_count = 0;               // edges read
};

// Reads the calls edges whose target is not an "unresolved:" node.
Result<ResolvedCallCounts> load_resolved_calls(sqlite::Connection& conn, const NodeMap& nodes);

// The node's file path; for an id "file:<path>" outside the map, the path.
std::optional<std::string_view> file_of(std::string_view node_id, const NodeMap& nodes);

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
  // Indexes the declined sites (caller id, target text) by token; sites
  // whose caller has no file are counted and not indexed.
  static Built build(const std::vector<std::pair<std::string, std::string>>& sites, const NodeMap& nodes);

  // The sites naming any of `names` (sorted, distinct).
  DoubtFacts doubt_for(const std::vector<std::string_view>& names) const;
  bool empty() const { return by_token_.empty(); }

 private:
  struct Entry {
    std::string caller_file;
    bool caller_is_test = false;
    std::string call_text;
  };
  std::unordered_map<std::string, std::vector<Entry>> by_token_;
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

// The reverse call graph with node ids numbered once per report, so that
// each walk works on arrays: every node of the map and every caller.
class ReverseCallGraph {
 public:
  // Numbers the nodes and callers; callers keep their ascending id order.
  // The graph holds views into `nodes` and `calls`, which must outlive it.
  static ReverseCallGraph build(const NodeMap& nodes, const ResolvedCallCounts& calls, const TestFileMap& test_files);

  // The number of `id`, or none when it is neither a node nor a caller.
  std::optional<uint32_t> number_of(std::string_view id) const;
  size_t size() const { return ids_.size(); }

 private:
  friend ReachFacts assess(uint32_t, const ReverseCallGraph&, const UnresolvedIndex&, uint32_t);
  std::unordered_map<std::string_view, uint32_t> numbers_;
  std::vector<std::string_view> ids_;             // number -> id
  std::vector<const NodeRow*> rows_;              // number -> node; null when not in the map
  std::vector<bool> in_test_file_;                // number -> its file is a test file
  std::vector<std::vector<uint32_t>> callers_;    // number -> callers, ascending by id
};

// Walks the callers of the exposed symbol numbered `symbol` (a node of the
// map) level by level up to `max_depth` (1..20) and 4000 nodes, and judges
// the exposure on it.
ReachFacts assess(uint32_t symbol, const ReverseCallGraph& graph, const UnresolvedIndex& unresolved,
                  uint32_t max_depth);

}  // namespace ostrel::security
