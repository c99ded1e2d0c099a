#include "indexer/jvm_packages.h"

#include <algorithm>

#include "indexer/resolution_indexes.h"
#include "indexer/row_reads.h"
#include "resolve/jvm.h"
#include "resolve/paths.h"
#include "resolve/scope_index.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

// The top-level symbols of Java and Kotlin files; whether each is one a
// package holds is decided as they are read.
constexpr std::string_view kSelectDeclarations =
    "SELECT id, file_path, name, node_type, qualified_name FROM graph_nodes WHERE level = 3 AND "
    "file_path IS NOT NULL AND (substr(file_path, -5) = '.java' OR substr(file_path, -3) = '.kt')";

// The imports of Java and Kotlin files that no file placed. The range is
// the exact byte prefix "module:".
constexpr std::string_view kSelectUnplaced =
    "SELECT rowid, from_id, to_id, metadata_json, line, column FROM graph_edges WHERE edge_type = 'imports' "
    "AND to_id >= 'module:' AND to_id < 'module;' AND (substr(from_id, -5) = '.java' OR "
    "substr(from_id, -3) = '.kt' OR substr(from_id, -4) = '.kts') ORDER BY rowid";

constexpr std::string_view kRewriteEdge = "UPDATE OR IGNORE graph_edges SET to_id = ?1 WHERE rowid = ?2";

// A symbol a package holds: a type, or in Kotlin a function, at the top
// level of its file (its qualified name is its own name).
bool package_member(std::string_view file, std::string_view node_type, const std::optional<std::string>& qualified) {
  if (qualified && qualified->find('.') != std::string::npos) return false;
  return is_scope_type(node_type) || (node_type == "function" && path_extension(file) == "kt");
}

// The package and source directory of a JVM scope key ("jvm:{dir}:{package}").
std::optional<std::pair<std::string_view, std::string_view>> jvm_key_parts(std::string_view key) {
  if (!key.starts_with("jvm:")) return std::nullopt;
  const std::string_view rest = key.substr(4);
  const size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  return std::pair{rest.substr(colon + 1), rest.substr(0, colon)};
}

std::string key_of(std::string_view package, std::string_view name) {
  std::string key(package);
  key += '\n';
  key += name;
  return key;
}

// The text before the first white space, every trailing '*' and '.' gone:
// `a.b.X as Y` gives a.b.X, `a.b.*` a.b.
std::string_view import_path(std::string_view specifier) {
  std::string_view path = text::trim(specifier);
  path = path.substr(0, text::find_white_space(path));
  while (path.ends_with('*') || path.ends_with('.')) path.remove_suffix(1);
  return path;
}

// The alias an import binds its name as (`Y` of `a.b.X as Y`); empty when none.
std::string_view import_alias(std::string_view specifier) {
  std::string_view rest = text::trim(specifier);
  const size_t space = text::find_white_space(rest);
  if (space == std::string_view::npos) return {};
  rest = text::trim(rest.substr(space));
  if (!rest.starts_with("as") || rest.size() < 3 || !text::contains_white_space(rest.substr(2, 1))) return {};
  return text::trim(rest.substr(2));
}

}  // namespace

sqlite::Result<JvmPackages> JvmPackages::read(sqlite::Connection& conn, const ScopeIndex& scopes) {
  JvmPackages out;
  auto read = read_rows(conn, kSelectDeclarations, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto file = row.get<std::string>(1);
    auto name = row.get<std::string>(2);
    auto node_type = row.get<std::string>(3);
    auto qualified = row.get<std::optional<std::string>>(4);
    if (auto failed = first_failure(file, name, node_type, qualified)) return failed;
    if (name->empty() || !package_member(*file, *node_type, *qualified)) return std::nullopt;
    const FileScope* scope = scopes.scope_of(*file);
    if (!scope) return std::nullopt;
    const auto parts = jvm_key_parts(scope->own);
    if (!parts) return std::nullopt;
    out.packages_.emplace(parts->first);
    std::vector<Declaration>& files = out.declared_[key_of(parts->first, *name)];
    const bool type = is_scope_type(*node_type);
    const auto listed = std::find_if(files.begin(), files.end(), [&](const Declaration& d) { return d.file == *file; });
    if (listed == files.end()) {
      files.push_back(Declaration{std::move(*file), scope->own, type});
    } else {
      listed->type = listed->type || type;
    }
    return std::nullopt;
  });
  if (!read) return unexpected(std::move(read).error());
  return out;
}

bool JvmPackages::declares(std::string_view package, std::string_view name, bool types_only) const {
  const auto found = declared_.find(key_of(package, name));
  if (found == declared_.end()) return false;
  return !types_only || std::any_of(found->second.begin(), found->second.end(),
                                    [](const Declaration& d) { return d.type; });
}

std::optional<std::string_view> JvmPackages::declaring_file(std::string_view package, std::string_view name,
                                                            std::string_view from_file, const ScopeIndex& scopes,
                                                            bool types_only) const {
  const auto found = declared_.find(key_of(package, name));
  if (found == declared_.end()) return std::nullopt;
  std::vector<const Declaration*> files;
  for (const Declaration& d : found->second) {
    if (!types_only || d.type) files.push_back(&d);
  }
  const auto answer = [&](const Declaration* only) -> std::optional<std::string_view> {
    if (!only || only->file == from_file) return std::nullopt;
    return std::string_view(only->file);
  };
  // The source sets the file sees decide first, in order: the package's
  // scope in each.
  if (const FileScope* scope = scopes.scope_of(std::string(from_file))) {
    for (const std::string& visible : scope->visible) {
      const auto parts = jvm_key_parts(visible);
      if (!parts) continue;
      const std::string key = "jvm:" + std::string(parts->second) + ":" + std::string(package);
      const Declaration* only = nullptr;
      size_t count = 0;
      for (const Declaration* d : files) {
        if (d->scope == key && ++count == 1) only = d;
      }
      if (count > 0) return answer(count == 1 ? only : nullptr);
    }
  }
  // Else the source root nearest the file: the most leading directories shared.
  const fs::path from{std::string(from_file)};
  size_t best = 0;
  size_t at_best = 0;
  const Declaration* only = nullptr;
  for (const Declaration* d : files) {
    const auto parts = jvm_key_parts(d->scope);
    const size_t shared = parts ? shared_leading_components(fs::path(std::string(parts->second)), from) : 0;
    if (!only || shared > best) {
      best = shared;
      at_best = 1;
      only = d;
    } else if (shared == best) {
      ++at_best;
    }
  }
  return answer(at_best == 1 ? only : nullptr);
}

const JvmPackages::UnplacedImports* JvmPackages::unplaced_imports_of(std::string_view path) const {
  const auto found = unplaced_.find(path);
  return found == unplaced_.end() ? nullptr : &found->second;
}

void JvmPackages::add_unplaced(std::string_view path, std::string_view specifier, std::string_view listed) {
  const std::string_view imported = import_path(specifier);
  if (imported.empty()) return;
  UnplacedImports& imports = unplaced_[std::string(path)];
  // `import a.b.*` (Kotlin lists `b`, Java `a.b`) of a package some file declares.
  if (has_package(imported) && (listed == imported || listed == text::after_last(imported, '.'))) {
    imports.star_packages.emplace_back(imported);
    return;
  }
  // Java lists a whole package's or class's import (`.*`) as its path.
  if (listed.find('.') != std::string_view::npos) return;
  const std::string_view alias = import_alias(specifier);
  imports.names.emplace_back(alias.empty() ? text::after_last(imported, '.') : alias);
}

std::optional<std::pair<std::string, std::string>> declared_by_import(const JvmPackages& packages,
                                                                      std::string_view specifier) {
  const std::vector<std::string_view> segments = split_on(import_path(specifier), ".");
  for (size_t at = segments.size(); at-- > 1;) {
    std::string package(segments[0]);
    for (size_t i = 1; i < at; ++i) (package += '.') += segments[i];
    if (packages.declares(package, segments[at])) return std::pair{std::move(package), std::string(segments[at])};
  }
  return std::nullopt;
}

namespace {

// One unplaced import, as read before any is changed.
struct UnplacedRow {
  ImportEdgeRow row;
  std::string listed;  // the names its edge lists
};

sqlite::Result<std::vector<UnplacedRow>> read_unplaced(sqlite::Connection& conn) {
  std::vector<UnplacedRow> rows;
  auto read = read_rows(conn, kSelectUnplaced, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto rowid = row.get<int64_t>(0);
    auto from = row.get<std::string>(1);
    auto to = row.get<std::string>(2);
    auto metadata = row.get<std::optional<std::string>>(3);
    auto line = row.get<std::optional<int64_t>>(4);
    auto column = row.get<std::optional<int64_t>>(5);
    if (auto failed = first_failure(rowid, from, to, metadata, line, column)) return failed;
    UnplacedRow r;
    r.row.rowid = *rowid;
    r.row.importer = std::string(strip_all(*from, kFilePrefix));
    r.row.from_id = std::move(*from);
    r.row.specifier = std::string(strip_all(*to, "module:"));
    r.row.metadata_json = std::move(*metadata);
    r.row.line = *line;
    r.row.column = *column;
    if (r.row.metadata_json) r.listed = imported_names_of(*r.row.metadata_json).value_or("");
    rows.push_back(std::move(r));
    return std::nullopt;
  });
  if (!read) return unexpected(std::move(read).error());
  return rows;
}

// Points the row's edge at the file `target`, or folds it into the import
// edge the file already has of it, counting it.
void point_at(sqlite::Connection& conn, const ImportEdgeRow& row, const std::string& target,
              ImportResolutionStats& stats) {
  const auto rewrite = [&]() -> sqlite::Result<int64_t> {
    auto stmt = conn.prepare_cached(kRewriteEdge);
    if (!stmt) return unexpected(std::move(stmt).error());
    if (auto bound = stmt->bind_all(target, row.rowid); !bound) return unexpected(bound.error());
    return stmt->run();
  };
  auto rewritten = rewrite();
  if (!rewritten) {
    ++stats.failed;  // the edge stays unplaced
    return;
  }
  if (*rewritten > 0) {
    ++stats.resolved;
    ++stats.by_language["jvm"];
    return;
  }
  auto merged = merge_into_existing(conn, row, target, true);
  if (!merged) {
    ++stats.failed;
  } else if (*merged == MergeOutcome::Merged) {
    ++stats.merged;
    ++stats.by_language["jvm"];
  }
}

}  // namespace

sqlite::Result<void> place_jvm_imports(sqlite::Connection& conn, JvmPackages& packages, const ScopeIndex& scopes,
                                       ImportResolutionStats& stats) {
  auto rows = read_unplaced(conn);
  if (!rows) return unexpected(std::move(rows).error());
  for (const UnplacedRow& unplaced : *rows) {
    const ImportEdgeRow& row = unplaced.row;
    const auto named = declared_by_import(packages, row.specifier);
    const auto file = named ? packages.declaring_file(named->first, named->second, row.importer, scopes)
                            : std::nullopt;
    if (file) {
      point_at(conn, row, std::string(kFilePrefix) + std::string(*file), stats);
    } else {
      packages.add_unplaced(row.importer, row.specifier, unplaced.listed);
    }
  }
  return {};
}

}  // namespace ostrel::indexer
