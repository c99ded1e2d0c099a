#include "indexer/go_calls.h"

#include <algorithm>
#include <string>

#include "indexer/call_receivers.h"

namespace ostrel::indexer {

namespace {

// The directory of a path ("" for a file at the root): a Go package.
std::string_view directory_of(std::string_view path) {
  const size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The type a member belongs to, by its last segment.
std::string_view owner_type_of(const Indexes& idx, const SymbolEntry& member) {
  return last_type_segment(owner_of(member.id, idx.owners).value_or(""));
}

// Whether the type `type` of the caller's package has a method `name`.
bool package_type_has(const Indexes& idx, const Item& item, std::string_view type) {
  const auto methods = idx.qualified.find(std::string(type) + "." + item.name);
  const std::string_view package = directory_of(item.caller_file);
  return std::any_of(methods.begin(), methods.end(),
                     [&](const SymbolEntry& e) { return directory_of(e.file_path) == package; });
}

// Whether at most one type of the caller's file has a method of the name.
bool one_type_of_file_has(const Indexes& idx, const Item& item) {
  const auto entries = idx.names.find(item.name);
  std::string_view only;
  return std::all_of(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
    if (!e.member || e.file_path != item.caller_file) return true;
    const std::string_view owner = owner_type_of(idx, e);
    if (only.empty()) only = owner;
    return owner == only;
  });
}

}  // namespace

bool own_receiver_reaches(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  const std::string_view type = item.marks.written_type;
  if (type.empty()) return one_type_of_file_has(idx, item);
  // A method the type does not have may be promoted from a type it embeds,
  // which the graph does not record: any of the file's may be the one.
  return owner_type_of(idx, candidate) == type || !package_type_has(idx, item, type);
}

}  // namespace ostrel::indexer
