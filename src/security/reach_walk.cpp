#include "security/reach_walk.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <set>

#include "security/read_rows.h"
#include "util/text.h"

namespace ostrel::security {

namespace {

const std::string kNodes = "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE n.file_path IS NOT NULL";
constexpr std::string_view kResolvedCalls =
    "SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'calls' AND to_id NOT LIKE 'unresolved:%'";

// A statement of test reach: a graph that lacks the table is an error too,
// since test reach cannot answer without it.
template <class F>
Result<void> read_required(sqlite::Connection& conn, std::string_view sql, std::string_view what, F&& on_row) {
  auto read = detail::read_rows(conn, sql, what, std::forward<F>(on_row));
  if (!read) return unexpected(std::move(read).error());
  if (!*read) {
    return unexpected(SecurityError::reading(std::string(what), sqlite::Error{SQLITE_ERROR, "the graph lacks the table"}));
  }
  return {};
}

bool is_token_char(UChar32 c) {
  return c == '_' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

}  // namespace

Result<NodeMap> load_nodes(sqlite::Connection& conn) {
  NodeMap nodes;
  auto read = read_required(conn, kNodes, "the nodes", [&](const sqlite::Statement& row) {
    auto node = read_node_row(row);
    if (!node) return;  // a node that cannot be read is no node
    std::string id = node->id;
    nodes.insert_or_assign(std::move(id), std::move(*node));
  });
  if (!read) return unexpected(std::move(read).error());
  return nodes;
}

Result<ResolvedCallCounts> load_resolved_calls(sqlite::Connection& conn, const NodeMap& nodes) {
  ResolvedCallCounts calls;
  auto read = read_required(conn, kResolvedCalls, "the calls edges", [&](const sqlite::Statement& row) {
    auto from = row.get<std::string>(0);
    auto to = row.get<std::string>(1);
    if (!from || !to) return;
    ++calls.edge_count;
    calls.caller_list.push_back(*from);
    if (nodes.contains(*to)) calls.callers[*to].push_back(std::move(*from));
  });
  if (!read) return unexpected(std::move(read).error());
  for (auto& [callee, callers] : calls.callers) {
    std::sort(callers.begin(), callers.end());
    callers.erase(std::unique(callers.begin(), callers.end()), callers.end());
  }
  return calls;
}

std::optional<std::string_view> file_of(std::string_view node_id, const NodeMap& nodes) {
  if (const auto node = nodes.find(std::string(node_id)); node != nodes.end()) return node->second.file();
  if (node_id.size() >= 5 && node_id.starts_with("file:")) return node_id.substr(5);
  return std::nullopt;
}

void push_token(std::vector<std::string>& tokens, std::string_view token) {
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
    if (pending_space) out += ' ';
    pending_space = false;
    out += text[i++];
  }
  return out;
}

std::vector<std::string> call_tokens(std::string_view text) {
  std::vector<std::string> tokens;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = -1;
  for (int32_t i = 0; i < length;) {
    const int32_t at = i;
    UChar32 c;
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
                                              const NodeMap& nodes) {
  Built built;
  for (const auto& [caller, target] : sites) {
    ++built.sites;
    const auto file = file_of(caller, nodes);
    if (!file) continue;
    const bool is_test = classify_test_file(*file).has_value();
    if (is_test) ++built.test_sites;
    const std::string call_text = normalise_call_text(target);
    for (const auto& token : call_tokens(call_text)) {
      built.index.by_token_[token].push_back(Entry{std::string(*file), is_test, call_text});
    }
  }
  return built;
}

DoubtFacts UnresolvedIndex::doubt_for(const std::vector<std::string_view>& names) const {
  DoubtFacts facts;
  std::set<std::pair<std::string_view, std::string_view>> seen;
  for (std::string_view name : names) {
    const auto found = by_token_.find(std::string(name));
    if (found == by_token_.end()) continue;
    for (const Entry& entry : found->second) {
      facts.any_test = facts.any_test || entry.caller_is_test;
      if (!seen.emplace(entry.caller_file, entry.call_text).second) continue;
      ++facts.count;
      if (facts.doubts.size() < kMaxListedDoubts) {
        facts.doubts.push_back(UnresolvedDoubt{entry.caller_file, entry.caller_is_test, std::string(name),
                                               entry.call_text});
      }
    }
  }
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

ReverseCallGraph ReverseCallGraph::build(const NodeMap& nodes, const ResolvedCallCounts& calls,
                                         const TestFileMap& test_files) {
  ReverseCallGraph graph;
  auto number = [&](std::string_view id, const NodeRow* row) {
    const auto [at, added] = graph.numbers_.try_emplace(id, static_cast<uint32_t>(graph.ids_.size()));
    if (added) {
      graph.ids_.push_back(id);
      graph.rows_.push_back(row);
      graph.in_test_file_.push_back(row && test_files.contains(row->file()));
      graph.callers_.emplace_back();
    }
    return at->second;
  };
  graph.numbers_.reserve(nodes.size());
  for (const auto& [id, row] : nodes) number(id, &row);
  for (const auto& [callee, callers] : calls.callers) {
    std::vector<uint32_t> numbered;
    numbered.reserve(callers.size());
    for (const auto& caller : callers) {
      const auto node = nodes.find(caller);
      numbered.push_back(number(caller, node == nodes.end() ? nullptr : &node->second));
    }
    graph.callers_[graph.numbers_.at(callee)] = std::move(numbered);
  }
  return graph;
}

std::optional<uint32_t> ReverseCallGraph::number_of(std::string_view id) const {
  const auto found = numbers_.find(id);
  if (found == numbers_.end()) return std::nullopt;
  return found->second;
}

namespace {

constexpr uint32_t kNoHop = UINT32_MAX;

// What the walk recorded of a visited node: its depth and the callee it was
// reached from (kNoHop for the exposed symbol).
struct Visit {
  uint32_t depth = 0;
  uint32_t next_hop = kNoHop;
};
using Visited = std::unordered_map<uint32_t, Visit>;

}  // namespace

ReachFacts assess(uint32_t symbol, const ReverseCallGraph& graph, const UnresolvedIndex& unresolved,
                  uint32_t max_depth) {
  ReachFacts facts;
  Visited visited;
  visited.reserve(256);
  visited.emplace(symbol, Visit{});
  std::vector<uint32_t> frontier = {symbol};
  std::set<std::string_view> reaching;
  std::optional<std::pair<uint32_t, uint32_t>> first_test;  // (node, depth)
  auto note_test = [&](uint32_t node, uint32_t depth) {
    if (!graph.in_test_file_[node]) return;
    reaching.insert(graph.rows_[node]->file());
    if (!first_test) first_test.emplace(node, depth);
  };
  auto callers_left = [&] {
    return std::any_of(frontier.begin(), frontier.end(), [&](uint32_t u) {
      const auto& callers = graph.callers_[u];
      return std::any_of(callers.begin(), callers.end(), [&](uint32_t c) { return !visited.contains(c); });
    });
  };
  note_test(symbol, 0);

  uint32_t depth = 0;
  bool capped = false;
  while (!frontier.empty() && visited.size() < kMaxWalkedNodes) {
    ++depth;
    std::vector<uint32_t> next;
    for (size_t u = 0; u < frontier.size() && !capped; ++u) {
      for (uint32_t caller : graph.callers_[frontier[u]]) {
        if (visited.contains(caller)) continue;
        if (visited.size() >= kMaxWalkedNodes) {
          capped = true;
          break;
        }
        visited.emplace(caller, Visit{depth, frontier[u]});
        next.push_back(caller);
        note_test(caller, depth);
      }
    }
    frontier = std::move(next);
    if (capped || depth == max_depth) break;
  }
  if (capped || (visited.size() >= kMaxWalkedNodes && callers_left())) {
    facts.cut = WalkCut::MaxNodes;
  } else if (depth == max_depth && callers_left()) {
    facts.cut = WalkCut::MaxDepth;
  }
  facts.reverse_closure_size = visited.size();

  if (first_test) {
    facts.verdict = Reach::ReachedByTest;
    facts.depth = first_test->second;
    facts.reaching_test_files = reaching.size();
    for (uint32_t at = first_test->first; at != kNoHop && facts.path.size() < kMaxPathSteps;
         at = visited.at(at).next_hop) {
      if (const NodeRow* n = graph.rows_[at]) {
        facts.path.push_back(PathStep{n->id, n->name, std::string(n->file()),
                                      n->line_start > 0 ? std::optional<uint64_t>(n->line_start) : std::nullopt});
      }
    }
    return facts;
  }
  std::set<std::string_view> names;
  for (const auto& [node, visit] : visited) {
    if (const NodeRow* n = graph.rows_[node]) names.insert(n->name);
  }
  DoubtFacts doubts = unresolved.doubt_for({names.begin(), names.end()});
  facts.unresolved_doubt_count = doubts.count;
  facts.unresolved_doubt = std::move(doubts.doubts);
  facts.verdict = doubts.count == 0  ? Reach::UnreachedByTests
                  : doubts.any_test ? Reach::UnknownTestNamesIt
                                    : Reach::UnknownUnresolvedEdges;
  return facts;
}

}  // namespace ostrel::security
