// Which files pass a name on to a caller by re-exporting it: `export {
// helper } from './helper'` in index.ts, `from .helper import helper` in a
// package's __init__.py, up to four import hops from the files the caller
// imports the name (or the module its receiver names) from; and where a
// re-export passes a name on under another (`export { a as b } from`).
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexer/call_item.h"

namespace ostrel::indexer {

// Whether a file can pass the candidate on to another by its name (an
// import or re-export of it): it is defined at the top level of its file,
// not a member of a type nor a function nested in another.
bool reexportable(const SymbolEntry& candidate);

// Walks up to four import hops from `start` (reached already) through
// files whose import at the module's level passes the name on (lists it,
// or passes on every name: `export * from`); an import in a function's
// body re-exports nothing. The files reached beyond `start`.
std::set<std::string, std::less<>> reexport_walk(const Indexes& idx, std::vector<std::string> start,
                                                 std::string_view name);

// Files that re-export the name to the caller's file, one to four import
// hops beyond the files it imports the name from; kept in `caches` for
// the memo file.
const std::set<std::string, std::less<>>& reexports(const Indexes& idx, DecisionCaches& caches,
                                                    std::string_view caller_file, const std::string& name);

// Where a name the caller's file imports arrives through re-exports that
// pass it on under another name (`export { jsxDEV as jsx } from './dev'`
// in runtime.ts, then `import { jsx } from './runtime'`): each file beyond
// such a renaming with the name it is passed on as there (dev.ts with
// jsxDEV), and the files the name reaches as written (runtime.ts). The
// files the caller imports it from and up to four import hops beyond
// them; a file and name met again ends that chain. The texts are the
// index's or `name`.
struct RenamedReexports {
  std::set<std::pair<std::string_view, std::string_view>> renamed;  // (file, name there)
  std::set<std::string_view> as_written;
};
RenamedReexports renamed_reexports(const Indexes& idx, std::string_view caller_file, std::string_view name);

// Files that re-export the item's name from the `modules` the call's
// receiver names, one to four import hops beyond them; kept in `caches`.
const std::set<std::string, std::less<>>& module_reexports(const Indexes& idx, DecisionCaches& caches,
                                                           const Item& item,
                                                           const std::vector<std::string_view>& modules);

}  // namespace ostrel::indexer
