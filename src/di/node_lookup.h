// Where the two ends of a dependency-injection record are in the built
// graph. A name may match nodes in many files and languages: the lookup
// prefers the record's own file, then its language family, then the files
// its file imports, and reports a name that stays ambiguous after that
// instead of picking one by id order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "di/injection.h"
#include "store/graph.h"
#include "util/keyed_hash.h"

namespace ostrel::di {

// One node as the lookups see it.
struct NodeRow {
  std::string id;
  std::string node_type;  // a constructor that stands for its class reads "class"
  std::string file_path;  // empty when the node has none
  std::optional<int64_t> line_start;
  std::optional<int64_t> line_end;

  // Whether the node's lines hold `line` (false without a span).
  bool holds(uint64_t line) const;
};

// What one end's lookup found: a node; or none, with the nodes that tied
// for it when its name is ambiguous (two or more, ascending id).
struct Lookup {
  const NodeRow* node = nullptr;
  std::vector<const NodeRow*> tied;

  bool ambiguous() const { return node == nullptr && !tied.empty(); }
};

// The graph's nodes that the records' names can match, with the facts the
// lookups rank them by. Read once, under the caller's write transaction.
class NodeIndex {
 public:
  // Reads the symbol nodes whose name, qualified name or qualified-name
  // tail after a "." is one of the records' ends, the class-like nodes of
  // the records' files, their file nodes and what those files import. A
  // failed read is an error.
  static Expected<NodeIndex, OstrelError> load(sqlite::Connection& conn, const std::vector<DiInjection>& records);

  // The consumer: of the symbols named `consumer`, the nearest to the
  // record (own file, family, imported file), class-like first. A class of
  // the record's own file whose lines do not hold the record stands for the
  // class that does (the scanners credit a file's first class, while the
  // consumer is the class whose constructor, field or parameter declares
  // the injection). A pseudo-owner ("<module>", "settings",
  // "wire_injector", "Startup") that names no symbol is the record's file.
  Lookup consumer(const DiInjection& record) const;

  // The injected node: of the classes, structs, interfaces, functions and
  // modules named `injected_type`, the nearest to the record, class-like
  // first.
  Lookup target(const DiInjection& record) const;

 private:
  // (own file, same family, imported, kind): 0 is nearer in each place.
  using Rank = std::array<int, 4>;

  // Whether the name, qualified name or a qualified-name tail is wanted.
  bool may_match(const std::string& name, const std::optional<std::string>& qualified) const;
  // Keeps the node under each of its texts that a record wants.
  void add(NodeRow node, const std::string& name, const std::optional<std::string>& qualified);
  // Every file node, by id (a failed read is an error).
  Expected<void, OstrelError> load_files(sqlite::Connection& conn);
  // The files each record's file imports (a failed read is an error).
  Expected<void, OstrelError> load_imports(sqlite::Connection& conn);
  // How near `node` is to the record, with `kind` as the last place.
  Rank place(const DiInjection& record, const NodeRow& node, int kind) const;
  // The nodes `name` matches of the lowest rank: one, or the tie;
  // `kind(node)` ranks a node's kind, none ruling it out.
  template <class Kind>
  Lookup nearest(const DiInjection& record, const std::string& name, Kind kind) const;
  // The innermost class of the record's file whose lines hold its line.
  const NodeRow* enclosing_class(const DiInjection& record) const;

  std::vector<NodeRow> nodes_;
  // Only lookups by key: the maps' order never reaches a result.
  std::unordered_map<std::string, std::vector<uint32_t>, KeyedTextHash> by_key_;
  std::map<std::string, std::vector<uint32_t>, std::less<>> classes_by_file_;  // the records' files only
  std::map<std::string, NodeRow, std::less<>> files_;                           // file nodes by id
  std::map<std::string, std::set<std::string, std::less<>>, std::less<>> imports_;  // file -> files it imports
  std::set<std::string, std::less<>> wanted_;
  std::set<std::string, std::less<>> record_files_;
};

}  // namespace ostrel::di
