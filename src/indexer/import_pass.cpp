#include "indexer/import_pass.h"

#include <algorithm>
#include <set>
#include <span>
#include <utility>

#include "indexer/batch_insert.h"
#include "resolve/jvm.h"
#include "resolve/paths.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kModulePrefix = "module:";

constexpr std::string_view kSelectFiles =
    "SELECT DISTINCT file_path FROM graph_nodes WHERE file_path IS NOT NULL AND file_path <> ''";
constexpr std::string_view kSelectFileMetadata =
    "SELECT file_path, metadata_json FROM graph_nodes WHERE level = 2 AND file_path IS NOT NULL AND "
    "metadata_json IS NOT NULL";
constexpr std::string_view kSelectImports =
    "SELECT rowid, from_id, to_id, metadata_json, line, column FROM graph_edges WHERE edge_type = 'imports' AND "
    "to_id LIKE 'module:%'";
constexpr std::string_view kRewriteEdge = "UPDATE OR IGNORE graph_edges SET to_id = ?1 WHERE rowid = ?2";
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, "
    "metadata_json) VALUES (?1, ?2, 'imports', 1.0, 1, ?3, ?4, ?5)";
constexpr std::string_view kInsertEdges =
    "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, "
    "metadata_json)";
constexpr std::string_view kSelectExisting =
    "SELECT rowid, metadata_json FROM graph_edges WHERE from_id = ?1 AND to_id = ?2 AND edge_type = 'imports'";
constexpr std::string_view kUpdateMetadata = "UPDATE graph_edges SET metadata_json = ?1 WHERE rowid = ?2";
constexpr std::string_view kDeleteEdge = "DELETE FROM graph_edges WHERE rowid = ?1";

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

std::string target_id(std::string_view stored_path) { return std::string(kFilePrefix) + std::string(stored_path); }

// What the pass knows of the stored files, built once per run.
struct FileIndex {
  // Normalised path -> stored path.
  std::map<std::string, std::string> known;
  // Normalised parent directory -> stored paths in it.
  std::map<std::string, std::vector<std::string>> by_directory;

  const std::string* find(const fs::path& candidate) const {
    auto it = known.find(normalize_path(candidate.native()));
    return it == known.end() ? nullptr : &it->second;
  }
};

Expected<FileIndex, OstrelError> read_known_files(sqlite::Connection& conn) {
  FileIndex index;
  auto stmt = conn.prepare(kSelectFiles);
  if (!stmt) return unexpected(OstrelError::database(std::move(stmt).error()));
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (bad) return;
    std::string path;
    if (read_column(row, 0, path, bad)) index.known[normalize_path(path)] = std::move(path);
  });
  if (!walked) return unexpected(OstrelError::database(std::move(walked).error()));
  if (bad) return unexpected(OstrelError::database(std::move(*bad)));
  for (const auto& [normalised, stored] : index.known) {
    index.by_directory[normalize_path(fs::path(stored).parent_path().native())].push_back(stored);
  }
  return index;
}

// The prefix, the parent of every topmost Python package directory, and the
// JVM source roots of every Java and Kotlin file.
std::vector<fs::path> search_roots(const FileIndex& index, const fs::path& prefix) {
  std::set<fs::path> roots{prefix};
  std::set<fs::path> packages;
  for (const auto& [normalised, stored] : index.known) {
    const fs::path path(stored);
    if (path.filename() == "__init__.py") packages.insert(path.parent_path());
  }
  for (fs::path dir : packages) {
    for (auto up = parent_dir(dir); up && packages.contains(*up); up = parent_dir(dir)) dir = *up;
    if (auto parent = parent_dir(dir)) roots.insert(*parent);
  }
  for (const auto& [normalised, stored] : index.known) {
    const std::string_view ext = path_extension(stored);
    if (ext != "java" && ext != "kt" && ext != "kts") continue;
    for (auto& root : jvm_source_roots(stored)) roots.insert(std::move(root));
  }
  return {roots.begin(), roots.end()};
}

std::vector<std::string> text_elements(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const Json& element : *it) {
    if (element.is_string()) out.push_back(element.get<std::string>());
  }
  return out;
}

// The C/C++ interface recorded in a file node's metadata (an object of
// texts whose "c_interface" is itself JSON text), when there is one.
std::optional<CInterface> c_interface_of(std::string_view metadata_json) {
  const Json metadata = json::parse_or_discarded(metadata_json);
  if (!metadata.is_object()) return std::nullopt;
  for (const auto& [key, value] : metadata.items()) {
    if (!value.is_string()) return std::nullopt;
  }
  auto it = metadata.find("c_interface");
  if (it == metadata.end()) return std::nullopt;
  const Json recorded = json::parse_or_discarded(it->get<std::string>());
  if (recorded.is_discarded() || !recorded.is_object()) return std::nullopt;
  CInterface out{text_elements(recorded, "declares"), text_elements(recorded, "defines")};
  if (out.empty()) return std::nullopt;
  return out;
}

// The C interfaces of the file nodes; a failed read is an error, never a
// shorter list (the pass then goes on without any and says why).
Expected<std::map<std::string, CInterface>, OstrelError> read_c_interfaces(sqlite::Connection& conn) {
  std::map<std::string, CInterface> out;
  auto stmt = conn.prepare(kSelectFileMetadata);
  if (!stmt) return unexpected(OstrelError::database(std::move(stmt).error()));
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    std::string path, metadata;
    if (bad || !read_column(row, 0, path, bad) || !read_column(row, 1, metadata, bad)) return;
    if (auto found = c_interface_of(metadata)) out[path] = std::move(*found);
  });
  if (!walked) return unexpected(OstrelError::database(std::move(walked).error()));
  if (bad) return unexpected(OstrelError::database(std::move(*bad)));
  return out;
}

Expected<std::vector<ImportEdgeRow>, OstrelError> read_import_edges(sqlite::Connection& conn) {
  std::vector<ImportEdgeRow> rows;
  auto stmt = conn.prepare(kSelectImports);
  if (!stmt) return unexpected(OstrelError::database(std::move(stmt).error()));
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (bad) return;
    ImportEdgeRow r;
    std::string to_id;
    if (!read_column(row, 0, r.rowid, bad) || !read_column(row, 1, r.from_id, bad) ||
        !read_column(row, 2, to_id, bad) || !read_column(row, 3, r.metadata_json, bad) ||
        !read_column(row, 4, r.line, bad) || !read_column(row, 5, r.column, bad)) {
      return;
    }
    r.importer = std::string(strip_all(r.from_id, kFilePrefix));
    r.specifier = std::string(strip_all(to_id, kModulePrefix));
    rows.push_back(std::move(r));
  });
  if (!walked) return unexpected(OstrelError::database(std::move(walked).error()));
  if (bad) return unexpected(OstrelError::database(std::move(*bad)));
  return rows;
}

// Orders the texts as paths (component by component), equal paths keeping
// their order; each text is parsed into a path once, not per comparison.
void sort_by_path(std::vector<std::string>& targets) {
  std::vector<std::pair<fs::path, size_t>> keyed;
  keyed.reserve(targets.size());
  for (size_t i = 0; i < targets.size(); ++i) keyed.emplace_back(fs::path(targets[i]), i);
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> sorted;
  sorted.reserve(targets.size());
  for (const auto& [path, i] : keyed) sorted.push_back(std::move(targets[i]));
  targets = std::move(sorted);
}

// The stored paths an import leads to: the files `resolve` names (with the
// files paired with the first), else the namespace's files, else the
// package's member files; the importing file itself left out.
std::vector<std::string> targets_of(const ModuleResolver& resolver, const ImportEdgeRow& row,
                                    const FileIndex& index, const std::vector<fs::path>& roots) {
  std::vector<std::string> targets;
  // Targets are stored paths, one per normalised path, so equal components
  // means equal text.
  std::set<std::string> present;
  auto add_new = [&](const std::string& stored) {
    if (present.insert(stored).second) targets.push_back(stored);
  };
  const fs::path importer(row.importer);
  for (const fs::path& candidate : resolver.resolve(row.specifier, importer, roots)) {
    if (const std::string* stored = index.find(candidate)) {
      targets.push_back(*stored);
      present.insert(*stored);
    }
  }
  if (!targets.empty()) {
    for (const fs::path& candidate : resolver.paired_files(row.specifier, fs::path(targets.front()))) {
      if (const std::string* stored = index.find(candidate)) add_new(*stored);
    }
  } else {
    for (const fs::path& candidate : resolver.resolve_namespace(row.specifier, importer, roots)) {
      if (const std::string* stored = index.find(candidate)) add_new(*stored);
    }
    if (targets.empty()) {
      for (const fs::path& dir : resolver.resolve_package(row.specifier, importer, roots)) {
        auto members = index.by_directory.find(normalize_path(dir.native()));
        if (members == index.by_directory.end()) continue;
        for (const std::string& file : members->second) {
          if (resolver.includes_member(fs::path(file))) add_new(file);
        }
      }
    }
    sort_by_path(targets);
  }
  std::erase_if(targets, [&](const std::string& t) { return target_id(t) == row.from_id; });
  return targets;
}

sqlite::Result<int64_t> run_cached(sqlite::Connection& conn, std::string_view sql, const auto&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(args...); !bound) return unexpected(bound.error());
  return stmt->run();
}

// One further target: a new edge, or the metadata folded into the edge
// that already exists. False when a write failed.
bool add_further_target(sqlite::Connection& conn, const ImportEdgeRow& row, const std::string& target) {
  auto inserted = run_cached(conn, kInsertEdge, row.from_id, target, row.line, row.column, row.metadata_json);
  if (!inserted) return false;
  if (*inserted > 0) return true;
  return merge_into_existing(conn, row, target, false).has_value();
}

void count_further(bool written, ImportResolutionStats& stats) {
  if (written) {
    ++stats.fanned_out;
  } else {
    ++stats.failed;
  }
}

// The rowid of the import edge from the row's file to `target`, if any.
sqlite::Result<std::optional<int64_t>> import_edge_rowid(sqlite::Connection& conn, const ImportEdgeRow& row,
                                                         const std::string& target) {
  auto stmt = conn.prepare_cached(kSelectExisting);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(row.from_id, target); !bound) return unexpected(bound.error());
  auto found = stmt->step();
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return std::optional<int64_t>();
  auto rowid = stmt->get<int64_t>(0);
  if (!rowid) return unexpected(std::move(rowid).error());
  return std::optional<int64_t>(*rowid);
}

// The highest edge id so far (0 without edges).
sqlite::Result<int64_t> newest_edge_id(sqlite::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT ifnull(max(id), 0) FROM graph_edges");
  if (!stmt) return unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return unexpected(sqlite::Error{SQLITE_ERROR, "max(id) returned no row"});
  auto id = stmt->get<int64_t>(0);
  stmt->reset();
  return id;
}

// After a batch in which some targets were not new: the targets whose
// edge existed before the batch (rowid up to `newest_before`; rowids only
// grow) get their metadata merged, as one insert at a time would have done.
void merge_ignored(sqlite::Connection& conn, const ImportEdgeRow& row, std::span<const std::string> batch,
                   int64_t newest_before, ImportResolutionStats& stats) {
  for (const std::string& target : batch) {
    auto rowid = import_edge_rowid(conn, row, target);
    const bool existed = rowid && (!*rowid || **rowid <= newest_before);
    count_further(rowid && (!existed || merge_into_existing(conn, row, target, false).has_value()), stats);
  }
}

// Every target but the first gets an edge of its own, many to a statement;
// a target already imported gets its metadata merged instead. After a
// statement that failed, its targets are written one at a time: a failed
// member write is skipped, the other members still get theirs.
void add_further_targets(sqlite::Connection& conn, MultiRowInsert& insert, const ImportEdgeRow& row,
                         const std::vector<std::string>& targets, ImportResolutionStats& stats) {
  std::vector<std::string> ids;
  for (size_t i = 1; i < targets.size(); ++i) ids.push_back(target_id(targets[i]));
  auto bind_target = [&](sqlite::Statement& stmt, int at, const std::string& target) {
    return bind_from(stmt, at, row.from_id, target, "imports", 1.0, 1, row.line, row.column, row.metadata_json);
  };
  const std::span<const std::string> further(ids);
  for (size_t start = 0; start < further.size(); start += kRowsPerInsert) {
    const auto batch = further.subspan(start, std::min(kRowsPerInsert, further.size() - start));
    auto newest_before = newest_edge_id(conn);
    auto inserted = newest_before ? insert.write(batch, bind_target)
                                  : unexpected(std::move(newest_before).error());
    if (!inserted) {
      for (const std::string& target : batch) count_further(add_further_target(conn, row, target), stats);
    } else if (*inserted == static_cast<int64_t>(batch.size())) {
      stats.fanned_out += batch.size();
    } else {
      merge_ignored(conn, row, batch, *newest_before, stats);
    }
  }
}

void resolve_row(sqlite::Connection& conn, MultiRowInsert& insert, const ModuleResolver& resolver,
                 const ImportEdgeRow& row, const FileIndex& index, const std::vector<fs::path>& roots,
                 ImportResolutionStats& stats) {
  const std::vector<std::string> targets = targets_of(resolver, row, index, roots);
  if (targets.empty()) return;
  add_further_targets(conn, insert, row, targets, stats);
  const std::string first = target_id(targets.front());
  auto rewritten = run_cached(conn, kRewriteEdge, first, row.rowid);
  if (!rewritten) {
    ++stats.failed;  // the edge stays unresolved
    return;
  }
  if (*rewritten > 0) {
    ++stats.resolved;
    ++stats.by_language[std::string(resolver.name())];
    return;
  }
  auto merged = merge_into_existing(conn, row, first, true);
  if (!merged) {
    ++stats.failed;
  } else if (*merged == MergeOutcome::Merged) {
    ++stats.merged;
    ++stats.by_language[std::string(resolver.name())];
  }
}

std::vector<std::string> split_pieces(const Json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return out;
  const std::string& s = it->get_ref<const std::string&>();
  size_t start = 0;
  while (true) {
    const size_t comma = s.find(',', start);
    out.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

std::string join_pieces(const std::vector<std::string>& pieces) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += pieces[i];
  }
  return out;
}

void append_new(std::vector<std::string>& pieces, const std::string& piece) {
  if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
}

Json object_of(const std::optional<std::string>& text) {
  if (!text) return Json::object();
  Json value = json::parse_or_discarded(*text);
  return value.is_object() ? value : Json::object();
}

}  // namespace

std::string normalize_path(std::string_view path) {
  return text::repair_utf8(normalize_lexically(fs::path(path)).native());
}

Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection& conn,
                                                                    const std::filesystem::path& prefix,
                                                                    const ResolverSet& resolvers) {
  auto index = read_known_files(conn);
  if (!index) return unexpected(std::move(index).error());
  const std::vector<fs::path> roots = search_roots(*index, prefix);

  IndexedFiles indexed;
  for (const auto& [normalised, stored] : index->known) indexed.files.push_back(stored);
  sort_by_path(indexed.files);
  ImportResolutionStats stats;
  if (auto c_interfaces = read_c_interfaces(conn)) {
    indexed.c_interfaces = std::move(*c_interfaces);
  } else {
    stats.unread_c_interfaces = c_interfaces.error().message();
  }
  for (const auto& resolver : resolvers) resolver->index_files(indexed);

  auto rows = read_import_edges(conn);
  if (!rows) return unexpected(std::move(rows).error());
  stats.examined = rows->size();
  MultiRowInsert insert(conn, kInsertEdges, 8, {});
  for (const ImportEdgeRow& row : *rows) {
    const auto key = language_key_of(row.importer);
    const ModuleResolver* resolver = key ? resolver_for(resolvers, *key) : nullptr;
    if (resolver) resolve_row(conn, insert, *resolver, row, *index, roots, stats);
  }
  for (const auto& resolver : resolvers) {
    if (auto line = resolver->provenance()) stats.provenance.push_back(std::move(*line));
  }
  return stats;
}

sqlite::Result<MergeOutcome> merge_into_existing(sqlite::Connection& conn, const ImportEdgeRow& row,
                                                 std::string_view target_id, bool delete_row) {
  int64_t existing_rowid = 0;
  std::optional<std::string> existing_metadata;
  {
    auto stmt = conn.prepare_cached(kSelectExisting);
    if (!stmt) return unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(row.from_id, target_id); !bound) return unexpected(bound.error());
    auto found = stmt->step();
    if (!found) return unexpected(std::move(found).error());
    if (!*found) return MergeOutcome::NoExistingEdge;
    auto rowid = stmt->get<int64_t>(0);
    if (!rowid) return unexpected(std::move(rowid).error());
    auto metadata = stmt->get<std::optional<std::string>>(1);
    if (!metadata) return unexpected(std::move(metadata).error());
    existing_rowid = *rowid;
    existing_metadata = std::move(*metadata);
  }
  const std::string merged = merge_import_metadata(existing_metadata, row.metadata_json, row.line);
  if (auto updated = run_cached(conn, kUpdateMetadata, merged, existing_rowid); !updated) {
    return unexpected(std::move(updated).error());
  }
  if (delete_row) {
    auto deleted = run_cached(conn, kDeleteEdge, row.rowid);
    if (!deleted) return unexpected(std::move(deleted).error());
  }
  return MergeOutcome::Merged;
}

std::string merge_import_metadata(const std::optional<std::string>& existing,
                                  const std::optional<std::string>& incoming, std::optional<int64_t> line) {
  Json merged = object_of(existing);
  const Json in = object_of(incoming);

  std::vector<std::string> names = split_pieces(merged, "imported_names");
  for (const std::string& name : split_pieces(in, "imported_names")) append_new(names, name);
  if (!names.empty()) merged["imported_names"] = join_pieces(names);

  for (const auto& [key, value] : in.items()) {
    if (key != "imported_names" && !merged.contains(key)) merged[key] = value;
  }

  std::vector<std::string> lines = split_pieces(merged, "merged_import_lines");
  if (line) append_new(lines, std::to_string(*line));
  if (!lines.empty()) merged["merged_import_lines"] = join_pieces(lines);
  return json::write(merged);
}

}  // namespace ostrel::indexer
