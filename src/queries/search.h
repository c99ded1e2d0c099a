// The job behind `ostrel_search`: symbols found by name fragments of a
// free-text query, then nodes whose threat-model annotations mention one of
// its words, each with the annotations on or around it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "queries/query_error.h"
#include "store/graph.h"
#include "store/read_model.h"
#include "store/sqlite.h"
#include "repo/types.h"
#include "util/expected.h"
#include "util/json.h"

namespace ostrel::queries {

// The annotations on a node or within five lines of it in its file.
struct SecurityContext {
  std::vector<std::string> annotations;  // "@verb #tag" or "@verb", in row order
  std::optional<std::string> data_classification;  // the last one found
  std::vector<std::string> cwe_refs;     // distinct, in order of first appearance
  bool is_shielded = false;              // any of them is shielded
};

// One row of the search answer: a node and what the search says of it.
struct SearchHit {
  NodeRow node;
  std::string kind;  // the symbol kind of a name hit, the stored type of an annotation hit
  std::optional<std::string> description;
  std::optional<SecurityContext> security_context;
  // The address that names this node alone, for the tools that take one:
  // its id, or the "id:" form where the id as an address names other
  // symbols too (a method of the same file sharing the name, an overload).
  std::string exact_address;
};

// {"annotations", "cwe_refs" (left out when empty), "data_classification"
// (left out when absent), "is_shielded"}.
Json to_json(const SecurityContext& context);
// The level of the nodes the symbol tools take an address of; a file or
// module node a name fragment finds is listed but names no symbol.
inline constexpr uint8_t kSymbolLevel = 3;

// Whether the row's node is a symbol, which the symbol tools accept an
// address of.
bool is_addressable(const SearchHit& row);

// {"address" (the node id), "column" (always 0), "description" (null when
// absent), "exact_address" (the address naming this node alone; left out
// for a row that is no symbol, whose address no symbol tool accepts),
// "file", "kind", "line", "name", "security_context" (left out when
// absent)}.
Json to_json(const SearchHit& row);

// At most 100 nodes whose name contains the fragment (ASCII letters in
// any case; "%" and "_" match themselves), of the kind when one is given,
// in name order. Takes the read side of the graph's lock itself; a failure
// is a Database error.
Expected<std::vector<NodeRow>, QueryError> find_symbol(const Ostrel& graph, std::string_view name,
                                                       std::optional<NodeType> kind);

namespace detail {
// The rowids of at most `limit` nodes whose name contains `fragment` as
// `find_symbol` matches it, of the kind when one is given, in name order
// (ties by rowid): from the names kept in memory with a read-only
// connection, or by SQL for a fragment they cannot answer as LIKE would.
sqlite::Result<std::vector<int64_t>> symbol_rowids(sqlite::Connection& conn, std::string_view fragment,
                                                   std::optional<NodeType> kind, size_t limit);
// The same always by SQL's LIKE over the name index: what the kept names must agree with.
sqlite::Result<std::vector<int64_t>> symbol_rowids_by_sql(sqlite::Connection& conn, std::string_view fragment,
                                                          std::optional<NodeType> kind, size_t limit);
}  // namespace detail

// The node kind a kind word asks for ("fn", "function", "method", "class",
// "interface", "struct", "trait", "enum", in any case); none for any other.
std::optional<NodeType> search_kind(std::string_view kind);

// The query's words: pieces between white space, "," and "|", trimmed, of
// at least two bytes, "AND" and "OR" left out; in query order.
std::vector<std::string> search_words(std::string_view query);

// The context of a node: annotations anchored to it, or in its exact file
// within five lines of `line`. Nothing when there are none or the graph has
// no annotation table; a failed read is an error.
sqlite::Result<std::optional<SecurityContext>> get_security_context_for_node(sqlite::Connection& conn,
                                                                           std::string_view node_id,
                                                                           std::string_view file_path,
                                                                           int64_t line);

// A search's rows and how many nodes it matched in all.
struct SearchAnswer {
  std::vector<SearchHit> rows;
  uint64_t max_results = 0;  // the bound the rows were cut to
  // Distinct nodes found: name hits, then annotation hits that are not
  // name hits. Counted within the lookups' own bounds.
  uint64_t matched = 0;
  bool names_capped = false;        // a name lookup stopped at its bound of 100 nodes
  bool annotations_capped = false;  // an annotation lookup stopped at its bound of 50 nodes

  // Whether nodes were found that the rows do not list, or may have been.
  bool truncated() const { return matched > rows.size() || names_capped || annotations_capped; }
};

// {"count", "symbols"} as always; with "matched" (the distinct nodes found)
// and "truncated"; when truncated also "limit" (max_results), "note", and
// when a lookup's bound cut the count "matched_is_lower_bound" and
// "lookup_limits" ({"annotations_per_word": 50, "names_per_word": 100}).
Json to_json(const SearchAnswer& answer);

// At most `max_results` rows: name hits (each node once) in lookup order,
// then annotation hits not already listed. A query holding NUL is refused
// as InvalidParameters.
Expected<SearchAnswer, QueryError> search_symbols_with_security(const Ostrel& graph,
                                                                           std::string_view query,
                                                                           std::string_view kind,
                                                                           uint64_t max_results);

}  // namespace ostrel::queries
