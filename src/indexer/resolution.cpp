#include "indexer/resolution.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <tuple>

#include "indexer/base_calls.h"
#include "indexer/batch_insert.h"
#include "indexer/candidates.h"
#include "extract/builtins.h"
#include "extract/walk.h"
#include "indexer/import_pass.h"
#include "indexer/warnings.h"
#include "resolve/module_resolver.h"
#include "resolve/scope_index.h"
#include "repo/types.h"
#include "util/json.h"
#include "util/ordered_work.h"
#include "util/text_table.h"
#include "util/text.h"

namespace ostrel::indexer {

// ---- Fixed tables and small text helpers ---------------------------------------

namespace {

constexpr std::array<std::string_view, 119> kMethodBlocklist = {
    "then", "catch", "finally", "map", "filter", "reduce", "find", "forEach", "some", "every", "includes",
    "push", "pop", "shift", "unshift", "splice", "slice", "join", "flat", "flatMap", "sort", "reverse",
    "indexOf", "concat", "fill", "split", "trim", "replace", "match", "substring", "substr", "charAt",
    "toLowerCase", "toUpperCase", "toString", "valueOf", "padStart", "padEnd", "startsWith", "endsWith",
    "contains", "repeat", "normalize", "keys", "values", "entries", "assign", "freeze", "hasOwnProperty",
    "defineProperty", "get", "post", "put", "delete", "patch", "head", "options", "send", "json", "status",
    "end", "next", "use", "render", "redirect", "header", "cookie", "clearCookie", "type", "format", "pipe",
    "subscribe", "unsubscribe", "tap", "switchMap", "mergeMap", "catchError", "takeUntil", "debounceTime",
    "distinctUntilChanged", "addEventListener", "removeEventListener", "querySelector", "querySelectorAll",
    "getElementById", "createElement", "appendChild", "removeChild", "setAttribute", "getAttribute",
    "preventDefault", "stopPropagation", "on", "off", "emit", "once", "removeListener", "require", "resolve",
    "reject", "parse", "stringify", "log", "warn", "error", "info", "debug", "findAll", "findOne", "findByPk",
    "create", "update", "destroy", "save", "remove", "bulkCreate", "upsert", "set", "load",
};

constexpr std::string_view kFilePrefix = "file:";

std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view before_first(std::string_view text, std::string_view sep) {
  return text.substr(0, text.find(sep));
}

std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

std::string two_decimals(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
  return buf;
}

// A metadata text as a map of texts; empty when absent, not JSON, not an
// object, or holding a value that is not a text.
std::optional<std::map<std::string, std::string>> text_map_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    map[key] = value.get<std::string>();
  }
  return map;
}

std::optional<std::string> qualified_path_in(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("qualified_path");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string_view unresolved_name(std::string_view to_id) { return strip_all(to_id, "unresolved:"); }

bool in_method_blocklist(std::string_view name) { return contains(kMethodBlocklist, name); }

size_t method_blocklist_size() { return kMethodBlocklist.size(); }

std::string common_path_prefix(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  const auto first = split_on(paths.front(), "/");
  size_t shared = first.size();
  for (const auto& path : paths) {
    const auto parts = split_on(path, "/");
    size_t n = 0;
    while (n < shared && n < parts.size() && parts[n] == first[n]) ++n;
    shared = n;
  }
  std::string prefix;
  for (size_t i = 0; i < shared; ++i) {
    if (i > 0) prefix += '/';
    prefix += first[i];
  }
  return prefix;
}

std::string_view caller_file_of(std::string_view caller_id) {
  if (caller_id.starts_with(kFilePrefix)) return caller_id.substr(kFilePrefix.size());
  return before_first(caller_id, "::");
}

std::string_view caller_symbol_of(std::string_view caller_id) {
  if (caller_id.starts_with(kFilePrefix)) return {};
  const size_t sep = caller_id.find("::");
  return sep == std::string_view::npos ? std::string_view() : caller_id.substr(sep + 2);
}

// ---- The Ruby step -----------------------------------------------------------

RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path) {
  if (!qualified_path) return {};
  const size_t dot = qualified_path->rfind('.');
  if (dot == std::string::npos) return {RubyReceiver::Kind::Opaque, {}};
  const std::string_view receiver = std::string_view(*qualified_path).substr(0, dot);
  if (receiver == "self") return {};
  const std::string_view path = strip_all(receiver, "::");
  if (path.empty()) return {RubyReceiver::Kind::Opaque, {}};
  for (std::string_view segment : split_on(path, "::")) {
    if (segment.empty() || segment.front() < 'A' || segment.front() > 'Z') return {RubyReceiver::Kind::Opaque, {}};
  }
  return {RubyReceiver::Kind::Constant, std::string(receiver)};
}

RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup) {
  using namespace ruby_ancestry;
  struct Verdict {
    RubyVerdict operator()(const Found& found) const { return {RubyVerdict::Kind::Found, found.file, {}, {}}; }
    RubyVerdict operator()(const Ambiguous& ambiguous) const {
      std::string joined;
      for (const auto& file : ambiguous.files) joined += (joined.empty() ? "" : ", ") + file;
      return {RubyVerdict::Kind::DeclineNow, {}, DeclineReason::RubyAmbiguous, "ambiguous: " + joined};
    }
    RubyVerdict operator()(const DefinedWithoutNode&) const {
      return {RubyVerdict::Kind::DeclineNow, {}, DeclineReason::RubyDefinedWithoutNode, "defined_without_node"};
    }
    RubyVerdict operator()(const Shadowed& shadowed) const {
      return {RubyVerdict::Kind::Pending, {}, DeclineReason::RubyShadowed,
              "shadowed: " + shadowed.target + ", blocked by " + shadowed.ancestor};
    }
    RubyVerdict operator()(const Declined& declined) const {
      return {RubyVerdict::Kind::Pending, {}, DeclineReason::RubyOpaqueReceiver,
              std::string(decline_word(declined.reason))};
    }
  };
  return std::visit(Verdict{}, lookup);
}

// ---- Writing one resolution ----------------------------------------------------

sqlite::Result<bool> apply_work(sqlite::Connection& conn, const Work& work, const std::string& target_id,
                                const std::optional<std::string>& metadata, double confidence, uint64_t& resolved,
                                uint64_t& merged) {
  if (const auto* ref = std::get_if<StoredRef>(&work)) {
    return rewrite_stored_ref(conn, *ref, target_id, metadata, confidence, resolved, merged);
  }
  return insert_call_edge(conn, std::get<PendingCall>(work), target_id, metadata, confidence, resolved, merged);
}

namespace {

// Runs one cached statement with its parameters; the changed-row count.
template <class... Args>
sqlite::Result<int64_t> run_cached(sqlite::Connection& conn, std::string_view sql, const Args&... args) {
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(args...); !bound) return unexpected(bound.error());
  return stmt->run();
}

struct ExistingEdge {
  int64_t rowid = 0;
  int64_t weight = 0;
  double confidence = 0;
};

// The edge that a rewrite collided with; nullopt inside when there is none.
sqlite::Result<std::optional<ExistingEdge>> find_edge(sqlite::Connection& conn, const std::string& from_id,
                                                      const std::string& to_id, const std::string& edge_type) {
  auto stmt = conn.prepare_cached(
      "SELECT rowid, weight, confidence FROM graph_edges WHERE from_id = ?1 AND to_id = ?2 AND edge_type = ?3");
  if (!stmt) return unexpected(std::move(stmt).error());
  if (auto bound = stmt->bind_all(from_id, to_id, edge_type); !bound) return unexpected(bound.error());
  auto row = stmt->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return std::optional<ExistingEdge>();
  auto rowid = stmt->get<int64_t>(0);
  auto weight = stmt->get<std::optional<int64_t>>(1);
  auto conf = stmt->get<std::optional<double>>(2);
  if (!rowid) return unexpected(std::move(rowid).error());
  if (!weight) return unexpected(std::move(weight).error());
  if (!conf) return unexpected(std::move(conf).error());
  return std::optional<ExistingEdge>(ExistingEdge{*rowid, weight->value_or(0), conf->value_or(0.0)});
}

// The metadata text a call edge stores: `metadata` when it is a JSON object
// of texts (rewritten in the writer's form), else the call's own, else "{}".
std::string call_edge_metadata(const PendingCall& call, const std::optional<std::string>& metadata) {
  const auto replaced = text_map_of(metadata);
  auto written = metadata_json(replaced ? *replaced : call.metadata);
  return written ? std::move(*written) : std::string("{}");
}

}  // namespace

sqlite::Result<bool> rewrite_stored_ref(sqlite::Connection& conn, const StoredRef& ref, const std::string& target_id,
                                        const std::optional<std::string>& metadata, double confidence,
                                        uint64_t& resolved, uint64_t& merged) {
  auto type_stmt = conn.prepare_cached("SELECT edge_type FROM graph_edges WHERE rowid = ?1");
  if (!type_stmt) return unexpected(std::move(type_stmt).error());
  if (auto bound = type_stmt->bind(1, ref.rowid); !bound) return unexpected(bound.error());
  auto row = type_stmt->step();
  if (!row) return unexpected(std::move(row).error());
  // A row that is gone has nothing left to rewrite.
  if (!*row) return false;
  auto edge_type = type_stmt->get<std::string>(0);
  if (!edge_type) return unexpected(std::move(edge_type).error());
  type_stmt->reset();

  auto changed = metadata ? run_cached(conn,
                                       "UPDATE OR IGNORE graph_edges SET to_id = ?1, confidence = ?2, "
                                       "metadata_json = ?3 WHERE rowid = ?4",
                                       target_id, confidence, *metadata, ref.rowid)
                          : run_cached(conn, "UPDATE OR IGNORE graph_edges SET to_id = ?1, confidence = ?2 WHERE rowid = ?3",
                                       target_id, confidence, ref.rowid);
  if (!changed) return unexpected(std::move(changed).error());
  if (*changed == 1) {
    ++resolved;
    return true;
  }

  // The same edge exists already: fold this row into it.
  auto existing = find_edge(conn, ref.from_id, target_id, *edge_type);
  if (!existing) return unexpected(std::move(existing).error());
  if (*existing) {
    const auto& edge = **existing;
    auto raised = run_cached(conn, "UPDATE graph_edges SET weight = ?1, confidence = ?2 WHERE rowid = ?3",
                             edge.weight + 1, std::max(edge.confidence, confidence), edge.rowid);
    if (!raised) return unexpected(std::move(raised).error());
    auto deleted = run_cached(conn, "DELETE FROM graph_edges WHERE rowid = ?1", ref.rowid);
    if (!deleted) return unexpected(std::move(deleted).error());
  }
  ++merged;
  return true;
}

sqlite::Result<bool> insert_call_edge(sqlite::Connection& conn, const PendingCall& call, const std::string& target_id,
                                      const std::optional<std::string>& metadata, double confidence,
                                      uint64_t& resolved, uint64_t& merged) {
  const std::string stored_metadata = call_edge_metadata(call, metadata);
  const double stored = static_cast<double>(static_cast<float>(confidence));

  // A new edge has weight 1; one that existed leaves with at least 2.
  auto upsert = conn.prepare_cached(
      "INSERT INTO graph_edges "
      "(from_id, to_id, edge_type, confidence, weight, line, column, metadata_json) "
      "VALUES (?1, ?2, 'calls', ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(from_id, to_id, edge_type) DO UPDATE SET "
      "confidence = MAX(graph_edges.confidence, excluded.confidence), "
      "weight = graph_edges.weight + 1, "
      "metadata_json = CASE "
      "WHEN LENGTH(excluded.metadata_json) > LENGTH(graph_edges.metadata_json) "
      "THEN excluded.metadata_json "
      "ELSE graph_edges.metadata_json "
      "END "
      "RETURNING weight");
  if (!upsert) return unexpected(std::move(upsert).error());
  auto bound =
      upsert->bind_all(call.caller_id, target_id, stored, uint32_t{1}, call.line, call.column, stored_metadata);
  if (!bound) return unexpected(bound.error());
  auto row = upsert->step();
  if (!row) return unexpected(std::move(row).error());
  if (!*row) return unexpected(sqlite::Error{SQLITE_ERROR, "the call edge upsert returned no row"});
  auto weight = upsert->get<std::optional<int64_t>>(0);
  if (!weight) return unexpected(std::move(weight).error());
  upsert->reset();
  if (weight->value_or(0) <= 1) {
    ++resolved;
  } else {
    ++merged;
  }
  return true;
}

// ---- The pass ------------------------------------------------------------------

namespace {

// The error of the first column read that failed, if any.
template <class... Reads>
std::optional<sqlite::Error> first_failure(const Reads&... reads) {
  std::optional<sqlite::Error> failure;
  ((failure || reads ? void() : void(failure = reads.error())), ...);
  return failure;
}

// Hands every row of `sql` to `on_row`, which returns the error of a column
// it could not read. A failed prepare, step or column read is the error: a
// read that broke off is never taken for the whole input.
template <class OnRow>
sqlite::Result<void> read_rows(sqlite::Connection& conn, std::string_view sql, OnRow&& on_row) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return unexpected(std::move(stmt).error());
  std::optional<sqlite::Error> bad;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    if (!bad) bad = on_row(row);
  });
  if (!walked) return unexpected(std::move(walked).error());
  if (bad) return unexpected(std::move(*bad));
  return {};
}

// One file an importer imports, as two numbers (a graph holds millions of
// imports): its path's in the index's file table and the number of the
// names the import brings in, in its table of "imported_names" texts.
struct ImportedFile {
  static constexpr uint32_t kNoNames = UINT32_MAX;
  uint32_t path = 0;
  uint32_t names = kNoNames;  // kNoNames when the import lists none
};
// An importer's imports, ascending by path, one per path (the last read).
using FileImports = std::vector<ImportedFile>;

// Importer file path (its id without the "file:" prefix) -> the files it imports.
using ImportMap = TextMap<FileImports>;

// Everything the resolution of one work item looks up, built once per pass.
struct Indexes {
  // The texts the symbol entries view: node ids, and file paths once each.
  TextArena ids;
  TextTable files;
  SymbolIndex names;
  SymbolIndex qualified;
  OwnerTable owners;
  ScopeIndex scopes;
  RubyAncestry ruby;
  TextTable import_names;  // the "imported_names" texts, once each
  ImportMap imports;
  std::vector<StoredRef> stored_refs;
  BaseTable bases;
};

// The path of an imported file.
std::string_view path_of(const Indexes& idx, const ImportedFile& file) { return idx.files.text(file.path); }

// Whether `name` is one of the names the import lists ("a,b").
bool brings(const Indexes& idx, const ImportedFile& file, std::string_view name) {
  if (file.names == ImportedFile::kNoNames) return false;
  std::string_view rest = idx.import_names.text(file.names);
  while (true) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// The import of `path` among `imports`; none when it is not imported.
const ImportedFile* find_import(const Indexes& idx, const FileImports& imports, std::string_view path) {
  auto it = std::lower_bound(imports.begin(), imports.end(), path, [&](const ImportedFile& file, std::string_view p) {
    return path_of(idx, file) < p;
  });
  return it == imports.end() || path_of(idx, *it) != path ? nullptr : &*it;
}

// The kept key and the entries filed under `key`, a new empty list (its
// key kept in `arena`) when there are none yet.
SymbolIndex::value_type& entries_of(SymbolIndex& index, TextArena& arena, std::string_view key) {
  auto it = index.find(key);
  if (it == index.end()) it = index.emplace(arena.keep(key), std::vector<SymbolEntry>()).first;
  return *it;
}

// Enters one file's records into the scope index in registration order
// and empties them.
void register_members(ScopeIndex& scopes, std::vector<SymbolRecord>& records) {
  sort_symbol_records(records);
  for (const auto& r : records) scopes.add_member(r.file_path, r.name, r.node_type, r.qualified_name, r.visibility);
  records.clear();
}

// A stable copy of a symbol's id: the pending calls' own when a call holds
// it (callers are mostly symbols), else one kept in the indexes' arena.
std::string_view kept_id(Indexes& idx, const PendingCalls& pending, std::string_view id) {
  if (auto held = pending.held(id)) return *held;
  return idx.ids.keep(id);
}

// How the symbols are read: in the order they are stored, which the
// writer makes the registration read order, or sorted by SQLite (a sort of
// the whole table: far slower, and the fallback when the stored order is
// another).
enum class SymbolOrder { Stored, Sorted };

// Where a symbol row falls in the read order: file path, line, column, id.
using SymbolPlace = std::tuple<std::string_view, int64_t, int64_t, std::string_view>;

// Files one symbol row into the indexes; `file` is kept in idx.files and
// `records` holds the current file's records. The row's id as kept.
std::string_view index_symbol(const PendingCalls& pending, Indexes& idx, std::vector<SymbolRecord>& records,
                              std::string_view file, std::string_view id, std::string_view name,
                              const std::optional<std::string_view>& qualified, std::string_view node_type,
                              const std::optional<std::string_view>& visibility) {
  const SymbolEntry entry{kept_id(idx, pending, id), file};
  entries_of(idx.names, idx.ids, name).second.push_back(entry);
  if (qualified && qualified->find('.') != std::string_view::npos) {
    auto& [kept, same] = entries_of(idx.qualified, idx.ids, *qualified);
    // The key the entries are filed under serves as the owner text too.
    idx.owners.insert_or_assign(entry.id, kept);
    same.push_back(entry);
  }
  if (!records.empty() && records.back().file_path != file) register_members(idx.scopes, records);
  records.push_back(SymbolRecord{std::string(file), std::string(name), std::string(node_type),
                                 qualified ? std::optional<std::string>(*qualified) : std::nullopt,
                                 std::string(visibility.value_or(""))});
  return entry.id;
}

// Reads the symbols into `idx` in registration read order: file path,
// line, column, id. In `Stored` order, false (with `idx` partly filled)
// as soon as a row is out of that order or its line or column is not an
// integer: the caller then reads again, `Sorted`.
sqlite::Result<bool> read_symbols(sqlite::Connection& conn, const PendingCalls& pending, Indexes& idx,
                                  SymbolOrder order) {
  // Read in a fixed order so that ties between candidates fall the same way
  // in every build of the same tree. Registration order sorts by file path
  // first, as the read does, so the records are registered one file at a
  // time, and only one file's are held.
  constexpr std::string_view kSelect =
      "SELECT id, name, file_path, qualified_name, visibility, node_type, line_start, column_start "
      "FROM graph_nodes WHERE level = 3 AND file_path IS NOT NULL ORDER BY ";
  const bool stored = order == SymbolOrder::Stored;
  auto stmt = conn.prepare(std::string(kSelect) + (stored ? "rowid" : "file_path, line_start, column_start, id"));
  if (!stmt) return unexpected(std::move(stmt).error());
  std::vector<SymbolRecord> records;
  std::optional<SymbolPlace> last;
  std::string_view file;  // the current file's path, kept in idx.files
  while (true) {
    auto more = stmt->step();
    if (!more) return unexpected(std::move(more).error());
    if (!*more) break;
    auto id = stmt->get<std::string_view>(0);
    auto name = stmt->get<std::string_view>(1);
    auto path = stmt->get<std::string_view>(2);
    auto qualified = stmt->get<std::optional<std::string_view>>(3);
    auto visibility = stmt->get<std::optional<std::string_view>>(4);
    auto node_type = stmt->get<std::string_view>(5);
    if (auto failed = first_failure(id, name, path, qualified, visibility, node_type)) return unexpected(*failed);
    if (file.data() == nullptr || *path != file) file = idx.files.text(idx.files.insert(*path).first);
    const std::string_view kept =
        index_symbol(pending, idx, records, file, *id, *name, *qualified, *node_type, *visibility);
    if (!stored) continue;
    auto line = stmt->get<int64_t>(6);
    auto column = stmt->get<int64_t>(7);
    if (!line || !column) return false;
    const SymbolPlace place{file, *line, *column, kept};
    if (last && !(*last < place)) return false;
    last = place;
  }
  register_members(idx.scopes, records);
  // The lists grew by doubling; what they will never use is given back
  // (the order of the walk reaches nothing).
  for (auto* index : {&idx.names, &idx.qualified}) {
    for (auto& [key, entries] : *index) entries.shrink_to_fit();
  }
  return true;
}

// The "imported_names" text of an import's metadata; none when absent, not
// a text, or the metadata is not a JSON object. The form the writer stores,
// {"imported_names":"<text without escapes>"}, is read without parsing.
std::optional<std::string> imported_names_of(std::string_view metadata) {
  constexpr std::string_view kOpen = R"({"imported_names":")";
  constexpr std::string_view kClose = R"("})";
  if (metadata.starts_with(kOpen) && metadata.size() >= kOpen.size() + kClose.size() && metadata.ends_with(kClose)) {
    const std::string_view text = metadata.substr(kOpen.size(), metadata.size() - kOpen.size() - kClose.size());
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
      return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain && text::is_valid_utf8(text)) return std::string(text);
  }
  const Json parsed = json::parse_or_discarded(metadata);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("imported_names");
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Keeps the last import of each path, the imports sorted by path (numbered
// in `paths`).
void settle_imports(FileImports& imports, const TextTable& paths) {
  std::stable_sort(imports.begin(), imports.end(), [&](const ImportedFile& a, const ImportedFile& b) {
    return paths.text(a.path) < paths.text(b.path);
  });
  FileImports kept;
  kept.reserve(imports.size());
  for (const ImportedFile& file : imports) {
    if (!kept.empty() && kept.back().path == file.path) {
      kept.back() = file;  // a later row replaces an earlier one
    } else {
      kept.push_back(file);
    }
  }
  imports = std::move(kept);
}

sqlite::Result<void> read_imports(sqlite::Connection& conn, TextTable& paths, Indexes& idx) {
  // The range is the exact byte prefix "file:".
  constexpr std::string_view kSql =
      "SELECT from_id, to_id, metadata_json FROM graph_edges "
      "WHERE edge_type = 'imports' AND to_id >= 'file:' AND to_id < 'file;' ORDER BY rowid";
  auto read = read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto from = row.get<std::string_view>(0);
    auto to = row.get<std::string_view>(1);
    auto metadata = row.get<std::optional<std::string_view>>(2);
    if (auto failed = first_failure(from, to, metadata)) return failed;
    // Only the imports of files are looked up.
    if (!from->starts_with(kFilePrefix)) return std::nullopt;
    ImportedFile file;
    file.path = paths.insert(strip_all(*to, kFilePrefix)).first;
    if (*metadata) {
      if (auto listed = imported_names_of(**metadata)) file.names = idx.import_names.insert(*listed).first;
    }
    auto importer = idx.imports.find(from->substr(kFilePrefix.size()));
    if (importer == idx.imports.end()) {
      importer = idx.imports.emplace(std::string(from->substr(kFilePrefix.size())), FileImports()).first;
    }
    importer->second.push_back(file);
    return std::nullopt;
  });
  for (auto& [importer, files] : idx.imports) settle_imports(files, paths);
  return read;
}

sqlite::Result<void> read_stored_refs(sqlite::Connection& conn, std::vector<StoredRef>& refs) {
  constexpr std::string_view kSql =
      "SELECT rowid, from_id, to_id, metadata_json FROM graph_edges "
      "WHERE to_id >= 'unresolved:' AND to_id < 'unresolved;' AND edge_type <> 'calls' ORDER BY rowid";
  return read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto rowid = row.get<int64_t>(0);
    auto from = row.get<std::string>(1);
    auto to = row.get<std::string>(2);
    auto metadata = row.get<std::optional<std::string>>(3);
    if (auto failed = first_failure(rowid, from, to, metadata)) return failed;
    refs.push_back(StoredRef{*rowid, std::move(*from), std::move(*to), std::move(*metadata)});
    return std::nullopt;
  });
}

// What the sources alone decide for the pass: the scopes of their names and
// Ruby's class ancestry. Built on a thread of its own while the import pass
// writes; the scopes gain the graph's symbols once they are read.
struct SourceIndexes {
  ScopeIndex scopes;
  RubyAncestry ruby;
};

SourceIndexes source_indexes_of(const fs::path& root, const std::vector<std::string>& files) {
  return SourceIndexes{ScopeIndex::build(root, files), RubyAncestry::build(root, files)};
}

// The indexes of the graph's symbols only (see build_indexes), over the
// scopes of `sources`: read in stored order, and read again sorted (over
// scopes built again) when that is not the read order.
sqlite::Result<Indexes> index_symbols(sqlite::Connection& conn, const fs::path& root,
                                      const std::vector<std::string>& files, const PendingCalls& pending,
                                      SourceIndexes& sources) {
  for (const SymbolOrder order : {SymbolOrder::Stored, SymbolOrder::Sorted}) {
    Indexes idx;
    idx.scopes = order == SymbolOrder::Stored ? std::move(sources.scopes) : ScopeIndex::build(root, files);
    auto read = read_symbols(conn, pending, idx, order);
    if (!read) return unexpected(std::move(read).error());
    if (*read) return idx;
  }
  assert(false && "a sorted read is always in read order");
  return unexpected(sqlite::Error{SQLITE_ERROR, "the symbols could not be read in order"});
}

// The indexes of the graph's symbols, imports and stored references;
// `files` are the stored file paths, `sources` what they alone decide. The
// indexes may view texts of `pending`, which must outlive them; its lookup
// table is dropped once the symbols are read. A failed read is the error.
sqlite::Result<Indexes> build_indexes(sqlite::Connection& conn, const fs::path& root,
                                      const std::vector<std::string>& files, PendingCalls& pending,
                                      SourceIndexes sources) {
  auto symbols = index_symbols(conn, root, files, pending, sources);
  if (!symbols) return unexpected(std::move(symbols).error());
  // The symbols were the last to share the calls' texts: the calls are
  // only read from here on, and their lookup table is freed for the rest.
  pending.drop_lookups();
  Indexes idx = std::move(*symbols);
  idx.ruby = std::move(sources.ruby);
  if (auto read = read_imports(conn, idx.files, idx); !read) return unexpected(std::move(read).error());
  if (auto read = read_stored_refs(conn, idx.stored_refs); !read) return unexpected(std::move(read).error());
  idx.bases = read_bases(conn);
  return idx;
}

// The length SQLite's length() gives a text: its characters before the
// first NUL, a lead byte and the continuation bytes after it counting once.
size_t sqlite_text_length(std::string_view text) {
  size_t length = 0;
  for (size_t at = 0; at < text.size() && text[at] != '\0'; ++length) {
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0xc0) continue;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xc0) == 0x80) ++at;
  }
  return length;
}

// The `calls` edges of the pass, gathered in memory in the order of their
// first site and written together at the end. A site that repeats an edge
// folds into it as the upsert of that one site would: one more weight, the
// highest confidence, the first of the longest metadata texts; the line and
// column stay those of the first site. Rows written in first-site order get
// the same ids as rows written site by site.
class CallEdges {
 public:
  // Adds the call numbered `site` (its caller, line and column given).
  void add(size_t site, std::string_view caller_id, uint32_t line, uint32_t column, std::string_view target,
           std::string metadata, double confidence) {
    std::string key(caller_id);
    key += '\0';
    key += target;
    auto [it, added] = index_.try_emplace(std::move(key), edges_.size());
    if (added) {
      const size_t length = sqlite_text_length(metadata);
      edges_.push_back(
          Edge{std::string(caller_id), std::string(target), confidence, 1, line, column, std::move(metadata), length});
    } else {
      edges_[it->second].fold(std::move(metadata), confidence);
    }
    sites_.emplace_back(it->second, site);
  }

  // Forgets the edges (once written).
  void clear() {
    edges_.clear();
    index_.clear();
    sites_.clear();
  }

  // Writes the edges, many to a statement when none of them can exist yet
  // (`fresh`), else, and after a statement that failed, one at a time. The sites of
  // an edge that cannot be written are counted in `failed` and handed to
  // `lost` (by number) with the target.
  template <class Lost>
  void write(sqlite::Connection& conn, bool fresh, ResolutionCounts& counts, FailureTally& failed, Lost&& lost) {
    std::vector<bool> written(edges_.size(), false);
    std::vector<std::string> errors(edges_.size());
    // The edges outlive every statement that binds them.
    auto bind_edge = [](sqlite::Statement& stmt, int at, const Edge& edge) {
      using sqlite::borrowed;
      return stmt.bind_from(at, borrowed(edge.from_id), borrowed(edge.to_id), borrowed("calls"), edge.confidence,
                            edge.sites, edge.line, edge.column, borrowed(edge.metadata));
    };
    const std::span<const Edge> all(edges_);
    MultiRowInsert insert(conn, kHead, 8, kUpsert);
    for (size_t start = 0; start < edges_.size(); start += kRowsPerInsert) {
      const size_t size = std::min(kRowsPerInsert, edges_.size() - start);
      if (fresh && insert.write(all.subspan(start, size), bind_edge)) {
        for (size_t i = start; i < start + size; ++i) {
          count(edges_[i], edges_[i].sites, counts);
          written[i] = true;
        }
        continue;
      }
      for (size_t i = start; i < start + size; ++i) {
        auto weight = upsert_one(conn, edges_[i], bind_edge);
        if (!weight) {
          errors[i] = std::move(weight).error().message;
          continue;
        }
        count(edges_[i], *weight, counts);
        written[i] = true;
      }
    }
    for (const auto& [edge, site] : sites_) {
      if (written[edge]) continue;
      failed.add(errors[edge]);
      lost(site, edges_[edge].to_id);
    }
  }

 private:
  struct Edge {
    std::string from_id;
    std::string to_id;
    double confidence = 0;
    int64_t sites = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    std::string metadata;
    size_t metadata_length = 0;

    void fold(std::string text, double site_confidence) {
      ++sites;
      confidence = std::max(confidence, site_confidence);
      const size_t length = sqlite_text_length(text);
      if (length > metadata_length) {
        metadata = std::move(text);
        metadata_length = length;
      }
    }
  };

  static constexpr std::string_view kHead =
      "INSERT INTO graph_edges (from_id, to_id, edge_type, confidence, weight, line, column, metadata_json)";
  // Folds the gathered sites into an edge an earlier pass left.
  static constexpr std::string_view kUpsert =
      "ON CONFLICT(from_id, to_id, edge_type) DO UPDATE SET "
      "confidence = MAX(graph_edges.confidence, excluded.confidence), "
      "weight = graph_edges.weight + excluded.weight, "
      "metadata_json = CASE "
      "WHEN LENGTH(excluded.metadata_json) > LENGTH(graph_edges.metadata_json) "
      "THEN excluded.metadata_json "
      "ELSE graph_edges.metadata_json "
      "END";

  // The edge's weight after its upsert (nullopt when stored without one).
  template <class Bind>
  static sqlite::Result<std::optional<int64_t>> upsert_one(sqlite::Connection& conn, const Edge& edge, Bind& bind) {
    auto stmt = conn.prepare_cached(sqlite::multi_row_insert(kHead, 8, 1, std::string(kUpsert) + " RETURNING weight"));
    if (!stmt) return unexpected(std::move(stmt).error());
    if (auto bound = bind(*stmt, 1, edge); !bound) return unexpected(bound.error());
    auto row = stmt->step();
    if (!row) return unexpected(std::move(row).error());
    if (!*row) return unexpected(sqlite::Error{SQLITE_ERROR, "the call edge upsert returned no row"});
    auto weight = stmt->get<std::optional<int64_t>>(0);
    if (!weight) return unexpected(std::move(weight).error());
    stmt->reset();
    return *weight;
  }

  // Counts the sites of an edge as one site at a time would have been: a
  // site that left the edge at weight 1 or less (or none) as resolved, the
  // others as merged.
  static void count(const Edge& edge, std::optional<int64_t> weight_after, ResolutionCounts& counts) {
    const int64_t n = edge.sites;
    const int64_t resolved =
        weight_after ? std::clamp<int64_t>(1 - (*weight_after - n), 0, n) : n;
    counts.resolved += static_cast<uint64_t>(resolved);
    counts.merged += static_cast<uint64_t>(n - resolved);
  }

  std::vector<Edge> edges_;
  TextMap<size_t> index_;
  std::vector<std::pair<size_t, size_t>> sites_;  // edge, call number
};

// The facts about one work item that every step reads.
struct Item {
  const StoredRef* ref = nullptr;  // none for a call
  size_t call = 0;                 // a call's number among the pending calls
  std::string name;
  std::optional<std::string> metadata;  // the metadata text handed to a write
  std::optional<std::string> qualified_path;
  std::string_view caller_id;
  uint32_t line = 0;  // a call's position; 0 for a stored reference
  uint32_t column = 0;
  std::string_view caller_file;  // the head of caller_id
  std::optional<std::string> family;
  Language language = Language::Unknown;
  bool builtin = false;
};

// The metadata text a call edge stores: `metadata` when it is a JSON object
// of texts (rewritten in the writer's form), else the call's own, else "{}".
std::string call_edge_metadata(const Item& item, const std::optional<std::string>& metadata) {
  if (const auto replaced = text_map_of(metadata)) {
    auto written = metadata_json(*replaced);
    return written ? std::move(*written) : std::string("{}");
  }
  return item.metadata.value_or("{}");
}

// Where the decision on one work item goes: an edge to draw or a site to
// decline.
class DecisionSink {
 public:
  // Draws the edge of `item` to `target`; false when nothing was written
  // (the decision then goes on as if the target had not been found).
  virtual bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
                    float score) = 0;
  // Records a declined site.
  virtual void declined(DeclinedSite site) = 0;

 protected:
  ~DecisionSink() = default;
};

// The caches of the decisions made on one thread. They only spare repeated
// lookups: what they hold never changes an outcome.
struct DecisionCaches {
  TextMap<std::optional<std::string_view>> families;
  TextMap<std::set<std::string, std::less<>>> reexport_memo;
  std::string memo_file;  // the caller file the memo serves
};

// Decides what becomes of a work item from the indexes alone. It reads the
// indexes and the pending calls and writes nothing but its caches, so
// deciders over the same indexes may run on several threads at once, each
// with caches of its own.
class CallDecider {
 public:
  CallDecider(const Indexes& idx, const PendingCalls& pending, DecisionCaches& caches)
      : idx_(idx), pending_(pending), caches_(caches) {}

  // The facts of the pending call numbered `number`.
  Item describe_call(size_t number) {
    const PendingCallView call = pending_[number];
    Item item;
    item.call = number;
    item.name = std::string(call.callee);
    if (call.metadata_text) item.metadata = std::string(*call.metadata_text);
    if (call.qualified_path) item.qualified_path = std::string(*call.qualified_path);
    item.caller_id = call.caller_id;
    item.line = call.line;
    item.column = call.column;
    return complete(std::move(item));
  }

  // The facts of a stored reference.
  Item describe_ref(const StoredRef& ref) {
    Item item;
    item.ref = &ref;
    item.name = std::string(unresolved_name(ref.to_id));
    item.metadata = ref.metadata_json;
    item.qualified_path = qualified_path_in(ref.metadata_json);
    item.caller_id = ref.from_id;
    return complete(std::move(item));
  }

  // Hands `sink` the edge or the declined site the item comes to (a
  // stored reference is never declined but by the Ruby step). A call comes
  // to exactly one of them when its edges are always drawn.
  void decide(const Item& item, DecisionSink& sink) {
    if (item.caller_file != caches_.memo_file) {
      // The re-export memo serves one caller file; items come file by file.
      caches_.reexport_memo.clear();
      caches_.memo_file = item.caller_file;
    }
    if (item.qualified_path && is_base_call(item.language, *item.qualified_path, item.name)) {
      return base_call(item, sink);
    }
    std::optional<PendingOutcome> pending;
    if (!idx_.ruby.empty() && item.caller_file.ends_with(".rb") && ruby_step(item, pending, sink)) return;

    auto found = idx_.names.find(item.name);
    if (found == idx_.names.end() || found->second.empty()) {
      decline(item, pending, DeclineReason::NoCandidate, std::nullopt, sink);
      return;
    }
    if (item.qualified_path && qualified_match(item, pending, sink)) return;
    if (item.qualified_path && in_method_blocklist(item.name)) {
      decline(item, pending, DeclineReason::MethodBlocklist, std::nullopt, sink);
      return;
    }
    rank_and_decide(item, found->second, pending, sink);
  }

  // The declined-site record of an item: a stored reference has line and
  // column 0 and its name without the "unresolved:" prefix.
  static DeclinedSite site_of(const Item& item, DeclineReason reason, std::optional<std::string> detail) {
    DeclinedSite site;
    site.from_id = item.caller_id;
    site.target_text = item.name;
    site.line = item.line;
    site.column = item.column;
    site.reason = reason;
    site.detail = std::move(detail);
    site.caller_language = item.family;
    site.metadata_json = item.metadata;
    return site;
  }

 private:
  // Fills in what follows from the caller and the name.
  Item complete(Item item) {
    item.caller_file = caller_file_of(item.caller_id);
    if (auto family = family_of(item.caller_file)) item.family = std::string(*family);
    item.language = language_from_path(item.caller_file);
    item.builtin = !item.qualified_path && is_builtin_name(item.language, item.name);
    return item;
  }

  std::optional<std::string_view> family_of(std::string_view path) {
    auto it = caches_.families.find(path);
    if (it == caches_.families.end()) it = caches_.families.emplace(path, language_family_of(path)).first;
    return it->second;
  }

  static void decline(const Item& item, const std::optional<PendingOutcome>& pending, DeclineReason reason,
                      std::optional<std::string> detail, DecisionSink& sink) {
    if (item.ref) return;  // stored references are never recorded
    // A call's item metadata is its metadata as metadata_json wrote it.
    sink.declined(pending ? site_of(item, pending->first, pending->second) : site_of(item, reason, std::move(detail)));
  }

  const FileImports* imports_of(std::string_view file) const {
    auto it = idx_.imports.find(file);
    return it == idx_.imports.end() ? nullptr : &it->second;
  }

  // A call through the base: an edge to the base class's method, or a
  // declined site saying why there is none (never a match by name, which
  // finds the calling method itself).
  void base_call(const Item& item, DecisionSink& sink) {
    BaseMatch match =
        find_base_method(idx_.bases, idx_.qualified, idx_.owners, item.caller_id, item.caller_file, item.name);
    if (match.target) {
      const float score = match.target->file_path == item.caller_file ? confidence::kSameFile
                                                                      : confidence::kImportByName;
      if (sink.edge(item, match.target->id, item.metadata, score)) return;
      match.detail = "the edge to " + std::string(match.target->id) + " could not be written";
    }
    decline(item, std::nullopt, DeclineReason::BaseNotFound, std::move(match.detail), sink);
  }

  // True when the item is done.
  bool ruby_step(const Item& item, std::optional<PendingOutcome>& pending, DecisionSink& sink) {
    const RubyReceiver receiver = ruby_receiver_of(item.qualified_path);
    const std::string_view symbol = caller_symbol_of(item.caller_id);
    ruby_ancestry::RubyLookup lookup = ruby_ancestry::Declined{ruby_ancestry::RubyDecline::OpaqueReceiver};
    if (receiver.kind == RubyReceiver::Kind::Own) {
      lookup = idx_.ruby.resolve_receiver(item.caller_file, symbol, item.name);
    } else if (receiver.kind == RubyReceiver::Kind::Constant) {
      lookup = idx_.ruby.resolve_method(item.caller_file, symbol, receiver.constant, item.name);
    }
    RubyVerdict verdict = ruby_verdict(lookup);
    switch (verdict.kind) {
      case RubyVerdict::Kind::Found: return ruby_found(item, verdict.file, sink);
      case RubyVerdict::Kind::DeclineNow:
        // Recorded for stored references too.
        sink.declined(site_of(item, verdict.reason, std::move(verdict.detail)));
        return true;
      case RubyVerdict::Kind::Pending: pending = PendingOutcome{verdict.reason, std::move(verdict.detail)}; return false;
    }
    return false;
  }

  bool ruby_found(const Item& item, const std::string& file, DecisionSink& sink) {
    const std::string_view method = item.name == "new" ? std::string_view("initialize") : item.name;
    auto entries = idx_.names.find(method);
    if (entries == idx_.names.end()) return false;
    auto target = std::find_if(entries->second.begin(), entries->second.end(),
                               [&](const SymbolEntry& e) { return e.file_path == file; });
    if (target == entries->second.end()) return false;
    Json metadata = item.metadata ? json::parse_or_discarded(*item.metadata) : Json::object();
    if (!metadata.is_object()) metadata = Json::object();
    metadata["ruby_lookup"] = "found";
    const float score = file == item.caller_file ? confidence::kSameFile : confidence::kReexportChain;
    return sink.edge(item, target->id, json::write(metadata), score);
  }

  // The unique qualified-name match; true when the item is done.
  bool qualified_match(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
    const std::string& qp = *item.qualified_path;
    const std::string_view receiver = before_first(qp, ".");
    std::string key = qp;
    if (receiver == "self" || receiver == "this" || receiver == "cls") {
      auto owner = owner_of(item.caller_id, idx_.owners);
      if (!owner) return false;
      key = *owner + "." + item.name;
    }
    auto it = idx_.qualified.find(key);
    if (it == idx_.qualified.end() || it->second.size() != 1) return false;
    const SymbolEntry& candidate = it->second.front();
    const auto candidate_family = family_of(candidate.file_path);
    if (item.family && candidate_family && *item.family != *candidate_family) return false;
    if (candidate.file_path != item.caller_file && is_host_global(item.language, qp)) {
      const auto* imports = imports_of(item.caller_file);
      if (!imports || !find_import(idx_, *imports, candidate.file_path)) {
        decline(item, pending, DeclineReason::BuiltinShadow,
                "host global member " + qp + "; shim " + std::string(candidate.id) + " is not loaded by this file",
                sink);
        return true;
      }
    }
    return sink.edge(item, candidate.id, item.metadata, confidence::kImportByName);
  }

  // Files that re-export the name to the caller's file, one to four import
  // hops beyond the files it imports the name from.
  const std::set<std::string, std::less<>>& reexports(std::string_view caller_file, const std::string& name) {
    // Most callers import the name from no file: nothing to walk or keep.
    static const std::set<std::string, std::less<>> kNone;
    const auto* direct = imports_of(caller_file);
    if (!direct || std::none_of(direct->begin(), direct->end(),
                                [&](const ImportedFile& file) { return brings(idx_, file, name); })) {
      return kNone;
    }
    std::string key(caller_file);
    key += '\0';
    key += name;
    auto memo = caches_.reexport_memo.find(key);
    if (memo != caches_.reexport_memo.end()) return memo->second;

    std::set<std::string> reached;
    std::set<std::string, std::less<>> result;
    std::vector<std::string> frontier;
    for (const ImportedFile& file : *direct) {
      const std::string_view path = path_of(idx_, file);
      if (brings(idx_, file, name) && reached.emplace(path).second) frontier.emplace_back(path);
    }
    for (int hop = 0; hop < 4 && !frontier.empty(); ++hop) {
      std::vector<std::string> next;
      for (const auto& file : frontier) {
        const auto* imported = imports_of(file);
        if (!imported) continue;
        for (const ImportedFile& g : *imported) {
          const std::string_view path = path_of(idx_, g);
          if (brings(idx_, g, name) && reached.emplace(path).second) {
            result.emplace(path);
            next.emplace_back(path);
          }
        }
      }
      frontier = std::move(next);
    }
    return caches_.reexport_memo.emplace(std::move(key), std::move(result)).first->second;
  }

  void rank_and_decide(const Item& item, const std::vector<SymbolEntry>& entries,
                       const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
    const bool rust = item.language == Language::Rust;
    std::optional<std::string_view> receiver;
    std::optional<QualifiedReceiver> qualified_receiver;
    if (item.qualified_path) {
      const std::string_view head = before_first(*item.qualified_path, ".");
      receiver = rust ? before_first(head, "::") : head;
      if (rust) qualified_receiver = qualified_receiver_of(item, head);
    }

    const auto* imports = imports_of(item.caller_file);
    // The files that import the receiver by name (Inv[R]).
    std::vector<std::string_view> receiver_files;
    if (receiver && imports) {
      for (const ImportedFile& file : *imports) {
        if (brings(idx_, file, *receiver)) receiver_files.push_back(path_of(idx_, file));
      }
    }
    const bool receiver_imported = !receiver_files.empty();
    // The score of a candidate the caller's file does not import; what it
    // needs is looked up once, when first needed.
    const std::set<std::string, std::less<>>* reexport_set = nullptr;
    std::optional<std::optional<std::string>> same_scope;
    const auto unimported_score = [&](std::string_view file) {
      if (!reexport_set) reexport_set = &reexports(item.caller_file, item.name);
      if (reexport_set->contains(file)) return confidence::kReexportChain;
      if (!same_scope) same_scope = idx_.scopes.lookup_member(std::string(item.caller_file), item.name);
      if (*same_scope && **same_scope == file) return confidence::kSameScope;
      return confidence::kBareName;
    };

    size_t mismatch = 0;
    size_t shadowed = 0;
    const SymbolEntry* best = nullptr;
    float best_score = 0;
    for (const auto& entry : entries) {
      const std::string_view file = entry.file_path;
      const auto candidate_family = family_of(file);
      if (item.family && candidate_family && *item.family != *candidate_family) {
        ++mismatch;
        continue;
      }
      const bool same_file = file == item.caller_file;
      const ImportedFile* imported_names = imports ? find_import(idx_, *imports, file) : nullptr;
      if (item.builtin && !same_file && !(imported_names && brings(idx_, *imported_names, item.name))) {
        ++shadowed;
        continue;
      }

      const bool via_receiver = receiver_imported && contains(receiver_files, std::string_view(file));
      float score = confidence::kBareName;
      if (same_file) {
        score = confidence::kSameFile;
      } else if (receiver_imported) {
        score = via_receiver     ? confidence::kImportByName
                : imported_names ? confidence::kImportedFile
                                 : unimported_score(file);
      } else if (imported_names) {
        const bool named = qualified_receiver
                               ? receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners,
                                                  idx_.names, entry.id, file, false)
                               : imported_names->names == ImportedFile::kNoNames ||
                                     brings(idx_, *imported_names, item.name);
        score = named ? confidence::kImportByName : confidence::kImportedFile;
      } else {
        score = unimported_score(file);
      }
      if (!same_file && score > confidence::kImportedFile &&
          !receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners, idx_.names, entry.id, file,
                            via_receiver)) {
        score = confidence::kImportedFile;
      }
      if (!best || score > best_score) {
        best = &entry;
        best_score = score;
      }
    }

    if (best) {
      const bool accepted = item.qualified_path ? best_score >= confidence::kReexportChain
                                                : entries.size() == 1 || best_score > confidence::kBareName;
      if (accepted && sink.edge(item, best->id, item.metadata, best_score)) return;
      decline(item, pending, DeclineReason::BelowThreshold,
              "best candidate " + std::string(best->id) + " at " + two_decimals(best_score), sink);
    } else if (mismatch > 0) {
      decline(item, pending, DeclineReason::LanguageMismatch,
              std::to_string(mismatch) + " candidate(s) in another language family", sink);
    } else if (shadowed > 0) {
      decline(item, pending, DeclineReason::BuiltinShadow,
              std::to_string(shadowed) + " candidate(s) offered for a name " +
                  item.family.value_or("this language") + " binds",
              sink);
    } else {
      decline(item, pending, DeclineReason::BelowThreshold, std::nullopt, sink);
    }
  }

  // The receiver type of a Rust call written as Type::member (Self is the
  // caller's own type).
  std::optional<QualifiedReceiver> qualified_receiver_of(const Item& item, std::string_view head) const {
    const auto segments = split_on(head, "::");
    if (segments.size() < 2) return std::nullopt;
    std::string type(segments[segments.size() - 2]);
    if (type == "Self") {
      auto owner = owner_of(item.caller_id, idx_.owners);
      if (!owner) return std::nullopt;
      const size_t sep = owner->rfind("::");
      type = sep == std::string::npos ? *owner : owner->substr(sep + 2);
    }
    return QualifiedReceiver{std::move(type), segments.size() == 2};
  }

  const Indexes& idx_;
  const PendingCalls& pending_;
  DecisionCaches& caches_;
};

// A call edge the decision on one call chose: its target (a text the
// indexes keep), the metadata text it stores, and its score.
struct ChosenEdge {
  std::string_view target;
  std::string metadata;
  float score = 0;
};
// What the decision on one pending call comes to.
using CallOutcome = std::variant<ChosenEdge, DeclinedSite>;

// Keeps the one outcome of a call's decision: a call's edge is only
// chosen here, and drawn when the outcomes are taken in order.
class CallOutcomeSink final : public DecisionSink {
 public:
  bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
            float score) override {
    assert(!item.ref);
    // The item's own metadata text is the call's, already in the form a
    // call edge stores.
    std::string stored =
        &metadata == &item.metadata ? item.metadata.value_or("{}") : call_edge_metadata(item, metadata);
    set(ChosenEdge{target, std::move(stored), score});
    return true;
  }
  void declined(DeclinedSite site) override { set(std::move(site)); }

  // The outcome; once, after the decision.
  CallOutcome take() {
    assert(outcome_.has_value() && "every call comes to an outcome");
    return std::move(*outcome_);
  }

 private:
  void set(CallOutcome outcome) {
    assert(!outcome_.has_value() && "a call comes to one outcome");
    outcome_.emplace(std::move(outcome));
  }

  std::optional<CallOutcome> outcome_;
};

// The outcomes of the pending calls numbered [first, end), in order.
std::vector<CallOutcome> decide_calls(const Indexes& idx, const PendingCalls& pending, DecisionCaches& caches,
                                      size_t first, size_t end) {
  CallDecider decider(idx, pending, caches);
  std::vector<CallOutcome> outcomes;
  outcomes.reserve(end - first);
  for (size_t number = first; number < end; ++number) {
    CallOutcomeSink sink;
    decider.decide(decider.describe_call(number), sink);
    outcomes.push_back(sink.take());
  }
  return outcomes;
}

// Acts on the decisions, in the order of the work items, on one thread:
// draws the call edges (held per caller file and written when the next
// file begins), rewrites stored references and records declined sites.
class CallResolver final : public DecisionSink {
 public:
  // `fresh`: the graph held no call edge before the pass.
  CallResolver(sqlite::Connection& conn, const Indexes& idx, const PendingCalls& calls, ResolutionCounts& counts,
               std::vector<DeclinedSite>& declined, bool fresh)
      : conn_(conn), idx_(idx), pending_(calls), counts_(counts), declined_(declined), fresh_(fresh) {}

  // Edge writes that failed so far.
  const FailureTally& failed_writes() const { return failed_writes_; }

  // Writes the call edges gathered so far; the sites of an edge that cannot
  // be written are declined like calls whose edge was refused.
  void write_calls() {
    calls_.write(conn_, calls_new_, counts_, failed_writes_, [&](size_t number, const std::string& target) {
      const Item item = CallDecider(idx_, pending_, caches_).describe_call(number);
      declined_.push_back(CallDecider::site_of(item, DeclineReason::BelowThreshold,
                                               "the edge to " + target + " could not be written"));
    });
    calls_.clear();
  }

  // Acts on the outcome of the pending call numbered `number`.
  void take(size_t number, CallOutcome outcome) {
    if (auto* site = std::get_if<DeclinedSite>(&outcome)) {
      declined_.push_back(std::move(*site));
      return;
    }
    auto& chosen = std::get<ChosenEdge>(outcome);
    const PendingCallView call = pending_[number];
    const std::string_view file = caller_file_of(call.caller_id);
    if (file != calls_file_) begin_calls_of(file);
    calls_.add(number, call.caller_id, call.line, call.column, chosen.target, std::move(chosen.metadata),
               static_cast<double>(chosen.score));
  }

  // Resolves a stored reference.
  void resolve_ref(const StoredRef& ref) {
    CallDecider decider(idx_, pending_, caches_);
    decider.decide(decider.describe_ref(ref), *this);
  }

 private:
  // A stored reference's edge: its row rewritten in place. False when
  // nothing was written; a failed write is counted, and the item then
  // declined like one that found no target.
  bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
            float score) override {
    assert(item.ref && "calls are decided apart and taken in order");
    auto applied = rewrite_stored_ref(conn_, *item.ref, std::string(target), metadata, static_cast<double>(score),
                                      counts_.resolved, counts_.merged);
    if (!applied) {
      failed_writes_.add(applied.error().message);
      return false;
    }
    return *applied;
  }

  void declined(DeclinedSite site) override { declined_.push_back(std::move(site)); }

  // The call edges of a file are written when the calls of another file
  // begin: an edge's sites are all in its caller's file, and the files'
  // calls come one file after another, so the edges are written in the
  // order of their first sites while only one file's edges are held. Edges
  // of a file met again are written one at a time, as upserts onto the
  // edges already written.
  void begin_calls_of(std::string_view file) {
    write_calls();
    calls_file_ = file;
    calls_new_ = fresh_ && files_written_.emplace(file).second;
  }

  sqlite::Connection& conn_;
  const Indexes& idx_;
  const PendingCalls& pending_;
  ResolutionCounts& counts_;
  std::vector<DeclinedSite>& declined_;
  // The caches of the decisions on stored references.
  DecisionCaches caches_;
  FailureTally failed_writes_;
  const bool fresh_;
  CallEdges calls_;
  // The caller file of the gathered edges; whether none of them can exist
  // yet (a fresh graph and a file not met before).
  std::string calls_file_;
  bool calls_new_ = false;
  std::set<std::string> files_written_;
};

using SiteKey = std::tuple<std::string, std::string, int64_t, int64_t>;

// What the pass skipped and went on without, reported as warnings.
struct PassFailures {
  FailureTally deletes;   // rows of earlier runs that could not be removed
  FailureTally declines;  // declined sites that could not be saved
};

void delete_declined_row(sqlite::Connection& conn, const SiteKey& key, FailureTally& failed) {
  auto deleted = run_cached(conn,
                            "DELETE FROM declined_call_sites WHERE from_id = ?1 AND target_text = ?2 AND line = ?3 "
                            "AND column = ?4",
                            std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key));
  if (!deleted) failed.add(deleted.error().message);
}

void delete_calls_of(sqlite::Connection& conn, const std::string& caller, FailureTally& failed) {
  auto deleted = run_cached(conn, "DELETE FROM graph_edges WHERE edge_type = 'calls' AND from_id = ?1", caller);
  if (!deleted) failed.add(deleted.error().message);
}

uint32_t as_u32(int64_t value) {
  return static_cast<uint32_t>(std::clamp<int64_t>(value, 0, std::numeric_limits<uint32_t>::max()));
}

// True when the graph holds no call edge and no declined site: nothing of
// an earlier run is left to clear (a fresh build).
sqlite::Result<bool> holds_no_calls(sqlite::Connection& conn) {
  auto found = conn.query_int64(
      "SELECT EXISTS(SELECT 1 FROM graph_edges WHERE edge_type = 'calls') "
      "OR EXISTS(SELECT 1 FROM declined_call_sites)");
  if (!found) return unexpected(std::move(found).error());
  return *found == 0;
}

// Clears what earlier runs left for the pending calls (unless `fresh`) and
// queues the retryable declines of earlier runs after them. A delete that
// fails is counted in `failed`; reading the earlier declines is the error.
// `nothing_to_retry`: the declined sites hold no retryable site, so none
// is read back.
sqlite::Result<void> queue_retried(sqlite::Connection& conn, PendingCalls& pending, bool fresh,
                                   bool nothing_to_retry, FailureTally& failed) {
  // The pending calls' site keys are needed only to clear earlier rows and
  // to keep retried sites from repeating a pending call; a fresh graph
  // usually has neither, so they are gathered only then.
  std::set<SiteKey> keys;
  const size_t calls = pending.size();
  const auto gather_keys = [&] {
    for (size_t i = 0; i < calls; ++i) {
      const PendingCallView call = pending[i];
      keys.emplace(std::string(call.caller_id), std::string(call.callee), call.line, call.column);
    }
  };
  if (!fresh) {
    gather_keys();
    std::set<std::string> callers;
    for (size_t i = 0; i < calls; ++i) callers.emplace(pending[i].caller_id);
    for (const auto& caller : callers) delete_calls_of(conn, caller, failed);
    for (const auto& key : keys) delete_declined_row(conn, key, failed);
  }
  auto retried = nothing_to_retry ? std::vector<DeclinedSite>() : load_declined_sites(conn);
  if (!retried) return unexpected(std::move(retried).error());
  if (fresh && !retried->empty()) gather_keys();
  for (auto& site : *retried) {
    SiteKey key{site.from_id, site.target_text, site.line, site.column};
    if (!keys.insert(key).second) continue;
    delete_declined_row(conn, key, failed);
    pending.push_back(site.from_id, site.target_text,
                      text_map_of(site.metadata_json).value_or(std::map<std::string, std::string>{}),
                      as_u32(site.line), as_u32(site.column));
  }
  return {};
}

// The sites saved; a save that broke off is counted in `failed` (the rows
// written before it stay).
uint64_t save_count(sqlite::Connection& conn, const std::vector<DeclinedSite>& sites, FailureTally& failed) {
  auto saved = save_declined_sites(conn, sites);
  if (!saved) {
    failed.add(saved.error().message);
    return 0;
  }
  return *saved;
}

// Declined sites held before they are saved.
constexpr size_t kDeclinedPerSave = 4096;

// Saves the held sites in order, a batch at a time; a batch that breaks
// off ends the saves and is counted in `failed` (the rows written before
// it stay).
uint64_t save_list(sqlite::Connection& conn, const DeclinedSiteList& sites, FailureTally& failed) {
  uint64_t saved = 0;
  std::vector<DeclinedSiteView> batch;
  for (size_t start = 0; start < sites.size(); start += kDeclinedPerSave) {
    const size_t end = std::min(sites.size(), start + kDeclinedPerSave);
    batch.clear();
    for (size_t i = start; i < end; ++i) batch.push_back(sites.view(i));
    auto written = save_declined_site_views(conn, batch);
    if (!written) {
      failed.add(written.error().message);
      return saved;
    }
    saved += *written;
  }
  return saved;
}

// The pass's error for a store step that failed: the build cannot go on
// with a graph the pass only partly saw.
OstrelError pass_error(std::string_view step, sqlite::Error error) {
  error.message = "the call resolution pass could not " + std::string(step) + ": " + error.message;
  return OstrelError::database(std::move(error));
}

// The stored file paths, read once for the whole pass.
Expected<StoredFiles, OstrelError> stored_files(const Ostrel& graph) {
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  auto files = read_stored_files(guard->conn());
  if (!files) return unexpected(pass_error("read the stored files", std::move(files).error()));
  return std::move(*files);
}

// Phase 1: the language resolvers (`built_ahead`, else built here) turn
// "module:" imports of the stored `files` into file targets. They rewrite
// edges only; the C interfaces of `files` are consumed, its paths only read.
Expected<void, OstrelError> resolve_imports(const Ostrel& graph, const fs::path& root, StoredFiles& files,
                                            const std::optional<ResolverSet>& built_ahead, ResolutionCounts& counts) {
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  const ResolverSet built_now = built_ahead ? ResolverSet() : build_resolvers(root);
  const ResolverSet& resolvers = built_ahead ? *built_ahead : built_now;
  // One transaction for the pass's many small writes (each would otherwise
  // commit on its own); a write that fails still undoes only itself.
  auto transaction = sqlite::Transaction::begin(guard->conn());
  if (!transaction) return unexpected(pass_error("open its transaction", std::move(transaction).error()));
  auto imports = resolve_module_imports(guard->conn(), files, common_path_prefix(files.paths), resolvers);
  if (!imports) return unexpected(std::move(imports).error());
  if (auto committed = transaction->commit(); !committed) {
    return unexpected(pass_error("commit the resolved imports", committed.error()));
  }
  counts.imports = std::move(*imports);
  if (counts.imports.failed > 0) {
    counts.warnings.push_back(std::to_string(counts.imports.failed) +
                              " import edge writes failed; those imports stay unresolved");
  }
  if (const auto& unread = counts.imports.unread_c_interfaces) {
    counts.warnings.push_back("The C interfaces of the files could not be read (" + *unread +
                              "); C and C++ imports were resolved without them");
  }
  return {};
}

// What saving the builtin sites found out: whether the graph held no call
// edge and no declined site before, and whether nothing is to be retried.
struct SavedBuiltins {
  bool fresh = false;
  bool nothing_to_retry = false;
};

// Phase 3's start, inside the caller's transaction and before the indexes
// are read, so that the sites are freed before the indexes take memory: the
// builtin sites are saved and emptied.
Expected<SavedBuiltins, OstrelError> save_builtin_sites(sqlite::Connection& conn, DeclinedSiteList& builtin_sites,
                                                        ResolutionCounts& counts, PassFailures& failed) {
  // The builtin sites saved next are never among the pending calls' keys.
  auto fresh = holds_no_calls(conn);
  if (!fresh) return unexpected(pass_error("read the earlier calls", std::move(fresh).error()));
  counts.declined = save_list(conn, builtin_sites, failed.declines);
  // On a fresh graph the declined sites are the builtin sites just saved.
  const SavedBuiltins saved{*fresh, *fresh && !builtin_sites.any_retryable()};
  builtin_sites.clear();
  return saved;
}

// Decided chunks that may wait to be acted on, per worker: enough to keep
// the workers busy while the caller's thread writes.
constexpr size_t kChunksWaitingPerWorker = 2;

// Phase 3, inside the caller's transaction: staging and resolution. The
// indexes' stored references are consumed.
Expected<void, OstrelError> resolve_work(sqlite::Connection& conn, Indexes& idx, PendingCalls& pending,
                                         SavedBuiltins saved, const ResolutionOptions& options, PassFailures& failed,
                                         ResolutionCounts& counts) {
  auto queued = queue_retried(conn, pending, saved.fresh, saved.nothing_to_retry, failed.deletes);
  if (!queued) return unexpected(pass_error("read the earlier declined sites", std::move(queued).error()));
  const std::vector<StoredRef> stored_refs = std::move(idx.stored_refs);
  if (!idx.names.empty() && !(pending.empty() && stored_refs.empty())) {
    std::vector<DeclinedSite> declined;
    CallResolver resolver(conn, idx, pending, counts, declined, saved.fresh);
    // Saved as they come, in order, so that few are held at a time.
    const auto save_held = [&] {
      if (declined.size() < kDeclinedPerSave) return;
      counts.declined += save_count(conn, declined, failed.declines);
      declined.clear();
    };
    // The calls are decided a chunk at a time on the workers and acted on
    // in order here.
    const size_t calls = pending.size();
    const size_t per_chunk = std::max<size_t>(options.calls_per_chunk, 1);
    const size_t chunks = (calls + per_chunk - 1) / per_chunk;
    const size_t workers = extraction::worker_count(options.workers, chunks);
    const auto first_of = [&](size_t chunk) { return chunk * per_chunk; };
    for_each_in_order<DecisionCaches>(
        chunks, workers, kChunksWaitingPerWorker * workers,
        [&](DecisionCaches& caches, size_t chunk) {
          return decide_calls(idx, pending, caches, first_of(chunk), std::min(calls, first_of(chunk + 1)));
        },
        [&](size_t chunk, std::vector<CallOutcome> outcomes) {
          for (size_t k = 0; k < outcomes.size(); ++k) {
            resolver.take(first_of(chunk) + k, std::move(outcomes[k]));
            save_held();
          }
        });
    for (const auto& ref : stored_refs) {
      resolver.resolve_ref(ref);
      save_held();
    }
    resolver.write_calls();
    counts.declined += save_count(conn, declined, failed.declines);
    resolver.failed_writes().report("call and reference edge writes", counts.warnings);
  }
  failed.deletes.report("deletes of earlier calls and declined sites", counts.warnings);
  failed.declines.report("saves of declined call sites", counts.warnings);
  return {};
}

}  // namespace

Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           std::vector<PendingCall> pending,
                                                           std::vector<DeclinedSite> builtin_sites,
                                                           const ResolutionOptions& options) {
  PendingCalls calls;
  for (const PendingCall& call : pending) calls.push_back(call);
  pending = {};
  DeclinedSiteList sites;
  for (const DeclinedSite& site : builtin_sites) sites.push_back(site);
  builtin_sites = {};
  return resolve_references(graph, root, std::move(calls), std::move(sites), options);
}

Expected<ResolutionCounts, OstrelError> resolve_references(const Ostrel& graph, const fs::path& root,
                                                           PendingCalls pending, DeclinedSiteList builtin_sites,
                                                           const ResolutionOptions& options) {
  ResolutionCounts counts;
  auto stored = stored_files(graph);
  if (!stored) return unexpected(std::move(stored).error());
  const std::vector<std::string>& files = stored->paths;
  // Declared after `stored`, whose paths the thread reads: on every return
  // its future goes first, waiting for the thread.
  auto sources = std::async(std::launch::async, source_indexes_of, std::cref(root), std::cref(files));
  if (auto imported = resolve_imports(graph, root, *stored, options.resolvers, counts); !imported) {
    return unexpected(imported.error());
  }

  // Phase 3 runs in one transaction (without one, every write would commit
  // on its own and a failure could leave half of it). The indexes are read
  // inside it, through its connection, once the builtin sites are saved.
  auto guard = graph.write_conn();
  if (!guard) return unexpected(std::move(guard).error());
  sqlite::Connection& conn = guard->conn();
  auto transaction = sqlite::Transaction::begin(conn);
  if (!transaction) return unexpected(pass_error("open its transaction", std::move(transaction).error()));
  PassFailures failed;
  auto saved = save_builtin_sites(conn, builtin_sites, counts, failed);
  if (!saved) return unexpected(std::move(saved).error());  // the transaction is rolled back
  // Declared after `pending`, the indexes go first.
  auto idx = build_indexes(conn, root, files, pending, sources.get());
  if (!idx) return unexpected(pass_error("read the graph", std::move(idx).error()));
  if (auto resolved = resolve_work(conn, *idx, pending, *saved, options, failed, counts); !resolved) {
    return unexpected(std::move(resolved).error());  // the transaction is rolled back
  }
  // A commit that fails is rolled back.
  if (auto committed = transaction->commit(); !committed) {
    auto error = committed.error();
    error.message = "the call resolution pass could not commit its writes (" + error.message +
                    ") and rolled them back; run the build again";
    return unexpected(OstrelError::database(std::move(error)));
  }
  return counts;
}

}  // namespace ostrel::indexer
