#include "indexer/call_reexports.h"

#include <algorithm>

#include "extract/typescript.h"
#include "indexer/call_receivers.h"

namespace ostrel::indexer {

bool reexportable(const SymbolEntry& candidate) {
  return !candidate.member && !candidate.enclosed;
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

namespace {

// One step of the walk through renaming re-exports: a file the name
// reached, the name it has there, and whether it was renamed on the way.
struct NameAt {
  std::string_view file;
  std::string_view name;
  bool renamed = false;
};

// The files `at` passes its name on to, each with the name it gets there.
void pass_on(const Indexes& idx, const NameAt& at, std::vector<NameAt>& next) {
  const auto* imported = idx.imports_of(at.file);
  if (!imported) return;
  for (const ImportedFile& g : *imported) {
    const std::string_view path = idx.path_of(g);
    const auto target = idx.reexports(at.file, g, at.name) ? idx.alias_target(at.file, path, at.name) : std::nullopt;
    if (target) {
      next.push_back(NameAt{path, *target, true});
    } else if (passes_on(idx, at.file, g, at.name)) {
      next.push_back(NameAt{path, at.name, at.renamed});
    }
  }
}

}  // namespace

RenamedReexports renamed_reexports(const Indexes& idx, std::string_view caller_file, std::string_view name) {
  RenamedReexports out;
  const auto* direct = idx.imports_of(caller_file);
  // Only a name some import binds as an alias can be renamed on the way.
  if (!direct || !idx.alias_names.find(name)) return out;
  std::set<std::pair<std::string_view, std::string_view>> met;
  std::vector<NameAt> frontier;
  for (const ImportedFile& file : *direct) {
    if (!idx.brings(file, name)) continue;
    frontier.push_back(NameAt{idx.path_of(file), name, false});
    met.emplace(frontier.back().file, name);
    out.as_written.insert(frontier.back().file);
  }
  for (int hop = 0; hop < 4 && !frontier.empty(); ++hop) {
    std::vector<NameAt> passed;
    for (const NameAt& at : frontier) pass_on(idx, at, passed);
    frontier.clear();
    for (const NameAt& at : passed) {
      if (!met.emplace(at.file, at.name).second) continue;
      if (at.renamed) {
        out.renamed.emplace(at.file, at.name);
      } else {
        out.as_written.insert(at.file);
      }
      frontier.push_back(at);
    }
  }
  return out;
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
