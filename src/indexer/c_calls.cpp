#include "indexer/c_calls.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "extract/argument_types.h"
#include "indexer/call_receivers.h"
#include "indexer/overload_fit.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

std::atomic<uint64_t> candidates_read_for_includes = 0;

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

// How near a C++ call's file is to `file`, which defines a member it may
// call, of the class the call names; 0 where the caller cannot see it. A
// member defined in its class's body (`in_body`) is seen where the class
// is: in the caller's own file or a header it includes, directly or
// through others (a class a source defines is that source's own). One
// defined out of the class, `declared` ("Class::name"), is seen where the
// caller's file or a header it includes declares it: in the caller's own
// file, a file it includes or the source paired with one, a header it
// includes through others or a source defining it.
float member_file_tier(const Indexes& idx, DecisionCaches& caches, const Item& item, std::string_view file,
                       std::string_view declared, bool in_body) {
  if (file == item.caller_file) return confidence::kSameFile;
  const FileImports* imports = idx.imports_of(item.caller_file);
  const bool imported = imports && idx.find_import(*imports, file);
  const auto& headers = included_headers(idx, caches, item.caller_file);
  if (in_body) {
    if (!is_c_header(file)) return 0;
    return imported ? confidence::kImportByName : headers.contains(file) ? confidence::kReexportChain : 0;
  }
  const CDeclarations& c = idx.c_declarations;
  const auto declaring = c.declared_in.find(declared);
  if (declaring == c.declared_in.end() ||
      std::none_of(declaring->second.begin(), declaring->second.end(), [&](const std::string& header) {
        return header == item.caller_file || headers.contains(header);
      })) {
    return 0;
  }
  if (imported) return confidence::kImportByName;
  if (headers.contains(file)) return confidence::kReexportChain;
  const auto defined = c.defined_in.find(declared);
  const bool defines = defined != c.defined_in.end() &&
                       std::find(defined->second.begin(), defined->second.end(), file) != defined->second.end();
  return defines ? confidence::kReexportChain : 0;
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
  candidates_read_for_includes.fetch_add(entries.size(), std::memory_order_relaxed);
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
  // Arguments written with types the caller's own parameters do not take
  // call another overload, one the graph does not hold (`xsputn(v, n)`
  // with `const void* v` inside `xsputn(const char* s, …)`, beside a
  // mocked `xsputn(const void*, …)`).
  if (recursion && !item.marks.argument_types.empty()) {
    const auto own = idx.parameter_types.find(candidate.id);
    if (own != idx.parameter_types.end() && !argument_types_fit(item.marks.argument_types, own->second)) return true;
  }
  if (!uncounted_in_header && !recursion) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& other) {
    if (other.id == candidate.id || other.member || other.type || idx.c_member_classes.contains(other.id)) {
      return false;
    }
    if (other.file_path == candidate.file_path) return uncounted_in_header && !other.counts_arguments();
    return recursion && is_c_family_path(other.file_path) && (!arguments || other.takes(*arguments));
  });
}

std::string_view c_caller_class(const Indexes& idx, std::string_view caller_id) {
  std::string_view id = caller_id;
  // A lambda is named after the function it is written in, or filed under it.
  for (int up = 0; up < 16; ++up) {
    const std::string_view name = before_first(before_first(caller_symbol_of(id), "/<"), "#");
    if (const size_t sep = name.rfind("::"); sep != std::string_view::npos) return name.substr(0, sep);
    if (const auto cls = idx.c_member_classes.find(id); cls != idx.c_member_classes.end()) {
      return c_type_name(cls->second);
    }
    const auto around = idx.enclosing_functions.find(id);
    if (around == idx.enclosing_functions.end()) return {};
    id = around->second;
  }
  return {};
}

bool c_free_caller(const Indexes& idx, const Item& item) {
  if (!item.lang().c_family || item.ref || item.qualified_path) return false;
  std::string_view id = item.caller_id;
  // A lambda (named after the variable it is assigned to, or after the
  // function it is written in) is held by the function whose body it is in.
  for (int up = 0; up < 16; ++up) {
    const std::string_view symbol = caller_symbol_of(id);
    if (symbol.empty() || idx.c_member_classes.contains(id)) return false;
    if (const auto around = idx.enclosing_functions.find(id); around != idx.enclosing_functions.end()) {
      id = around->second;
      continue;
    }
    const std::string_view name = before_first(symbol, "#");
    // A body a macro opens (`TEST_F(DBTest, Empty) { … }`) is as often a
    // member of a class the macro writes.
    const bool macro = std::all_of(name.begin(), name.end(), [](char c) {
      return c == '_' || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
    return !macro && !name.starts_with('<') && name.find("/<") == std::string_view::npos &&
           name.find("::") == std::string_view::npos;
  }
  return false;
}

std::optional<CMemberTarget> c_class_member(const Indexes& idx, DecisionCaches& caches, const Item& item,
                                            std::string_view cls) {
  if (cls.empty() || !item.lang().c_family) return std::nullopt;
  std::vector<const SymbolEntry*> found;
  std::vector<bool> in_body;  // by found's entries
  const auto add_named = [&](const std::string& key) {
    for (const SymbolEntry& e : idx.names.find(key)) {
      if (e.type) continue;
      found.push_back(&e);
      in_body.push_back(false);
    }
  };
  // Defined out of the class, named as the caller's class is written or by
  // its last name (`Iter::Next` beside `DBImpl::Iter::Seek`).
  const std::string_view last = last_path_segment(cls);
  add_named(std::string(cls) + "::" + item.name);
  if (last.size() != cls.size()) add_named(std::string(last) + "::" + item.name);
  // Defined in the class's body.
  for (const SymbolEntry& e : idx.names.find(item.name)) {
    if (const auto held = c_member_held_by(idx, e, last); held && *held) {
      found.push_back(&e);
      in_body.push_back(true);
    }
  }
  const std::string declared = std::string(without_template_arguments(last)) + "::" + item.name;
  std::vector<SymbolEntry> reached;
  std::vector<std::pair<const SymbolEntry*, float>> tiers;
  for (size_t at = 0; at < found.size(); ++at) {
    const float tier = member_file_tier(idx, caches, item, found[at]->file_path, declared, in_body[at]);
    if (tier == 0) continue;
    reached.push_back(*found[at]);
    tiers.emplace_back(found[at], tier);
  }
  // Of the overloads the caller reaches (wherever each is defined: `Compare`
  // of a header's inline member calls the class's other `Compare`, defined
  // in a source), the one the arguments fit; namesake classes of two files
  // the caller sees are no choice either.
  const SymbolEntry* only = reached.empty() ? nullptr : only_fitting(idx, item, reached);
  if (!only) return std::nullopt;
  const auto kept = std::find_if(tiers.begin(), tiers.end(), [&](const auto& t) { return t.first->id == only->id; });
  return CMemberTarget{kept->first, kept->second};
}

std::optional<CMemberTarget> c_member_call(const Indexes& idx, DecisionCaches& caches, const Item& item) {
  if (!item.lang().c_family || item.ref || item.marks.bound_locally) return std::nullopt;
  if (!item.qualified_path || *item.qualified_path == "this->" + item.name) {
    // A member calling its own name: recursion, another overload, or as
    // often the global function it wraps, its `::` hidden in a macro
    // (`FMT_POSIX_CALL(dup(fd))` in `file::dup`); left to the general rules.
    const std::string_view own = before_first(caller_symbol_of(item.caller_id), "#");
    if (last_path_segment(own) == item.name) return std::nullopt;
    return c_class_member(idx, caches, item, c_caller_class(idx, item.caller_id));
  }
  if (item.marks.written_type.empty() || !item.marks.constructed_class.empty() || !is_method_call_form(item)) {
    return std::nullopt;
  }
  return c_class_member(idx, caches, item, item.marks.written_type);
}

namespace detail {
uint64_t include_fact_reads() { return candidates_read_for_includes.load(std::memory_order_relaxed); }
}  // namespace detail

}  // namespace ostrel::indexer
