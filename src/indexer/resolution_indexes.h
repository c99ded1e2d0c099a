// The indexes the call resolution pass decides from, read once per pass:
// the graph's level-3 symbols by name and by qualified name, the owner of
// each member, what each file imports, the stored "unresolved:" references,
// the heritage edges of classes, and what the sources alone tell (the scopes
// of Go, JVM and C# names, Ruby's class ancestry). Once built they are only
// read, so any number of threads may decide from them at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "extract/extraction.h"
#include "indexer/jvm_packages.h"
#include "resolve/module_resolver.h"
#include "resolve/ruby_ancestry.h"
#include "resolve/scope_index.h"
#include "store/sqlite.h"
#include "util/keyed_hash.h"
#include "util/text_table.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

// The prefix of a file node's id.
inline constexpr std::string_view kFilePrefix = "file:";

// ---- Small text helpers of the pass ----------------------------------------------

// `text` without any number of leading `prefix`es.
std::string_view strip_all(std::string_view text, std::string_view prefix);
// The text before the first `sep` (the whole text without one).
std::string_view before_first(std::string_view text, std::string_view sep);
// The parts between the `sep`s, empty parts kept; one part without a `sep`.
std::vector<std::string_view> split_on(std::string_view text, std::string_view sep);

// The name a stored reference points at: its target after the
// "unresolved:" prefixes.
std::string_view unresolved_name(std::string_view to_id);

// The file that holds a caller: the text after "file:", else the id before
// its first "::".
std::string_view caller_file_of(std::string_view caller_id);
// The caller's symbol name: the id after its first "::" (empty for a file id).
std::string_view caller_symbol_of(std::string_view caller_id);

// ---- Symbol tables ---------------------------------------------------------------

// Hash of text keys that also takes string_view, so lookups do not copy;
// keyed per process, since the keys are names and paths of a repository.
using TextHash = KeyedTextHash;
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// One level-3 symbol under a name: its node id and its file, as texts the
// indexes keep (each file path once) for as long as they live. Two
// pointers, not two views: a large graph has millions of entries.
struct SymbolEntry {
  static constexpr uint16_t kUncounted = UINT16_MAX;
  static constexpr uint16_t kAnyNumber = UINT16_MAX - 1;

  CountedText id;
  CountedText file_path;
  // A member of a class or type (node type "method").
  bool member = false;
  // A type: a class, struct, interface, enum, trait, type alias or
  // namespace, which a call through an object never reaches.
  bool type = false;
  // The arguments the symbol takes where its node records them (a function
  // or method of a language with overloads): at least `least_arguments`, at
  // most `most_arguments` (kAnyNumber: no bound); kUncounted in both when
  // not recorded. Counts past the bounds are clamped.
  uint16_t least_arguments = kUncounted;
  uint16_t most_arguments = kUncounted;
  // The language of the file, by its path (read once per file rather than
  // per call that weighs the symbol).
  Language language = Language::Unknown;
  // A function local to another (Indexes::is_local_function), and a
  // symbol a function's body holds (Indexes::enclosing_functions), as found
  // when the symbols were read.
  bool local_function : 1 = false;
  bool enclosed : 1 = false;
  // A JavaScript or TypeScript member written `#name` (its node's metadata
  // says "private_name"): only `….#name` reaches it, and that call nothing
  // else.
  bool private_name : 1 = false;
  // A member no subclass inherits to call: a TypeScript member declared
  // `private` (its node's metadata says "private_member"), or a C# or Java
  // one whose node's visibility is "private".
  bool private_member : 1 = false;
  // A Java class or interface whose node's metadata says
  // "own_members_only": it names no base type, and only its own body's
  // members are filed under it.
  bool own_members_only : 1 = false;
  // A C# method implementing an interface's member explicitly (its node's
  // metadata names "explicit_interface"): no call written with its name
  // reaches it.
  bool explicit_interface : 1 = false;
  // An interface (node type "interface"), which no Java or Kotlin call
  // constructs.
  bool interface_type : 1 = false;

  bool counts_arguments() const { return least_arguments != kUncounted; }
  // Whether a call of `arguments` arguments fits; true when not recorded.
  bool takes(uint32_t arguments) const {
    return !counts_arguments() || (arguments >= least_arguments &&
                                   (most_arguments == kAnyNumber || arguments <= most_arguments));
  }
  // Records `arity`.
  void set_arguments(const Arity& arity);
};

// Views of texts to values; the texts are kept elsewhere (the index's
// arena, or literals), for as long as the map is used.
template <class V>
using ViewMap = std::unordered_map<std::string_view, V, TextHash, std::equal_to<>>;

// Name (or dotted qualified name) to its symbols, in the order they were
// filed. The keys are numbered in a flat table and the entries of all keys
// lie in one array, grouped by key, so that a key costs a slot and a
// number rather than a node and a list of its own. Filled, then sealed,
// then only read: a sealed index may be read on any number of threads.
class SymbolIndex {
 public:
  // The texts of an entry the index keeps itself.
  struct EntryText {
    std::string_view id;
    std::string_view file_path;
    bool member = false;
    bool type = false;
    std::optional<Arity> arguments;
  };

  SymbolIndex() = default;
  // A sealed index of the listed keys and entries, their texts copied.
  SymbolIndex(std::initializer_list<std::pair<std::string_view, std::vector<EntryText>>> listed);

  // Makes room for `count` entries in all (an upper bound is fine: room
  // never filled is never touched).
  void reserve(size_t count) {
    entries_.reserve(count);
    starts_.reserve(count);
  }
  // Files `entry`, whose texts outlive the index, under `key` after the
  // entries filed before, and returns the key as kept. Unseals the index.
  // At most 2^32 - 1 entries (checked in debug builds).
  CountedText add(std::string_view key, const SymbolEntry& entry);
  // Files an entry whose texts the index copies and keeps.
  CountedText add(std::string_view key, const EntryText& entry);
  // Groups the entries by key, each key's in the order filed; with
  // `by_file`, each key's entries are then ordered by file path, stable.
  void seal(bool by_file = false);

  // The entries filed under `key`; empty when none. The index is sealed.
  std::span<const SymbolEntry> find(std::string_view key) const;
  bool empty() const { return entries_.empty(); }

 private:
  TextTable keys_;
  // Grouped by key once sealed: key k's entries are [starts_[k], starts_[k + 1]).
  std::vector<SymbolEntry> entries_;
  // Unsealed: the key number of each entry. Sealed: where each key's entries
  // start, and their end after the last key.
  std::vector<uint32_t> starts_;
  bool sealed_ = true;
  TextArena own_;  // the texts the index copied
};

// Node id to the dotted qualified name its symbol is filed under, both
// texts kept elsewhere: a flat table of slots and two pointers an id.
class OwnerTable {
 public:
  OwnerTable() = default;
  // A table of the listed (id, owner) pairs, their texts copied.
  OwnerTable(std::initializer_list<std::pair<std::string_view, std::string_view>> listed);

  // Sets the owner of `id` (replacing an earlier one); both texts outlive
  // the table.
  void assign(CountedText id, CountedText owner);
  // The owner text of `id`; none when it has none.
  std::optional<std::string_view> find(std::string_view id) const;
  size_t size() const { return pairs_.size(); }

 private:
  struct Slot {
    uint32_t tag = 0;        // high bits of the id's hash
    uint32_t pair = kEmpty;  // its number in pairs_; kEmpty: free
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;
  // The slot holding `id`, or the free slot where it would go.
  size_t slot_of(std::string_view id, uint64_t hash) const;
  void grow();

  std::vector<std::pair<CountedText, CountedText>> pairs_;
  std::vector<Slot> slots_;  // a power of two, at most three quarters used
  TextArena own_;            // the texts the table copied
};

// The owner part of the qualified name stored under the key: "a.b.c" gives
// "a.b"; absent without an entry, without a '.', or with only a leading '.'.
// A view into `owners`, valid as long as the table.
std::optional<std::string_view> owner_of(std::string_view key, const OwnerTable& owners);

// One level-3 node as read to fill the scope index.
struct SymbolRecord {
  std::string file_path;
  std::string name;
  std::string node_type;  // as stored: "class", "method" ...
  std::optional<std::string> qualified_name;
  std::string visibility;  // empty when the column is NULL
};

// Registration order: file path, name, node type, qualified name (absent
// first), visibility. Stable, so equal records keep their read order.
void sort_symbol_records(std::vector<SymbolRecord>& records);

// ---- Stored references and heritage ----------------------------------------------

// A non-call edge stored with an "unresolved:" target, to be rewritten.
struct StoredRef {
  int64_t rowid = 0;
  std::string from_id;
  std::string to_id;  // "unresolved:" and the referenced name
  std::optional<std::string> metadata_json;
  // An extends or implements edge, resolved before the calls that climb it.
  bool heritage = false;
};

// One base a class names: its written name's last segment (type arguments
// dropped) and, once resolved, its node, the node's file and the edge's
// confidence. `dotted`: written through a module or namespace
// (`urllib.request.Request`), so that an unresolved one is a class of that
// module, never a namesake the caller's file or the graph holds.
struct BaseRef {
  std::string name;
  std::optional<std::string> file;
  std::optional<std::string> id;
  float confidence = 0;
  bool dotted = false;
  // Named by an implements edge: an interface, whose members a class
  // implements rather than inherits.
  bool implemented = false;
};
// The heritage the graph records: per class node id the bases its extends
// and implements edges name, in stored order, and the ids of those classes
// by name, to climb from a base to its own bases.
struct BaseTable {
  std::map<std::string, std::vector<BaseRef>, std::less<>> by_class;
  std::map<std::string, std::vector<std::string>, std::less<>> classes_by_name;
};

// The name a written base stands for: `ns.Base<T>` and `ns::Base` name Base.
std::string base_name_of(std::string_view written);

// The extends and implements edges of the graph; empty when unreadable.
BaseTable read_bases(sqlite::Connection& conn);

// ---- Imports ---------------------------------------------------------------------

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

// The "imported_names" text of an import's metadata, followed by the names
// its "aliased_names" stand for (`b=a` adds ",a"); none when the names are
// absent, not a text, or the metadata is not a JSON object.
std::optional<std::string> imported_names_of(std::string_view metadata);

// The "aliased_names" text of an import's metadata ("b=a,d=c"); none when
// it has none or the metadata is not a JSON object.
std::optional<std::string> aliased_names_of(std::string_view metadata);

// The names of an import's metadata that only imports inside a function or
// class body bring ("local_names"), followed by the names those of them
// that are aliases stand for; none when it lists none.
std::optional<std::string> local_names_of(std::string_view metadata);

// ---- Module objects --------------------------------------------------------------

// The objects modules make at their top level (`ctx = Ctx()`, or a name
// annotated with a class), by their address (the module's path, "::"
// and the name), with the class each is known to hold as written.
using ModuleObjects = TextMap<std::string>;

// The methods of JavaScript and TypeScript object literals that a
// declaration binds to a name, and the functions their properties are set
// to, by node id: the name (ExtractedSymbol::literal_binding).
using LiteralBindings = TextMap<std::string>;

// ---- Go imports ------------------------------------------------------------------

// Directory (root-relative, "/"-separated, empty for the root) -> the last
// elements of the module paths whose code lies there: the go.mod modules
// and the local directories replace directives point to. An import of such
// a directory ends with that element (`v5` of github.com/go-chi/chi/v5),
// not with the directory's own name.
using GoModuleRoots = TextMap<std::vector<std::string>>;

// The module roots of the Go resolver among `resolvers`; none without one.
GoModuleRoots go_module_roots(const ResolverSet& resolvers);

// The package clause of the Go file at `file` as the scopes read it; empty
// when they could not.
std::string_view go_package_of(std::string_view file, const ScopeIndex& scopes);

// The name a Go import written as `written` binds in the importing file,
// when it imports the Go file `file` of the package `package`: an import
// without an alias (its name is its path's last element, as the extractor
// records it) binds the package clause (`chi` for .../chi/v5, `isatty` for
// .../go-isatty); an alias, "." and "_" bind what they are. The written
// name when the package is not known (empty).
std::string_view go_import_name(std::string_view written, std::string_view file, std::string_view package,
                                const GoModuleRoots& roots);

// ---- PHP class names --------------------------------------------------------------

// What the `use` declarations of PHP files bring in where the import pass
// placed them in no file of the graph: importer path -> (the name a `use`
// binds -> the fully qualified name it stands for, "App\Models\User").
using PhpUses = TextMap<TextMap<std::string>>;

// The name a PHP `use` binds and the fully qualified name it stands for,
// read from the import's specifier ("App/Models/User" gives User and
// App\Models\User, "App/Models/User as U" gives U); none for `use function`,
// `use const` and an empty name.
std::optional<std::pair<std::string, std::string>> php_use_of(std::string_view specifier);

// ---- Java and Kotlin imports of libraries ------------------------------------------

// The members Java and Kotlin files import from classes no file of the
// graph holds, as "Class.name" (`Truth.assertThat` of `import static
// com.google.common.truth.Truth.assertThat;`; ".name" where the path does
// not end in the name): importer path -> those members, each once. Imports
// of a whole package or class (`.*`) list none.
using LibraryImports = TextMap<std::vector<std::string>>;

// ---- JavaScript and TypeScript imports of packages -------------------------------

// The names JavaScript and TypeScript files import from modules no file of
// the graph holds, a package's (`EventEmitter` of `import { EventEmitter }
// from "events"`): importer path -> those names, each once.
using PackageImports = TextMap<std::vector<std::string>>;

// ---- C and C++ declarations ------------------------------------------------------

// The functions C and C++ files declare without defining (headers'
// prototypes) and define without `static`, as their file nodes record them.
struct CDeclarations {
  // Name -> the files that declare it, each once.
  TextMap<std::vector<std::string>> declared_in;
  // Name -> the files that define it without `static`, each once.
  TextMap<std::vector<std::string>> defined_in;

  bool empty() const { return declared_in.empty() && defined_in.empty(); }
};

// The declarations and definitions of the files' C interfaces, by name
// (file path -> interface).
CDeclarations c_declarations_of(const std::map<std::string, CInterface>& interfaces);

// ---- The indexes -----------------------------------------------------------------

// Everything the resolution of one work item looks up, built once per pass.
struct Indexes {
  // The texts the symbol entries point at: node ids, and file paths once each.
  TextArena ids;
  TextTable files;
  SymbolIndex names;
  SymbolIndex qualified;
  OwnerTable owners;
  ScopeIndex scopes;
  RubyAncestry ruby;
  TextTable import_names;  // the "imported_names" texts, once each
  ImportMap imports;
  // The few imports that bring names only inside a function or class body:
  // per importer, the files and those names (kept in import_names).
  ImportMap local_imports;
  // The imports that bind names under other names than the imported file
  // defines them by (`export { a as b } from`, `import { a as b }`,
  // Python's `from m import a as b`): per importer, the files and their
  // "aliased_names" pairs ("b=a,d=c", kept in import_names).
  ImportMap import_aliases;
  // The names those imports bind as aliases (b of `a as b`), each once.
  TextTable alias_names;
  std::vector<StoredRef> stored_refs;
  BaseTable bases;
  // Symbol id -> the id of the function or method whose body holds it
  // with no class or type in between (a nested function, a lambda of a
  // method); only symbols that have one.
  ViewMap<std::string_view> enclosing_functions;
  // Type id -> the id of the type whose body directly holds it (a nested
  // or inner class); only types that have one. Also a function of an
  // enum's body -> the enum (Java files such members under the class
  // around the enum).
  ViewMap<std::string_view> enclosing_types;
  // The class, struct or union whose body directly holds a C or C++
  // function (one defined in the class), by the function's id: the type's
  // id. Extraction records no owner for these, so a "::" path names them
  // only through their class, never through a namespace around it.
  ViewMap<std::string_view> c_member_classes;
  // The name of the trait whose body directly holds a function (a Rust
  // trait's default method, which extraction records as a function of no
  // owner), by the function's id; only such functions.
  ViewMap<std::string_view> trait_functions;
  // The trait a Rust method of a trait's impl block implements, its path
  // as written without type arguments (`de::Error`), by the method's id;
  // only such methods.
  ViewMap<std::string_view> rust_impl_traits;
  // The arguments the overloads a C++ class declares beside a function it
  // defines in its body take, by that function's id; only functions that
  // have such overloads.
  ViewMap<std::vector<Arity>> declared_overloads;
  // The types of an overload's parameters, ","-joined as extraction wrote
  // them (argument_types.h), by its id; only overloads that have them.
  ViewMap<std::string> parameter_types;
  // The ids of the functions bound to a name of the function around them
  // (locals), as extraction found them, kept by whoever runs the pass; none
  // when it found none.
  const TextTable* local_functions = nullptr;
  // The objects modules make at their top level, as extraction
  // found them, kept by whoever runs the pass; none when it found none.
  const ModuleObjects* module_objects = nullptr;
  // The object literals' members bound to names, as extraction found them,
  // kept by whoever runs the pass; none when it found none.
  const LiteralBindings* literal_bindings = nullptr;
  // What C and C++ files declare and define, for calls across files.
  CDeclarations c_declarations;
  // Where the Go modules' roots are, to read what a Go import binds.
  GoModuleRoots go_module_roots;
  // The PHP classes brought in by `use` that no import edge places.
  PhpUses php_uses;
  // The members Java and Kotlin files import from classes no file holds.
  LibraryImports jvm_library_imports;
  // What the Java and Kotlin files declare by package, and their imports
  // that no file places.
  JvmPackages jvm_packages;
  // The names JavaScript and TypeScript files import from packages.
  PackageImports js_package_imports;

  // The imports of the file at `path`; none when it imports no file.
  const FileImports* imports_of(std::string_view path) const;
  // The path of an imported file.
  std::string_view path_of(const ImportedFile& file) const { return files.text(file.path); }
  // Whether `name` is one of the names the import lists ("a,b").
  bool brings(const ImportedFile& file, std::string_view name) const;
  // Whether the import of `file` by the file at `importer` brings `name`
  // at the module's level, so that the importer re-exports it.
  bool reexports(std::string_view importer, const ImportedFile& file, std::string_view name) const;
  // The name the file at `imported` defines what the importer's import of
  // it binds as `alias` by (a for b of `export { a as b } from`); none
  // when that import binds no such alias.
  std::optional<std::string_view> alias_target(std::string_view importer, std::string_view imported,
                                               std::string_view alias) const;
  // The import of `path` among `listed`; none when it is not imported.
  const ImportedFile* find_import(const FileImports& listed, std::string_view path) const;
  // Whether the node `id` is a local function: no receiver reaches it.
  bool is_local_function(std::string_view id) const {
    return local_functions && local_functions->size() > 0 && local_functions->find(id).has_value();
  }
};

// What the sources alone decide for the pass: the scopes of their names and
// Ruby's class ancestry. Built on a thread of its own while the import pass
// writes; the scopes gain the graph's symbols once they are read.
struct SourceIndexes {
  ScopeIndex scopes;
  RubyAncestry ruby;
};

// The source indexes of the stored `files` (root-relative, sorted) below
// `root`; the files of the scopes are read on `workers` threads. The files
// of `unparsed` (root-relative, any order), whose parse already ran past
// its time limit, are not parsed again: that parse gave no tree, and would
// spend the same time again for nothing.
SourceIndexes source_indexes_of(const fs::path& root, const std::vector<std::string>& files, size_t workers = 1,
                                const std::vector<std::string>& unparsed = {});

// Reads the graph's level-3 symbols and indexes them (names, qualified
// names, owners, enclosing functions, the members of the scopes) over the
// scopes and ancestry of `sources`, in registration read order (file path,
// line, column, id, texts compared byte by byte). The rows are read in
// stored order and only one file's rows are held at a time; when that
// order cannot give registration read order (a position that is not a
// number, a file whose rows lie apart) they are read again sorted by
// SQLite. `local_functions` (which the indexes then refer to) marks the
// entries that are local functions. A failed read is the error.
sqlite::Result<Indexes> index_symbols(sqlite::Connection& conn, SourceIndexes sources,
                                      const TextTable* local_functions = nullptr);

// Adds the graph's imports, stored references and heritage to `idx`,
// whose symbols are indexed; a Go file's imports of Go files list the
// names they bind (`go_import_name`), and the PHP `use` imports that name
// no file are kept apart when the scopes hold PHP files. A failed read is
// the error.
sqlite::Result<void> read_graph_indexes(sqlite::Connection& conn, Indexes& idx);

}  // namespace ostrel::indexer
