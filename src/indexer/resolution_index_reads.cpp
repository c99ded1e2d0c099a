// Reading the resolution indexes from a graph: every symbol in one ordered
// pass over the node rows (with the metadata resolution reads of each), the
// imports, PHP uses, JVM library imports and stored references, and the
// per-language facts (Go module roots and packages, PHP uses, C declarations)
// built from them. Kept apart from the tables and their lookups
// (resolution_indexes.cpp), which the pass reads from once these are built.
#include "indexer/resolution_indexes.h"
#include "indexer/resolution_index_reads.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>
#include <set>
#include <tuple>

#include "indexer/row_reads.h"
#include "resolve/go.h"
#include "resolve/paths.h"
#include "store/node_metadata.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

// ---- Reading the indexes ---------------------------------------------------------

namespace {

// The metadata keys the symbol pass reads, one column each after the node
// columns, in this order.
enum SymbolKey : uint8_t {
  kArgumentsAt,
  kOverloadsAt,
  kTypesAt,
  kPrivateNameAt,
  kPrivateMemberAt,
  kOwnMembersAt,
  kExplicitInterfaceAt,
  kSymbolKeyCount
};
constexpr std::array<std::string_view, kSymbolKeyCount> kSymbolKeys = {
    node_key::kParameters, node_key::kDeclaredOverloads, node_key::kParameterTypes, node_key::kPrivateName,
    node_key::kPrivateMember, node_key::kOwnMembersOnly, node_key::kExplicitInterface};
// The symbols' columns, read in the order the SELECT ends with; the
// metadata's keys are read from its last column, the whole object.
std::string select_symbols_sql() {
  return "SELECT id, name, file_path, qualified_name, visibility, node_type, line_start, column_start, line_end, "
         "column_end, metadata_json FROM graph_nodes WHERE level = 3 AND file_path IS NOT NULL ORDER BY ";
}

// One level-3 symbol row as read, its texts held for the file it is in.
struct SymbolRow {
  std::string_view id;
  std::string_view name;
  std::optional<std::string_view> qualified;
  std::optional<std::string_view> visibility;
  std::string_view node_type;
  int64_t line = 0;
  int64_t column = 0;
  // Where the symbol's span ends; 0 when not stored.
  int64_t end_line = 0;
  int64_t end_column = 0;
  // The arguments its metadata says it takes; none when it says nothing.
  std::optional<Arity> arguments;
  // The arguments its class's declared overloads take (a C++ function
  // defined in its class's body); empty when the metadata names none.
  std::vector<Arity> declared_overloads;
  // Its parameters' types where its metadata keeps them (an overload).
  std::optional<std::string_view> parameter_types;
  // Its metadata marks it a JavaScript or TypeScript `#name` member.
  bool private_name = false;
  // Its metadata marks it a TypeScript member declared `private`.
  bool private_member = false;
  // Its metadata marks it a Java type whose members are all its own.
  bool own_members_only = false;
  // Its metadata names the interface it implements a member of explicitly (C#).
  bool explicit_interface = false;
};

// The arities a "declared_overloads" value lists (","-joined), skipping any
// that does not read as one.
std::vector<Arity> arities_in(std::optional<std::string_view> listed) {
  std::vector<Arity> found;
  if (!listed) return found;
  for (const std::string_view text : split_on(*listed, ",")) {
    if (auto arity = Arity::parse(text)) found.push_back(*arity);
  }
  return found;
}

// Whether a stored node type is a type or namespace rather than something
// a call runs: a call reaches one only as a construction.
bool is_type_node(std::string_view node_type) {
  static constexpr std::array<std::string_view, 8> kTypes = {"class", "struct",    "interface", "enum",
                                                             "trait", "typealias", "module",    "impl"};
  return std::find(kTypes.begin(), kTypes.end(), node_type) != kTypes.end();
}

// Files one symbol row into the indexes, its `file` kept in idx.files, and
// returns its id as the indexes keep it; `records` holds the current
// file's records.
std::string_view index_symbol(Indexes& idx, std::vector<SymbolRecord>& records, CountedText file, Language language,
                              bool enclosed, const SymbolRow& row) {
  SymbolEntry entry{CountedText(idx.ids.keep_counted(row.id)), file, row.node_type == "method",
                    is_type_node(row.node_type)};
  entry.language = language;
  entry.local_function = idx.is_local_function(entry.id);
  entry.enclosed = enclosed;
  entry.private_name = row.private_name;
  entry.private_member = row.private_member || row.visibility == "private";
  entry.own_members_only = row.own_members_only;
  entry.explicit_interface = row.explicit_interface;
  entry.interface_type = row.node_type == "interface";
  if (row.arguments) entry.set_arguments(*row.arguments);
  idx.names.add(row.name, entry);
  if (!row.declared_overloads.empty()) idx.declared_overloads.insert_or_assign(entry.id.view(), row.declared_overloads);
  if (row.parameter_types) idx.parameter_types.insert_or_assign(entry.id.view(), std::string(*row.parameter_types));
  if (row.qualified && row.qualified->find('.') != std::string_view::npos) {
    // The key the entries are filed under serves as the owner text too.
    idx.owners.assign(entry.id, idx.qualified.add(*row.qualified, entry));
  }
  records.push_back(SymbolRecord{std::string(file), std::string(row.name), std::string(row.node_type),
                                 row.qualified ? std::optional<std::string>(*row.qualified) : std::nullopt,
                                 std::string(row.visibility.value_or(""))});
  return entry.id;
}

// Finds, over the symbol rows in registration read order, the function or
// method whose body directly holds each symbol: the spans open at a row
// are kept as a stack of the functions and types around it.
class EnclosingWalk {
 public:
  // Starts the rows of another file, a C or C++ one when `c_family`: no
  // span is open there yet.
  void start_file(bool c_family) {
    open_.clear();
    c_family_ = c_family;
  }
  // Whether a function's body holds the next row, asked before `step`
  // takes it: the spans that end before the row are closed.
  bool enclosed(const SymbolRow& row) {
    if (row.end_line <= 0) return false;
    while (!open_.empty() && !holds(open_.back(), row)) open_.pop_back();
    return !open_.empty() && open_.back().function && open_.back().id != row.id;
  }
  // Takes the next row, whose id the indexes keep as `id` and for which
  // `enclosed` answered; records its enclosing function in `idx`.
  void step(Indexes& idx, std::string_view id, const SymbolRow& row, bool enclosed) {
    if (row.end_line <= 0) return;  // no span stored: it holds nothing and says nothing
    const bool function = row.node_type == "function" || row.node_type == "method";
    const bool opens = function || is_type_kind(row.node_type);
    if (!opens && !enclosed) return;
    if (enclosed) idx.enclosing_functions.insert_or_assign(id, open_.back().id);
    if (!open_.empty() && !open_.back().function && (is_type_kind(row.node_type) || open_.back().enumeration)) {
      idx.enclosing_types.insert_or_assign(id, open_.back().id);
    }
    if (function && c_family_ && !open_.empty() && open_.back().record) {
      idx.c_member_classes.insert_or_assign(id, open_.back().id);
    }
    if (function && !open_.empty() && !open_.back().trait.empty()) {
      idx.trait_functions.insert_or_assign(id, idx.ids.keep(open_.back().trait));
    }
    const bool record = row.node_type == "class" || row.node_type == "struct";
    const std::string_view trait = row.node_type == "trait" ? row.name : std::string_view();
    if (opens) {
      open_.push_back(Open{id, row.end_line, row.end_column, function, record, trait, row.node_type == "enum"});
    }
  }

 private:
  struct Open {
    std::string_view id;
    int64_t end_line = 0;
    int64_t end_column = 0;
    bool function = false;
    bool record = false;  // a class or struct (a C or C++ union is a struct)
    std::string_view trait;  // a trait's name, as the file's rows hold it; empty for anything else
    bool enumeration = false;  // an enum, whose body's functions are recorded in enclosing_types
  };

  // Types whose members are not nested functions of what holds the type.
  static bool is_type_kind(std::string_view node_type) {
    return node_type == "class" || node_type == "struct" || node_type == "interface" || node_type == "trait" ||
           node_type == "enum" || node_type == "impl" || node_type == "module";
  }

  // Rows come by start, so a row lies in an open span when it ends in it.
  static bool holds(const Open& open, const SymbolRow& row) {
    return std::tie(row.end_line, row.end_column) <= std::tie(open.end_line, open.end_column);
  }

  std::vector<Open> open_;
  bool c_family_ = false;
};

// Indexes the symbols one file at a time, each file's rows in
// registration read order.
class SymbolIndexer {
 public:
  explicit SymbolIndexer(Indexes& idx) : idx_(idx) {}

  // Whether rows of the file at `path` were already taken.
  bool took(std::string_view path) const { return idx_.files.find(path).has_value(); }

  // Takes the rows of the file at `path`, in registration read order.
  void take(std::string_view path, const std::vector<SymbolRow>& rows) {
    assert(!took(path) && "a file's rows are taken all at once");
    const CountedText file = idx_.files.counted(idx_.files.insert(path).first);
    if (last_file_.data() != nullptr && file.view() < last_file_) files_in_order_ = false;
    last_file_ = file;
    const Language language = language_from_path(path);
    const auto family = language_family(language);
    enclosing_.start_file(family && *family == "c");
    for (const SymbolRow& row : rows) {
      const bool enclosed = enclosing_.enclosed(row);
      enclosing_.step(idx_, index_symbol(idx_, records_, file, language, enclosed, row), row, enclosed);
    }
    register_members();
  }

  // Groups the entries under each name, in registration read order when
  // the files came in another.
  void finish() {
    idx_.names.seal(!files_in_order_);
    idx_.qualified.seal(!files_in_order_);
  }

 private:
  // Enters the file's records into the scope index and empties them. Which
  // of two files declaring a name in one scope comes first reaches no
  // lookup (the name then has no single answer), nor does taking a file
  // twice, so the files' order does not matter here.
  void register_members() {
    sort_symbol_records(records_);
    for (const auto& r : records_) {
      idx_.scopes.add_member(r.file_path, r.name, r.node_type, r.qualified_name, r.visibility);
    }
    records_.clear();
  }

  Indexes& idx_;
  std::vector<SymbolRecord> records_;
  EnclosingWalk enclosing_;
  std::string_view last_file_;
  bool files_in_order_ = true;
};

// The rows of one file as they are read, with copies of their texts.
struct FileRows {
  std::string path;
  TextArena texts;
  std::vector<SymbolRow> rows;

  // Sorts the rows into registration read order: line, column, id, texts
  // compared byte by byte as SQLite's BINARY collation does. Stable, so
  // rows equal in all three keep their stored order.
  void sort() {
    const auto before = [](const SymbolRow& a, const SymbolRow& b) {
      return std::tie(a.line, a.column, a.id) < std::tie(b.line, b.column, b.id);
    };
    // The writer mostly stores the symbols in that order already.
    if (!std::is_sorted(rows.begin(), rows.end(), before)) std::stable_sort(rows.begin(), rows.end(), before);
  }
  // Forgets the rows and starts those of the file at `next`.
  void restart(std::string_view next) {
    path.assign(next);
    texts = TextArena();
    rows.clear();
  }
};

// How the symbol rows are read: in stored order, each file's rows sorted
// here, or sorted by SQLite (a sort of the whole table in the database:
// the way for rows whose position is not a number, or files whose rows
// lie apart).
enum class SymbolOrder { Stored, Sorted };

// Hands the symbol rows, read in `order`, to `indexer` one file at a time.
// False, with some files taken, when the stored order cannot give
// registration read order: a row's line or column is not an integer (only
// SQLite's own sort orders those as the registration read does), or a
// file's rows are not together. A failed read is the error.
sqlite::Result<bool> stream_symbols(sqlite::Connection& conn, SymbolOrder order, SymbolIndexer& indexer) {
  // Read in a fixed order so that ties between candidates fall the same way
  // in every build of the same tree.
  const bool stored = order == SymbolOrder::Stored;
  auto stmt = conn.prepare(select_symbols_sql() + (stored ? "rowid" : "file_path, line_start, column_start, id"));
  if (!stmt) return unexpected(std::move(stmt).error());
  FileRows file;
  const auto hand_over = [&] {
    if (file.rows.empty()) return;
    if (stored) file.sort();
    indexer.take(file.path, file.rows);
  };
  const auto keep = [&](const std::optional<std::string_view>& text) -> std::optional<std::string_view> {
    if (!text) return std::nullopt;
    return file.texts.keep(*text);
  };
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
    auto line = stmt->get<int64_t>(6);
    auto column = stmt->get<int64_t>(7);
    if (stored && (!line || !column)) return false;
    // An end that is not a number is no end: the symbol then holds nothing.
    auto end_line = stmt->get<int64_t>(8);
    auto end_column = stmt->get<int64_t>(9);
    auto metadata = stmt->get<std::optional<std::string_view>>(10);
    if (!metadata) return unexpected(metadata.error());
    const std::vector<std::optional<std::string>> owned = metadata_values(*metadata, kSymbolKeys);
    std::array<std::optional<std::string_view>, kSymbolKeys.size()> values;
    for (size_t k = 0; k < kSymbolKeys.size(); ++k) {
      if (owned[k]) values[k] = *owned[k];
    }
    if (file.rows.empty() || *path != file.path) {
      hand_over();
      if (indexer.took(*path)) return false;
      file.restart(*path);
    }
    file.rows.push_back(SymbolRow{file.texts.keep(*id), file.texts.keep(*name), keep(*qualified),
                                  keep(*visibility), file.texts.keep(*node_type), line.value_or(0),
                                  column.value_or(0), end_line.value_or(0), end_column.value_or(0),
                                  values[kArgumentsAt] ? Arity::parse(*values[kArgumentsAt]) : std::nullopt,
                                  arities_in(values[kOverloadsAt]), keep(values[kTypesAt]),
                                  values[kPrivateNameAt] == node_key::kTrue,
                                  values[kPrivateMemberAt] == node_key::kTrue, values[kOwnMembersAt] == node_key::kTrue,
                                  values[kExplicitInterfaceAt].has_value()});
  }
  hand_over();
  return true;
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

// Lists the import of `file` by the file at `importer`.
void add_import(ImportMap& imports, std::string_view importer, const ImportedFile& file) {
  auto listed = imports.find(importer);
  if (listed == imports.end()) listed = imports.emplace(std::string(importer), FileImports()).first;
  listed->second.push_back(file);
}

// The names a Go file's import of the Go file `file` (of the package
// `package`) binds, for the names it was written with ("a,b" when two
// imports of one file were merged).
std::string go_bound_names(std::string_view written, std::string_view file, std::string_view package,
                           const GoModuleRoots& roots) {
  std::string bound;
  bool first = true;
  for (const std::string_view name : split_on(written, ",")) {
    if (!first) bound += ',';
    bound += go_import_name(name, file, package, roots);
    first = false;
  }
  return bound;
}

bool is_go_path(std::string_view path) { return path_extension(path) == "go"; }

sqlite::Result<void> read_imports(sqlite::Connection& conn, TextTable& paths, Indexes& idx) {
  // The package of each imported Go file, by its number in `paths`: a
  // package's files are imported by many files each.
  std::unordered_map<uint32_t, std::string_view> go_packages;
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
    const std::string_view imported = strip_all(*to, kFilePrefix);
    file.path = paths.insert(imported).first;
    const std::string_view importer = from->substr(kFilePrefix.size());
    if (*metadata) {
      if (auto listed = imported_names_of(**metadata)) {
        if (is_go_path(*from) && is_go_path(imported)) {
          auto package = go_packages.find(file.path);
          if (package == go_packages.end()) {
            package = go_packages.emplace(file.path, go_package_of(imported, idx.scopes)).first;
          }
          *listed = go_bound_names(*listed, imported, package->second, idx.go_module_roots);
        }
        file.names = idx.import_names.insert(*listed).first;
      }
      if (auto pairs = aliased_names_of(**metadata)) {
        add_import(idx.import_aliases, importer, ImportedFile{file.path, idx.import_names.insert(*pairs).first});
        for (const std::string_view pair : split_on(*pairs, ",")) idx.alias_names.insert(before_first(pair, "="));
      }
      if (auto local = local_names_of(**metadata)) {
        add_import(idx.local_imports, importer, ImportedFile{file.path, idx.import_names.insert(*local).first});
      }
    }
    add_import(idx.imports, importer, file);
    return std::nullopt;
  });
  for (auto& [importer, files] : idx.imports) settle_imports(files, paths);
  for (auto& [importer, files] : idx.local_imports) settle_imports(files, paths);
  for (auto& [importer, files] : idx.import_aliases) settle_imports(files, paths);
  return read;
}

sqlite::Result<void> read_php_uses(sqlite::Connection& conn, PhpUses& uses) {
  // The range is the exact byte prefix "module:".
  constexpr std::string_view kSql =
      "SELECT from_id, to_id FROM graph_edges WHERE edge_type = 'imports' AND to_id >= 'module:' "
      "AND to_id < 'module;' AND substr(from_id, -4) = '.php' ORDER BY rowid";
  return read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto from = row.get<std::string_view>(0);
    auto to = row.get<std::string_view>(1);
    if (auto failed = first_failure(from, to)) return failed;
    if (!from->starts_with(kFilePrefix)) return std::nullopt;
    if (auto use = php_use_of(strip_all(*to, "module:"))) {
      uses[std::string(from->substr(kFilePrefix.size()))].insert_or_assign(std::move(use->first),
                                                                           std::move(use->second));
    }
    return std::nullopt;
  });
}

sqlite::Result<void> read_jvm_library_imports(sqlite::Connection& conn, LibraryImports& imports) {
  // The range is the exact byte prefix "module:": an import no file placed.
  constexpr std::string_view kSql =
      "SELECT from_id, to_id, metadata_json FROM graph_edges WHERE edge_type = 'imports' AND to_id >= 'module:' "
      "AND to_id < 'module;' AND (substr(from_id, -5) = '.java' OR substr(from_id, -3) = '.kt' "
      "OR substr(from_id, -4) = '.kts') ORDER BY rowid";
  return read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto from = row.get<std::string_view>(0);
    auto to = row.get<std::string_view>(1);
    auto metadata = row.get<std::optional<std::string_view>>(2);
    if (auto failed = first_failure(from, to, metadata)) return failed;
    if (!from->starts_with(kFilePrefix) || !*metadata) return std::nullopt;
    const std::string_view importer = from->substr(kFilePrefix.size());
    const auto listed = imported_names_of(**metadata);
    if (!listed) return std::nullopt;
    // The class before the imported member (`Truth` of ...truth.Truth.assertThat).
    const std::string_view path = strip_all(*to, "module:");
    const std::string_view head = path.substr(0, path.rfind('.') == std::string_view::npos ? 0 : path.rfind('.'));
    const std::string_view cls = text::after_last(head, '.');
    for (const std::string_view name : split_on(*listed, ",")) {
      // A package's or class's every member (`.*`) is listed as its path.
      if (name.empty() || name.find('.') != std::string_view::npos) continue;
      std::string member = (path.ends_with("." + std::string(name)) ? std::string(cls) : std::string()) + "." +
                           std::string(name);
      auto& members = imports[std::string(importer)];
      if (std::find(members.begin(), members.end(), member) == members.end()) members.push_back(std::move(member));
    }
    return std::nullopt;
  });
}

sqlite::Result<void> read_js_package_imports(sqlite::Connection& conn, PackageImports& imports) {
  // The range is the exact byte prefix "module:": an import no file placed.
  constexpr std::string_view kSql =
      "SELECT from_id, metadata_json FROM graph_edges WHERE edge_type = 'imports' AND to_id >= 'module:' "
      "AND to_id < 'module;' ORDER BY rowid";
  return read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto from = row.get<std::string_view>(0);
    auto metadata = row.get<std::optional<std::string_view>>(1);
    if (auto failed = first_failure(from, metadata)) return failed;
    if (!from->starts_with(kFilePrefix) || !*metadata) return std::nullopt;
    const std::string_view importer = from->substr(kFilePrefix.size());
    const Language language = language_from_path(importer);
    if (language != Language::JavaScript && language != Language::TypeScript) return std::nullopt;
    const auto listed = imported_names_of(**metadata);
    if (!listed) return std::nullopt;
    for (const std::string_view name : split_on(*listed, ",")) {
      if (name.empty()) continue;
      auto& names = imports[std::string(importer)];
      if (std::find(names.begin(), names.end(), name) == names.end()) names.emplace_back(name);
    }
    return std::nullopt;
  });
}

sqlite::Result<void> read_stored_refs(sqlite::Connection& conn, std::vector<StoredRef>& refs) {
  constexpr std::string_view kSql =
      "SELECT rowid, from_id, to_id, metadata_json, edge_type IN ('extends', 'implements') FROM graph_edges "
      "WHERE to_id >= 'unresolved:' AND to_id < 'unresolved;' AND edge_type <> 'calls' ORDER BY rowid";
  return read_rows(conn, kSql, [&](const sqlite::Statement& row) -> std::optional<sqlite::Error> {
    auto rowid = row.get<int64_t>(0);
    auto from = row.get<std::string>(1);
    auto to = row.get<std::string>(2);
    auto metadata = row.get<std::optional<std::string>>(3);
    auto heritage = row.get<int64_t>(4);
    if (auto failed = first_failure(rowid, from, to, metadata, heritage)) return failed;
    refs.push_back(StoredRef{*rowid, std::move(*from), std::move(*to), std::move(*metadata), *heritage != 0});
    return std::nullopt;
  });
}

}  // namespace

SourceIndexes source_indexes_of(const fs::path& root, const std::vector<std::string>& files, size_t workers,
                                const std::vector<std::string>& unparsed) {
  // The scopes are read from the text, not parsed, so they keep every file.
  if (unparsed.empty()) return SourceIndexes{ScopeIndex::build(root, files, workers), RubyAncestry::build(root, files)};
  const std::set<std::string_view> skipped(unparsed.begin(), unparsed.end());
  std::vector<std::string> parsed;
  std::copy_if(files.begin(), files.end(), std::back_inserter(parsed),
               [&](const std::string& file) { return !skipped.contains(file); });
  return SourceIndexes{ScopeIndex::build(root, files, workers), RubyAncestry::build(root, parsed)};
}

std::span<const std::string_view> detail::symbol_metadata_keys() { return kSymbolKeys; }

sqlite::Result<Indexes> index_symbols(sqlite::Connection& conn, SourceIndexes sources,
                                      const TextTable* local_functions) {
  // The number of level-3 rows bounds the entries of both symbol indexes:
  // room made once, where growing by doubling would hold the old entries
  // and the new at once, at the point the pass holds the most.
  auto symbols = conn.query_int64("SELECT count(*) FROM graph_nodes WHERE level = 3");
  if (!symbols) return unexpected(std::move(symbols).error());
  for (const SymbolOrder order : {SymbolOrder::Stored, SymbolOrder::Sorted}) {
    Indexes idx;
    idx.names.reserve(static_cast<size_t>(std::max<int64_t>(*symbols, 0)));
    idx.qualified.reserve(static_cast<size_t>(std::max<int64_t>(*symbols, 0)));
    idx.scopes = std::move(sources.scopes);
    idx.ruby = std::move(sources.ruby);
    idx.local_functions = local_functions;
    SymbolIndexer indexer(idx);
    auto streamed = stream_symbols(conn, order, indexer);
    if (!streamed) return unexpected(std::move(streamed).error());
    if (*streamed) {
      indexer.finish();
      return idx;
    }
    // Read again sorted; the scopes keep what they took, which the second
    // read takes again to no effect.
    sources.scopes = std::move(idx.scopes);
    sources.ruby = std::move(idx.ruby);
  }
  assert(false && "a sorted read is always in read order");
  return unexpected(sqlite::Error{SQLITE_ERROR, "the symbols could not be read in order"});
}

GoModuleRoots go_module_roots(const ResolverSet& resolvers) {
  GoModuleRoots roots;
  const auto* go = dynamic_cast<const GoResolver*>(resolver_for(resolvers, "go"));
  if (!go) return roots;
  for (const GoModule& module : go->modules()) {
    if (module.module_path.empty()) continue;
    std::vector<std::string>& names = roots[slash_key(normalize_lexically(module.dir))];
    const std::string_view last = text::after_last(module.module_path, '/');
    if (std::find(names.begin(), names.end(), last) == names.end()) names.emplace_back(last);
  }
  return roots;
}

std::string_view go_package_of(std::string_view file, const ScopeIndex& scopes) {
  const FileScope* scope = scopes.scope_of(std::string(file));
  if (!scope || !scope->own.starts_with("go:")) return {};
  // "go:{dir}:{package}:main"
  const std::string_view key = std::string_view(scope->own).substr(0, scope->own.rfind(':'));
  return key.substr(key.rfind(':') + 1);
}

std::string_view go_import_name(std::string_view written, std::string_view file, std::string_view package,
                                const GoModuleRoots& roots) {
  if (package.empty()) return written;
  const size_t slash = file.rfind('/');
  const std::string_view dir = slash == std::string_view::npos ? std::string_view() : file.substr(0, slash);
  // Without an alias the extractor records the path's last element: the
  // directory's name, or a module root's last module path element.
  bool unaliased = !dir.empty() && written == text::after_last(dir, '/');
  if (const auto module = roots.find(dir); !unaliased && module != roots.end()) {
    unaliased = std::find(module->second.begin(), module->second.end(), written) != module->second.end();
  }
  return unaliased ? package : written;
}

std::optional<std::pair<std::string, std::string>> php_use_of(std::string_view specifier) {
  specifier = text::trim(specifier);
  if (specifier.starts_with("function ") || specifier.starts_with("const ")) return std::nullopt;
  std::string_view bound;
  // "App/Models/User as U", the keyword in any letter case.
  for (size_t at = 0; (at = specifier.find(' ', at)) != std::string_view::npos; ++at) {
    const std::string_view rest = specifier.substr(at + 1);
    if (rest.size() > 3 && (rest[0] == 'a' || rest[0] == 'A') && (rest[1] == 's' || rest[1] == 'S') && rest[2] == ' ') {
      bound = text::trim(rest.substr(3));
      specifier = text::trim(specifier.substr(0, at));
      break;
    }
  }
  specifier = strip_all(specifier, "/");
  if (bound.empty()) bound = text::after_last(specifier, '/');
  if (bound.empty() || specifier.empty()) return std::nullopt;
  std::string qualified(specifier);
  std::replace(qualified.begin(), qualified.end(), '/', '\\');
  return std::pair{std::string(bound), std::move(qualified)};
}

CDeclarations c_declarations_of(const std::map<std::string, CInterface>& interfaces) {
  CDeclarations out;
  const auto add = [](TextMap<std::vector<std::string>>& by_name, const std::string& name, const std::string& path) {
    auto& files = by_name[name];
    if (files.empty() || files.back() != path) files.push_back(path);
  };
  for (const auto& [path, iface] : interfaces) {
    for (const auto& name : iface.declares) add(out.declared_in, name, path);
    for (const auto& name : iface.defines) add(out.defined_in, name, path);
  }
  return out;
}

sqlite::Result<void> read_graph_indexes(sqlite::Connection& conn, Indexes& idx) {
  if (auto read = read_imports(conn, idx.files, idx); !read) return unexpected(std::move(read).error());
  if (idx.scopes.any_scope_of(php_scope_key(""))) {
    if (auto read = read_php_uses(conn, idx.php_uses); !read) return unexpected(std::move(read).error());
  }
  if (auto read = read_jvm_library_imports(conn, idx.jvm_library_imports); !read) {
    return unexpected(std::move(read).error());
  }
  if (auto read = read_js_package_imports(conn, idx.js_package_imports); !read) {
    return unexpected(std::move(read).error());
  }
  if (auto read = read_stored_refs(conn, idx.stored_refs); !read) return unexpected(std::move(read).error());
  idx.bases = read_bases(conn);
  return {};
}

}  // namespace ostrel::indexer
