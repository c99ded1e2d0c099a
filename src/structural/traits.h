// What every walk over the graph shares: its options, the rows of the
// callers and callees walks, the call chain, and the error of every
// operation of the structural walks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::queries {

struct QueryOptions {
  // A callers or callees walk stops after the expansion at which it holds at
  // least this many rows; the list is not cut to it.
  std::optional<uint64_t> limit;
  uint64_t max_depth = 0;
  // Edges recorded below this confidence are not followed; edges without a
  // recorded confidence are. Compared at single precision.
  float min_confidence = 0.0f;
  // False: only the start node is expanded.
  bool transitive = false;
};

// One node found by a callers or callees walk.
struct CallerRef {
  std::string id;
  std::string qualified_name;  // empty when the node has none
  std::string file_path;       // empty when the node has none
  uint64_t depth = 0;          // call hops from the start node; 1 = direct
  uint32_t line = 0;           // the line of the call through which it was first reached; 0 when unrecorded
};
using CalleeRef = CallerRef;

struct CallChain {
  std::string from;
  std::string to;
  std::vector<std::string> path;  // node ids from `from` to `to`; empty when not found
  uint64_t hops = 0;
  bool found = false;
};

// The error of every walk and lookup of the structural queries.
struct QueryError {
  enum class Kind { SymbolNotFound, DepthLimitExceeded, Database, Timeout, InvalidQuery };
  Kind kind = Kind::Database;
  std::string text;  // SymbolNotFound, Database, InvalidQuery
  uint64_t count = 0;  // DepthLimitExceeded

  static QueryError database(std::string text) { return {Kind::Database, std::move(text), 0}; }
  static QueryError symbol_not_found(std::string text) { return {Kind::SymbolNotFound, std::move(text), 0}; }
};

// "Database error: {}" and the other full sentences.
std::string display(const QueryError& error);

}  // namespace ostrel::queries
