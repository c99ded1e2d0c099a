#include "indexer/writer.h"

#include <map>
#include <set>

#include "store/loader.h"
#include "store/working_tree.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kFileLevel = 2;
constexpr uint8_t kSymbolLevel = 3;

// The last component of the path; "unknown" when there is none or it is
// not valid UTF-8.
std::string file_name_of(const fs::path& file) {
  const std::string name = file.filename().native();
  if (name.empty() || !text::is_valid_utf8(name)) return "unknown";
  return name;
}

// {"declares": [...], "defines": [...]}, compact.
std::string c_interface_json(const CInterface& c) {
  return json::write(Json{{"declares", c.declares}, {"defines", c.defines}});
}

}  // namespace

std::string file_id(const PathScope& scope, const fs::path& file) { return "file:" + scope.relative(file); }

std::string node_id(const fs::path& file, const PathScope& scope, std::string_view scope_name) {
  return node_id_in(scope.relative(file), scope_name);
}

std::string node_id_in(std::string_view relative_path, std::string_view scope_name) {
  if (scope_name == kModuleScope) return "file:" + std::string(relative_path);
  return std::string(relative_path) + "::" + std::string(scope_name);
}

GraphNode file_node(const fs::path& file, const PathScope& scope, Language language, const CInterface& c_interface,
                    uint32_t line_count, std::optional<std::string> content_hash) {
  const std::string rel = scope.relative(file);
  GraphNode node;
  node.id = "file:" + rel;
  node.level = kFileLevel;
  node.node_type = NodeType::File;
  node.name = file_name_of(file);
  node.qualified_name = rel;
  node.file_path = rel;
  node.visibility = Visibility::Public;
  node.content_hash = content_hash ? std::move(content_hash) : working_tree::content_hash_of(file);
  node.nloc = line_count;
  node.metadata.emplace("language", std::string(name_of(language)));
  if (!c_interface.empty()) node.metadata.emplace("c_interface", c_interface_json(c_interface));
  return node;
}

std::string stored_qualified_name(const ExtractedSymbol& symbol) {
  if (symbol.qualified_name) return *symbol.qualified_name;
  if (symbol.parent && !symbol.parent->empty()) return *symbol.parent + "." + symbol.name;
  return symbol.name;
}

void align_callers(FileExtraction& extraction) {
  std::set<std::string, std::less<>> names;
  std::map<std::string, std::string, std::less<>> by_qualified;
  for (const auto& symbol : extraction.symbols) {
    names.insert(symbol.name);
    std::string qualified = stored_qualified_name(symbol);
    if (qualified != symbol.name) by_qualified.emplace(std::move(qualified), symbol.name);
  }
  const auto align = [&](std::string& caller) {
    if (caller == kModuleScope || names.contains(caller)) return;
    if (auto it = by_qualified.find(caller); it != by_qualified.end()) caller = it->second;
  };
  for (auto& reference : extraction.references) align(reference.caller);
  for (auto& call : extraction.builtin_calls) align(call.caller);
}

namespace {

// The node of a symbol of the file at `rel` (root-relative).
GraphNode symbol_node_in(const ExtractedSymbol& symbol, const std::string& rel) {
  GraphNode node;
  node.id = rel + "::" + symbol.name;
  node.level = kSymbolLevel;
  node.node_type = symbol.kind;
  node.name = symbol.name;
  node.qualified_name = stored_qualified_name(symbol);
  node.file_path = rel;
  node.span = NodeSpan{symbol.span.start_line, symbol.span.start_column, symbol.span.end_line,
                       symbol.span.end_column};
  node.parent_id = "file:" + rel;
  node.visibility = symbol.visibility;
  node.description = symbol.description;
  node.signature = symbol.signature;
  return node;
}

bool is_class_like(NodeType kind) {
  return kind == NodeType::Class || kind == NodeType::Struct || kind == NodeType::Interface ||
         kind == NodeType::Enum || kind == NodeType::Trait;
}

// A constructor declared inside its class, whose id is the class's own.
bool is_constructor_of(const ExtractedSymbol& symbol, const ExtractedSymbol& type) {
  if (!is_class_like(type.kind) || symbol.name != type.name) return false;
  if (symbol.parent == type.name) return true;
  const std::string qualified = stored_qualified_name(symbol);
  return qualified == type.name + "." + type.name || qualified == type.name + "::" + type.name;
}

// The file's symbols that get a node: of symbols sharing an id, one never
// replaces the node of another kind, so the first kind stays (a class stays
// a class at its own line). A constructor joins its class's node; any other
// symbol left out is a warning.
std::vector<const ExtractedSymbol*> symbols_to_store(const std::vector<ExtractedSymbol>& symbols,
                                                     const std::string& rel, std::vector<std::string>& warnings) {
  std::vector<const ExtractedSymbol*> kept;
  std::map<std::string_view, const ExtractedSymbol*> first_of_id;
  for (const auto& symbol : symbols) {
    const auto [first, fresh] = first_of_id.emplace(symbol.name, &symbol);
    if (fresh || first->second->kind == symbol.kind) {
      kept.push_back(&symbol);
    } else if (!is_constructor_of(symbol, *first->second)) {
      warnings.push_back("Symbol node not stored: " + rel + "::" + symbol.name + " (" +
                         std::string(to_text(symbol.kind)) + ") has the id of a " +
                         std::string(to_text(first->second->kind)) + " node");
    }
  }
  return kept;
}

}  // namespace

GraphNode symbol_node(const ExtractedSymbol& symbol, const fs::path& file, const PathScope& scope) {
  return symbol_node_in(symbol, scope.relative(file));
}

size_t store_nodes(const StoreProgress& progress, const Ostrel& store, const std::vector<ParsedFile>& files,
                   const PathScope& scope, std::vector<std::string>& warnings) {
  // Without a transaction (a poisoned lock) every write below fails and
  // says so in the warnings.
  auto step = store.begin_write();
  size_t written = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (progress) progress(i + 1, files.size());
    const ParsedFile& file = files[i];
    const auto node = file_node(file.path, scope, file.language, file.extraction.c_interface, file.line_count,
                                file.content_hash.empty() ? std::nullopt : std::optional(file.content_hash));
    if (auto done = store.upsert_node(node)) {
      ++written;
    } else {
      warnings.push_back("Failed to add file node: " + done.error().message());
    }
    const std::string rel = scope.relative(file.path);
    for (const ExtractedSymbol* symbol : symbols_to_store(file.extraction.symbols, rel, warnings)) {
      // A repeated id of the same kind overwrites the earlier symbol: the later one wins.
      if (auto done = store.upsert_node(symbol_node_in(*symbol, rel))) {
        ++written;
      } else {
        warnings.push_back("Failed to add symbol node: " + done.error().message());
      }
    }
  }
  if (step) {
    if (auto committed = step->commit(); !committed) {
      warnings.push_back("Failed to add file node: " + committed.error().message());
      return 0;
    }
  }
  return written;
}

Expected<ParseFailureTotals, OstrelError> record_parse_failures(const Ostrel& store,
                                                                const std::vector<ParseFailure>& failures,
                                                                const PathScope& scope) {
  ParseFailureTotals totals;
  if (failures.empty()) return totals;
  auto tx = store.begin_write();
  if (!tx) return unexpected(std::move(tx).error());
  sqlite::Connection& conn = tx->conn();
  for (const auto& failure : failures) {
    ++totals.records;
    totals.bytes_unparsed += failure.report.bytes_unparsed;
    // A row that cannot be written is skipped and counted; the others still are.
    auto written = conn.execute_cached(
        "INSERT OR REPLACE INTO parse_failures (file_path, language, error_nodes, missing_nodes, bytes_unparsed, "
        "bytes_total, first_error_line, first_error_text, indexed_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))",
        scope.relative(failure.path), name_of(failure.language), failure.report.error_nodes,
        failure.report.missing_nodes, failure.report.bytes_unparsed, failure.report.bytes_total,
        failure.report.first_error_line, failure.report.first_error_text);
    if (!written) totals.failed_rows.add(written.error().message);
  }
  if (auto committed = tx->commit(); !committed) return unexpected(std::move(committed).error());
  return totals;
}

bool has_uncommitted_changes(const fs::path& root) {
  if (!loader::detect_tree_id(root)) return false;
  const auto status = working_tree::git_status(root, {"--porcelain"});
  return status && status->ok() && !text::trim(status->out).empty();
}

sqlite::Result<void> write_index_state(sqlite::Connection& conn, const IndexState& state) {
  const std::string& root = state.root.native();
  const std::optional<std::string> root_text =
      text::is_valid_utf8(root) ? std::optional<std::string>(root) : std::nullopt;
  auto done = conn.execute(
      "INSERT OR REPLACE INTO index_state (id, root_path, id_scheme, project_identity, git_commit, git_branch, "
      "git_tree, has_uncommitted_changes, is_complete, total_nodes, total_edges, files_indexed, last_indexed_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 1, ?9, ?10, ?11, datetime('now'))",
      state.project_key, root_text, state.id_scheme, state.project_identity, state.git_commit, state.git_branch,
      state.git_tree, state.has_uncommitted_changes ? 1 : 0, state.total_nodes, state.total_edges,
      state.files_indexed);
  if (!done) return unexpected(std::move(done).error());
  return {};
}

sqlite::Result<uint64_t> count_hashed_files(sqlite::Connection& conn) {
  auto count = conn.query_int64("SELECT COUNT(*) FROM graph_nodes WHERE level = 2 AND content_hash IS NOT NULL");
  if (!count) return unexpected(std::move(count).error());
  return *count > 0 ? static_cast<uint64_t>(*count) : 0;
}

sqlite::Result<void> fill_file_inventory(sqlite::Connection& conn) {
  auto done = conn.execute(
      "INSERT OR REPLACE INTO file_exports (file_path, content_hash, exports_hash, exports_json, last_indexed_at) "
      "SELECT file_path, content_hash, COALESCE(content_hash, ''), '[]', datetime('now') FROM graph_nodes "
      "WHERE level = 2 AND content_hash IS NOT NULL");
  if (!done) return unexpected(std::move(done).error());
  return {};
}

}  // namespace ostrel::indexer
