// Calls through the base class (`super().save()`, `base.Save()`,
// `parent::save()`): they name the method of the caller's base class, never
// the calling method itself, so they are matched against the bases the graph
// records for the caller's class instead of by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "indexer/resolution_indexes.h"
#include "repo/types.h"

namespace ostrel::indexer {

// True when the call's written path is the language's base receiver
// followed by the called name: `super().m`/`super(C, self).m` (Python),
// `super.m` (Java, Kotlin, JavaScript, TypeScript), `base.M` (C#),
// `parent.m` (PHP, whose `::` the extractor writes as '.').
bool is_base_call(Language language, std::string_view qualified_path, std::string_view name);

// The base method a base call reaches, or why none is taken.
struct BaseMatch {
  std::optional<SymbolEntry> target;
  // Why there is no target (the declined site's detail).
  std::string detail;
};

// The method named `name` that the caller's class inherits: its bases in
// the order listed, each followed by its own bases before the next one
// (depth first, at most eight levels), the first that has the method
// deciding. A base whose node is resolved offers its file's `Base.name`
// methods, an unresolved one those of the file naming it, else those of the
// graph's one file that has any; more than one there is no target.
// Never the caller itself: a base method sharing the caller's node id is no
// target.
BaseMatch find_base_method(const BaseTable& bases, const SymbolIndex& qualified, const OwnerTable& owners,
                           std::string_view caller_id, std::string_view caller_file, std::string_view name);

// The node id of the class `owner` names (a caller's owner, Outer.Inner)
// in `caller_file`, as the heritage edges list it.
std::string class_id_of(const BaseTable& bases, std::string_view owner, std::string_view caller_file);

// The name a class's node id carries: `Outer.C` and `C#2` name C.
std::string_view class_name_of(std::string_view class_id);

// The one class (a type symbol) named `name` in `file`; null when the file
// holds none or several.
const SymbolEntry* only_class_in_file(const Indexes& idx, std::string_view name, std::string_view file);

// The methods named `name` that the class of node `class_id` inherits: those
// of the first base that has any, searched as find_base_method searches
// them (several when that base overloads the name); empty when none has it.
std::vector<const SymbolEntry*> inherited_methods(const BaseTable& bases, const SymbolIndex& qualified,
                                                  const std::string& class_id, std::string_view name);

// The method named `name` that the class of node `class_id` inherits from
// its bases, searched as find_base_method searches them; none when no base
// has it or one base has several.
std::optional<SymbolEntry> inherited_method(const BaseTable& bases, const SymbolIndex& qualified,
                                            const std::string& class_id, std::string_view name);

}  // namespace ostrel::indexer
