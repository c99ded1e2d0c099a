// What the Java and Kotlin files declare at the top level of their
// packages, and the imports that only those declarations place: Kotlin
// lets a file of any name hold any number of classes and functions
// (`import a.b.Widget` of a class in `a/b/Widgets.kt`), and a file of a
// layout that leaves out its package's leading segments
// (`src/Job.kt` of `package kotlinx.coroutines`) is where no path of an
// import leads. The package a file declares is its scope's (ScopeIndex).
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "indexer/import_pass.h"
#include "resolve/scope_index.h"
#include "store/sqlite.h"
#include "util/keyed_hash.h"

namespace ostrel::indexer {

class JvmPackages {
 public:
  // Reads the top-level classes, interfaces, objects, enums, type aliases
  // and Kotlin functions of the Java and Kotlin files `scopes` gives a
  // package. A failed read is the error.
  static sqlite::Result<JvmPackages> read(sqlite::Connection& conn, const ScopeIndex& scopes);

  // Whether some file declares the package `package`.
  bool has_package(std::string_view package) const { return packages_.contains(package); }

  // Whether some file declares `name` at the top level of `package` (a
  // type, when `types_only`).
  bool declares(std::string_view package, std::string_view name, bool types_only = false) const;

  // The file that declares `name` (a type, when `types_only`) at the top
  // level of `package` for the file `from_file`: the one of the first of
  // its visible scopes that declares it (its own source set, then the main
  // one a test set sees), else the one of the source root sharing the
  // most leading directories with it (a platform's code and the shared
  // code it is built with). None when no file declares it, when two files
  // do at the place that decides (the `expect` class of a shared source
  // set and the `actual` ones of its platforms, none nearer than the
  // others), or when the one found is `from_file` itself.
  std::optional<std::string_view> declaring_file(std::string_view package, std::string_view name,
                                                 std::string_view from_file, const ScopeIndex& scopes,
                                                 bool types_only = false) const;

  // What a file's imports that name no file of the graph bind: the names
  // they bring explicitly (`Y` of `import x.Y`, `B` of `import x.A as B`),
  // the packages they bring every member of (`import a.b.*`).
  struct UnplacedImports {
    std::vector<std::string> names;
    std::vector<std::string> star_packages;
  };
  // Those of the file at `path`; none when it has none.
  const UnplacedImports* unplaced_imports_of(std::string_view path) const;
  // Records an import of the file at `path` that names no file of the
  // graph, by its specifier as written (`a.b.Y`, `a.b.X as Y`, `a.b` of
  // `a.b.*`) and the names its edge lists.
  void add_unplaced(std::string_view path, std::string_view specifier, std::string_view listed);

 private:
  struct Declaration {
    std::string file;
    std::string scope;  // the file's own scope key
    bool type = false;  // a type of the name is among what the file declares
  };
  using Key = std::string;  // package + '\n' + name
  std::unordered_map<Key, std::vector<Declaration>, KeyedTextHash, std::equal_to<>> declared_;
  std::set<std::string, std::less<>> packages_;
  std::unordered_map<std::string, UnplacedImports, KeyedTextHash, std::equal_to<>> unplaced_;
};

// The package and name a Java or Kotlin import specifier names a top-level
// declaration by, as `packages` knows them: of `a.b.Outer.Inner` (a class
// nested in Outer), `a.b.Widget.Companion.create` (a member) or
// `a.b.Widget as W` (an alias), the package a.b and the name of its
// longest package prefix that declares the next segment; none when no
// prefix does.
std::optional<std::pair<std::string, std::string>> declared_by_import(const JvmPackages& packages,
                                                                      std::string_view specifier);

// Points the Java and Kotlin imports the import pass left on "module:"
// targets at the file that declares what they name (`declaring_file`),
// as the pass does for a resolver's answer, counting them in `stats`
// under "jvm"; the imports still unplaced are kept in `packages`. A failed
// read of the imports is the error; a failed write counts in `failed`.
sqlite::Result<void> place_jvm_imports(sqlite::Connection& conn, JvmPackages& packages, const ScopeIndex& scopes,
                                       ImportResolutionStats& stats);

}  // namespace ostrel::indexer
