#include "queries/search.h"

#include <algorithm>
#include <unordered_set>

#include "queries/capability_queries.h"
#include "util/text.h"

namespace ostrel::queries {

namespace {

// Node ids whose annotations mention the word (bound lower-cased and escaped).
constexpr std::string_view kAnnotationHitsSql =
    "SELECT DISTINCT node_id FROM annotations WHERE node_id IS NOT NULL AND ("
    "LOWER(annotation_json) LIKE ?1 ESCAPE '\\' OR LOWER(tag_id) LIKE ?1 ESCAPE '\\' OR "
    "LOWER(verb) LIKE ?1 ESCAPE '\\' OR LOWER(cwe_refs) LIKE ?1 ESCAPE '\\' OR "
    "LOWER(data_classification) LIKE ?1 ESCAPE '\\') LIMIT 50";
// Annotations on the node, or in its very file near its line, in source order.
constexpr std::string_view kContextSql =
    "SELECT verb, data_classification, cwe_refs, is_shielded, tag_id FROM annotations "
    "WHERE (node_id = ?1 OR (file_path = ?2 AND line BETWEEN ?3 - 5 AND ?3 + 5)) ORDER BY line, id LIMIT 20";
const std::string kNodeSql = "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE id = ?1";
// The name condition runs over the name index alone (a fragment cannot use
// it to seek, but scanning it reads far less than the table); only matching
// nodes are read whole. Rows come in name order.
const std::string kFindSql = "SELECT " + std::string(kNodeColumns) +
                             " FROM (SELECT rowid AS hit FROM graph_nodes INDEXED BY idx_nodes_name "
                             "WHERE name LIKE ?1 ESCAPE '\\') AS h CROSS JOIN graph_nodes AS n ON n.rowid = h.hit";
const std::string kFindAnySql = kFindSql + " LIMIT 100";
const std::string kFindOfKindSql = kFindSql + " WHERE n.node_type = ?2 LIMIT 100";
constexpr std::string_view kFoundViaAnnotation = "Found via Wardline annotation";

// Appends each comma-separated reference not yet listed.
void add_refs(std::vector<std::string>& refs, std::string_view text) {
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view piece = text::trim(text.substr(0, comma));
    if (!piece.empty() && std::find(refs.begin(), refs.end(), piece) == refs.end()) refs.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}


// Node ids whose annotations mention any of the words, first mention first.
// A graph without the annotation table has none.
sqlite::Result<std::vector<std::string>> annotation_hits(sqlite::Connection& conn,
                                                         const std::vector<std::string>& words) {
  std::vector<std::string> ids;
  if (words.empty()) return ids;
  auto stmt = conn.prepare(kAnnotationHitsSql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return ids;
    return unexpected(std::move(stmt).error());
  }
  std::unordered_set<std::string> seen;
  for (const auto& word : words) {
    stmt->reset();
    if (auto bound = stmt->bind(1, sqlite::like_containing(text::to_lower(word))); !bound) {
      return unexpected(bound.error());
    }
    auto walked = stmt->each_row([&](const sqlite::Statement& row) {
      auto id = row.get<std::string>(0);
      if (id && seen.insert(*id).second) ids.push_back(std::move(*id));
    });
    if (!walked) return unexpected(walked.error());
  }
  return ids;
}

// The row of an annotation hit; nothing when the node is gone or unreadable.
// Run once per hit: the statement is kept compiled on the connection.
sqlite::Result<std::optional<SearchHit>> annotation_hit_row(sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare_cached(kNodeSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind(1, id); !bound) return unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<SearchHit>();
  auto node = read_node_row(*stmt);
  if (!node) return std::optional<SearchHit>();
  std::string kind = node->node_type;
  return std::optional<SearchHit>(SearchHit{std::move(*node), std::move(kind), std::string(kFoundViaAnnotation), {}});
}

SearchHit name_hit(NodeRow node) {
  std::string kind(to_text(symbol_kind(node.node_type)));
  std::optional<std::string> description = node.description ? node.description : node.signature;
  return {std::move(node), std::move(kind), std::move(description), {}};
}

}  // namespace

Json to_json(const SecurityContext& context) {
  Json out = {{"annotations", context.annotations}, {"is_shielded", context.is_shielded}};
  if (!context.cwe_refs.empty()) out["cwe_refs"] = context.cwe_refs;
  if (context.data_classification) out["data_classification"] = *context.data_classification;
  return out;
}

Json to_json(const SearchHit& row) {
  Json out = {{"address", row.node.id},
              {"name", row.node.name},
              {"kind", row.kind},
              {"file", row.node.file()},
              {"line", row.node.line_start},
              {"column", 0},
              {"description", row.description ? Json(*row.description) : Json(nullptr)}};
  if (row.security_context) out["security_context"] = to_json(*row.security_context);
  return out;
}

std::optional<NodeType> search_kind(std::string_view kind) {
  const std::string word = text::to_lower(kind);
  if (word == "fn" || word == "function") return NodeType::Function;
  for (const NodeType k : {NodeType::Class, NodeType::Method, NodeType::Interface, NodeType::Struct,
                           NodeType::Trait, NodeType::Enum}) {
    if (word == to_text(k)) return k;
  }
  return std::nullopt;
}

std::vector<std::string> search_words(std::string_view query) {
  std::vector<std::string> words;
  const auto take = [&words](std::string_view piece) {
    piece = text::trim(piece);
    if (piece.size() >= 2 && piece != "AND" && piece != "OR") words.emplace_back(piece);
  };
  std::string_view rest = query;
  while (true) {
    const size_t separator = rest.find_first_of(",|");
    const size_t blank = text::find_white_space(rest);
    const size_t cut = std::min(separator, blank);
    if (cut == std::string_view::npos) break;
    take(rest.substr(0, cut));
    rest.remove_prefix(cut + (cut == separator ? 1 : text::white_space_length_at(rest, cut)));
  }
  take(rest);
  return words;
}

sqlite::Result<std::optional<SecurityContext>> get_security_context_for_node(sqlite::Connection& conn,
                                                                           std::string_view node_id,
                                                                           std::string_view file_path,
                                                                           int64_t line) {
  // Run once per answer row: the statement is kept compiled on the connection.
  auto stmt = conn.prepare_cached(kContextSql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return std::optional<SecurityContext>();
    return unexpected(std::move(stmt).error());
  }
  if (auto bound = stmt->bind_all(node_id, file_path, line); !bound) return unexpected(bound.error());
  SecurityContext context;
  auto walked = stmt->each_row([&context](const sqlite::Statement& row) {
    auto verb = row.get<std::string>(0);
    auto classification = row.get<std::optional<std::string>>(1);
    auto cwe = row.get<std::optional<std::string>>(2);
    auto shielded = row.get<std::optional<int64_t>>(3);
    auto tag = row.get<std::optional<std::string>>(4);
    if (!verb || !classification || !cwe || !shielded || !tag) return;
    context.annotations.push_back(*tag ? "@" + *verb + " #" + **tag : "@" + *verb);
    if (*classification) context.data_classification = std::move(*classification);
    if (*cwe) add_refs(context.cwe_refs, **cwe);
    if (*shielded == 1) context.is_shielded = true;
  });
  if (!walked) return unexpected(walked.error());
  if (context.annotations.empty()) return std::optional<SecurityContext>();
  return std::optional<SecurityContext>(std::move(context));
}

Expected<std::vector<NodeRow>, QueryError> find_symbol(const Ostrel& graph, std::string_view name,
                                                       std::optional<NodeType> kind) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  const std::string pattern = sqlite::like_containing(name);
  auto found = kind ? read_nodes(guard->conn(), kFindOfKindSql, {}, pattern, to_text(*kind))
                    : read_nodes(guard->conn(), kFindAnySql, {}, pattern);
  if (!found) return unexpected(QueryError::database(std::move(found).error()));
  return std::move(*found);
}

Expected<std::vector<SearchHit>, QueryError> search_symbols_with_security(const Ostrel& graph,
                                                                           std::string_view query,
                                                                           std::string_view kind,
                                                                           uint64_t max_results) {
  // SQLite's LIKE ends a pattern at NUL: such a query would match as if cut there.
  if (query.find('\0') != std::string_view::npos) {
    return unexpected(QueryError::invalid_parameters("query must not contain a NUL character"));
  }
  const std::optional<NodeType> kind_filter = search_kind(kind);
  const std::vector<std::string> words = search_words(query);

  // Name hits, each node once, in the order the lookups return them.
  std::vector<NodeRow> hits;
  std::unordered_set<std::string> taken;
  for (const auto& word : words) {
    auto found = find_symbol(graph, word, kind_filter);
    if (!found) return unexpected(std::move(found).error());
    for (auto& symbol : *found) {
      if (taken.insert(symbol.id).second) hits.push_back(std::move(symbol));
    }
  }
  if (hits.empty()) {
    auto found = find_symbol(graph, query, kind_filter);
    if (!found) return unexpected(std::move(found).error());
    hits = std::move(*found);
  }

  auto guard = read_guard(graph);
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto annotated = annotation_hits(conn, words);
  if (!annotated) return unexpected(QueryError::failed(annotated.error()));

  std::vector<SearchHit> rows;
  std::unordered_set<std::string> listed;
  for (size_t i = 0; i < hits.size() && rows.size() < max_results; ++i) {
    SearchHit row = name_hit(std::move(hits[i]));
    auto context = get_security_context_for_node(conn, row.node.id, row.node.file(),
                                                 static_cast<int64_t>(row.node.line_start));
    if (!context) return unexpected(QueryError::failed(context.error()));
    row.security_context = std::move(*context);
    listed.insert(row.node.id);
    rows.push_back(std::move(row));
  }
  for (const auto& id : *annotated) {
    if (rows.size() >= max_results) break;
    if (listed.contains(id)) continue;
    auto row = annotation_hit_row(conn, id);
    if (!row) return unexpected(QueryError::failed(row.error()));
    if (!*row) continue;
    auto context = get_security_context_for_node(conn, id, (*row)->node.file(),
                                                 static_cast<int64_t>((*row)->node.line_start));
    if (!context) return unexpected(QueryError::failed(context.error()));
    (*row)->security_context = std::move(*context);
    listed.insert(id);
    rows.push_back(std::move(**row));
  }
  return rows;
}

}  // namespace ostrel::queries
