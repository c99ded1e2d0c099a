/*
 * Decides whether tests reach a symbol by walking calls edges backwards, from callee to caller.
 * ReachGraph numbers the nodes, then the callers that are no node, and packs the callers of each
 * callee into one array. UnresolvedIndex holds the calls whose target was not resolved, filed
 * under the names in their text. ReachWalker goes breadth first: a test file met on the way gives
 * a path, and otherwise unresolved calls naming a walked symbol separate "unknown" from
 * "unreached". Nodes must be read before calls, and test files marked after both.
 */
#include "security/reach_walk.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cassert>
#include <map>

#include "store/read_model.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

// Only the columns the walk needs.
constexpr std::string_view kNodes =
    "SELECT n.id, n.name, n.file_path, n.line_start FROM graph_nodes n WHERE n.file_path IS NOT NULL";
// Read through the covering (from_id, to_id, edge_type) index: the
// edge-type index would cost a table lookup per edge. Targets that are
// "unresolved:" nodes (in any ASCII case, as LIKE would match) are passed
// over while reading: cheaper than a LIKE per row.
constexpr std::string_view kCalls = "SELECT from_id, to_id FROM graph_edges WHERE +edge_type = 'calls'";
constexpr std::string_view kUnresolvedPrefix = "unresolved:";

bool is_unresolved_target(std::string_view to) {
  return to.size() >= kUnresolvedPrefix.size() &&
         text::iequals_ascii(to.substr(0, kUnresolvedPrefix.size()), kUnresolvedPrefix);
}

// A statement of test reach: a graph that lacks the table is an error too,
// since test reach cannot answer without it.
template <class F>
Result<void> read_required(sqlite::Connection& conn, std::string_view sql, std::string_view what, F&& on_row) {
  auto read = read_rows(conn, sql, what, std::forward<F>(on_row));
  if (!read) return unexpected(std::move(read).error());
  // A read can succeed and still report false for a missing table; passing that on would look like
  // a graph without rows.
  if (!*read) {
    return unexpected(SecurityError::reading(std::string(what), sqlite::Error{SQLITE_ERROR, "the graph lacks the table"}));
  }
  return {};
}

// Targets of calls edges waiting to be looked up together: a row's views
// end with the row, so their bytes are copied.
class PendingCallees {
 public:
  static constexpr size_t kBatch = 256;

  void add(std::string_view to, uint32_t caller) {
    // Offsets are kept instead of views because appending may move the buffer; resolve makes the
    // views once the batch is complete. The offset is taken before the append, while the size is
    // still the start of the new text.
    spans_.emplace_back(bytes_.size(), to.size());
    bytes_ += to;
    callers_.push_back(caller);
  }
  bool full() const { return callers_.size() >= kBatch; }

  // Appends (callee, caller) for each target that is a node, in the order
  // added, and empties the batch.
  void resolve(const TextTable& ids, size_t node_count, std::vector<std::pair<uint32_t, uint32_t>>& edges) {
    texts_.clear();
    for (const auto& [offset, size] : spans_) texts_.push_back(std::string_view(bytes_).substr(offset, size));
    numbers_.resize(texts_.size());
    ids.find_all(texts_, numbers_);
    for (size_t i = 0; i < numbers_.size(); ++i) {
      // Only numbers below node_count are nodes. Callers numbered during the same read lie at or
      // above it and gain no edge as a callee, so the batches give the same edges wherever they
      // are cut.
      if (numbers_[i] < node_count) edges.emplace_back(numbers_[i], callers_[i]);
    }
    bytes_.clear();
    spans_.clear();
    callers_.clear();
  }

 private:
  std::string bytes_;
  std::vector<std::pair<size_t, size_t>> spans_;  // (offset, size) in bytes_
  std::vector<uint32_t> callers_;
  std::vector<std::string_view> texts_;
  std::vector<uint32_t> numbers_;
};

bool is_token_char(UChar32 c) {
  // The mask takes every Unicode number category, not just decimal digits.
  return c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

Result<ReachGraph> ReachGraph::load(sqlite::Connection& conn) {
  ReachGraph graph;
  // Nodes come first so that they take the numbers from 0 up to node_count. nodes_ can then be
  // indexed by number, and a number at or beyond its size means an id that is no node.
  if (auto read = graph.read_nodes(conn); !read) return unexpected(std::move(read).error());
  if (auto read = graph.read_calls(conn); !read) return unexpected(std::move(read).error());
  return graph;
}

Result<void> ReachGraph::read_nodes(sqlite::Connection& conn) {
  uint32_t last_file = 0;
  auto read = read_required(conn, kNodes, "the nodes", [&](const sqlite::Statement& row) {
    std::string_view id, name, file;
    std::optional<int64_t> line;
    std::optional<sqlite::Error> bad;
    using sqlite::read_column;
    if (!(read_column(row, 0, id, bad) && read_column(row, 1, name, bad) && read_column(row, 2, file, bad) &&
          read_column(row, 3, line, bad))) {
      return;  // a node that cannot be read is no node
    }
    // Rows of one file come together: its path is looked up once a run.
    if (files_.size() == 0 || file != files_.text(last_file)) last_file = files_.insert(file).first;
    // A missing, zero or negative line is stored as 0, which judge_reached turns into no line.
    keep_node(id, name, last_file, line && *line > 0 ? static_cast<uint64_t>(*line) : 0);
  });
  if (!read) return unexpected(std::move(read).error());
  // One counter per node; number_caller extends this list and file_ids_ together, which keeps both
  // in step with ids_.
  edges_from_.assign(nodes_.size(), 0);
  return {};
}

void ReachGraph::keep_node(std::string_view id, std::string_view name, uint32_t file_number, uint64_t line_start) {
  const auto [number, added] = ids_.insert(id);
  // The node holds views of the tables' own texts, not of the row, whose bytes end with it.
  const ReachNode node{ids_.text(number), names_.keep(name), files_.text(file_number), line_start};
  if (added) {
    nodes_.push_back(node);
    file_ids_.push_back(file_number);
  } else {  // the later row wins, as in a map
    nodes_[number] = node;
    file_ids_[number] = file_number;
  }
}

uint32_t ReachGraph::number_caller(std::string_view id) {
  const auto [number, added] = ids_.insert(id);
  if (added) {
    // The id "file:src/a.cpp" belongs to the file "src/a.cpp", which may be new to files_; other
    // ids that are no node have no file. nodes_ is not extended, so the number stays outside the
    // node range.
    file_ids_.push_back(id.starts_with("file:") ? files_.insert(id.substr(5)).first : kNoFile);
    edges_from_.push_back(0);
  }
  return number;
}

Result<void> ReachGraph::read_calls(sqlite::Connection& conn) {
  std::vector<std::pair<uint32_t, uint32_t>> edges;  // (callee, caller)
  // The rows come by caller: one lookup per caller, not per edge.
  std::string last_from;
  uint32_t from_number = 0;
  PendingCallees pending;
  auto read = read_required(conn, kCalls, "the calls edges", [&](const sqlite::Statement& row) {
    std::string_view from, to;
    std::optional<sqlite::Error> bad;
    // The target is read first, so an unresolved call is dropped before its caller is numbered or
    // counted.
    if (!sqlite::read_column(row, 1, to, bad) || is_unresolved_target(to)) return;
    if (!sqlite::read_column(row, 0, from, bad)) return;
    // The count covers the first row, whose caller could be empty and so equal the initial
    // last_from.
    if (edge_count_ == 0 || from != last_from) {
      from_number = number_caller(from);
      last_from.assign(from);
    }
    // Counted before the lookup, so a call to a target that is no node still counts for its
    // caller.
    ++edge_count_;
    ++edges_from_[from_number];
    pending.add(to, from_number);
    if (pending.full()) pending.resolve(ids_, nodes_.size(), edges);
  });
  if (!read) return unexpected(std::move(read).error());
  // The last batch is usually not full and would otherwise be lost.
  pending.resolve(ids_, nodes_.size(), edges);
  caller_starts_.assign(ids_.size() + 1, 0);
  // Counts go one place to the right so that the running sum turns them into starts. With three
  // ids and the (callee, caller) edges (0,1), (2,1), (0,2), the counts 0,2,0,1 become 0,2,2,3:
  // callee 0 owns slots 0 and 1, callee 1 none and callee 2 slot 2.
  for (const auto& [callee, caller] : edges) ++caller_starts_[callee + 1];
  for (size_t i = 1; i < caller_starts_.size(); ++i) caller_starts_[i] += caller_starts_[i - 1];
  callers_.resize(edges.size());
  // A separate cursor per callee moves as its slots fill, leaving the starts intact for the loop
  // below.
  std::vector<uint32_t> filled(caller_starts_.begin(), caller_starts_.end() - 1);
  for (const auto& [callee, caller] : edges) callers_[filled[callee]++] = caller;
  // Each callee's callers by id, once each; the list keeps its place.
  std::vector<uint32_t> starts = {0};
  size_t out = 0;
  for (size_t callee = 0; callee + 1 < caller_starts_.size(); ++callee) {
    const auto first = callers_.begin() + caller_starts_[callee], last = callers_.begin() + caller_starts_[callee + 1];
    // Sorting brings repeated callers together for unique. It also fixes the order in which a walk
    // meets them, so the chosen path does not depend on row order.
    std::sort(first, last, [&](uint32_t a, uint32_t b) { return ids_.text(a) < ids_.text(b); });
    const auto end = std::unique(first, last);
    // The lists are closed up in place. `out` never passes `first`, so no unread entry is
    // overwritten; the new starts are collected apart because the old ones are still being read.
    out = static_cast<size_t>(std::move(first, end, callers_.begin() + static_cast<ptrdiff_t>(out)) - callers_.begin());
    starts.push_back(static_cast<uint32_t>(out));
  }
  callers_.resize(out);
  caller_starts_ = std::move(starts);
  return {};
}

std::optional<uint32_t> ReachGraph::number_of(std::string_view id) const {
  return ids_.find(id);
}

std::span<const uint32_t> ReachGraph::callers(uint32_t number) const {
  if (number + 1 >= caller_starts_.size()) return {};
  return std::span<const uint32_t>(callers_).subspan(caller_starts_[number],
                                                     caller_starts_[number + 1] - caller_starts_[number]);
}

std::optional<std::string_view> ReachGraph::file_of(std::string_view id) const {
  // A node's recorded path comes first; a "file:" id needs no node, as its path is in the text.
  if (const auto number = ids_.find(id); number && *number < nodes_.size()) return nodes_[*number].file;
  if (id.starts_with("file:")) return id.substr(5);
  return std::nullopt;
}

std::vector<std::string_view> ReachGraph::node_files() const {
  std::vector<bool> seen(files_.size(), false);
  std::vector<std::string_view> files;
  // file_ids_ runs on past the nodes, so the loop stops at their count and leaves out files known
  // only from a caller's id. Files come in the order of their first node.
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (seen[file_ids_[n]]) continue;
    seen[file_ids_[n]] = true;
    files.push_back(files_.text(file_ids_[n]));
  }
  return files;
}

// Run this after the calls are read, since number_caller can add files that no node has.
// file_is_test_ covers every file, while test_files_ covers nodes only.
void ReachGraph::mark_tests(const TestFileMap& tests) {
  file_is_test_.assign(files_.size(), false);
  for (uint32_t f = 0; f < files_.size(); ++f) file_is_test_[f] = tests.contains(files_.text(f));
  test_files_.assign(nodes_.size(), kNoFile);
  for (size_t n = 0; n < nodes_.size(); ++n) {
    if (file_is_test_[file_ids_[n]]) test_files_[n] = file_ids_[n];
  }
}

uint64_t ReachGraph::calls_from_test_files() const {
  uint64_t calls = 0;
  for (size_t n = 0; n < file_ids_.size(); ++n) {
    // Callers that are no node are included when they have a file; kNoFile must be ruled out
    // before it is used as an index.
    if (file_ids_[n] != kNoFile && file_is_test_[file_ids_[n]]) calls += edges_from_[n];
  }
  return calls;
}

void push_token(std::vector<std::string>& tokens, std::string_view token) {
  // A run starting with an ASCII digit is a literal such as "42", not a name a symbol could have.
  if (token.empty() || (token.front() >= '0' && token.front() <= '9')) return;
  if (std::find(tokens.begin(), tokens.end(), token) == tokens.end()) tokens.emplace_back(token);
}

std::string normalise_call_text(std::string_view text) {
  std::string out;
  bool pending_space = false;
  for (size_t i = 0; i < text.size();) {
    if (const size_t blank = text::white_space_length_at(text, i); blank > 0) {
      pending_space = !out.empty();
      i += blank;
      continue;
    }
    // A space is written only ahead of further text, so runs shrink to one and both ends lose
    // theirs: "  foo (  a ) " becomes "foo ( a )".
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  return out;
}

// Splits the text into distinct names in order of first use: "repo.find(id, 2)" gives repo, find
// and id, with 2 refused by push_token.
std::vector<std::string> call_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past one code point and sets c negative for ill-formed bytes, which end a
    // name just as punctuation does. `at` keeps the position before the move, where the name
    // stopped.
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && is_token_char(c)) {
      if (start < 0) start = at;
      continue;
    }
    if (start >= 0) {
      push_token(tokens, text.substr(static_cast<size_t>(start), static_cast<size_t>(at - start)));
      start = -1;
      if (tokens.size() >= kMaxTokensPerSite) return tokens;
    }
  }
  // A name that runs to the end of the text has no later character to close it.
  if (start >= 0) push_token(tokens, text.substr(static_cast<size_t>(start)));
  return tokens;
}

Json to_json(const UnresolvedDoubt& doubt) {
  return Json{{"from_file", doubt.from_file},
              {"from_test", doubt.from_test},
              {"names_symbol", doubt.names_symbol},
              {"target_text", doubt.target_text}};
}

UnresolvedIndex::Built UnresolvedIndex::build(const std::vector<std::pair<std::string, std::string>>& sites,
                                              const ReachGraph& graph) {
  Built built;
  UnresolvedIndex& index = built.index;
  std::map<std::pair<std::string_view, std::string>, uint32_t> numbered;  // (file, text) -> site
  std::map<std::string, std::vector<uint32_t>, std::less<>> by_token;   // in name order
  // The sites come by caller, so runs share a file: classified once a run.
  std::optional<std::string_view> last_file;
  bool is_test = false;
  // Bound by reference because file_of may return a view into `caller`, and that view lives on in
  // `numbered` and last_file.
  for (const auto& [caller, target] : sites) {
    ++built.sites;
    const auto file = graph.file_of(caller);
    // A caller without a file counts in built.sites but cannot enter the index.
    if (!file) continue;
    if (file != last_file) {
      is_test = classify_test_file(*file).has_value();
      last_file = file;
    }
    if (is_test) ++built.test_sites;
    std::string call_text = normalise_call_text(target);
    const std::vector<std::string> tokens = call_tokens(call_text);
    // Calls with the same file and normalised text share one site. The key copies call_text, which
    // the next line moves into the new site.
    const auto [at, added] = numbered.try_emplace({*file, call_text}, static_cast<uint32_t>(index.sites_.size()));
    if (added) index.sites_.push_back(Site{std::string(*file), is_test, std::move(call_text)});
    // A repeated call files its site again under the same names; doubt_for counts it once all the
    // same.
    for (const auto& token : tokens) by_token[token].push_back(at->second);
  }
  index.rank_names(std::move(by_token), graph);
  return built;
}

void UnresolvedIndex::rank_names(std::map<std::string, std::vector<uint32_t>, std::less<>> by_token,
                                 const ReachGraph& graph) {
  names_.reserve(by_token.size());
  for (auto& [token, sites] : by_token) {
    // The map gives names in order, so the number of a name in names_ is also its place in
    // by_name_: with the names "close" and "open", a node called "open" gets rank 1.
    names_.insert(token);  // numbered in name order: the number is the rank
    by_name_.push_back(std::move(sites));
  }
  node_ranks_.reserve(graph.node_count());
  for (uint32_t n = 0; n < graph.node_count(); ++n) node_ranks_.push_back(names_.find(graph.node(n)->name).value_or(kNoName));
}

// `seen` holds the number of the last lookup that met each site, so it needs no clearing as long
// as the caller passes a fresh number each time. A site named by several ranks is counted once and
// listed under the first.
DoubtFacts UnresolvedIndex::doubt_for(const std::vector<uint32_t>& ranks, std::vector<uint32_t>& seen,
                                      uint32_t lookup) const {
  DoubtFacts facts;
  for (const uint32_t rank : ranks) {
    for (const uint32_t at : by_name_[rank]) {
      const Site& site = sites_[at];
      // Taken from every site, listed or not, so the verdict does not depend on the cap on the
      // list.
      facts.any_test = facts.any_test || site.caller_is_test;
      if (seen[at] == lookup) continue;
      seen[at] = lookup;
      ++facts.count;
      if (facts.doubts.size() < kMaxListedDoubts) {
        facts.doubts.push_back(UnresolvedDoubt{site.caller_file, site.caller_is_test, std::string(names_.text(rank)),
                                               site.call_text});
      }
    }
  }
  // Doubts from test files move to the front; within each group the order by name stays.
  std::stable_partition(facts.doubts.begin(), facts.doubts.end(),
                        [](const UnresolvedDoubt& d) { return d.from_test; });
  return facts;
}

std::string_view to_text(Reach reach) {
  switch (reach) {
    case Reach::UnreachedByTests: return "unreached_by_tests";
    case Reach::UnknownTestNamesIt: return "unknown_test_names_it";
    case Reach::UnknownUnresolvedEdges: return "unknown_unresolved_edges";
    case Reach::NotAnchoredToSymbol: return "not_anchored_to_symbol";
    case Reach::ReachedByTest: return "reached_by_test";
  }
  return "";
}

std::string_view to_text(WalkCut cut) {
  switch (cut) {
    case WalkCut::None: return "";
    case WalkCut::MaxDepth: return "max_depth";
    case WalkCut::MaxNodes: return "max_nodes";
  }
  return "";
}

Json to_json(const PathStep& step) {
  return Json{{"address", step.address},
              {"symbol", step.symbol},
              {"file", step.file},
              {"line", step.line ? Json(*step.line) : Json(nullptr)}};
}

// The marks are sized once here, so the graph and the index must be complete before a walker is
// made.
ReachWalker::ReachWalker(const ReachGraph& graph, const UnresolvedIndex& unresolved)
    : graph_(graph),
      unresolved_(unresolved),
      visits_(graph.size()),
      file_mark_(graph.file_count(), 0),
      site_mark_(unresolved.site_count(), 0) {}

// Records that `number` was reached from `next_hop`, one call nearer to the symbol, and returns
// whether it lies in a test file. Each test file is counted once per walk.
bool ReachWalker::visit(uint32_t number, uint32_t next_hop) {
  visits_[number] = Visit{walk_, next_hop};
  order_.push_back(number);
  const uint32_t file = graph_.test_file_of(number);
  if (file == ReachGraph::kNoFile) return false;
  if (file_mark_[file] != walk_) {
    file_mark_[file] = walk_;
    ++reaching_files_;
  }
  return true;
}

// Tells whether a stop lost anything: callers already visited, as in a call cycle, do not make the
// walk incomplete.
bool ReachWalker::callers_left(const std::vector<uint32_t>& frontier) const {
  return std::any_of(frontier.begin(), frontier.end(), [&](uint32_t u) {
    const auto callers = graph_.callers(u);
    return std::any_of(callers.begin(), callers.end(), [&](uint32_t c) { return !visited(c); });
  });
}

ReachFacts ReachWalker::assess(uint32_t symbol, uint32_t max_depth) {
  assert(symbol < graph_.node_count());
  // Raising the walk number makes the marks of earlier walks stale at once, without clearing the
  // arrays.
  ++walk_;
  order_.clear();
  reaching_files_ = 0;
  ReachFacts facts;
  std::optional<std::pair<uint32_t, uint32_t>> first_test;  // (node, depth)
  // A symbol that itself lies in a test file is reached at depth 0.
  if (visit(symbol, kNoHop)) first_test.emplace(symbol, 0);

  std::vector<uint32_t> frontier = {symbol};
  uint32_t depth = 0;
  bool capped = false;
  while (!frontier.empty() && order_.size() < kMaxWalkedNodes) {
    ++depth;
    std::vector<uint32_t> next;
    for (size_t u = 0; u < frontier.size() && !capped; ++u) {
      for (uint32_t caller : graph_.callers(frontier[u])) {
        if (visited(caller)) continue;
        // Tested only after an unvisited caller turns up, so `capped` means that at least one was
        // left out.
        if (order_.size() >= kMaxWalkedNodes) {
          capped = true;
          break;
        }
        // visit stands first because it must run for every new caller, even once a test is known,
        // to count the reaching files. Levels are walked in turn, so the first test found is at
        // the least depth.
        if (visit(caller, frontier[u]) && !first_test) first_test.emplace(caller, depth);
        next.push_back(caller);
      }
    }
    frontier = std::move(next);
    if (capped || depth == max_depth) break;
  }
  // The cap can also be met exactly at the end of a level without `capped`; then the frontier
  // tells whether callers remain. For the depth limit, take t calling a, a calling b and b calling
  // the symbol: a limit of 2 visits b and a, and the unvisited t makes the cut MaxDepth.
  if (capped || (order_.size() >= kMaxWalkedNodes && callers_left(frontier))) {
    facts.cut = WalkCut::MaxNodes;
  } else if (depth == max_depth && callers_left(frontier)) {
    facts.cut = WalkCut::MaxDepth;
  }
  facts.reverse_closure_size = order_.size();
  if (first_test) {
    judge_reached(first_test->first, first_test->second, facts);
  } else {
    judge_unreached(facts);
  }
  return facts;
}

void ReachWalker::judge_reached(uint32_t first_test, uint32_t depth, ReachFacts& facts) const {
  facts.verdict = Reach::ReachedByTest;
  facts.depth = depth;
  facts.reaching_test_files = reaching_files_;
  // The hops lead from the test to the symbol, so a path longer than the limit loses its steps
  // nearest the symbol. A number without a node adds no step.
  for (uint32_t at = first_test; at != kNoHop && facts.path.size() < kMaxPathSteps; at = visits_[at].next_hop) {
    if (const ReachNode* n = graph_.node(at)) {
      facts.path.push_back(PathStep{std::string(n->id), std::string(n->name), std::string(n->file),
                                    n->line_start > 0 ? std::optional<uint64_t>(n->line_start) : std::nullopt});
    }
  }
}

void ReachWalker::judge_unreached(ReachFacts& facts) {
  std::vector<uint32_t> ranks;
  ranks.reserve(order_.size());
  // Every walked node counts, not just the symbol: an unresolved call to one of its callers could
  // also lead a test to it.
  for (const uint32_t number : order_) {
    if (const uint32_t rank = unresolved_.name_rank(number); rank != UnresolvedIndex::kNoName) ranks.push_back(rank);
  }
  std::sort(ranks.begin(), ranks.end());
  // Symbols sharing a name share a rank, which is looked up once; the sorted ranks also put the
  // doubts in name order.
  ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
  DoubtFacts doubts = unresolved_.doubt_for(ranks, site_mark_, walk_);
  facts.unresolved_doubt_count = doubts.count;
  facts.unresolved_doubt = std::move(doubts.doubts);
  // Without doubts the symbol is unreached; otherwise one unresolved call from a test file is
  // enough for the stronger of the two unknown verdicts.
  facts.verdict = doubts.count == 0  ? Reach::UnreachedByTests
                  : doubts.any_test ? Reach::UnknownTestNamesIt
                                    : Reach::UnknownUnresolvedEdges;
}

}  // namespace ostrel::security
