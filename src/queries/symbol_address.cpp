#include "queries/symbol_address.h"

#include <algorithm>
#include <cstdint>

#include "util/text.h"

namespace ostrel::queries {

namespace {

constexpr size_t kClosest = 10;
constexpr size_t kListedCandidates = 12;

// SQL for symbol_address::path_matches of the node path `path` and the
// file part `file` (leading "./" already removed from it).
std::string path_matches_sql(std::string_view path, std::string_view file) {
  const std::string p(path), f(file);
  return "(" + p + " = " + f + " OR (length(" + p + ") > length(" + f + ") AND substr(" + p + ", -length(" + f +
         ") - 1) = '/' || " + f + "))";
}

// Whether the id of node `n`, read back as an address, names other symbols
// too: its key (the text after "file_path::", holding no further "::") is
// the name or qualified name of another symbol of that file, or of a file
// whose path ends in it at a "/". Such an id is handed out in its "id:" form.
std::string shared_id_sql() {
  const std::string key = "substr(n.id, length(n.file_path) + 3)";
  return "(n.file_path IS NOT NULL AND length(n.id) > length(n.file_path) + 2 AND "
         "substr(n.id, 1, length(n.file_path) + 2) = n.file_path || '::' AND instr(" + key + ", '::') = 0 AND "
         "EXISTS (SELECT 1 FROM graph_nodes m WHERE +m.level = 3 AND m.id <> n.id AND "
         "(m.name = " + key + " OR m.qualified_name = " + key + ") AND " +
         path_matches_sql("m.file_path", "n.file_path") + "))";
}

// The rows of one lookup, ranked, each with its arm (0 or 1: which of the
// lookup's two questions found it) and, for the first kListedCandidates,
// whether its id is shared (shared_id_sql). `hits` selects the columns of
// `graph_nodes n`, `n.rowid` as rid and the arm; `order` ranks them.
std::string ranked(std::string_view hits, std::string_view order) {
  return "WITH hit AS (" + std::string(hits) + "), ranked AS (SELECT hit.*, row_number() OVER (ORDER BY " +
         std::string(order) + ") AS rn FROM hit) SELECT " + std::string(kNodeColumns) +
         ", n.arm, CASE WHEN n.rn <= " + std::to_string(kListedCandidates) + " THEN " + shared_id_sql() + " ELSE 0 END FROM ranked n ORDER BY n.rn";
}

// Rows in the files the file part (?3; NULL for any) matches.
std::string in_file_sql() { return "(?3 IS NULL OR " + path_matches_sql("n.file_path", "?3") + ")"; }

// The exact lookup, as one statement: by name or qualified name (?1) in the
// files the file part matches, arm 0; else by the whole address (?4) as a
// name or qualified name, arm 1 (a C++ member defined out of its class is
// named with it, "DBImpl::Run", which the parse reads as file and symbol);
// else by the whole address as a node id (?2), arm 2 (every address an
// answer hands out is one: an id that holds the separator,
// "src/lib.rs::Config::load", or a "#n" key). `+level`: the level would
// match nearly every node; the name, qualified-name and id indexes find the
// few rows instead.
const std::string kExactSql = ranked(
    "SELECT n.*, n.rowid AS rid, CASE WHEN (n.name = ?1 OR n.qualified_name = ?1) AND " + in_file_sql() +
    " THEN 0 WHEN n.name = ?4 OR n.qualified_name = ?4 THEN 1 ELSE 2 END AS arm "
    "FROM graph_nodes n WHERE +n.level = 3 AND ((n.name = ?1 AND " + in_file_sql() + ") OR (n.qualified_name = ?1 "
    "AND " + in_file_sql() + ") OR n.name = ?4 OR n.qualified_name = ?4 OR n.id = ?2) "
    "ORDER BY arm, n.file_path, n.line_start, n.rowid LIMIT 500",
    "arm, file_path, line_start, rid");

// The arm of the fallback lookup that holds the closest symbols.
constexpr int64_t kClosestArm = 2;

// When the exact lookup finds nothing, as one statement: the nodes whose id
// key is the symbol part (?2: "::" and the symbol part; "Stack.push#2", the
// key a symbol's node gets when another symbol of its file has its name) in
// the files the file part matches, arm 0; else the nodes named ?4 in the
// files ?5 matches, the address split at its first separator after a file
// part ("db/impl.cc::DBImpl::Run", "db/impl.cc:DBImpl::Run"), arm 1; else
// the closest symbols by name fragment (?1, escaped, so "%" and "_" match
// themselves), arm 2. All scan the nodes; one scan serves them.
const std::string kFallbackSql = ranked(
    "SELECT n.*, n.rowid AS rid, CASE WHEN n.id = n.file_path || ?2 AND " + in_file_sql() +
    " THEN 0 WHEN (n.name = ?4 OR n.qualified_name = ?4) AND " + path_matches_sql("n.file_path", "?5") +
    " THEN 1 ELSE " + std::to_string(kClosestArm) + " END AS arm "
    "FROM graph_nodes n WHERE n.level = 3 AND ((n.id = n.file_path || ?2 AND " + in_file_sql() + ") OR "
    "((n.name = ?4 OR n.qualified_name = ?4) AND " + path_matches_sql("n.file_path", "?5") + ") OR "
    "n.name LIKE '%' || ?1 || '%' ESCAPE '\\' OR n.qualified_name LIKE '%' || ?1 || '%' ESCAPE '\\') "
    "ORDER BY arm, CASE WHEN arm < " + std::to_string(kClosestArm) +
        " THEN 0 ELSE LENGTH(n.name) END, n.file_path, n.line_start, n.rowid LIMIT 500",
    "arm, CASE WHEN arm < " + std::to_string(kClosestArm) +
        " THEN 0 ELSE LENGTH(name) END, file_path, line_start, rid");

// The ids (bound one per parameter) that name other symbols too.
std::string shared_ids_sql(size_t ids) {
  std::string sql = "SELECT n.id FROM graph_nodes n WHERE n.id IN (";
  for (size_t i = 0; i < ids; ++i) sql += i ? ", ?" : "?";
  return sql + ") AND " + shared_id_sql();
}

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

// Whether the text left of a ":" is a file part: it holds a "/" or ends in
// a short file extension.
bool is_file_part(std::string_view left) {
  return left.find('/') != std::string_view::npos || has_short_extension(left);
}

// The address split at its first "::" or ":" whose left side is a file
// part, the rest the symbol part ("db/impl.cc::DBImpl::Run" gives db/impl.cc
// and DBImpl::Run); none when no separator has a file part on its left and
// a symbol after it.
std::optional<std::pair<std::string_view, std::string_view>> first_file_split(std::string_view t) {
  for (size_t at = t.find(':'); at != std::string_view::npos;) {
    const size_t width = t.substr(at).starts_with("::") ? 2 : 1;
    const std::string_view left = t.substr(0, at);
    if (!left.empty() && at + width < t.size() && is_file_part(left)) return std::pair{left, t.substr(at + width)};
    at = t.find(':', at + width);
  }
  return std::nullopt;
}

Resolution failed(ReadError error) { return {Resolution::Kind::LookupFailed, {}, std::move(error), {}}; }

// One row of a ranked lookup: the node, the arm that found it, and whether
// its id names other symbols too (read for the first kListedCandidates).
struct RankedRow {
  NodeRow node;
  int64_t arm = 0;
  bool shared = false;
};

// The rows of a ranked lookup statement, in rank order.
template <class... Params>
Expected<std::vector<RankedRow>, ReadError> ranked_rows(sqlite::Connection& conn, const std::string& sql,
                                                        const Params&... params) {
  std::vector<RankedRow> rows;
  const auto keep = [&rows](const sqlite::Statement& row) -> sqlite::Result<void> {
    auto node = read_node_row(row);
    if (!node) return unexpected(std::move(node).error());
    auto arm = row.get<int64_t>(kNodeColumnCount);
    if (!arm) return unexpected(std::move(arm).error());
    auto shared = row.get<std::optional<int64_t>>(kNodeColumnCount + 1);
    if (!shared) return unexpected(std::move(shared).error());
    rows.push_back({std::move(*node), *arm, shared->value_or(0) != 0});
    return {};
  };
  if (auto read = required(read_rows(conn, sql, {}, keep, params...), {}); !read) {
    return unexpected(std::move(read).error());
  }
  return rows;
}

// The rows of the first row's arm, at most `most`: what that arm's
// question found, as a resolution of `kind` (Unique for a single row of a
// lookup by name), with the shared ids among the listed ones.
Resolution resolution_of(std::vector<RankedRow> rows, Resolution::Kind kind, size_t most = SIZE_MAX) {
  Resolution out{kind, {}, {}, {}};
  for (auto& row : rows) {
    if (row.arm != rows.front().arm || out.symbols.size() == most) break;
    if (row.shared && out.symbols.size() < kListedCandidates) out.shared_ids.push_back(row.node.id);
    out.symbols.push_back(std::move(row.node));
  }
  if (kind == Resolution::Kind::Ambiguous && out.symbols.size() == 1) {
    out.kind = Resolution::Kind::Unique;
    out.shared_ids.clear();
  }
  return out;
}

// A text bound where the lookup has it, none where it has not.
std::optional<std::string> bound_if(bool present, std::string text) {
  return present ? std::optional<std::string>(std::move(text)) : std::nullopt;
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
    if (is_file_part(left)) {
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
  // "id:" and a node's whole id names that node or none.
  const std::string_view whole = text::trim(text);
  const bool by_id = whole.starts_with(kIdPrefix);
  const std::string id(by_id ? whole.substr(kIdPrefix.size()) : whole);
  if (id.empty()) return {};
  const std::optional<std::string> in_file =
      bound_if(!by_id && file.has_value(), std::string(strip_dot_slash(file.value_or(""))));
  // Read with a file part, the whole address is also asked as a name: a
  // qualified name written with "::" ("DBImpl::Run") parses as file and
  // symbol. Without one the symbol part is the whole address already.
  const std::optional<std::string> as_name = bound_if(!by_id && file.has_value(), id);
  auto exact = ranked_rows(conn, kExactSql, bound_if(!by_id, symbol), id, in_file, as_name);
  if (!exact) return failed(std::move(exact).error());
  if (!exact->empty()) return resolution_of(std::move(*exact), Resolution::Kind::Ambiguous);
  // Nothing named: the id key the symbol part may be, else the address
  // split after its first file part when that differs from the parse, else
  // the closest symbols (by the symbol part of the id after "id:").
  const auto split = by_id ? std::nullopt : first_file_split(id);
  const bool new_split = split && (split->first != file || split->second != symbol);
  const std::string fragment = by_id ? SymbolAddress::parse(id).symbol : symbol;
  auto fallback = ranked_rows(conn, kFallbackSql, sqlite::like_escape(fragment), bound_if(!by_id, "::" + symbol),
                              in_file, bound_if(new_split, std::string(new_split ? split->second : "")),
                              bound_if(new_split, std::string(strip_dot_slash(new_split ? split->first : ""))));
  if (!fallback) return failed(std::move(fallback).error());
  if (fallback->empty()) return {};
  if (fallback->front().arm < kClosestArm) return resolution_of(std::move(*fallback), Resolution::Kind::Ambiguous);
  return resolution_of(std::move(*fallback), Resolution::Kind::NotFound, kClosest);
}

Expected<std::set<std::string>, ReadError> ids_naming_others(sqlite::Connection& conn,
                                                             const std::vector<std::string>& ids) {
  std::set<std::string> shared;
  if (ids.empty()) return shared;
  const auto keep = [&shared](const sqlite::Statement& row) -> sqlite::Result<void> {
    auto id = row.get<std::string>(0);
    if (!id) return unexpected(std::move(id).error());
    shared.insert(std::move(*id));
    return {};
  };
  if (auto read = required(read_rows(conn, shared_ids_sql(ids.size()), {}, keep, ids), {}); !read) {
    return unexpected(std::move(read).error());
  }
  return shared;
}

std::string exact_address(const std::string& id, const std::set<std::string>& naming_others) {
  return naming_others.contains(id) ? std::string(kIdPrefix) + id : id;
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
