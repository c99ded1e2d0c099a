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
// one. Read only where the exact lookup finds nothing: an id that holds the
// separator ("src/lib.rs::Config::load") or a "#n" key; an id that is also
// an address of other symbols is named with the "id:" prefix.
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

Resolution failed(ReadError error) { return {Resolution::Kind::LookupFailed, {}, std::move(error), {}}; }

// The rows of one lookup by the address's symbol part (bound as `prefix`
// and the symbol part) that lie in the files its file part matches.
Expected<std::vector<NodeRow>, ReadError> rows_in_file(sqlite::Connection& conn, std::string_view sql,
                                                       std::string_view prefix, const SymbolAddress& address) {
  auto found = lookup_symbols(conn, sql, std::string(prefix) + address.symbol);
  if (!found) return unexpected(std::move(found).error());
  std::vector<NodeRow> left;
  for (auto& row : *found) {
    if (!address.file || path_matches(row.file(), *address.file)) left.push_back(std::move(row));
  }
  return left;
}

// The rows of the exact lookup that the file part leaves: what the address
// names by name or qualified name.
Expected<std::vector<NodeRow>, ReadError> named_rows(sqlite::Connection& conn, const SymbolAddress& address) {
  return rows_in_file(conn, kExactSql, "", address);
}

// The nodes a text names as a node id: the node of that whole id, else the
// nodes whose id key is its symbol part, in the files its file part matches.
Expected<std::vector<NodeRow>, ReadError> id_rows(sqlite::Connection& conn, std::string_view id) {
  auto whole = lookup_symbols(conn, kIdSql, id);
  if (!whole || !whole->empty()) return whole;
  const SymbolAddress address = SymbolAddress::parse(id);
  if (address.symbol.empty()) return whole;
  return rows_in_file(conn, kIdKeySql, "::", address);
}

// The nodes an address names as a node id, also with a leading "id:"
// removed.
Expected<std::vector<NodeRow>, ReadError> id_or_prefixed_rows(sqlite::Connection& conn, std::string_view text) {
  auto rows = id_rows(conn, text);
  if (!rows || !rows->empty() || !text.starts_with(kIdPrefix)) return rows;
  return id_rows(conn, text.substr(kIdPrefix.size()));
}

// The ids of the listed candidates that, given back as addresses, would
// name other symbols too (and so be refused): the exact lookup of the id
// finds more than, or other than, its own node. An id the exact lookup
// finds nothing for is read as an id, which names its node.
Expected<std::vector<std::string>, ReadError> shared_ids(sqlite::Connection& conn,
                                                         const std::vector<NodeRow>& candidates) {
  std::vector<std::string> shared;
  const size_t listed = std::min(candidates.size(), kListedCandidates);
  for (size_t i = 0; i < listed; ++i) {
    const NodeRow& candidate = candidates[i];
    auto named = named_rows(conn, SymbolAddress::parse(candidate.id));
    if (!named) return unexpected(std::move(named).error());
    const bool alone = named->empty() || (named->size() == 1 && named->front().id == candidate.id);
    if (!alone) shared.push_back(candidate.id);
  }
  return shared;
}

// A refusal of `kind` listing `candidates`, with the "id:" forms it needs.
Resolution refusal(sqlite::Connection& conn, Resolution::Kind kind, std::vector<NodeRow> candidates) {
  auto shared = shared_ids(conn, candidates);
  if (!shared) return failed(std::move(shared).error());
  return {kind, std::move(candidates), {}, std::move(*shared)};
}

// The line after a candidate list that gives the "id:" form of the listed
// ids that name other symbols too; empty when there are none.
std::string shared_ids_line(const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  std::string forms;
  for (const auto& id : ids) forms += (forms.empty() ? "" : ", ") + std::string(kIdPrefix) + id;
  if (ids.size() == 1) {
    return "\nEvery candidate is named alone by its id, except " + ids.front() +
           ", which as an address names other symbols too: name it as " + forms + ".";
  }
  return "\nEvery candidate is named alone by its id, except these, which as addresses name other symbols too: "
         "name them as " + forms + ".";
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
  if (symbol.empty()) return {};
  auto named = named_rows(conn, *this);
  if (named && named->empty()) named = id_or_prefixed_rows(conn, text::trim(text));
  if (!named) return failed(std::move(named).error());
  if (named->size() == 1) return {Resolution::Kind::Unique, std::move(*named), {}, {}};
  if (!named->empty()) return refusal(conn, Resolution::Kind::Ambiguous, std::move(*named));
  auto closest = lookup_symbols(conn, kClosestSql, sqlite::like_escape(symbol));
  if (!closest) return failed(std::move(closest).error());
  return refusal(conn, Resolution::Kind::NotFound, std::move(*closest));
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
             candidate_list(symbols) + shared_ids_line(shared_ids);
    case Kind::NotFound:
      if (symbols.empty()) return "Symbol not found: '" + quoted + "' (no symbol carries that exact name)";
      return "Symbol not found: '" + quoted +
             "'. Addressing is by exact name — use ostrel_search to find one. Closest indexed symbols:\n" +
             candidate_list(symbols) + shared_ids_line(shared_ids);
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
