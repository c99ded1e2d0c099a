/*
 * Turns a written symbol address into the one node it names, or into an error that carries the
 * candidates and a message. resolve_symbol takes the guard through read_guard and runs the
 * resolver on the guard's connection; a failure of either goes back to the caller as it is. A
 * failed lookup is kept apart from a symbol that was not found.
 */
#include "queries/capability_queries.h"

#include <cassert>

#include "queries/parse_coverage.h"

namespace ostrel::queries {

Expected<NodeRow, QueryError> resolve_one(sqlite::Connection& conn, std::string_view text) {
  const SymbolAddress address = SymbolAddress::parse(text);
  Resolution resolution = address.resolve(conn);
  switch (resolution.kind) {
    case Resolution::Kind::Unique:
      return std::move(resolution.symbols.front());
    case Resolution::Kind::Ambiguous: {
      // Worded while the resolution still holds its symbols, which the error below takes by move.
      std::string message = resolution.message(text);
      return unexpected(QueryError{
          QueryError::AmbiguousSymbol{std::string(text), std::move(message), std::move(resolution.symbols)}});
    }
    case Resolution::Kind::NotFound: {
      std::string message = resolution.message(text);
      // "Not found" in a graph some of whose files were read only in part
      // (or left out) is no proof that the symbol does not exist: the
      // refusal says so as the answers do.
      std::optional<Json> parse;
      if (const ParseCoverage coverage = ParseCoverage::of(conn); coverage.note) {
        message += "\n" + *coverage.note;
        for (size_t i = 0; i < coverage.examples.size(); ++i) {
          // Two examples a and b add " Read in part, most lost first: a; b" after the note.
          message += (i == 0 ? " Read in part, most lost first: " : "; ") + coverage.examples[i];
        }
        parse = to_json(coverage);
      }
      return unexpected(QueryError{QueryError::SymbolNotFound{std::string(text), std::move(message),
                                                              std::move(resolution.symbols), std::move(parse)}});
    }
    case Resolution::Kind::LookupFailed:
      break;
  }
  // Only LookupFailed leaves the switch, so an error has to be present for the next line to
  // dereference.
  assert(resolution.error);
  return unexpected(QueryError::failed(std::move(*resolution.error)));
}

Expected<NodeRow, QueryError> resolve_symbol(const Ostrel& graph, std::string_view text, SymbolResolver resolve) {
  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  return resolve(guard->conn(), text);
}

Expected<ReadGuard, QueryError> read_guard(const Ostrel& graph) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::failed(std::move(guard).error()));
  return std::move(*guard);
}

}  // namespace ostrel::queries
