// The error of every query, with the texts it displays.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "store/read_model.h"

namespace ostrel::queries {

struct QueryError {
  // The project has no graph. `what` is the key, or "key (tree 'id')".
  struct NotAvailable {
    std::string what;
  };
  // An address that names no symbol; `candidates` are the closest ones.
  struct SymbolNotFound {
    std::string symbol;  // the address exactly as the caller wrote it
    std::string message;
    std::vector<NodeRow> candidates;
  };
  // An address that several symbols answer to; `candidates` are all of them.
  struct AmbiguousSymbol {
    std::string symbol;
    std::string message;
    std::vector<NodeRow> candidates;
  };
  // A database or store failure, as its own text.
  struct QueryFailed {
    std::string text;
  };
  // A statement of a graph walk or a symbol lookup that failed, or the
  // graph's lock refused to it, with the store's text.
  struct Database {
    std::string text;
  };
  // Refused arguments and unaddressable directories.
  struct InvalidParameters {
    std::string text;
  };
  // No tree was given and the project has graphs of several trees.
  struct SeveralTrees {
    std::string project;
    std::string trees;  // the rendered tree labels, joined with ", "
  };

  std::variant<NotAvailable, SymbolNotFound, AmbiguousSymbol, QueryFailed, Database, InvalidParameters, SeveralTrees>
      v;

  static QueryError not_available(std::string what) { return {NotAvailable{std::move(what)}}; }
  static QueryError query_failed(std::string text) { return {QueryFailed{std::move(text)}}; }
  static QueryError database(std::string text) { return {Database{std::move(text)}}; }
  static QueryError invalid_parameters(std::string text) { return {InvalidParameters{std::move(text)}}; }
};

// The full-sentence display of each variant ("Query failed: Database error:
// {}" for a database failure).
std::string display(const QueryError& error);

}  // namespace ostrel::queries
