#include "indexer/c_calls.h"

#include <algorithm>
#include <vector>

#include "indexer/call_receivers.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

// The namespace or type a "::" path starts with, as written (`std` of
// std::chrono::duration_cast, `basic<T>` of ::basic<T>::f); empty for a
// global `::f`.
std::string_view path_head(std::string_view qualified_path) {
  std::string_view qualifier = call_receiver(qualified_path);
  if (qualifier.starts_with("::")) qualifier.remove_prefix(2);
  return before_first(qualifier, "::");
}

// Whether the candidate is the one definition of the name among the C and
// C++ files (`c_definitions` counts them) and a header the caller includes
// declares it.
bool declared_for_caller(const Indexes& idx, DecisionCaches& caches, const Item& item, const SymbolEntry& candidate,
                         size_t c_definitions) {
  if (c_definitions != 1 || item.qualified_path || !item.lang().c_family) return false;
  const CDeclarations& c = idx.c_declarations;
  const auto defined = c.defined_in.find(item.name);
  if (defined == c.defined_in.end() || defined->second.size() != 1 || defined->second.front() != candidate.file_path) {
    return false;
  }
  const auto declared = c.declared_in.find(item.name);
  if (declared == c.declared_in.end()) return false;
  const auto& headers = included_headers(idx, caches, item.caller_file);
  return std::any_of(declared->second.begin(), declared->second.end(),
                     [&](const std::string& header) { return headers.contains(header); });
}

// Whether the candidate is a function of the one header among those the
// caller includes that defines the name.
bool defined_in_included_header(const Item& item, const SymbolEntry& candidate, const CIncludeFacts& facts) {
  return !item.qualified_path && !candidate.member && !facts.defining_header.empty() &&
         facts.defining_header == candidate.file_path;
}

}  // namespace

bool is_c_header(std::string_view path) {
  if (!is_c_family_path(path)) return false;
  const std::string_view ext = text::after_last(path, '.');
  return ext != "c" && ext != "cc" && ext != "cpp" && ext != "cxx" && ext != "c++";
}

std::string_view without_template_arguments(std::string_view name) { return before_first(name, "<"); }

std::string_view c_type_name(std::string_view id) {
  return without_template_arguments(last_path_segment(before_first(caller_symbol_of(id), "#")));
}

bool c_path_names(const Indexes& idx, const Item& item, const SymbolEntry& candidate) {
  if (!item.lang().c_family || !is_path_call(*item.qualified_path)) return true;
  const std::string_view head = path_head(*item.qualified_path);
  if (head.empty()) return true;
  // The project only adds specialisations to the standard library's namespace.
  if (head == "std") return has_type_in_file(idx.names, head, candidate.file_path);
  const auto declared = [&](std::string_view name) {
    const auto entries = idx.names.find(name);
    return std::any_of(entries.begin(), entries.end(),
                       [](const SymbolEntry& e) { return e.type && is_c_family_path(e.file_path); });
  };
  // A specialisation's node keeps its arguments (`scanner<tm>`), a template's not.
  return declared(head) || declared(without_template_arguments(head));
}

std::optional<bool> c_member_held_by(const Indexes& idx, const SymbolEntry& candidate, std::string_view holder) {
  const auto cls = idx.c_member_classes.find(candidate.id);
  if (cls == idx.c_member_classes.end()) return std::nullopt;
  return c_type_name(cls->second) == without_template_arguments(holder);
}

const std::set<std::string, std::less<>>& included_headers(const Indexes& idx, DecisionCaches& caches,
                                                           std::string_view caller_file) {
  if (caches.included_headers) return *caches.included_headers;
  std::set<std::string, std::less<>> headers;
  std::vector<std::string_view> frontier{caller_file};
  while (!frontier.empty()) {
    const auto* imported = idx.imports_of(frontier.back());
    frontier.pop_back();
    if (!imported) continue;
    for (const ImportedFile& file : *imported) {
      const std::string_view path = idx.path_of(file);
      if (is_c_header(path) && headers.emplace(path).second) frontier.push_back(path);
    }
  }
  return caches.included_headers.emplace(std::move(headers));
}

CIncludeFacts c_include_facts(const Indexes& idx, DecisionCaches& caches, const Item& item,
                              std::span<const SymbolEntry> entries) {
  CIncludeFacts facts;
  if (!item.lang().c_family) return facts;
  const bool bare = !item.qualified_path;
  bool several = false;
  for (const SymbolEntry& e : entries) {
    // The caller's family is the C family: a candidate of its family is a C or C++ file.
    if (language_family(e.language) != item.family) continue;
    ++facts.definitions;
    if (!bare || e.member || !is_c_header(e.file_path) ||
        !included_headers(idx, caches, item.caller_file).contains(e.file_path)) {
      continue;
    }
    several = several || (!facts.defining_header.empty() && facts.defining_header != e.file_path);
    facts.defining_header = e.file_path;
  }
  if (several) facts.defining_header = {};
  return facts;
}

bool reached_through_includes(const Indexes& idx, DecisionCaches& caches, const Item& item,
                              const SymbolEntry& candidate, const CIncludeFacts& facts) {
  return declared_for_caller(idx, caches, item, candidate, facts.definitions) ||
         defined_in_included_header(item, candidate, facts);
}

bool c_namesakes_fit(const Indexes& idx, const Item& item, std::span<const SymbolEntry> entries, size_t at) {
  const SymbolEntry& candidate = entries[at];
  const auto arguments = item.marks.arguments;
  // An overload its class declares and defines elsewhere.
  const auto declared = idx.declared_overloads.find(candidate.id);
  if (declared != idx.declared_overloads.end() &&
      std::any_of(declared->second.begin(), declared->second.end(),
                  [&](const Arity& arity) { return !arguments || arity.fits(*arguments); })) {
    return true;
  }
  const bool uncounted_in_header = !candidate.counts_arguments() && is_c_header(candidate.file_path);
  const bool recursion = !item.qualified_path && candidate.id == item.caller_id && candidate.counts_arguments();
  if (!uncounted_in_header && !recursion) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& other) {
    if (other.id == candidate.id || other.member || other.type || idx.c_member_classes.contains(other.id)) {
      return false;
    }
    if (other.file_path == candidate.file_path) return uncounted_in_header && !other.counts_arguments();
    return recursion && is_c_family_path(other.file_path) && (!arguments || other.takes(*arguments));
  });
}

}  // namespace ostrel::indexer
