#include "queries/search.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <memory>
#include <span>
#include <unordered_set>

#include "queries/capability_queries.h"
#include "queries/symbol_address.h"
#include "store/like_fold.h"
#include "util/keyed_hash.h"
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
const std::string kNodeByRowidSql = "SELECT " + std::string(kNodeColumns) + " FROM graph_nodes n WHERE n.rowid = ?1";
// The name condition runs over the name index alone (a fragment cannot use
// it to seek, but scanning it reads far less than the table); only matching
// nodes are read whole. Rows come in name order (ties by rowid).
constexpr std::string_view kFindSql =
    "SELECT n.rowid FROM (SELECT rowid AS hit FROM graph_nodes INDEXED BY idx_nodes_name "
    "WHERE name LIKE ?1 ESCAPE '\\') AS h CROSS JOIN graph_nodes AS n ON n.rowid = h.hit";
const std::string kFindAnySql = std::string(kFindSql) + " LIMIT ?2";
const std::string kFindOfKindSql = std::string(kFindSql) + " WHERE n.node_type = ?3 LIMIT ?2";
// Every name in the order of the name index, and every stored type with
// its rowid from the type index: for the names kept in memory. Each index
// alone answers its scan; reading the type beside each name would look up
// every row in the table, several times the CPU of the two scans.
constexpr std::string_view kNamesSql =
    "SELECT rowid, name FROM graph_nodes INDEXED BY idx_nodes_name ORDER BY name, rowid";
constexpr std::string_view kTypesSql = "SELECT rowid, node_type FROM graph_nodes INDEXED BY idx_nodes_type";
constexpr size_t kMaxFound = 100;
constexpr size_t kMaxAnnotated = 50;  // the LIMIT of kAnnotationHitsSql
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


struct AnnotationHits {
  std::vector<std::string> ids;  // first mention first
  bool capped = false;           // some word's lookup stopped at kMaxAnnotated
};

// Node ids whose annotations mention any of the words, first mention first.
// A graph without the annotation table has none.
sqlite::Result<AnnotationHits> annotation_hits(sqlite::Connection& conn, const std::vector<std::string>& words) {
  AnnotationHits hits;
  auto& ids = hits.ids;
  if (words.empty()) return hits;
  auto stmt = conn.prepare(kAnnotationHitsSql);
  if (!stmt) {
    if (sqlite::is_missing_schema(stmt.error())) return hits;
    return unexpected(std::move(stmt).error());
  }
  std::unordered_set<std::string, KeyedTextHash> seen;
  for (const auto& word : words) {
    stmt->reset();
    if (auto bound = stmt->bind(1, sqlite::like_containing(text::to_lower(word))); !bound) {
      return unexpected(bound.error());
    }
    size_t read = 0;
    auto walked = stmt->each_row([&](const sqlite::Statement& row) {
      ++read;
      auto id = row.get<std::string>(0);
      if (id && seen.insert(*id).second) ids.push_back(std::move(*id));
    });
    if (!walked) return unexpected(walked.error());
    if (read >= kMaxAnnotated) hits.capped = true;
  }
  return hits;
}

// The rowid of the node `id`; none when it is gone.
sqlite::Result<std::optional<int64_t>> rowid_of(sqlite::Connection& conn, const std::string& id) {
  auto stmt = conn.prepare_cached("SELECT rowid FROM graph_nodes WHERE id = ?1");
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<int64_t> found;
  auto read = read_rows(*stmt, [&found](const sqlite::Statement& row) -> sqlite::Result<void> {
    auto rowid = row.get<int64_t>(0);
    if (!rowid) return unexpected(std::move(rowid).error());
    found = *rowid;
    return {};
  }, id);
  if (!read) return unexpected(std::move(read).error());
  return found;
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

// Every node's name as LIKE compares it (sqlite::like_folded), in the order
// of the name index, with its rowid and stored type: a fragment lookup
// searches these bytes instead of scanning the index. Loaded once per
// read-only connection (sqlite::Connection::derived), whose file does not
// change while it lives.
class SymbolNames {
 public:
  // Every row of the node table; a failed read is an error.
  static sqlite::Result<std::shared_ptr<const SymbolNames>> load(sqlite::Connection& conn) {
    auto names = std::make_shared<SymbolNames>();
    std::vector<std::pair<int64_t, uint32_t>> types;  // (rowid, type), sorted by rowid once read
    std::optional<sqlite::Error> bad;
    auto typed = walk(conn, kTypesSql, [&](const sqlite::Statement& row) -> sqlite::Result<void> {
      int64_t rowid = 0;
      std::string_view type;
      if (!sqlite::read_column(row, 0, rowid, bad) || !sqlite::read_column(row, 1, type, bad)) {
        return unexpected(std::move(*bad));
      }
      types.emplace_back(rowid, names->type_index(type));
      return {};
    });
    if (!typed) return unexpected(std::move(typed).error());
    std::sort(types.begin(), types.end());
    auto named = walk(conn, kNamesSql, [&](const sqlite::Statement& row) -> sqlite::Result<void> {
      int64_t rowid = 0;
      std::string_view name;
      if (!sqlite::read_column(row, 0, rowid, bad) || !sqlite::read_column(row, 1, name, bad)) {
        return unexpected(std::move(*bad));
      }
      const auto type = std::lower_bound(types.begin(), types.end(), std::pair<int64_t, uint32_t>(rowid, 0));
      // Both scans read one unchanging file, so every name's row has its type.
      assert(type != types.end() && type->first == rowid);
      if (type != types.end() && type->first == rowid) names->add(rowid, name, type->second);
      return {};
    });
    if (!named) return unexpected(std::move(named).error());
    names->starts_.push_back(names->folded_.size());
    return std::shared_ptr<const SymbolNames>(std::move(names));
  }

  // The rowids of at most `limit` nodes whose folded name holds `fragment`
  // (folded, without NUL), of stored type `type` when one is given, in name order.
  std::vector<int64_t> find(std::string_view fragment, std::optional<std::string_view> type, size_t limit) const {
    std::vector<int64_t> found;
    std::optional<uint32_t> wanted;
    if (type) {
      const auto it = std::find(type_names_.begin(), type_names_.end(), *type);
      if (it == type_names_.end()) return found;
      wanted = static_cast<uint32_t>(it - type_names_.begin());
    }
    const auto take = [&](size_t entry) {
      if (!wanted || types_[entry] == *wanted) found.push_back(rowids_[entry]);
    };
    if (fragment.empty()) {
      for (size_t entry = 0; entry < rowids_.size() && found.size() < limit; ++entry) take(entry);
      return found;
    }
    // Names are NUL-separated and hold no NUL, so a hit never spans two of them.
    for (size_t from = 0; found.size() < limit;) {
      const void* hit = ::memmem(folded_.data() + from, folded_.size() - from, fragment.data(), fragment.size());
      if (hit == nullptr) break;
      const auto at = static_cast<size_t>(static_cast<const char*>(hit) - folded_.data());
      const auto entry = static_cast<size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) - starts_.begin()) - 1;
      take(entry);
      from = starts_[entry + 1];
    }
    return found;
  }

 private:
  // Runs `sql` on `conn`, calling on_row for each row; the first failure ends it.
  template <class F>
  static sqlite::Result<void> walk(sqlite::Connection& conn, std::string_view sql, F&& on_row) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return unexpected(std::move(stmt).error());
    return read_rows(*stmt, std::forward<F>(on_row));
  }

  // The index of a stored type in type_names_, added when new.
  uint32_t type_index(std::string_view type) {
    auto it = std::find(type_names_.begin(), type_names_.end(), type);
    if (it == type_names_.end()) it = type_names_.insert(it, std::string(type));
    return static_cast<uint32_t>(it - type_names_.begin());
  }

  void add(int64_t rowid, std::string_view name, uint32_t type) {
    starts_.push_back(folded_.size());
    folded_ += sqlite::like_folded(name);
    folded_ += '\0';
    rowids_.push_back(rowid);
    types_.push_back(type);
  }

  std::string folded_;               // each folded name followed by NUL
  std::vector<size_t> starts_;       // where each name begins in folded_, then folded_'s size
  std::vector<int64_t> rowids_;      // per name
  std::vector<uint32_t> types_;      // per name, an index into type_names_
  std::vector<std::string> type_names_;  // the distinct stored types, first seen first
};

// Whether the in-memory names answer this fragment as LIKE would: SQLite
// cuts a pattern at NUL and refuses one longer than its pattern limit, and
// those cases are left to it.
bool names_can_answer(sqlite::Connection& conn, std::string_view fragment) {
  if (fragment.find('\0') != std::string_view::npos) return false;
  const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  return sqlite::like_containing(fragment).size() <= static_cast<size_t>(limit);
}

// The node rows of `rowids`, in order, read by the primary key; a row that
// cannot be read is an error, a row that is gone is passed over.
sqlite::Result<std::vector<NodeRow>> nodes_by_rowid(sqlite::Connection& conn, std::span<const int64_t> rowids) {
  auto stmt = conn.prepare_cached(kNodeByRowidSql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::vector<NodeRow> nodes;
  for (const int64_t rowid : rowids) {
    auto read = read_rows(*stmt, [&nodes](const sqlite::Statement& row) -> sqlite::Result<void> {
      auto node = read_node_row(row);
      if (!node) return unexpected(std::move(node).error());
      nodes.push_back(std::move(*node));
      return {};
    }, rowid);
    if (!read) return unexpected(std::move(read).error());
  }
  return nodes;
}

struct NameHits {
  std::vector<NodeRow> listed;         // the first max_results, read whole
  std::unordered_set<int64_t> found;   // the rowids of every hit
  bool capped = false;                 // some lookup stopped at kMaxFound
};

// The first `max_results` name hits: each word's hits (at most 100 each, in
// name order) with each node once, or the whole query's when the words
// find none. Only the rows listed are read whole.
sqlite::Result<NameHits> name_hit_nodes(sqlite::Connection& conn, std::string_view query,
                                        const std::vector<std::string>& words, std::optional<NodeType> kind,
                                        uint64_t max_results) {
  NameHits out;
  std::vector<int64_t> hits;
  for (const auto& word : words) {
    auto found = detail::symbol_rowids(conn, word, kind, kMaxFound);
    if (!found) return unexpected(std::move(found).error());
    out.capped = out.capped || found->size() >= kMaxFound;
    for (const int64_t rowid : *found) {
      if (out.found.insert(rowid).second) hits.push_back(rowid);
    }
  }
  if (hits.empty()) {
    auto found = detail::symbol_rowids(conn, query, kind, kMaxFound);
    if (!found) return unexpected(std::move(found).error());
    out.capped = found->size() >= kMaxFound;
    hits = std::move(*found);
    out.found.insert(hits.begin(), hits.end());
  }
  if (hits.size() > max_results) hits.resize(max_results);
  auto listed = nodes_by_rowid(conn, hits);
  if (!listed) return unexpected(std::move(listed).error());
  out.listed = std::move(*listed);
  return out;
}

// Counts into `answer` the annotation hits left out of full rows that are
// nodes of the graph and not name hits.
sqlite::Result<void> count_unlisted(sqlite::Connection& conn, const std::string& id, const NameHits& names,
                                    SearchAnswer& answer) {
  auto rowid = rowid_of(conn, id);
  if (!rowid) return unexpected(std::move(rowid).error());
  if (*rowid && !names.found.contains(**rowid)) ++answer.matched;
  return {};
}

// Gives each row the address that names its node alone.
Expected<void, ReadError> exact_addresses(sqlite::Connection& conn, std::vector<SearchHit>& rows) {
  std::vector<std::string> ids;
  for (const auto& row : rows) {
    if (is_addressable(row)) ids.push_back(row.node.id);
  }
  auto naming_others = ids_naming_others(conn, ids);
  if (!naming_others) return unexpected(std::move(naming_others).error());
  for (auto& row : rows) {
    if (is_addressable(row)) row.exact_address = exact_address(row.node.id, *naming_others);
  }
  return {};
}

}  // namespace

Json to_json(const SecurityContext& context) {
  Json out = {{"annotations", context.annotations}, {"is_shielded", context.is_shielded}};
  if (!context.cwe_refs.empty()) out["cwe_refs"] = context.cwe_refs;
  if (context.data_classification) out["data_classification"] = *context.data_classification;
  return out;
}

bool is_addressable(const SearchHit& row) { return row.node.level == kSymbolLevel; }

Json to_json(const SearchHit& row) {
  Json out = {{"address", row.node.id},
              {"name", row.node.name},
              {"kind", row.kind},
              {"file", row.node.file()},
              {"line", row.node.line_start},
              {"column", 0},
              {"description", row.description ? Json(*row.description) : Json(nullptr)}};
  if (row.security_context) out["security_context"] = to_json(*row.security_context);
  if (is_addressable(row)) out["exact_address"] = row.exact_address.empty() ? row.node.id : row.exact_address;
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

namespace detail {

sqlite::Result<std::vector<int64_t>> symbol_rowids_by_sql(sqlite::Connection& conn, std::string_view fragment,
                                                          std::optional<NodeType> kind, size_t limit) {
  auto stmt = conn.prepare(kind ? kFindOfKindSql : kFindAnySql);
  if (!stmt) return unexpected(std::move(stmt).error());
  const std::string pattern = sqlite::like_containing(fragment);
  const auto count = static_cast<int64_t>(limit);
  std::vector<int64_t> rowids;
  std::optional<sqlite::Error> bad;
  const auto keep = [&](const sqlite::Statement& row) -> sqlite::Result<void> {
    int64_t rowid = 0;
    if (!sqlite::read_column(row, 0, rowid, bad)) return unexpected(std::move(*bad));
    rowids.push_back(rowid);
    return {};
  };
  auto walked = kind ? read_rows(*stmt, keep, pattern, count, to_text(*kind)) : read_rows(*stmt, keep, pattern, count);
  if (!walked) return unexpected(std::move(walked).error());
  return rowids;
}

sqlite::Result<std::vector<int64_t>> symbol_rowids(sqlite::Connection& conn, std::string_view fragment,
                                                   std::optional<NodeType> kind, size_t limit) {
  if (!names_can_answer(conn, fragment)) return symbol_rowids_by_sql(conn, fragment, kind, limit);
  auto names = conn.derived<SymbolNames>([&conn] { return SymbolNames::load(conn); });
  if (!names) return unexpected(std::move(names).error());
  const std::optional<std::string_view> type = kind ? std::optional(to_text(*kind)) : std::nullopt;
  return (*names)->find(sqlite::like_folded(fragment), type, limit);
}

}  // namespace detail

Expected<std::vector<NodeRow>, QueryError> find_symbol(const Ostrel& graph, std::string_view name,
                                                       std::optional<NodeType> kind) {
  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  auto rowids = detail::symbol_rowids(guard->conn(), name, kind, kMaxFound);
  if (!rowids) return unexpected(QueryError::database(std::move(rowids).error()));
  auto found = nodes_by_rowid(guard->conn(), *rowids);
  if (!found) return unexpected(QueryError::database(std::move(found).error()));
  return std::move(*found);
}

Json to_json(const SearchAnswer& answer) {
  Json symbols = Json::array();
  for (const auto& row : answer.rows) symbols.push_back(to_json(row));
  Json out = {{"count", answer.rows.size()},
              {"symbols", std::move(symbols)},
              {"matched", answer.matched},
              {"truncated", answer.truncated()}};
  if (!answer.truncated()) return out;
  const bool lower_bound = answer.names_capped || answer.annotations_capped;
  const std::string matched = (lower_bound ? "at least " : "") + std::to_string(answer.matched);
  std::string note = std::to_string(answer.rows.size()) + " of " + matched + " matching symbol(s) listed";
  if (answer.matched > answer.rows.size()) note += " (max_results " + std::to_string(answer.max_results) + ")";
  if (answer.names_capped) note += "; a name lookup stopped at its bound of " + std::to_string(kMaxFound) + " nodes";
  if (answer.annotations_capped) {
    note += "; an annotation lookup stopped at its bound of " + std::to_string(kMaxAnnotated) + " nodes";
  }
  out["limit"] = answer.max_results;
  out["note"] = note + ". Narrow the query, filter by `kind`, or raise `max_results` (at most 200).";
  if (lower_bound) {
    out["matched_is_lower_bound"] = true;
    out["lookup_limits"] = {{"names_per_word", kMaxFound}, {"annotations_per_word", kMaxAnnotated}};
  }
  return out;
}

Expected<SearchAnswer, QueryError> search_symbols_with_security(const Ostrel& graph,
                                                                           std::string_view query,
                                                                           std::string_view kind,
                                                                           uint64_t max_results) {
  // SQLite's LIKE ends a pattern at NUL: such a query would match as if cut there.
  if (query.find('\0') != std::string_view::npos) {
    return unexpected(QueryError::invalid_parameters("query must not contain a NUL character"));
  }
  const std::optional<NodeType> kind_filter = search_kind(kind);
  const std::vector<std::string> words = search_words(query);

  auto guard = graph.read_conn_public();
  if (!guard) return unexpected(QueryError::database(std::move(guard).error()));
  sqlite::Connection& conn = guard->conn();
  auto names = name_hit_nodes(conn, query, words, kind_filter, max_results);
  if (!names) return unexpected(QueryError::database(std::move(names).error()));
  auto annotated = annotation_hits(conn, words);
  if (!annotated) return unexpected(QueryError::failed(annotated.error()));

  SearchAnswer answer;
  answer.max_results = max_results;
  answer.matched = names->found.size();
  answer.names_capped = names->capped;
  answer.annotations_capped = annotated->capped;
  std::vector<SearchHit>& rows = answer.rows;
  std::unordered_set<std::string, KeyedTextHash> listed;
  for (auto& node : names->listed) {
    SearchHit row = name_hit(std::move(node));
    auto context = get_security_context_for_node(conn, row.node.id, row.node.file(),
                                                 static_cast<int64_t>(row.node.line_start));
    if (!context) return unexpected(QueryError::failed(context.error()));
    row.security_context = std::move(*context);
    listed.insert(row.node.id);
    rows.push_back(std::move(row));
  }
  for (const auto& id : annotated->ids) {
    if (listed.contains(id)) continue;
    if (rows.size() >= max_results) {
      if (auto counted = count_unlisted(conn, id, *names, answer); !counted) {
        return unexpected(QueryError::failed(counted.error()));
      }
      continue;
    }
    auto row = annotation_hit_row(conn, id);
    if (!row) return unexpected(QueryError::failed(row.error()));
    if (!*row) continue;
    auto context = get_security_context_for_node(conn, id, (*row)->node.file(),
                                                 static_cast<int64_t>((*row)->node.line_start));
    if (!context) return unexpected(QueryError::failed(context.error()));
    (*row)->security_context = std::move(*context);
    listed.insert(id);
    rows.push_back(std::move(**row));
    ++answer.matched;
  }
  if (auto named = exact_addresses(conn, rows); !named) return unexpected(QueryError::failed(named.error()));
  return answer;
}

}  // namespace ostrel::queries
