#include "indexer/overload_fit.h"

#include "extract/argument_types.h"

#include <atomic>
#include <cassert>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indexer/base_calls.h"
#include "indexer/c_calls.h"
#include "indexer/csharp_calls.h"
#include "indexer/jvm_calls.h"

namespace ostrel::indexer {

namespace {

// How many overloads of a candidate's owner there are, and how many of
// them take the call's arguments.
struct OverloadCount {
  size_t overloads = 0;
  size_t fitting = 0;

  void add(const SymbolEntry& other, std::optional<uint32_t> arguments) {
    ++overloads;
    if (arguments && other.takes(*arguments)) ++fitting;
  }
};

OverloadFit fit_of_count(const SymbolEntry& candidate, OverloadCount count, std::optional<uint32_t> arguments) {
  if (!arguments) return count.overloads == 1 ? OverloadFit::Alone : OverloadFit::Unsure;
  if (count.fitting != 1) return OverloadFit::Unsure;
  return candidate.takes(*arguments) ? OverloadFit::Chosen : OverloadFit::Unfit;
}

// The entries of the candidate `entries[at]`'s file, which lie together
// around it: [first, end).
std::pair<size_t, size_t> file_range(std::span<const SymbolEntry> entries, size_t at) {
  const std::string_view file = entries[at].file_path.view();
  size_t first = at;
  size_t end = at + 1;
  while (first > 0 && entries[first - 1].file_path == file) --first;
  while (end < entries.size() && entries[end].file_path == file) ++end;
  return {first, end};
}

// Whether an entry is one of the overloads a call by its name chooses
// among: one that counts its arguments, but no C# explicit interface
// member, which no such call reaches.
bool is_overload(const SymbolEntry& entry) { return entry.counts_arguments() && !entry.explicit_interface; }

// A file with more entries of a name than this has its overloads grouped
// once (OverloadGroups) rather than scanned for each candidate.
constexpr size_t kScannedOverloads = 16;

}  // namespace

OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners) {
  const SymbolEntry& candidate = entries[at];
  if (!candidate.counts_arguments()) return OverloadFit::Alone;
  const auto [first, end] = file_range(entries, at);
  // The owner is looked up only when another entry of the file may share it
  // (most names have one definition a file).
  std::optional<std::optional<std::string_view>> owner;
  OverloadCount count;
  for (size_t i = first; i < end; ++i) {
    const SymbolEntry& other = entries[i];
    if (!is_overload(other)) continue;
    if (i != at) {
      if (!owner) owner = owners.find(candidate.id);
      if (owners.find(other.id) != *owner) continue;
    }
    count.add(other, arguments);
  }
  return fit_of_count(candidate, count, arguments);
}

OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners, OverloadGroups& memo) {
  const SymbolEntry& candidate = entries[at];
  if (!candidate.counts_arguments()) return OverloadFit::Alone;
  auto grouped = memo.group_of.find(&candidate);
  if (grouped == memo.group_of.end()) {
    const auto [first, end] = file_range(entries, at);
    if (end - first <= kScannedOverloads) return overload_fit(entries, at, arguments, owners);
    std::map<std::optional<std::string_view>, std::vector<const SymbolEntry*>> by_owner;
    for (size_t i = first; i < end; ++i) {
      if (is_overload(entries[i])) by_owner[owners.find(entries[i].id)].push_back(&entries[i]);
    }
    for (auto& [owner, members] : by_owner) {
      for (const SymbolEntry* member : members) memo.group_of.emplace(member, memo.groups.size());
      memo.groups.push_back(std::move(members));
    }
    memo.counts.resize(memo.groups.size());
    memo.typed.resize(memo.groups.size());
    grouped = memo.group_of.find(&candidate);
    assert(grouped != memo.group_of.end() && "an entry counting its arguments is in its owner's group");
  }
  auto& counted = memo.counts[grouped->second];
  if (!counted) {
    // Calls of one count of arguments count a group alike.
    const uint64_t key = (static_cast<uint64_t>(grouped->second) << 32) | arguments.value_or(UINT32_MAX);
    const auto [known, added] = memo.counts_by_arguments.try_emplace(key);
    if (added) {
      OverloadCount count;
      for (const SymbolEntry* other : memo.groups[grouped->second]) count.add(*other, arguments);
      known->second = std::pair{count.overloads, count.fitting};
    }
    counted = known->second;
    memo.counted.push_back(grouped->second);
  }
  return fit_of_count(candidate, OverloadCount{counted->first, counted->second}, arguments);
}

void forget_counts(OverloadGroups& memo) {
  for (const size_t group : memo.counted) {
    memo.counts[group].reset();
    memo.typed[group].reset();
  }
  memo.counted.clear();
  memo.class_beside.reset();
}

std::vector<const SymbolEntry*> overloads_of(std::span<const SymbolEntry> entries, size_t at, const OwnerTable& owners,
                                             const OverloadGroups& memo) {
  const SymbolEntry& candidate = entries[at];
  if (const auto grouped = memo.group_of.find(&candidate); grouped != memo.group_of.end()) {
    return memo.groups[grouped->second];
  }
  std::vector<const SymbolEntry*> overloads;
  if (!candidate.counts_arguments()) return overloads;
  const auto [first, end] = file_range(entries, at);
  const auto owner = owners.find(candidate.id);
  for (size_t i = first; i < end; ++i) {
    if (is_overload(entries[i]) && owners.find(entries[i].id) == owner) overloads.push_back(&entries[i]);
  }
  return overloads;
}

namespace {

std::atomic<uint64_t> typed_fits = 0;

// The one of `overloads` that takes the call's count of arguments and
// whose parameters the types they are written with fit; null when none or
// several do.
const SymbolEntry* only_typed_fit(const Indexes& idx, const Item& item,
                                  std::span<const SymbolEntry* const> overloads) {
  typed_fits.fetch_add(1, std::memory_order_relaxed);
  const SymbolEntry* only = nullptr;
  for (const SymbolEntry* overload : overloads) {
    if (!overload->takes(*item.marks.arguments)) continue;
    const auto declared = idx.parameter_types.find(overload->id.view());
    if (declared != idx.parameter_types.end() && !argument_types_fit(item.marks.argument_types, declared->second)) {
      continue;
    }
    if (only) return nullptr;
    only = overload;
  }
  return only;
}

}  // namespace

OverloadFit typed_overload_fit(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at,
                               OverloadGroups& memo) {
  if (item.marks.argument_types.empty() || !item.marks.arguments) return OverloadFit::Unsure;
  const SymbolEntry* only = nullptr;
  if (const auto grouped = memo.group_of.find(&entries[at]); grouped != memo.group_of.end()) {
    // Every overload of the group has the same one fitting: weighed once a call.
    auto& typed = memo.typed[grouped->second];
    if (!typed) {
      // Calls of one count and types of arguments weigh a group alike.
      const std::string key = std::to_string(grouped->second) + "\n" + std::to_string(*item.marks.arguments) + "\n" +
                              item.marks.argument_types;
      const auto [known, added] = memo.typed_by_arguments.try_emplace(key);
      if (added) known->second = only_typed_fit(idx, item, memo.groups[grouped->second]);
      typed = known->second;
      memo.counted.push_back(grouped->second);
    }
    only = *typed;
  } else {
    only = only_typed_fit(idx, item, overloads_of(entries, at, idx.owners, memo));
  }
  if (!only) return OverloadFit::Unsure;
  return only == &entries[at] ? OverloadFit::Chosen : OverloadFit::Unfit;
}

bool inherited_overload_fits(const Indexes& idx, const Item& item) {
  const auto owner = owner_of(item.caller_id, idx.owners);
  if (!owner) return false;
  const auto inherited =
      inherited_methods(idx.bases, idx.qualified, class_id_of(idx.bases, *owner, item.caller_file), item.name);
  return std::any_of(inherited.begin(), inherited.end(), [&](const SymbolEntry* method) {
    return method->id != item.caller_id && (!item.marks.arguments || method->takes(*item.marks.arguments));
  });
}

OverloadFit fit_of(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at,
                   OverloadGroups& memo) {
  // A reference that is no call (a base, a type used) names no overload.
  if (item.ref) return OverloadFit::Alone;
  if (entries[at].explicit_interface) return OverloadFit::Unfit;
  if (const auto beside = fit_beside_class(idx, item, entries, at, memo.class_beside)) return *beside;
  OverloadFit fit = overload_fit(entries, at, item.marks.arguments, idx.owners, memo);
  if (fit == OverloadFit::Unsure) fit = typed_overload_fit(idx, item, entries, at, memo);
  const SymbolEntry& candidate = entries[at];
  if (fit == OverloadFit::Unfit || fit == OverloadFit::Unsure) return fit;
  if (item.lang().c_family && c_namesakes_fit(idx, item, entries, at)) return OverloadFit::Unsure;
  if (candidate.id != item.caller_id || !candidate.counts_arguments()) return fit;
  return inherited_overload_fits(idx, item) || derives_from_outside(idx, item) ? OverloadFit::Unsure : fit;
}

const SymbolEntry* only_fitting(const Indexes& idx, const Item& item, std::span<const SymbolEntry> found) {
  const SymbolEntry* only = nullptr;
  OverloadGroups memo;
  for (size_t at = 0; at < found.size(); ++at) {
    const OverloadFit fit = fit_of(idx, item, found, at, memo);
    if (fit == OverloadFit::Unfit) continue;
    if (only || fit == OverloadFit::Unsure) return nullptr;
    only = &found[at];
  }
  return only;
}

namespace detail {
uint64_t overload_groups_typed() { return typed_fits.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ostrel::indexer
