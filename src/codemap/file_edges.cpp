/*
 * Projects the graph's calls and imports onto files and serves two consumers from that one read.
 * take_edge counts a row before filtering it, so the census also covers edges that never become
 * file edges. file_links folds the directed edges into unordered pairs, while lift_relations
 * climbs two parent chains to the point where they part and tallies file pairs between the
 * siblings found there. Results are sorted by id, so the same input gives the same output.
 */
#include "codemap/file_edges.h"

#include <algorithm>
#include <tuple>

#include "codemap/inventory.h"

namespace ostrel::codemap {

namespace {

// Used by file_links alone; the code map passes its own floor.
constexpr float kLinkFloor = 0.5f;

struct EdgeRow {
  std::string from;
  std::string to;
  std::string type;
  double confidence = 0;
};

// The row's columns, or none when one cannot be read as its type.
std::optional<EdgeRow> edge_row(const sqlite::Statement& row) {
  auto from = row.get<std::string>(0);
  auto to = row.get<std::string>(1);
  auto type = row.get<std::string>(2);
  auto confidence = row.get<double>(3);
  auto line = row.get<std::optional<int64_t>>(4);
  auto metadata = row.get<std::optional<std::string>>(5);
  // Line and metadata are not kept, yet a row in which they cannot be read is skipped, before the
  // census sees it. The test is on the read itself, so a NULL in either column is accepted.
  if (!from || !to || !type || !confidence || !line || !metadata) return std::nullopt;
  return EdgeRow{std::move(*from), std::move(*to), std::move(*type), *confidence};
}

// Each row lands in exactly one of the four type counters, even if it is dropped afterwards. The
// order of the steps matters: counting after the filters would hide the dropped edges from the
// note.
void take_edge(const EdgeRow& e, const NodeOwners& owners, float floor, FileEdges& out) {
  const bool call = e.type == "calls";
  const bool unresolved = e.to.starts_with("unresolved:");
  const bool module = e.to.starts_with("module:");
  if (call) {
    ++(unresolved ? out.note.calls_dangling : out.note.calls_drawn);
  } else {
    // The query asks for two edge types only, so whatever is not a call is an import.
    ++(module ? out.note.imports_to_module : out.note.imports_to_file);
  }
  // Compares as float, because a stored 0.1 is slightly less than 0.1f when both are widened to
  // double and would be dropped at a floor of 0.1. below_floor comes on top of the type counter,
  // so the counters must not be added together.
  if (static_cast<float>(e.confidence) < floor) {
    ++out.note.below_floor;
    return;
  }
  if (unresolved || module) return;
  const auto from = owners.find(e.from);
  const auto to = owners.find(e.to);
  // Drops edges with an end that belongs to no file, and edges inside one file.
  if (from == owners.end() || to == owners.end() || from->second == to->second) return;
  // Repeated edges between the same files are kept here; consumers fold them through sets or maps.
  out.edges.push_back({from->second, to->second, call});
}

using Chain = std::vector<size_t>;

// The node's ancestors from the system node down to the node itself.
const Chain& chain(std::vector<std::optional<Chain>>& memo, const NodeChain& nodes, size_t n) {
  // Returns a reference into memo, which stays valid only while memo is not resized;
  // lift_relations sizes it once up front.
  if (memo[n]) return *memo[n];
  Chain c{n};
  while (nodes.parents[c.back()]) c.push_back(*nodes.parents[c.back()]);
  // The walk runs from the node up to the root, but relation_key compares from the root down.
  std::reverse(c.begin(), c.end());
  memo[n] = std::move(c);
  return *memo[n];
}

using Key = std::tuple<size_t, size_t, size_t>;  // parent, from, to

// The tally key of one file pair; none when one node holds the other.
std::optional<Key> relation_key(const Chain& a, const Chain& b) {
  // Looks for the first position at which the chains differ; the entry before it is the lowest
  // shared node. Chains 0, 1, 4 and 0, 2, 7 give the key 0, 1, 2. Chains 0, 1 and 0, 1, 4 never
  // differ, since the first node holds the second, and give none.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (i == 0) return std::nullopt;  // two roots: not one map
    return Key{a[i - 1], a[i], b[i]};
  }
  return std::nullopt;
}

bool id_order(const Relation& l, const Relation& r) {
  return std::tie(l.parent, l.from, l.to) < std::tie(r.parent, r.from, r.to);
}

}  // namespace

Result<FileEdges> read_file_edges(sqlite::Connection& conn, const NodeOwners& owners, float floor) {
  FileEdges out;
  auto done = read_rows(
      conn,
      "SELECT from_id, to_id, edge_type, confidence, line, metadata_json FROM graph_edges WHERE edge_type IN "
      "('calls', 'imports')",
      "the calls and imports edges", [&](const sqlite::Statement& row) {
        if (auto e = edge_row(row)) take_edge(*e, owners, floor, out);
      });
  if (!done) return unexpected(std::move(done).error());
  out.note.declined = DeclinedCalls::of(conn);
  out.note.confidence_floor = floor;
  return out;
}

Result<FileLinks> file_links(sqlite::Connection& conn) {
  auto inv = inventory(conn, FindingCounts{});
  if (!inv) return unexpected(std::move(inv).error());
  auto owners = symbol_owners(conn, inv->path_to_file_id);
  if (!owners) return unexpected(std::move(owners).error());
  auto edges = read_file_edges(conn, *owners, kLinkFloor);
  if (!edges) return unexpected(std::move(edges).error());
  FileLinks links;
  // Taken from the inventory and not from the edges, so files without links are listed too.
  for (const auto& [path, facts] : inv->files) links.files.insert(path);
  for (const auto& e : edges->edges) {
    // Puts the smaller path first, so a -> b and b -> a share one entry. Its flags add up: a call
    // one way and an import the other set both.
    auto key = e.from_file < e.to_file ? std::pair(e.from_file, e.to_file) : std::pair(e.to_file, e.from_file);
    LinkKinds& kinds = links.links[std::move(key)];
    (e.is_call ? kinds.has_calls : kinds.has_imports) = true;
  }
  links.note = std::move(edges->note);
  return links;
}

Json to_json(const Relation& r) {
  return Json{{"from", r.from}, {"parent", r.parent}, {"to", r.to}, {"weight", r.weight}};
}

LiftedRelations lift_relations(const NodeChain& nodes, const std::map<std::string, size_t>& visible,
                               const Adjacency& outbound, uint64_t max_relations) {
  LiftedRelations out;
  if (visible.empty()) return out;
  std::vector<std::optional<Chain>> memo(nodes.ids.size());
  std::map<Key, uint64_t> tally;
  for (const auto& [file, targets] : outbound) {
    const auto a = visible.find(file);
    if (a == visible.end()) continue;
    for (const auto& target : targets) {
      const auto b = visible.find(target);
      // Skips targets that are not on the map, and pairs standing for the same node.
      if (b == visible.end() || b->second == a->second) continue;
      const Chain ca = chain(memo, nodes, a->second);
      // Targets form a set, so a file pair adds 1 however many edges join it.
      if (auto key = relation_key(ca, chain(memo, nodes, b->second))) ++tally[*key];
    }
  }
  for (const auto& [key, weight] : tally) {
    const auto& [p, f, t] = key;
    out.relations.push_back({nodes.ids[p], nodes.ids[f], nodes.ids[t], weight});
  }
  if (out.relations.size() > max_relations) {
    out.dropped = out.relations.size() - max_relations;
    // Ties in weight are broken by id, so which relations fall beyond the cap is the same on each
    // run.
    std::stable_sort(out.relations.begin(), out.relations.end(), [](const Relation& l, const Relation& r) {
      if (l.weight != r.weight) return l.weight > r.weight;
      return id_order(l, r);
    });
    out.relations.resize(max_relations);
  }
  // Needed even when nothing was dropped: the tally is ordered by node number, not by id.
  std::stable_sort(out.relations.begin(), out.relations.end(), id_order);
  return out;
}

}  // namespace ostrel::codemap
