#include "indexer/import_pass.h"

#include <algorithm>
#include <cassert>
#include <map>
#include <set>
#include <span>
#include <unordered_map>
#include <utility>

#include "indexer/batch_insert.h"
#include "resolve/jvm.h"
#include "resolve/paths.h"
#include "resolve/python.h"
#include "store/node_metadata.h"
#include "util/json.h"
#include "util/keyed_hash.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

constexpr std::string_view kFilePrefix = "file:";
constexpr std::string_view kModulePrefix = "module:";

// Every node's file path, with the metadata of file nodes: the stored
// files and their C interfaces in one walk over the nodes.
constexpr std::string_view kSelectFiles =
    "SELECT file_path, CASE WHEN level = 2 THEN metadata_json END FROM graph_nodes WHERE file_path IS NOT NULL";
constexpr std::string_view kSelectImports =
    "SELECT rowid, from_id, to_id, metadata_json, line, column FROM graph_edges WHERE edge_type = 'imports' AND "
    "to_id LIKE 'module:%'";
constexpr std::string_view kRewriteEdge = "UPDATE OR IGNORE graph_edges SET to_id = ?1 WHERE rowid = ?2";
constexpr std::string_view kInsertEdge =
    "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, "
    "metadata_json, created_at) VALUES (?1, ?2, 'imports', 1.0, 1, ?3, ?4, ?5, ?6)";
constexpr std::string_view kInsertEdges =
    "INSERT OR IGNORE INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, "
    "metadata_json, created_at) VALUES ";
constexpr std::string_view kSelectExisting =
    "SELECT rowid, metadata_json FROM graph_edges WHERE from_id = ?1 AND to_id = ?2 AND edge_type = 'imports'";
constexpr std::string_view kUpdateMetadata = "UPDATE graph_edges SET metadata_json = ?1 WHERE rowid = ?2";
constexpr std::string_view kDeleteEdge = "DELETE FROM graph_edges WHERE rowid = ?1";

std::string_view strip_all(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// What the pass knows of the stored files, built once per run. Files are
// named by their position in `stored`, which is ordered as paths are
// (component by component), so that ordering positions orders paths.
struct FileIndex {
  // Stored paths, one per normalised path, in path order.
  std::vector<std::string> stored;
  // "file:" + stored path, by position.
  std::vector<std::string> ids;
  // Normalised path -> position.
  std::unordered_map<std::string, uint32_t, KeyedTextHash> by_normalised;
  // Normalised parent directory -> positions of the files in it, ascending.
  std::unordered_map<std::string, std::vector<uint32_t>, KeyedTextHash> by_directory;

  std::optional<uint32_t> find(const fs::path& candidate) const {
    auto it = by_normalised.find(normalize_path(candidate.native()));
    if (it == by_normalised.end()) return std::nullopt;
    return it->second;
  }
};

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

// The index of the stored paths; of lexically equal spellings the last
// one listed is kept.
FileIndex index_of(const std::vector<std::string>& stored_paths) {
  std::map<std::string, std::string> known;  // normalised -> stored
  for (const std::string& path : stored_paths) known[normalize_path(path)] = path;
  FileIndex index;
  index.stored.reserve(known.size());
  for (auto& [normalised, stored] : known) index.stored.push_back(std::move(stored));
  sort_by_path(index.stored);
  // Distinct normalised paths have distinct components, so no two of the
  // files are equal as paths and positions order them strictly.
  for (uint32_t i = 0; i < index.stored.size(); ++i) {
    const std::string& stored = index.stored[i];
    index.ids.push_back(std::string(kFilePrefix) + stored);
    index.by_normalised.emplace(normalize_path(stored), i);
    index.by_directory[normalize_path(fs::path(stored).parent_path().native())].push_back(i);
  }
  return index;
}

// The prefix, the parent of every topmost Python package directory, and the
// JVM source roots of every Java and Kotlin file.
std::vector<fs::path> search_roots(const FileIndex& index, const fs::path& prefix) {
  std::set<fs::path> roots{prefix};
  std::set<fs::path> packages;
  for (const std::string& stored : index.stored) {
    const fs::path path(stored);
    if (path.filename() == "__init__.py") packages.insert(path.parent_path());
  }
  for (fs::path dir : packages) {
    for (auto up = parent_dir(dir); up && packages.contains(*up); up = parent_dir(dir)) dir = *up;
    if (auto parent = parent_dir(dir)) roots.insert(*parent);
  }
  for (const std::string& stored : index.stored) {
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
  auto it = metadata.find(std::string(node_key::kCInterface));
  if (it == metadata.end()) return std::nullopt;
  const Json recorded = json::parse_or_discarded(it->get<std::string>());
  if (recorded.is_discarded() || !recorded.is_object()) return std::nullopt;
  CInterface out{text_elements(recorded, "declares"), text_elements(recorded, "defines")};
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads one node's row into `files`: its path unless empty or the same as
// the row before (a file's nodes are stored together), and the C interface
// of a file node. After a metadata value that cannot be read the C
// interfaces are dropped and no more are read; a path that cannot be read
// sets `bad`.
void read_file_row(const sqlite::Statement& row, StoredFiles& files, std::optional<sqlite::Error>& bad) {
  std::string path;
  if (!read_column(row, 0, path, bad)) return;
  if (!files.unread_c_interfaces) {
    std::optional<sqlite::Error> unread;
    std::optional<std::string> metadata;
    if (!read_column(row, 1, metadata, unread)) {
      files.unread_c_interfaces = OstrelError::database(std::move(*unread)).message();
      files.c_interfaces.clear();
    } else if (metadata) {
      if (auto found = c_interface_of(*metadata)) files.c_interfaces[path] = std::move(*found);
    }
  }
  if (!path.empty() && (files.paths.empty() || files.paths.back() != path)) files.paths.push_back(std::move(path));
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

// What finding targets reuses from one import to the next: which files
// each resolver takes as package members (asked once per file), and marks
// of the files already taken for the current import.
class TargetScratch {
 public:
  explicit TargetScratch(const FileIndex& index) : index_(index), marks_(index.stored.size(), 0) {}

  bool includes(const ModuleResolver& resolver, uint32_t file) {
    std::vector<int8_t>& known = answers_[&resolver];
    if (known.empty()) known.assign(index_.stored.size(), -1);
    if (known[file] < 0) known[file] = resolver.includes_member(fs::path(index_.stored[file])) ? 1 : 0;
    return known[file] > 0;
  }

  // Forgets the files taken so far.
  void next_import() {
    if (++round_ == 0) {  // wrapped: clear the old marks
      std::fill(marks_.begin(), marks_.end(), 0);
      round_ = 1;
    }
  }

  // Takes the file; false when it was taken already since next_import.
  bool take(uint32_t file) {
    if (marks_[file] == round_) return false;
    marks_[file] = round_;
    return true;
  }

 private:
  const FileIndex& index_;
  // Resolver -> per file: -1 not asked yet, 0 no, 1 yes.
  std::unordered_map<const ModuleResolver*, std::vector<int8_t>> answers_;
  std::vector<uint32_t> marks_;
  uint32_t round_ = 0;
};

// The files an import leads to, as positions: the files `resolve` names
// (with the files paired with the first), else the namespace's files, else
// the package's member files in path order; the importing file itself left
// out.
std::vector<uint32_t> targets_of(const ModuleResolver& resolver, const ImportEdgeRow& row, const FileIndex& index,
                                 const std::vector<fs::path>& roots, TargetScratch& scratch) {
  std::vector<uint32_t> targets;
  scratch.next_import();
  auto add_new = [&](uint32_t file) {
    if (scratch.take(file)) targets.push_back(file);
  };
  const fs::path importer(row.importer);
  for (const fs::path& candidate : resolver.resolve(row.specifier, importer, roots)) {
    if (auto file = index.find(candidate)) {
      targets.push_back(*file);
      scratch.take(*file);
    }
  }
  if (!targets.empty()) {
    for (const fs::path& candidate : resolver.paired_files(row.specifier, fs::path(index.stored[targets.front()]))) {
      if (auto file = index.find(candidate)) add_new(*file);
    }
  } else {
    for (const fs::path& candidate : resolver.resolve_namespace(row.specifier, importer, roots)) {
      if (auto file = index.find(candidate)) add_new(*file);
    }
    if (targets.empty()) {
      for (const fs::path& dir : resolver.resolve_package(row.specifier, importer, roots)) {
        auto found = index.by_directory.find(normalize_path(dir.native()));
        if (found == index.by_directory.end()) continue;
        for (uint32_t file : found->second) {
          if (scratch.includes(resolver, file)) add_new(file);
        }
      }
    }
    // Positions follow path order.
    std::sort(targets.begin(), targets.end());
  }
  std::erase_if(targets, [&](uint32_t t) { return index.ids[t] == row.from_id; });
  return targets;
}

sqlite::Result<int64_t> run_cached(sqlite::Connection& conn, std::string_view sql, const auto&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(args...); !bound) return unexpected(bound.error());
  return stmt->run();
}

// The text datetime('now') gives at the start of the pass: the creation
// time of every edge the pass adds (binding it spares formatting the
// time once per row).
sqlite::Result<std::string> current_time(sqlite::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT datetime('now')");
  if (!stmt) return unexpected(std::move(stmt).error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return unexpected(sqlite::Error{SQLITE_ERROR, "datetime('now') returned no row"});
  auto now = stmt->get<std::string>(0);
  stmt->reset();
  return now;
}

// The multi-row insert of one import's further targets: the rows share
// all values but the target, so those are bound once per statement
// (?1 to ?5) and each row binds its target only.
class FanOutInsert {
 public:
  explicit FanOutInsert(sqlite::Connection& conn) : statements_(conn, sql) {}

  // Inserts the import edges from row.from_id to the targets (at most
  // kRowsPerInsert), each ignored when it exists; all of them or, on
  // error, none. The number of edges added.
  sqlite::Result<int64_t> write(const ImportEdgeRow& row, std::span<const std::string* const> targets,
                                const std::string& created_at) {
    assert(!targets.empty() && targets.size() <= kRowsPerInsert);
    auto stmt = statements_.of(targets.size());
    if (!stmt) return unexpected(std::move(stmt).error());
    auto bound = (*stmt)->bind_all(row.from_id, row.line, row.column, row.metadata_json, created_at);
    for (int i = 0; bound && i < static_cast<int>(targets.size()); ++i) bound = (*stmt)->bind(6 + i, *targets[i]);
    if (!bound) return unexpected(bound.error());
    return (*stmt)->run();
  }

 private:
  static std::string sql(size_t rows) {
    std::string out(kInsertEdges);
    for (size_t r = 0; r < rows; ++r) {
      if (r > 0) out += ", ";
      out += "(?1, ?" + std::to_string(6 + r) + ", 'imports', 1.0, 1, ?2, ?3, ?4, ?5)";
    }
    return out;
  }

  // Kept compiled while the pass runs.
  StatementsByRows statements_;
};

// The writes of one pass: the connection, the insert of further targets
// and the creation time of the edges added.
struct EdgeWriter {
  sqlite::Connection& conn;
  FanOutInsert insert;
  std::string created_at;
};

// One further target: a new edge, or the metadata folded into the edge
// that already exists. False when a write failed.
bool add_further_target(EdgeWriter& out, const ImportEdgeRow& row, const std::string& target) {
  auto inserted =
      run_cached(out.conn, kInsertEdge, row.from_id, target, row.line, row.column, row.metadata_json, out.created_at);
  if (!inserted) return false;
  if (*inserted > 0) return true;
  return merge_into_existing(out.conn, row, target, false).has_value();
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
void merge_ignored(sqlite::Connection& conn, const ImportEdgeRow& row, std::span<const std::string* const> batch,
                   int64_t newest_before, ImportResolutionStats& stats) {
  for (const std::string* target : batch) {
    auto rowid = import_edge_rowid(conn, row, *target);
    const bool existed = rowid && (!*rowid || **rowid <= newest_before);
    count_further(rowid && (!existed || merge_into_existing(conn, row, *target, false).has_value()), stats);
  }
}

// Every target but the first gets an edge of its own, many to a statement;
// a target already imported gets its metadata merged instead. After a
// statement that failed, its targets are written one at a time: a failed
// member write is skipped, the other members still get theirs.
void add_further_targets(EdgeWriter& out, const ImportEdgeRow& row, const std::vector<uint32_t>& targets,
                         const FileIndex& index, ImportResolutionStats& stats) {
  std::vector<const std::string*> ids;
  for (size_t i = 1; i < targets.size(); ++i) ids.push_back(&index.ids[targets[i]]);
  const std::span<const std::string* const> further(ids);
  for (size_t start = 0; start < further.size(); start += kRowsPerInsert) {
    const auto batch = further.subspan(start, std::min(kRowsPerInsert, further.size() - start));
    auto newest_before = newest_edge_id(out.conn);
    auto inserted = newest_before ? out.insert.write(row, batch, out.created_at)
                                  : unexpected(std::move(newest_before).error());
    if (!inserted) {
      for (const std::string* target : batch) count_further(add_further_target(out, row, *target), stats);
    } else if (*inserted == static_cast<int64_t>(batch.size())) {
      stats.fanned_out += batch.size();
    } else {
      merge_ignored(out.conn, row, batch, *newest_before, stats);
    }
  }
}

// Points the row at its first target and gives every further target an
// edge of its own, counting each.
void write_targets(EdgeWriter& out, const ModuleResolver& resolver, const ImportEdgeRow& row,
                   const std::vector<uint32_t>& targets, const FileIndex& index, ImportResolutionStats& stats) {
  add_further_targets(out, row, targets, index, stats);
  const std::string& first = index.ids[targets.front()];
  auto rewritten = run_cached(out.conn, kRewriteEdge, first, row.rowid);
  if (!rewritten) {
    ++stats.failed;  // the edge stays unresolved
    return;
  }
  if (*rewritten > 0) {
    ++stats.resolved;
    ++stats.by_language[std::string(resolver.name())];
    return;
  }
  auto merged = merge_into_existing(out.conn, row, first, true);
  if (!merged) {
    ++stats.failed;
  } else if (*merged == MergeOutcome::Merged) {
    ++stats.merged;
    ++stats.by_language[std::string(resolver.name())];
  }
}

std::vector<std::string> split_pieces(const Json& object, const char* key);
std::string join_pieces(const std::vector<std::string>& pieces);
Json object_of(const std::optional<std::string>& text);

// The "aliased_names" of an import's metadata: each alias to the name the
// module defines ("b=a" gives b -> a).
std::map<std::string, std::string> alias_pairs(const Json& metadata) {
  std::map<std::string, std::string> pairs;
  for (const std::string& pair : split_pieces(metadata, "aliased_names")) {
    const size_t eq = pair.find('=');
    if (eq != std::string::npos) pairs.emplace(pair.substr(0, eq), pair.substr(eq + 1));
  }
  return pairs;
}

// The names an import's metadata brings only inside a function or class
// body ("local_names"), and those it brings at the module's level.
struct ImportScopes {
  std::vector<std::string> local;
  std::vector<std::string> module_level;
};

// The scopes of the names an import's metadata lists.
ImportScopes import_scopes(const Json& metadata) {
  ImportScopes scopes{split_pieces(metadata, "local_names"), {}};
  for (std::string& name : split_pieces(metadata, "imported_names")) {
    if (std::find(scopes.local.begin(), scopes.local.end(), name) == scopes.local.end()) {
      scopes.module_level.push_back(std::move(name));
    }
  }
  return scopes;
}

// The names a Python package's `__init__.py` binds: its module-level
// symbols and the names it imports at its top level; read once per package.
class PackageNames {
 public:
  explicit PackageNames(sqlite::Connection& conn) : conn_(conn) {}

  // Whether the stored `__init__.py` at `init` binds `name`.
  sqlite::Result<bool> binds(const std::string& init, const std::string& name) {
    auto it = bound_.find(init);
    if (it == bound_.end()) {
      auto read = read_bound(init);
      if (!read) return unexpected(std::move(read).error());
      it = bound_.emplace(init, std::move(*read)).first;
    }
    return it->second.contains(name);
  }

 private:
  sqlite::Result<std::set<std::string>> read_bound(const std::string& init) {
    std::set<std::string> names;
    std::optional<sqlite::Error> bad;
    auto symbols = conn_.prepare_cached(
        "SELECT name FROM graph_nodes WHERE level = 3 AND file_path = ?1 AND "
        "(qualified_name IS NULL OR instr(qualified_name, '.') = 0)");
    if (!symbols) return unexpected(std::move(symbols).error());
    if (auto bound = symbols->bind_all(init); !bound) return unexpected(bound.error());
    auto walked = symbols->each_row([&](const sqlite::Statement& row) {
      auto name = row.get<std::string>(0);
      if (!name) {
        bad = name.error();
        return;
      }
      names.insert(std::move(*name));
    });
    if (!walked) return unexpected(std::move(walked).error());
    if (bad) return unexpected(std::move(*bad));
    auto imports = conn_.prepare_cached(
        "SELECT metadata_json FROM graph_edges WHERE from_id = ?1 AND edge_type = 'imports'");
    if (!imports) return unexpected(std::move(imports).error());
    if (auto bound = imports->bind_all(std::string(kFilePrefix) + init); !bound) return unexpected(bound.error());
    walked = imports->each_row([&](const sqlite::Statement& row) {
      auto metadata = row.get<std::optional<std::string>>(0);
      if (!metadata) {
        bad = metadata.error();
        return;
      }
      // A name imported only inside a function or class body is no name
      // of the package.
      for (auto& name : import_scopes(object_of(*metadata)).module_level) names.insert(std::move(name));
    });
    if (!walked) return unexpected(std::move(walked).error());
    if (bad) return unexpected(std::move(*bad));
    return names;
  }

  sqlite::Connection& conn_;
  std::map<std::string, std::set<std::string>> bound_;
};

// A Python `from pkg import a, b` whose package `__init__.py` binds `a`
// but not `b`, where `b` is a submodule: the names the package keeps and
// the submodule files with the name each is imported by.
struct SubmoduleImports {
  std::vector<std::string> kept;
  std::vector<std::pair<uint32_t, std::string>> modules;
};

// The submodules among the names the row imports from the package whose
// `__init__.py` is `init`; none when there are none.
sqlite::Result<std::optional<SubmoduleImports>> submodule_imports(PackageNames& packages, const ImportEdgeRow& row,
                                                                   uint32_t init, const FileIndex& index) {
  const std::string& init_path = index.stored[init];
  if (fs::path(init_path).filename() != "__init__.py") return std::optional<SubmoduleImports>();
  SubmoduleImports split;
  const Json metadata = object_of(row.metadata_json);
  const std::map<std::string, std::string> aliases = alias_pairs(metadata);
  for (std::string& name : split_pieces(metadata, "imported_names")) {
    // `from . import a as b` imports the submodule a under the name b.
    const auto aliased = aliases.find(name);
    const std::string& defined = aliased == aliases.end() ? name : aliased->second;
    std::optional<uint32_t> module;
    for (const fs::path& candidate : python_submodule_files(fs::path(init_path), defined)) {
      if (!module) module = index.find(candidate);
    }
    if (module) {
      auto bound = packages.binds(init_path, defined);
      if (!bound) return unexpected(std::move(bound).error());
      if (*bound) module.reset();
    }
    if (module) {
      split.modules.emplace_back(*module, std::move(name));
    } else {
      split.kept.push_back(std::move(name));
    }
  }
  if (split.modules.empty()) return std::optional<SubmoduleImports>();
  return std::optional<SubmoduleImports>(std::move(split));
}

// The row's metadata with `names` as its "imported_names", keeping the
// aliases among them only.
std::string with_names(const std::optional<std::string>& metadata, const std::vector<std::string>& names) {
  Json object = object_of(metadata);
  object["imported_names"] = join_pieces(names);
  std::vector<std::string> kept;
  for (std::string& pair : split_pieces(object, "aliased_names")) {
    const std::string alias = pair.substr(0, pair.find('='));
    if (std::find(names.begin(), names.end(), alias) != names.end()) kept.push_back(std::move(pair));
  }
  if (kept.empty()) {
    object.erase("aliased_names");
  } else {
    object["aliased_names"] = join_pieces(kept);
  }
  return json::write(object);
}

// Writes a Python import split between its package and submodules: the
// row keeps the package with the names it binds (or, binding none, goes to
// the first submodule), every other submodule gets an edge of its own
// naming it.
void write_submodule_imports(EdgeWriter& out, const ModuleResolver& resolver, const ImportEdgeRow& row,
                             std::vector<uint32_t> targets, SubmoduleImports split, const FileIndex& index,
                             ImportResolutionStats& stats) {
  ImportEdgeRow first = row;
  if (split.kept.empty()) {
    targets = {split.modules.front().first};
    first.metadata_json = with_names(row.metadata_json, {split.modules.front().second});
    split.modules.erase(split.modules.begin());
  } else {
    first.metadata_json = with_names(row.metadata_json, split.kept);
  }
  if (auto updated = run_cached(out.conn, kUpdateMetadata, *first.metadata_json, row.rowid); !updated) {
    ++stats.failed;  // the edge stays unresolved
    return;
  }
  write_targets(out, resolver, first, targets, index, stats);
  for (const auto& [module, name] : split.modules) {
    ImportEdgeRow named = row;
    named.metadata_json = with_names(row.metadata_json, {name});
    count_further(add_further_target(out, named, index.ids[module]), stats);
  }
}

void resolve_row(EdgeWriter& out, const ModuleResolver& resolver, const ImportEdgeRow& row, const FileIndex& index,
                 const std::vector<fs::path>& roots, TargetScratch& scratch, PackageNames& packages,
                 ImportResolutionStats& stats) {
  std::vector<uint32_t> targets = targets_of(resolver, row, index, roots, scratch);
  if (targets.empty()) return;
  if (resolver.name() == "python") {
    auto split = submodule_imports(packages, row, targets.front(), index);
    if (!split) ++stats.failed;  // the import is written as if it named no submodule
    if (split && *split) return write_submodule_imports(out, resolver, row, std::move(targets), std::move(**split),
                                                        index, stats);
  }
  write_targets(out, resolver, row, targets, index, stats);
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
  std::string normal = normalize_lexically_text(path);
  if (text::is_valid_utf8(normal)) return normal;
  return text::repair_utf8(normal);
}

sqlite::Result<StoredFiles> read_stored_files(sqlite::Connection& conn) {
  StoredFiles files;
  auto stmt = conn.prepare(kSelectFiles);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (!bad) read_file_row(row, files, bad);
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  std::sort(files.paths.begin(), files.paths.end());
  files.paths.erase(std::unique(files.paths.begin(), files.paths.end()), files.paths.end());
  return files;
}

Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection& conn,
                                                                    const std::filesystem::path& prefix,
                                                                    const ResolverSet& resolvers) {
  auto files = read_stored_files(conn);
  if (!files) return unexpected(OstrelError::database(std::move(files).error()));
  return resolve_module_imports(conn, *files, prefix, resolvers);
}

Expected<ImportResolutionStats, OstrelError> resolve_module_imports(sqlite::Connection& conn, StoredFiles& files,
                                                                    const std::filesystem::path& prefix,
                                                                    const ResolverSet& resolvers) {
  const FileIndex index = index_of(files.paths);
  const std::vector<fs::path> roots = search_roots(index, prefix);

  IndexedFiles indexed;
  indexed.files = index.stored;
  indexed.c_interfaces = std::move(files.c_interfaces);
  files.c_interfaces.clear();
  ImportResolutionStats stats;
  stats.unread_c_interfaces = files.unread_c_interfaces;
  for (const auto& resolver : resolvers) resolver->index_files(indexed);

  auto rows = read_import_edges(conn);
  if (!rows) return unexpected(std::move(rows).error());
  auto now = current_time(conn);
  if (!now) return unexpected(OstrelError::database(std::move(now).error()));
  stats.examined = rows->size();
  EdgeWriter out{conn, FanOutInsert(conn), std::move(*now)};
  TargetScratch scratch(index);
  PackageNames packages(conn);
  for (const ImportEdgeRow& row : *rows) {
    const auto key = language_key_of(row.importer);
    const ModuleResolver* resolver = key ? resolver_for(resolvers, *key) : nullptr;
    if (resolver) resolve_row(out, *resolver, row, index, roots, scratch, packages, stats);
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

namespace {

// Sets the "local_names" of two imports of one file merged into `merged`:
// a name stays local only while no import at the module's level, of
// either, brings it (a name either brings only in a body re-exports
// nothing).
void merge_local_names(Json& merged, const Json& existing, const Json& incoming) {
  if (!existing.contains("local_names") && !incoming.contains("local_names")) return;
  ImportScopes both = import_scopes(existing);
  ImportScopes in = import_scopes(incoming);
  for (std::string& name : in.local) append_new(both.local, name);
  for (std::string& name : in.module_level) append_new(both.module_level, name);
  std::erase_if(both.local, [&](const std::string& name) {
    return std::find(both.module_level.begin(), both.module_level.end(), name) != both.module_level.end();
  });
  if (both.local.empty()) {
    merged.erase("local_names");
  } else {
    merged["local_names"] = join_pieces(both.local);
  }
}

}  // namespace

std::string merge_import_metadata(const std::optional<std::string>& existing,
                                  const std::optional<std::string>& incoming, std::optional<int64_t> line) {
  Json merged = object_of(existing);
  const Json in = object_of(incoming);
  merge_local_names(merged, object_of(existing), in);

  for (const char* key : {"imported_names", "aliased_names"}) {
    std::vector<std::string> names = split_pieces(merged, key);
    for (const std::string& name : split_pieces(in, key)) append_new(names, name);
    if (!names.empty()) merged[key] = join_pieces(names);
  }

  for (const auto& [key, value] : in.items()) {
    if (key != "imported_names" && key != "aliased_names" && key != "local_names" && !merged.contains(key)) {
      merged[key] = value;
    }
  }

  std::vector<std::string> lines = split_pieces(merged, "merged_import_lines");
  if (line) append_new(lines, std::to_string(*line));
  if (!lines.empty()) merged["merged_import_lines"] = join_pieces(lines);
  return json::write(merged);
}

}  // namespace ostrel::indexer
