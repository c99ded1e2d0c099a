// The error of every query, with the texts it displays.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "store/graph.h"
#include "store/read_model.h"
#include "util/json.h"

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
    // The graph's parse coverage in the form answers carry it (its "note"
    // included), when some file was read only in part or left out: the
    // symbol may be in what the build could not read. None otherwise.
    std::optional<Json> parse;
  };
  // An address that several symbols answer to; `candidates` are all of them.
  struct AmbiguousSymbol {
    std::string symbol;
    std::string message;
    std::vector<NodeRow> candidates;
  };
  // A failure that is not the store's (a job that threw, git), as its own
  // text.
  struct QueryFailed {
    std::string text;
  };
  // A read of the graph that failed, the store's error kept as a value: a
  // statement's (ReadError) or the graph handle's (OstrelError: its lock,
  // its open). `said` is how the answer leads into the store's text.
  struct StoreFailed {
    enum class Said {
      Plainly,     // the store's text alone
      AsDatabase,  // "Database error: {}" (the walks and the symbol lookups)
      AsOpen,      // "Failed to open Ostrel: {}"
    };
    std::variant<ReadError, OstrelError> cause;
    Said said = Said::Plainly;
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

  std::variant<NotAvailable, SymbolNotFound, AmbiguousSymbol, QueryFailed, StoreFailed, InvalidParameters, SeveralTrees>
      v;

  static QueryError not_available(std::string what) { return {NotAvailable{std::move(what)}}; }
  static QueryError query_failed(std::string text) { return {QueryFailed{std::move(text)}}; }
  // The store's error, said plainly.
  static QueryError failed(ReadError cause) { return {StoreFailed{std::move(cause), StoreFailed::Said::Plainly}}; }
  static QueryError failed(OstrelError cause) { return {StoreFailed{std::move(cause), StoreFailed::Said::Plainly}}; }
  static QueryError failed(sqlite::Error cause) { return failed(ReadError{{}, std::move(cause)}); }
  // The same for a failed read named by `what` ("Reading {what} failed: {}").
  static QueryError failed(std::string_view what, sqlite::Error cause) {
    return failed(ReadError::reading(std::string(what), std::move(cause)));
  }
  // The store's error as a database error.
  static QueryError database(ReadError cause) {
    return {StoreFailed{std::move(cause), StoreFailed::Said::AsDatabase}};
  }
  static QueryError database(OstrelError cause) {
    return {StoreFailed{std::move(cause), StoreFailed::Said::AsDatabase}};
  }
  static QueryError database(sqlite::Error cause) { return database(ReadError{{}, std::move(cause)}); }
  // A graph file the store refused to open.
  static QueryError open_failed(OstrelError cause) {
    return {StoreFailed{std::move(cause), StoreFailed::Said::AsOpen}};
  }
  static QueryError invalid_parameters(std::string text) { return {InvalidParameters{std::move(text)}}; }
};

// The text of a store failure as the caller is shown it: the lead-in of
// `said`, then the store's own display text. The one place it is worded.
std::string store_text(const QueryError::StoreFailed& failure);

// The full-sentence display of each variant ("Query failed: {}" around a
// failure's text).
std::string display(const QueryError& error);

}  // namespace ostrel::queries
