// SQL text built piece by piece with its positional parameters beside it.
// Which clauses a composed query's statements hold depends on which parts
// of the query are set, so statements are assembled; every value from the
// caller (a name, a path, a kind spelling, a node id) reaches the database
// as a bound "?" parameter, never as text spliced into the SQL.
#pragma once

#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "graph_query/query.h"
#include "store/sqlite.h"

namespace ostrel::graph_query {

// One bound value: a text, an integer or a real.
using SqlValue = std::variant<std::string, int64_t, double>;

// A statement under construction. Invariant: `text` holds exactly as many
// "?" placeholders as `params` holds values, the n-th bound to the n-th.
// Callers append literal SQL to `text` directly and values only through
// the bind operations.
struct Sql {
  std::string text;
  std::vector<SqlValue> params;

  // Appends "?" and binds the text.
  void bind_text(std::string value);
  // Appends one placeholder per value, separated by "," alone, binding each
  // in order; nothing for an empty sequence. The caller writes the
  // parentheses around a non-empty list.
  template <std::ranges::input_range R>
  void bind_text_list(R&& values) {
    bool first = true;
    for (auto&& value : values) {
      if (!first) text += ',';
      first = false;
      bind_text(std::string(std::string_view(value)));
    }
  }
  // Appends "?" and binds an integer or a real.
  void bind_int(int64_t value);
  void bind_real(double value);
};

// The text with a backslash before every backslash, "%" and "_", so that it
// matches itself inside a LIKE pattern followed by " ESCAPE '\'". Case is
// not changed.
std::string escape_like(std::string_view text);

// Prepares the statement and binds its parameters 1..n in order.
sqlite::Result<sqlite::Statement> prepare(sqlite::Connection& conn, const Sql& sql);

// Appends the clauses of one normalised node filter to a statement that
// already has a WHERE clause, each beginning with " AND ", in the order
// kind, visibility, language, path prefix, path contains, excluded paths,
// exact name, name contains, name prefix. The path prefix is a directory
// prefix compared byte for byte: "src" keeps the path `src` and every path
// under `src/`, never `src2/a.rs`. The language, path-fragment and name
// tests are LIKE patterns (ASCII case-insensitive) over escaped text.
void push_node_filter(Sql& sql, const NodeFilter& filter);

// Appends the predicate of a selection: nothing for all, symbol and nodes;
// the name-or-qualified-name test for a search; the filter for matching.
void push_select_predicate(Sql& sql, const Select& select);

// The real to bind for "confidence >= ?" so that the comparison is made at
// single precision: the least double that rounds to the floor or above, so
// a floor of 0.3 keeps an edge stored as the double 0.3.
double confidence_floor_param(float floor);

// The file extensions (without the dot) that make a path's language, from
// the language table.
std::span<const std::string_view> language_extensions(Language language);

}  // namespace ostrel::graph_query
