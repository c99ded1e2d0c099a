#include "queries/symbol_address.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel::queries {

namespace {

// `+level`: the level would match nearly every node; the name and
// qualified-name indexes find the few rows instead. Ties in row order, as
// the level index gave them.
const std::string kExactSql = "SELECT " + std::string(kNodeColumns) +
                              " FROM graph_nodes n WHERE +level = 3 AND (name = ?1 OR qualified_name = ?1) "
                              "ORDER BY file_path, line_start, n.rowid LIMIT 500";
// The whole address as a node id: every address an answer hands out is
// one, and it names that node even where its name and qualified name are
// shared ("Settings.settings" of a Ruby class and singleton method) or hold
// the separator ("src/lib.rs::Config::load").
const std::string kIdSql = "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE id = ?1 AND level = 3";
// A symbol part that is no name but the key of a node id: the key a
// symbol's node gets when another symbol of its file has its name
// ("Matcher.String", "Stack.push#2"). Bound as "::" and the symbol part.
const std::string kIdKeySql = "SELECT " + std::string(kNodeColumns) +
                              " FROM graph_nodes n WHERE level = 3 AND id = file_path || ?1 "
                              "ORDER BY file_path, line_start LIMIT 500";
// The symbol part is bound escaped, so "%" and "_" in it match themselves.
const std::string kClosestSql =
    "SELECT " + std::string(kNodeColumns) +
    " FROM graph_nodes n WHERE level = 3 AND "
    "(name LIKE '%' || ?1 || '%' ESCAPE '\\' OR qualified_name LIKE '%' || ?1 || '%' ESCAPE '\\') "
    "ORDER BY LENGTH(name), file_path, line_start LIMIT 10";

constexpr size_t kListedCandidates = 12;

std::string_view strip_dot_slash(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  return path;
}

// A short file extension: 1 to 5 ASCII letters or digits after a "." that
// is not the first character.
bool has_short_extension(std::string_view left) {
  const size_t dot = left.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string_view ext = left.substr(dot + 1);
  return !ext.empty() && ext.size() <= 5 && std::all_of(ext.begin(), ext.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

}  // namespace

Json resolved_json(const NodeRow& symbol) {
  Json out = {{"id", symbol.id},
              {"name", symbol.name},
              {"kind", symbol.node_type},
              {"file", symbol.file()},
              {"line", symbol.line_start}};
  if (symbol.qualified_name) out["qualified_name"] = *symbol.qualified_name;
  return out;
}

SymbolAddress SymbolAddress::parse(std::string_view text) {
  SymbolAddress address{std::string(text), {}, std::nullopt};
  const std::string_view t = text::trim(text);
  if (const size_t at = t.rfind("::"); at != std::string_view::npos && at > 0 && at + 2 < t.size()) {
    address.file = std::string(t.substr(0, at));
    address.symbol = std::string(t.substr(at + 2));
    return address;
  }
  if (const size_t at = t.rfind(':'); at != std::string_view::npos && at > 0 && at + 1 < t.size()) {
    const std::string_view left = t.substr(0, at);
    if (left.find('/') != std::string_view::npos || has_short_extension(left)) {
      address.file = std::string(left);
      address.symbol = std::string(t.substr(at + 1));
      return address;
    }
  }
  address.symbol = std::string(t);
  return address;
}

Resolution SymbolAddress::resolve(sqlite::Connection& conn) const {
  Resolution out;
  if (symbol.empty()) return out;
  auto by_id = lookup_symbols(conn, kIdSql, text::trim(text));
  if (!by_id) return {Resolution::Kind::LookupFailed, {}, std::move(by_id).error()};
  if (by_id->size() == 1) return {Resolution::Kind::Unique, std::move(*by_id), {}};
  auto exact = lookup_symbols(conn, kExactSql, symbol);
  if (!exact) return {Resolution::Kind::LookupFailed, {}, std::move(exact).error()};
  std::vector<NodeRow> left;
  for (auto& row : *exact) {
    if (!file || path_matches(row.file(), *file)) left.push_back(std::move(row));
  }
  if (left.empty()) {
    auto keyed = lookup_symbols(conn, kIdKeySql, "::" + symbol);
    if (!keyed) return {Resolution::Kind::LookupFailed, {}, std::move(keyed).error()};
    for (auto& row : *keyed) {
      if (!file || path_matches(row.file(), *file)) left.push_back(std::move(row));
    }
  }
  if (left.size() == 1) return {Resolution::Kind::Unique, std::move(left), {}};
  if (left.size() > 1) return {Resolution::Kind::Ambiguous, std::move(left), {}};
  auto closest = lookup_symbols(conn, kClosestSql, sqlite::like_escape(symbol));
  if (!closest) return {Resolution::Kind::LookupFailed, {}, std::move(closest).error()};
  return {Resolution::Kind::NotFound, std::move(*closest), {}};
}

std::string Resolution::message(std::string_view text) const {
  const std::string quoted(text);
  switch (kind) {
    case Kind::Unique:
      return symbols.empty() ? std::string() : candidate_line(symbols.front());
    case Kind::Ambiguous:
      return "Symbol '" + quoted + "' is ambiguous: " + std::to_string(symbols.size()) +
             " symbols carry that exact name. Answering about one of them, or about all of them at once, would "
             "be a confident wrong answer — name one instead, as `file::symbol`:\n" +
             candidate_list(symbols);
    case Kind::NotFound:
      if (symbols.empty()) return "Symbol not found: '" + quoted + "' (no symbol carries that exact name)";
      return "Symbol not found: '" + quoted +
             "'. Addressing is by exact name — use ostrel_search to find one. Closest indexed symbols:\n" +
             candidate_list(symbols);
    case Kind::LookupFailed:
      return "Symbol lookup failed: " + (error ? display(*error) : std::string());
  }
  return {};
}

Expected<std::vector<NodeRow>, ReadError> lookup_symbols(sqlite::Connection& conn, std::string_view sql,
                                                         std::string_view symbol) {
  return read_nodes(conn, sql, {}, symbol);
}

bool path_matches(std::string_view node_file, std::string_view address_file) {
  const std::string_view n = strip_dot_slash(node_file);
  const std::string_view f = strip_dot_slash(address_file);
  if (n == f) return true;
  if (n.size() <= f.size() || !n.ends_with(f)) return false;
  return n[n.size() - f.size() - 1] == '/';
}

std::string candidate_line(const NodeRow& symbol) {
  const std::string line = std::to_string(symbol.line_start);
  if (symbol.qualified_name && *symbol.qualified_name != symbol.name) {
    return symbol.id + " (" + symbol.node_type + " " + *symbol.qualified_name + ", line " + line + ")";
  }
  return symbol.id + " (" + symbol.node_type + ", line " + line + ")";
}

std::string candidate_list(const std::vector<NodeRow>& candidates) {
  std::string out;
  const size_t shown = std::min(candidates.size(), kListedCandidates);
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += "\n";
    out += "  " + candidate_line(candidates[i]);
  }
  if (candidates.size() > kListedCandidates) {
    out += "\n  … and " + std::to_string(candidates.size() - kListedCandidates) + " more";
  }
  return out;
}

}  // namespace ostrel::queries
