// The error of every capability query, with the texts it displays.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "queries/symbol_address.h"

namespace ostrel {

struct QueryError {
  // The project has no graph. `what` is the key, or "key (tree 'id')".
  struct NotAvailable {
    std::string what;
  };
  // An address that names no symbol; `candidates` are the closest ones.
  struct SymbolNotFound {
    std::string symbol;  // the address exactly as the caller wrote it
    std::string message;
    std::vector<ResolvedSymbol> candidates;
  };
  // An address that several symbols answer to; `candidates` are all of them.
  struct AmbiguousSymbol {
    std::string symbol;
    std::string message;
    std::vector<ResolvedSymbol> candidates;
  };
  // A database or store failure, as its own text.
  struct QueryFailed {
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

  std::variant<NotAvailable, SymbolNotFound, AmbiguousSymbol, QueryFailed, InvalidParameters, SeveralTrees> v;

  static QueryError not_available(std::string what) { return {NotAvailable{std::move(what)}}; }
  static QueryError query_failed(std::string text) { return {QueryFailed{std::move(text)}}; }
  static QueryError invalid_parameters(std::string text) { return {InvalidParameters{std::move(text)}}; }
};

// The full-sentence display of each variant.
std::string display(const QueryError& error);

}  // namespace ostrel
