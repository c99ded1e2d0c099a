#include "indexer/call_reexports.h"

#include <algorithm>

#include "extract/typescript.h"
#include "indexer/call_receivers.h"

namespace ostrel::indexer {

bool reexportable(const Indexes& idx, const SymbolEntry& candidate) {
  return !candidate.member && !idx.enclosing_functions.contains(candidate.id);
}

namespace {

// Whether the import of `file` by `importer`, a file the re-export walk
// reached, passes the name on: it lists the name at the module's level,
// or it passes on every name of that file (`export * from`).
bool passes_on(const Indexes& idx, std::string_view importer, const ImportedFile& file, std::string_view name) {
  return idx.reexports(importer, file, name) || idx.brings(file, kEveryExportedName);
}

}  // namespace

std::set<std::string, std::less<>> reexport_walk(const Indexes& idx, std::vector<std::string> start,
                                                 std::string_view name) {
  std::set<std::string> reached;
  std::set<std::string, std::less<>> result;
  std::vector<std::string> frontier;
  for (auto& path : start) {
    if (reached.emplace(path).second) frontier.push_back(std::move(path));
  }
  for (int hop = 0; hop < 4 && !frontier.empty(); ++hop) {
    std::vector<std::string> next;
    for (const auto& file : frontier) {
      const auto* imported = idx.imports_of(file);
      if (!imported) continue;
      for (const ImportedFile& g : *imported) {
        const std::string_view path = idx.path_of(g);
        if (passes_on(idx, file, g, name) && reached.emplace(path).second) {
          result.emplace(path);
          next.emplace_back(path);
        }
      }
    }
    frontier = std::move(next);
  }
  return result;
}

const std::set<std::string, std::less<>>& reexports(const Indexes& idx, DecisionCaches& caches,
                                                    std::string_view caller_file, const std::string& name) {
  // Most callers import the name from no file: nothing to walk or keep.
  static const std::set<std::string, std::less<>> kNone;
  const auto* direct = idx.imports_of(caller_file);
  if (!direct || std::none_of(direct->begin(), direct->end(),
                              [&](const ImportedFile& file) { return idx.brings(file, name); })) {
    return kNone;
  }
  std::string key(caller_file);
  key += '\0';
  key += name;
  auto memo = caches.reexport_memo.find(key);
  if (memo != caches.reexport_memo.end()) return memo->second;

  std::vector<std::string> start;
  for (const ImportedFile& file : *direct) {
    if (idx.brings(file, name)) start.emplace_back(idx.path_of(file));
  }
  return caches.reexport_memo.emplace(std::move(key), reexport_walk(idx, std::move(start), name)).first->second;
}

const std::set<std::string, std::less<>>& module_reexports(const Indexes& idx, DecisionCaches& caches,
                                                           const Item& item,
                                                           const std::vector<std::string_view>& modules) {
  // Keyed apart from the caller's own walks by the module's receiver.
  std::string key(item.caller_file);
  key += '\0';
  key += item.name;
  key += '\0';
  key += call_receiver(*item.qualified_path);
  auto memo = caches.reexport_memo.find(key);
  if (memo != caches.reexport_memo.end()) return memo->second;
  std::vector<std::string> start(modules.begin(), modules.end());
  return caches.reexport_memo.emplace(std::move(key), reexport_walk(idx, std::move(start), item.name)).first->second;
}

}  // namespace ostrel::indexer
