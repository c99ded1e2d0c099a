// The graph's `calls` and `imports` edges one level up, between files: the
// edges projected onto files with their census, the file links the
// co-change analysis reads, and the relations between sibling nodes of a
// finished code map.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "codemap/owners.h"
#include "codemap/vocabulary.h"
#include "history/co_change.h"
#include "store/sqlite.h"
#include "util/json.h"

namespace ostrel::codemap {

// One graph edge projected onto files; never from a file to itself.
struct FileEdge {
  std::string from_file;
  std::string to_file;
  bool is_call = false;
};

struct FileEdges {
  std::vector<FileEdge> edges;  // in the order the database returned them
  EdgeNote note;                // relations_emitted and relations_dropped 0
};

// Reads every calls and imports edge once, counts it, and projects those at
// or above `floor` whose two ends have a file onto files. A graph without
// the edge table gives none; any other failed read is an error.
Result<FileEdges> read_file_edges(sqlite::Connection& conn, const NodeOwners& owners, float floor);

using history::LinkKinds;
using history::LinkMap;

// The files of the graph and which pairs of them file edges join.
struct FileLinks {
  std::set<std::string> files;  // every inventory path
  LinkMap links;                // one entry per unordered pair joined
  EdgeNote note;
};

// The inventory without findings, its node owners and the file edges at the
// floor 0.5, packaged as links.
Result<FileLinks> file_links(sqlite::Connection& conn);

// file path -> the files it has an edge to.
using Adjacency = std::map<std::string, std::set<std::string>>;

// A relation between two sibling nodes of the map.
struct Relation {
  std::string parent;
  std::string from;
  std::string to;
  uint64_t weight = 0;  // distinct (from file, to file) pairs
};
// {"from", "parent", "to", "weight"}.
Json to_json(const Relation& relation);

struct LiftedRelations {
  std::vector<Relation> relations;  // by parent, from, to
  uint64_t dropped = 0;             // distinct relations beyond the cap
};

// The map's nodes as relation lifting sees them: node number -> id and
// parent number (none for the system node).
struct NodeChain {
  std::vector<std::string> ids;
  std::vector<std::optional<size_t>> parents;
};

// Every file pair of `outbound` counted once, under the lowest node holding
// both files, between the two children of that node that lead to them;
// at most `max_relations` kept, heaviest first, then written in id order.
LiftedRelations lift_relations(const NodeChain& nodes, const std::map<std::string, size_t>& visible,
                               const Adjacency& outbound, uint64_t max_relations);

}  // namespace ostrel::codemap
