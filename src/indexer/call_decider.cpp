#include "indexer/call_decider.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cctype>
#include <cstdio>

#include "extract/builtins.h"
#include "extract/local_types.h"
#include "extract/typescript.h"
#include "extract/walk.h"
#include "indexer/base_calls.h"
#include "indexer/rust_paths.h"
#include "indexer/writer.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

constexpr std::array<std::string_view, 119> kMethodBlocklist = {
    "then", "catch", "finally", "map", "filter", "reduce", "find", "forEach", "some", "every", "includes",
    "push", "pop", "shift", "unshift", "splice", "slice", "join", "flat", "flatMap", "sort", "reverse",
    "indexOf", "concat", "fill", "split", "trim", "replace", "match", "substring", "substr", "charAt",
    "toLowerCase", "toUpperCase", "toString", "valueOf", "padStart", "padEnd", "startsWith", "endsWith",
    "contains", "repeat", "normalize", "keys", "values", "entries", "assign", "freeze", "hasOwnProperty",
    "defineProperty", "get", "post", "put", "delete", "patch", "head", "options", "send", "json", "status",
    "end", "next", "use", "render", "redirect", "header", "cookie", "clearCookie", "type", "format", "pipe",
    "subscribe", "unsubscribe", "tap", "switchMap", "mergeMap", "catchError", "takeUntil", "debounceTime",
    "distinctUntilChanged", "addEventListener", "removeEventListener", "querySelector", "querySelectorAll",
    "getElementById", "createElement", "appendChild", "removeChild", "setAttribute", "getAttribute",
    "preventDefault", "stopPropagation", "on", "off", "emit", "once", "removeListener", "require", "resolve",
    "reject", "parse", "stringify", "log", "warn", "error", "info", "debug", "findAll", "findOne", "findByPk",
    "create", "update", "destroy", "save", "remove", "bulkCreate", "upsert", "set", "load",
};

template <class Range, class T>
bool contains(const Range& range, const T& value) {
  return std::find(range.begin(), range.end(), value) != range.end();
}

std::string two_decimals(float value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", static_cast<double>(value));
  return buf;
}

// The text entry `key` of a metadata text; none when absent or not a text.
std::optional<std::string> metadata_entry(const std::optional<std::string>& text, std::string_view key) {
  if (!text) return std::nullopt;
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find(key);
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

bool in_method_blocklist(std::string_view name) { return contains(kMethodBlocklist, name); }

size_t method_blocklist_size() { return kMethodBlocklist.size(); }

std::optional<std::map<std::string, std::string>> text_map_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  std::map<std::string, std::string> map;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return std::nullopt;
    map[key] = value.get<std::string>();
  }
  return map;
}

// ---- The receiver check ----------------------------------------------------------

namespace {

// The last "::"-separated segment of a text (the whole text without one).
std::string_view last_path_segment(std::string_view text) {
  const size_t sep = text.rfind("::");
  return sep == std::string_view::npos ? text : text.substr(sep + 2);
}

// The type a qualified owner names: its last segment (Inner of
// Outer.Inner, Client of net::Client).
std::string_view last_type_segment(std::string_view owner) {
  const size_t cut = owner.find_last_of(".:");
  return cut == std::string_view::npos ? owner : owner.substr(cut + 1);
}

// A C or C++ file that is not compiled on its own (a header).
bool is_c_header(std::string_view path) {
  const auto family = language_family_of(path);
  if (!family || *family != "c") return false;
  const std::string_view ext = text::after_last(path, '.');
  return ext != "c" && ext != "cc" && ext != "cpp" && ext != "cxx" && ext != "c++";
}

// A JavaScript or TypeScript call of a private name (`c.#forward()`): only
// the class that declares the name can write it, so it names a member of
// the caller's own class whatever the receiver.
bool is_private_name_call(Language language, std::string_view qualified_path, std::string_view receiver) {
  if (language != Language::JavaScript && language != Language::TypeScript) return false;
  return qualified_path.size() > receiver.size() + 1 && qualified_path[receiver.size() + 1] == '#';
}

// The object a JavaScript or TypeScript member assignment (`res.get =
// function ...`) assigned its node to, from the node's name ("res" of
// res.get, "Subscriber.prototype" of Subscriber.prototype.next); empty for
// any other node. Such a node is a function named by the whole assigned
// text, which its id keeps (a second node of the name with "#n" after it);
// a method's id may carry its class's name instead.
std::string_view assigned_object_of(const SymbolEntry& candidate) {
  if (candidate.member) return {};
  const std::string_view name = before_first(caller_symbol_of(candidate.id), "#");
  const size_t dot = name.rfind('.');
  // Anonymous functions nested in one (`res.links/<anon:map#0>`) are no
  // assignment of their own.
  if (dot == std::string_view::npos || dot == 0 || name.find_first_of("/<") != std::string_view::npos) return {};
  const auto family = language_family_of(candidate.file_path);
  return family && *family == "js" ? name.substr(0, dot) : std::string_view();
}

bool has_entry_in_file(const SymbolIndex& index, std::string_view key, std::string_view file) {
  const auto entries = index.find(key);
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& entry) { return entry.file_path == file; });
}

// Whether `file` defines a type or namespace named `name`.
bool has_type_in_file(const SymbolIndex& names, std::string_view name, std::string_view file) {
  const auto entries = names.find(name);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const SymbolEntry& entry) { return entry.type && entry.file_path == file; });
}

// Whether a qualified call is written as a "::" path (`mod::T`,
// `Outer::Inner`), whose qualifier names a module or type, never an object.
bool is_path_call(std::string_view qualified_path) {
  return qualified_path.substr(call_receiver(qualified_path).size()).starts_with("::");
}

// A C or C++ caller (a header read as C may hold C++).
bool is_c_family(Language language) { return language == Language::C || language == Language::Cpp; }

// A type's name without its template arguments (`scanner` of scanner<tm>).
std::string_view without_template_arguments(std::string_view name) { return before_first(name, "<"); }

// The namespace or type a "::" path starts with, as written (`std` of
// std::chrono::duration_cast, `basic<T>` of ::basic<T>::f); empty for a
// global `::f`.
std::string_view path_head(std::string_view qualified_path) {
  std::string_view qualifier = call_receiver(qualified_path);
  if (qualifier.starts_with("::")) qualifier.remove_prefix(2);
  return before_first(qualifier, "::");
}

// The plain name of a C or C++ class from its node id: without the file,
// the "#n" of a repeated name, the enclosing path and template arguments.
std::string_view c_type_name(std::string_view id) {
  return without_template_arguments(last_path_segment(before_first(caller_symbol_of(id), "#")));
}

// A package's or directory's own file stem, which stands for its directory.
bool is_package_stem(std::string_view stem) { return stem == "__init__" || stem == "index" || stem == "mod"; }

// The file name's stem: the name without its last extension (a name whose
// only '.' is its first character is its own stem).
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
}

// The module path a file stands for: its path without the extension, or
// for a package's own file (__init__, index, mod) its directory.
std::string_view module_path_of(std::string_view file_path) {
  const std::string_view name = text::after_last(file_path, '/');
  const std::string_view dir = file_path.substr(0, file_path.size() - name.size());
  const std::string_view stem = file_stem(name);
  if (!is_package_stem(stem)) return file_path.substr(0, dir.size() + stem.size());
  return dir.empty() ? dir : dir.substr(0, dir.size() - 1);
}

// Whether the file is the module `segments` name: its module path ends
// with them, one path component each (src/pkg/sub.py is pkg.sub).
bool is_module_at(std::string_view file_path, std::span<const std::string_view> segments) {
  std::string_view path = module_path_of(file_path);
  for (size_t i = segments.size(); i-- > 0;) {
    const std::string_view last = text::after_last(path, '/');
    if (last != segments[i]) return false;
    path.remove_suffix(last.size());
    if (path.empty()) return i == 0;
    path.remove_suffix(1);
  }
  return true;
}

// The segments of a qualifier written as a dotted or "::" path of names
// (`pkg.sub`, `crate::util`); empty when a part is not a name (a call's
// result `f()`, an item `a[0]`) or the two separators mix.
std::vector<std::string_view> name_path(std::string_view qualifier) {
  const bool colons = qualifier.find("::") != std::string_view::npos;
  if (colons && qualifier.find('.') != std::string_view::npos) return {};
  std::vector<std::string_view> segments = split_on(qualifier, colons ? "::" : ".");
  const bool names = std::all_of(segments.begin(), segments.end(),
                                 [](std::string_view s) { return text::is_word_text(s, "_$"); });
  return names ? segments : std::vector<std::string_view>();
}

}  // namespace

std::optional<std::string> module_name_of(std::string_view file_path) {
  const std::string_view name = text::after_last(file_path, '/');
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  if (stem != "mod") return std::string(stem);
  // A "mod" file names its module after the directory that holds it.
  if (name.size() == file_path.size()) return std::nullopt;
  const std::string_view dir_name = text::after_last(file_path.substr(0, file_path.size() - name.size() - 1), '/');
  if (dir_name.empty() || !text::is_valid_utf8(dir_name)) return std::nullopt;
  return std::string(dir_name);
}

bool receiver_matches(const std::optional<QualifiedReceiver>& receiver, std::string_view member,
                      const SymbolIndex& qualified_index, const OwnerTable& owners, const SymbolIndex& names,
                      std::string_view candidate_id, std::string_view candidate_file, bool allow_free_fn) {
  if (!receiver) return true;
  const std::string& type = receiver->type_name;

  std::string type_member = type;
  type_member += '.';
  type_member += member;
  if (has_entry_in_file(qualified_index, type_member, candidate_file)) return true;

  const auto owned = owners.find(candidate_id);
  if (owned) {
    std::string_view owner = *owned;
    owner = owner.substr(0, owner.rfind('.'));
    if (last_path_segment(owner) == type) return true;
  }

  if (has_entry_in_file(names, type, candidate_file)) return true;

  if (auto module = module_name_of(candidate_file); module && *module == type) return true;

  // A free function reached through an imported Type::f path.
  return receiver->two_segments && allow_free_fn && !owned;
}

// ---- Calls that may reach their own caller ---------------------------------------

bool bare_call_skips_members(Language language) {
  switch (language) {
    case Language::Python:
    case Language::JavaScript:
    case Language::TypeScript:
    case Language::Go:
    case Language::Rust:
    case Language::Php: return true;
    default: return false;
  }
}

bool nested_functions_are_local(Language language) {
  return language != Language::Php && language != Language::Ruby && language != Language::Unknown;
}

std::string_view call_receiver(std::string_view qualified_path) {
  size_t cut = std::string_view::npos;
  for (const std::string_view separator : {".", "::", "->"}) {
    const size_t at = qualified_path.rfind(separator);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
  }
  return cut == std::string_view::npos ? qualified_path : qualified_path.substr(0, cut);
}

bool is_own_receiver(Language language, std::string_view receiver, std::string_view owner_type) {
  if (!owner_type.empty() && receiver == owner_type) return true;
  switch (language) {
    case Language::Python: return receiver == "self" || receiver == "cls";
    case Language::JavaScript:
    case Language::TypeScript:
    case Language::Java:
    case Language::Kotlin:
    case Language::CSharp:
    case Language::C:  // a header read as C may hold C++
    case Language::Cpp: return receiver == "this";
    case Language::Php: return receiver == "this" || receiver == "self" || receiver == "static";
    case Language::Rust: return receiver == "self" || receiver == "Self";
    case Language::Ruby: return receiver == "self";
    default: return false;
  }
}

bool names_module(std::string_view file_path, std::string_view receiver) {
  if (receiver.empty()) return false;
  const std::string_view name = text::after_last(file_path, '/');
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem == receiver) return true;
  if (stem != "__init__" && stem != "index" && stem != "mod") return false;
  if (name.size() == file_path.size()) return false;
  return text::after_last(file_path.substr(0, file_path.size() - name.size() - 1), '/') == receiver;
}

// ---- The Ruby step ---------------------------------------------------------------

RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path) {
  if (!qualified_path) return {};
  const size_t dot = qualified_path->rfind('.');
  if (dot == std::string::npos) return {RubyReceiver::Kind::Opaque, {}};
  const std::string_view receiver = std::string_view(*qualified_path).substr(0, dot);
  if (receiver == "self") return {};
  const std::string_view path = strip_all(receiver, "::");
  if (path.empty()) return {RubyReceiver::Kind::Opaque, {}};
  for (std::string_view segment : split_on(path, "::")) {
    if (segment.empty() || segment.front() < 'A' || segment.front() > 'Z') return {RubyReceiver::Kind::Opaque, {}};
  }
  return {RubyReceiver::Kind::Constant, std::string(receiver)};
}

RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup) {
  using namespace ruby_ancestry;
  struct Verdict {
    RubyVerdict operator()(const Found& found) const {
      return {RubyVerdict::Kind::Found, found.file, {}, {}, found.ns};
    }
    RubyVerdict operator()(const Ambiguous& ambiguous) const {
      std::string joined;
      for (const auto& file : ambiguous.files) joined += (joined.empty() ? "" : ", ") + file;
      return {RubyVerdict::Kind::DeclineNow, {}, DeclineReason::RubyAmbiguous, "ambiguous: " + joined, {}};
    }
    RubyVerdict operator()(const DefinedWithoutNode&) const {
      return {RubyVerdict::Kind::DeclineNow, {}, DeclineReason::RubyDefinedWithoutNode, "defined_without_node", {}};
    }
    RubyVerdict operator()(const Shadowed& shadowed) const {
      return {RubyVerdict::Kind::Pending, {}, DeclineReason::RubyShadowed,
              "shadowed: " + shadowed.target + ", blocked by " + shadowed.ancestor, {}};
    }
    RubyVerdict operator()(const Declined& declined) const {
      return {RubyVerdict::Kind::Pending, {}, DeclineReason::RubyOpaqueReceiver,
              std::string(decline_word(declined.reason)), {}};
    }
  };
  return std::visit(Verdict{}, lookup);
}

// ---- Deciding one work item ------------------------------------------------------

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

// A file with more entries of a name than this has its overloads grouped
// once (OverloadGroups) rather than scanned for each candidate.
constexpr size_t kScannedOverloads = 16;

}  // namespace

OverloadFit overload_fit(std::span<const SymbolEntry> entries, size_t at, std::optional<uint32_t> arguments,
                         const OwnerTable& owners) {
  const SymbolEntry& candidate = entries[at];
  if (!candidate.counts_arguments()) return OverloadFit::Alone;
  const auto [first, end] = file_range(entries, at);
  const auto owner = owners.find(candidate.id);
  OverloadCount count;
  for (size_t i = first; i < end; ++i) {
    const SymbolEntry& other = entries[i];
    if (other.counts_arguments() && owners.find(other.id) == owner) count.add(other, arguments);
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
      if (entries[i].counts_arguments()) by_owner[owners.find(entries[i].id)].push_back(&entries[i]);
    }
    for (auto& [owner, members] : by_owner) {
      for (const SymbolEntry* member : members) memo.group_of.emplace(member, memo.groups.size());
      memo.groups.push_back(std::move(members));
    }
    memo.counts.resize(memo.groups.size());
    grouped = memo.group_of.find(&candidate);
    assert(grouped != memo.group_of.end() && "an entry counting its arguments is in its owner's group");
  }
  auto& counted = memo.counts[grouped->second];
  if (!counted) {
    OverloadCount count;
    for (const SymbolEntry* other : memo.groups[grouped->second]) count.add(*other, arguments);
    counted = std::pair{count.overloads, count.fitting};
  }
  return fit_of_count(candidate, OverloadCount{counted->first, counted->second}, arguments);
}

namespace {

// of texts (rewritten in the writer's form), else the call's own, else "{}".
std::string call_edge_metadata(const Item& item, const std::optional<std::string>& metadata) {
  if (const auto replaced = text_map_of(metadata)) {
    auto written = metadata_json(*replaced);
    return written ? std::move(*written) : std::string("{}");
  }
  return item.metadata.value_or("{}");
}

}  // namespace

Item CallDecider::describe_call(size_t number, const PendingCallView& call) {
  Item item;
  item.call = number;
  item.name = std::string(call.callee);
  if (call.metadata_text) item.metadata = std::string(*call.metadata_text);
  if (call.qualified_path) item.qualified_path = std::string(*call.qualified_path);
  item.caller_id = call.caller_id;
  item.line = call.line;
  item.column = call.column;
  item.own_receiver = call.own_receiver;
  item.bound_locally = call.bound_locally;
  item.constructed_class = call.constructed_class;
  item.written_alias = std::string(call.written_alias);
  item.arguments = call.arguments;
  if (call.unnamed_receiver && !item.qualified_path) {
    item.qualified_path = std::string(kUnnamedReceiver) + "." + item.name;
  }
  item.written_in_union = call.written_type.find('|') != std::string_view::npos;
  item.written_type = std::string(written_class(call.written_type, item.name));
  return complete(std::move(item));
}

std::string_view CallDecider::written_class(std::string_view written, std::string_view method) const {
  const std::vector<std::string_view> members = written_type_members(written);
  if (members.size() <= 1) return written;
  // A union (`Subscriber<T> | Observer<T>`): the one member that is a class
  // of the project with a method of the name; the others are interfaces,
  // aliases or library types, whose objects the call may also reach but
  // which give it no target of its own here.
  const auto found = idx_.names.find(method);
  if (found.empty()) return {};
  std::string_view only;
  for (const std::string_view member : members) {
    const bool has_method = std::any_of(found.begin(), found.end(), [&](const SymbolEntry& e) {
      return e.member && last_type_segment(owner_of(e.id, idx_.owners).value_or("")) == member;
    });
    if (!has_method) continue;
    if (!only.empty()) return {};
    only = member;
  }
  return only;
}

std::vector<SymbolEntry> CallDecider::typed_candidates(const Item& item, std::span<const SymbolEntry> entries) const {
  std::vector<SymbolEntry> typed;
  const std::string_view cls = !item.constructed_class.empty() ? item.constructed_class
                               : item.written_in_union           ? std::string_view()
                                                                 : std::string_view(item.written_type);
  if (cls.empty()) return typed;
  for (const SymbolEntry& e : entries) {
    if (e.member && e.file_path == item.caller_file && reaches(item, e) &&
        last_type_segment(owner_of(e.id, idx_.owners).value_or("")) == cls) {
      typed.push_back(e);
    }
  }
  return typed;
}

Item CallDecider::describe_ref(const StoredRef& ref) {
  Item item;
  item.ref = &ref;
  item.name = std::string(unresolved_name(ref.to_id));
  // `new \App\Models\User` names the class User of the namespace written.
  if (item.name.find('\\') != std::string::npos && language_from_path(caller_file_of(ref.from_id)) == Language::Php) {
    item.php_written = std::move(item.name);
    item.name = std::string(text::after_last(item.php_written, '\\'));
  }
  item.metadata = ref.metadata_json;
  item.qualified_path = metadata_entry(ref.metadata_json, "qualified_path");
  // A base written through an import alias names what that import brings.
  item.written_alias = metadata_entry(ref.metadata_json, "written_alias").value_or("");
  item.caller_id = ref.from_id;
  return complete(std::move(item));
}

void CallDecider::decide(const Item& item, DecisionSink& sink) {
  if (item.caller_file != caches_.memo_file) {
    // The re-export memo serves one caller file; items come file by file.
    caches_.reexport_memo.clear();
    caches_.included_headers.reset();
    caches_.memo_file = item.caller_file;
  }
  if (item.qualified_path && is_base_call(item.language, *item.qualified_path, item.name)) {
    return base_call(item, sink);
  }
  std::optional<PendingOutcome> pending;
  if (!idx_.ruby.empty() && item.caller_file.ends_with(".rb") && ruby_step(item, pending, sink)) return;

  const auto found = idx_.names.find(item.name);
  if (found.empty()) {
    decline(item, pending, DeclineReason::NoCandidate, std::nullopt, sink);
    return;
  }
  if (item.qualified_path && qualified_match(item, pending, sink)) return;
  // The blocklist is for methods on objects of unknown type; a call through
  // an imported module of the project names that module's function.
  if (item.qualified_path && in_method_blocklist(item.name) && receiver_modules(item).empty()) {
    // A receiver of one written class names that class's method, however
    // common the name.
    const std::vector<SymbolEntry> typed = typed_candidates(item, found);
    if (!typed.empty()) return rank_and_decide(item, typed, pending, sink);
    decline(item, pending, DeclineReason::MethodBlocklist, std::nullopt, sink);
    return;
  }
  rank_and_decide(item, found, pending, sink);
}

DeclinedSite CallDecider::site_of(const Item& item, DeclineReason reason, std::optional<std::string> detail) {
  DeclinedSite site;
  site.from_id = item.caller_id;
  site.target_text = item.name;
  site.line = item.line;
  site.column = item.column;
  site.reason = reason;
  site.detail = std::move(detail);
  site.caller_language = item.family;
  site.metadata_json = item.metadata;
  return site;
}

Item CallDecider::complete(Item item) {
  item.caller_file = caller_file_of(item.caller_id);
  if (auto family = family_of(item.caller_file)) item.family = std::string(*family);
  item.language = language_from_path(item.caller_file);
  item.builtin = !item.qualified_path && is_builtin_name(item.language, item.name);
  return item;
}

std::optional<std::string_view> CallDecider::family_of(std::string_view path) {
  auto it = caches_.families.find(path);
  if (it == caches_.families.end()) it = caches_.families.emplace(path, language_family_of(path)).first;
  return it->second;
}

void CallDecider::decline(const Item& item, const std::optional<PendingOutcome>& pending, DeclineReason reason,
                          std::optional<std::string> detail, DecisionSink& sink) {
  if (item.ref) return;  // stored references are never recorded
  // A call's item metadata is its metadata as metadata_json wrote it.
  sink.declined(pending ? site_of(item, pending->first, pending->second) : site_of(item, reason, std::move(detail)));
}

void CallDecider::base_call(const Item& item, DecisionSink& sink) {
  BaseMatch match =
      find_base_method(idx_.bases, idx_.qualified, idx_.owners, item.caller_id, item.caller_file, item.name);
  if (match.target) {
    const float score = match.target->file_path == item.caller_file ? confidence::kSameFile
                                                                    : confidence::kImportByName;
    if (sink.edge(item, match.target->id, item.metadata, score)) return;
    match.detail = "the edge to " + std::string(match.target->id) + " could not be written";
  }
  decline(item, std::nullopt, DeclineReason::BaseNotFound, std::move(match.detail), sink);
}

bool CallDecider::ruby_step(const Item& item, std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  const RubyReceiver receiver = ruby_receiver_of(item.qualified_path);
  const std::string_view symbol = caller_symbol_of(item.caller_id);
  ruby_ancestry::RubyLookup lookup = ruby_ancestry::Declined{ruby_ancestry::RubyDecline::OpaqueReceiver};
  if (receiver.kind == RubyReceiver::Kind::Own) {
    lookup = idx_.ruby.resolve_receiver(item.caller_file, symbol, item.name);
  } else if (receiver.kind == RubyReceiver::Kind::Constant) {
    lookup = idx_.ruby.resolve_method(item.caller_file, symbol, receiver.constant, item.name);
  }
  RubyVerdict verdict = ruby_verdict(lookup);
  switch (verdict.kind) {
    case RubyVerdict::Kind::Found: return ruby_found(item, verdict, sink);
    case RubyVerdict::Kind::DeclineNow:
      // Recorded for stored references too.
      sink.declined(site_of(item, verdict.reason, std::move(verdict.detail)));
      return true;
    case RubyVerdict::Kind::Pending: pending = PendingOutcome{verdict.reason, std::move(verdict.detail)}; return false;
  }
  return false;
}

bool CallDecider::ruby_found(const Item& item, const RubyVerdict& found, DecisionSink& sink) {
  const std::string_view method = item.name == "new" ? std::string_view("initialize") : item.name;
  const auto entries = idx_.names.find(method);
  // The file may define the name in several classes (every class its own
  // `initialize`): the node is the one of the class the lookup found.
  const std::string_view ns = last_path_segment(found.ns);
  const std::string& file = found.file;
  auto target = std::find_if(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
    return e.file_path == file && last_path_segment(owner_of(e.id, idx_.owners).value_or("")) == ns;
  });
  if (target == entries.end()) return false;
  Json metadata = item.metadata ? json::parse_or_discarded(*item.metadata) : Json::object();
  if (!metadata.is_object()) metadata = Json::object();
  metadata["ruby_lookup"] = "found";
  const float score = file == item.caller_file ? confidence::kSameFile : confidence::kReexportChain;
  return sink.edge(item, target->id, json::write(metadata), score);
}

std::optional<CallDecider::OutOfReach> CallDecider::out_of_reach(const Item& item,
                                                                  const SymbolEntry& candidate) const {
  if (!reaches_by_form(item, candidate)) return OutOfReach::NotNamed;
  if (!item.written_alias.empty() && !alias_brings(item, candidate)) return OutOfReach::Receiver;
  if (!item.qualified_path) {
    // The name is the caller's own value.
    if (item.bound_locally) return item.bound_locally == kLookupCut ? OutOfReach::LookupCut : OutOfReach::BoundLocally;
    if (nested_functions_are_local(item.language) && idx_.enclosing_functions.contains(candidate.id)) {
      if (reaches_nested(item, candidate)) return std::nullopt;
      return OutOfReach::NestedElsewhere;
    }
    if (!(candidate.member && bare_call_skips_members(item.language)) || reaches_nested(item, candidate)) {
      return std::nullopt;
    }
    return OutOfReach::Receiver;
  }
  if (item.language == Language::Rust && !rust_path_reaches(idx_, *item.qualified_path, item.caller_id, candidate)) {
    return OutOfReach::NotNamed;
  }
  if (!c_path_names(item, candidate)) return OutOfReach::NotNamed;
  // A call reaches a type only as a construction; a base or a use names one.
  if (candidate.type && !item.ref && !constructs(item, candidate)) return OutOfReach::NotNamed;
  if (!assigned_object_of(candidate).empty()) {
    if (!sees_assigned_object(item, candidate)) return OutOfReach::AssignedMember;
  } else if (idx_.is_local_function(candidate.id)) {
    // A function's local is no object's member.
    return OutOfReach::LocalFunction;
  }
  if (candidate.id != item.caller_id || item.own_receiver) return std::nullopt;
  // The caller's own type by its last segment (Inner of Outer.Inner, Client
  // of net::Client).
  const std::string owner = owner_of(item.caller_id, idx_.owners).value_or("");
  if (is_own_receiver(item.language, call_receiver(*item.qualified_path), last_type_segment(owner))) {
    return std::nullopt;
  }
  return OutOfReach::Receiver;
}

bool CallDecider::c_path_names(const Item& item, const SymbolEntry& candidate) const {
  if (!is_c_family(item.language) || !is_path_call(*item.qualified_path)) return true;
  const std::string_view head = path_head(*item.qualified_path);
  if (head.empty()) return true;
  // The project only adds specialisations to the standard library's namespace.
  if (head == "std") return has_type_in_file(idx_.names, head, candidate.file_path);
  const auto declared = [&](std::string_view name) {
    const auto entries = idx_.names.find(name);
    return std::any_of(entries.begin(), entries.end(), [](const SymbolEntry& e) {
      const auto family = language_family_of(e.file_path);
      return e.type && family && *family == "c";
    });
  };
  // A specialisation's node keeps its arguments (`scanner<tm>`), a template's not.
  return declared(head) || declared(without_template_arguments(head));
}

bool CallDecider::sees_assigned_object(const Item& item, const SymbolEntry& candidate) const {
  const std::string_view object = assigned_object_of(candidate);
  if (object.empty()) return true;
  // An object a function's variable holds is seen only inside that function.
  if (idx_.is_local_function(candidate.id)) return reaches_nested(item, candidate);
  if (candidate.file_path == item.caller_file) return true;
  const FileImports* imports = idx_.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx_.find_import(*imports, candidate.file_path) : nullptr;
  return file && idx_.brings(*file, before_first(object, "."));
}

bool CallDecider::reaches_by_form(const Item& item, const SymbolEntry& candidate) const {
  // A class never extends, implements or uses itself.
  if (item.ref) return candidate.id != item.caller_id;
  return !(candidate.type && is_method_call_form(item));
}

bool is_method_call_form(const Item& item) {
  // A Java or C# call constructs nothing: that takes `new`.
  if (item.language == Language::Java || item.language == Language::CSharp) return true;
  if (!item.qualified_path) return false;
  const std::string_view path = *item.qualified_path;
  if (path.starts_with(kUnnamedReceiver) && path.substr(kUnnamedReceiver.size()).starts_with('.')) return true;
  // C and C++: `x.f()` and `p->f()` are calls on an object; `ns::T()` may construct.
  const bool c_family = item.language == Language::Cpp || item.language == Language::C;
  const std::string_view receiver = path.substr(0, path.size() - std::min(path.size(), item.name.size()));
  return c_family && path.ends_with(item.name) && (receiver.ends_with('.') || receiver.ends_with("->"));
}

bool CallDecider::alias_brings(const Item& item, const SymbolEntry& candidate) const {
  const FileImports* imports = idx_.imports_of(item.caller_file);
  const ImportedFile* file = imports ? idx_.find_import(*imports, candidate.file_path) : nullptr;
  return file && idx_.brings(*file, item.written_alias);
}

bool CallDecider::shadows(const Item& item, const SymbolEntry& candidate) const {
  return !item.qualified_path && nested_functions_are_local(item.language) && reaches_nested(item, candidate);
}

bool CallDecider::reaches_nested(const Item& item, const SymbolEntry& candidate) const {
  if (candidate.file_path != item.caller_file) return false;
  const auto holder = idx_.enclosing_functions.find(candidate.id);
  if (holder == idx_.enclosing_functions.end()) return false;
  // Up from the caller through the functions that hold it; nesting is
  // shallow in practice, and the bound keeps a malformed table finite.
  std::string_view at = item.caller_id;
  for (int depth = 0; depth < 64; ++depth) {
    if (at == holder->second) return true;
    const auto up = idx_.enclosing_functions.find(at);
    if (up == idx_.enclosing_functions.end()) return false;
    at = up->second;
  }
  return false;
}

bool CallDecider::reached_in_own_file(const Item& item, const SymbolEntry& candidate) const {
  if (candidate.file_path != item.caller_file) return false;
  if (item.language == Language::Rust && item.qualified_path) {
    if (const auto reached = rust_path_in_own_file(idx_, *item.qualified_path, item.caller_id, candidate)) {
      return *reached;
    }
  }
  if (!candidate.member) return !item.qualified_path || names_caller_file(item, candidate);
  if (!item.qualified_path) return !bare_call_skips_members(item.language) || reaches_nested(item, candidate);
  if (item.own_receiver) return true;
  const std::string_view receiver = call_receiver(*item.qualified_path);
  if (is_private_name_call(item.language, *item.qualified_path, receiver)) return true;
  // The class's own name (Config.load) reaches its members from anywhere.
  const std::string candidate_owner = owner_of(candidate.id, idx_.owners).value_or("");
  const std::string_view owner_type = last_type_segment(candidate_owner);
  // So does an object of the class constructed on the spot (JSONProvider().dumps),
  // and a variable the calling function writes to hold an object of the class.
  if (!candidate_owner.empty()) {
    for (const std::string_view cls : {receiver, item.constructed_class, std::string_view(item.written_type)}) {
      if (!cls.empty() && (cls == owner_type || inherits_from_own_file(item, cls, candidate))) return true;
    }
  }
  const std::string caller_owner = owner_of(item.caller_id, idx_.owners).value_or("");
  return is_own_receiver(item.language, receiver, last_type_segment(caller_owner));
}

bool CallDecider::inherits_from_own_file(const Item& item, std::string_view cls, const SymbolEntry& candidate) const {
  // Only a class of the caller's file that the graph lists bases for.
  const std::string class_id = std::string(item.caller_file) + "::" + std::string(cls);
  if (!idx_.bases.by_class.contains(class_id)) return false;
  // A method of its own would be the one reached.
  const auto own = idx_.qualified.find(std::string(cls) + "." + item.name);
  if (std::any_of(own.begin(), own.end(), [&](const SymbolEntry& e) { return e.file_path == item.caller_file; })) {
    return false;
  }
  const auto inherited = inherited_method(idx_.bases, idx_.qualified, class_id, item.name);
  return inherited && inherited->id == candidate.id;
}

bool CallDecider::names_caller_file(const Item& item, const SymbolEntry& candidate) const {
  const std::string_view receiver = call_receiver(*item.qualified_path);
  // The calling function's own object (`this.parse()` in an object literal).
  if (item.own_receiver || is_own_receiver(item.language, receiver, {})) return true;
  // A C or C++ object (`test.data()`, `p->close()`) is no namespace or class.
  if (is_c_family(item.language) && is_method_call_form(item)) return false;
  return holds(item, candidate, last_type_segment(receiver)) || names_own_module(item, receiver);
}

bool CallDecider::holds(const Item& item, const SymbolEntry& candidate, std::string_view holder) const {
  if (holder.empty()) return false;
  if (const auto owner = owner_of(candidate.id, idx_.owners)) return last_type_segment(*owner) == holder;
  if (is_c_family(item.language)) {
    // A function defined in a class's body is that class's member, of no
    // namespace around the class.
    const auto cls = idx_.c_member_classes.find(candidate.id);
    if (cls != idx_.c_member_classes.end()) {
      return c_type_name(cls->second) == without_template_arguments(holder);
    }
  }
  const bool unrecorded = item.language == Language::C || item.language == Language::Cpp ||
                          (item.language == Language::Python && candidate.type);
  return unrecorded && has_type_in_file(idx_.names, holder, candidate.file_path);
}

bool CallDecider::names_own_module(const Item& item, std::string_view receiver) const {
  // CommonJS: the module's own exports object.
  if ((item.language == Language::JavaScript || item.language == Language::TypeScript) &&
      (receiver == "exports" || receiver == "module.exports")) {
    return true;
  }
  // The file's own package, written out (Java, Kotlin, C#).
  const std::string_view package = package_of(item.caller_file);
  if (!package.empty() && package == receiver) return true;
  // A module that imports itself under the name.
  const auto* imports = idx_.imports_of(item.caller_file);
  const ImportedFile* own = imports ? idx_.find_import(*imports, item.caller_file) : nullptr;
  return own && idx_.brings(*own, receiver);
}

std::string_view CallDecider::package_of(std::string_view file) const {
  const FileScope* scope = idx_.scopes.scope_of(std::string(file));
  if (!scope || !(scope->own.starts_with("jvm:") || scope->own.starts_with("cs:"))) return {};
  return text::after_last(scope->own, ':');
}

bool CallDecider::constructs(const Item& item, const SymbolEntry& candidate) const {
  const std::string_view path = *item.qualified_path;
  if (is_path_call(path)) return true;
  const std::string_view receiver = call_receiver(path);
  // Outer.Inner(): the class that holds the type.
  if (holds(item, candidate, last_type_segment(receiver))) return true;
  // mod.T(), pkg.sub.T(), or a.b.T() of the package a.b: a module or package.
  const std::string_view package = package_of(candidate.file_path);
  if (!package.empty() && package == receiver) return true;
  const auto* imports = idx_.imports_of(item.caller_file);
  const bool imported = imports && std::any_of(imports->begin(), imports->end(), [&](const ImportedFile& file) {
    return idx_.brings(file, receiver);
  });
  return imported || !receiver_modules(item).empty();
}

std::vector<std::string_view> CallDecider::receiver_modules(const Item& item) const {
  std::vector<std::string_view> modules;
  if (!item.qualified_path) return modules;
  const std::vector<std::string_view> segments = name_path(call_receiver(*item.qualified_path));
  const auto* imports = idx_.imports_of(item.caller_file);
  if (!imports || segments.empty()) return modules;
  for (const ImportedFile& file : *imports) {
    if (!idx_.brings(file, segments.front())) continue;
    if (const auto module = module_file(idx_.path_of(file), segments)) modules.push_back(*module);
  }
  return modules;
}

std::optional<std::string_view> CallDecider::module_file(std::string_view imported,
                                                         std::span<const std::string_view> segments) const {
  // The imported file is the module of the segments' first `known`.
  size_t known = segments.size();
  while (known > 0 && !is_module_at(imported, segments.first(known))) --known;
  if (known == segments.size()) return imported;
  const std::string_view name = text::after_last(imported, '/');
  if (known == 0 || !is_package_stem(file_stem(name))) return std::nullopt;
  // A submodule of the package: its own file or its package's, beside the
  // package's file and with its extension.
  std::string base(imported.substr(0, imported.size() - name.size()));
  for (const std::string_view segment : segments.subspan(known)) (base += segment) += '/';
  base.pop_back();
  const std::string extension(name.substr(file_stem(name).size()));
  for (const std::string& path : {base + extension, base + '/' + std::string(name)}) {
    if (const auto number = idx_.files.find(path)) return idx_.files.text(*number);
  }
  return std::nullopt;
}

const std::set<std::string, std::less<>>& CallDecider::module_reexports(const Item& item,
                                                                        const std::vector<std::string_view>& modules) {
  // Keyed apart from the caller's own walks by the module's receiver.
  std::string key(item.caller_file);
  key += '\0';
  key += item.name;
  key += '\0';
  key += call_receiver(*item.qualified_path);
  auto memo = caches_.reexport_memo.find(key);
  if (memo != caches_.reexport_memo.end()) return memo->second;
  std::vector<std::string> start(modules.begin(), modules.end());
  return caches_.reexport_memo.emplace(std::move(key), reexport_walk(std::move(start), item.name)).first->second;
}

const std::set<std::string, std::less<>>& CallDecider::included_headers(std::string_view caller_file) {
  if (caches_.included_headers) return *caches_.included_headers;
  std::set<std::string, std::less<>> headers;
  std::vector<std::string_view> frontier{caller_file};
  while (!frontier.empty()) {
    const auto* imported = idx_.imports_of(frontier.back());
    frontier.pop_back();
    if (!imported) continue;
    for (const ImportedFile& file : *imported) {
      const std::string_view path = idx_.path_of(file);
      if (is_c_header(path) && headers.emplace(path).second) frontier.push_back(path);
    }
  }
  return caches_.included_headers.emplace(std::move(headers));
}

CallDecider::CIncludeFacts CallDecider::c_include_facts(const Item& item, std::span<const SymbolEntry> entries) {
  CIncludeFacts facts;
  if (item.family != "c") return facts;
  const bool bare = !item.qualified_path;
  bool several = false;
  for (const SymbolEntry& e : entries) {
    const auto family = family_of(e.file_path);
    if (!family || *family != "c") continue;
    ++facts.definitions;
    if (!bare || e.member || !is_c_header(e.file_path) || !included_headers(item.caller_file).contains(e.file_path)) {
      continue;
    }
    several = several || (!facts.defining_header.empty() && facts.defining_header != e.file_path);
    facts.defining_header = e.file_path;
  }
  if (several) facts.defining_header = {};
  return facts;
}

bool CallDecider::defined_in_included_header(const Item& item, const SymbolEntry& candidate,
                                             const CIncludeFacts& facts) {
  return !item.qualified_path && !candidate.member && !facts.defining_header.empty() &&
         facts.defining_header == candidate.file_path;
}

bool CallDecider::declared_for_caller(const Item& item, const SymbolEntry& candidate, size_t c_definitions) {
  if (c_definitions != 1 || item.qualified_path || item.family != "c") return false;
  const CDeclarations& c = idx_.c_declarations;
  const auto defined = c.defined_in.find(item.name);
  if (defined == c.defined_in.end() || defined->second.size() != 1 || defined->second.front() != candidate.file_path) {
    return false;
  }
  const auto declared = c.declared_in.find(item.name);
  if (declared == c.declared_in.end()) return false;
  const auto& headers = included_headers(item.caller_file);
  return std::any_of(declared->second.begin(), declared->second.end(),
                     [&](const std::string& header) { return headers.contains(header); });
}

OverloadFit CallDecider::fit_of(const Item& item, std::span<const SymbolEntry> entries, size_t at,
                                OverloadGroups& memo) const {
  // A reference that is no call (a base, a type used) names no overload.
  if (item.ref) return OverloadFit::Alone;
  const OverloadFit fit = overload_fit(entries, at, item.arguments, idx_.owners, memo);
  const SymbolEntry& candidate = entries[at];
  if (fit == OverloadFit::Unfit || fit == OverloadFit::Unsure) return fit;
  if (is_c_family(item.language) && c_namesakes_fit(item, entries, at)) return OverloadFit::Unsure;
  if (candidate.id != item.caller_id || !candidate.counts_arguments()) return fit;
  return inherited_overload_fits(item) || derives_from_outside(item) ? OverloadFit::Unsure : fit;
}

bool CallDecider::derives_from_outside(const Item& item) const {
  if (item.language != Language::CSharp) return false;
  const auto owner = owner_of(item.caller_id, idx_.owners);
  if (!owner) return false;
  std::string class_id = class_id_of(idx_.bases, *owner, item.caller_file);
  // Up the first bases; the bound keeps a cycle of bases finite.
  for (int depth = 0; depth < 8; ++depth) {
    const auto listed = idx_.bases.by_class.find(class_id);
    if (listed == idx_.bases.by_class.end() || listed->second.empty()) return false;
    const BaseRef& first = listed->second.front();
    if (first.id) {
      class_id = *first.id;
      continue;
    }
    const auto types = idx_.names.find(first.name);
    if (std::any_of(types.begin(), types.end(), [](const SymbolEntry& e) { return e.type; })) {
      // A base the project defines, by its name: its own first base, when
      // one class of the name lists bases.
      const auto named = idx_.bases.classes_by_name.find(first.name);
      if (named == idx_.bases.classes_by_name.end() || named->second.size() != 1) return false;
      class_id = named->second.front();
      continue;
    }
    const std::string_view name = first.name;
    const bool interface = name.size() > 1 && name[0] == 'I' && std::isupper(static_cast<unsigned char>(name[1]));
    return !interface;
  }
  return false;
}

bool CallDecider::c_namesakes_fit(const Item& item, std::span<const SymbolEntry> entries, size_t at) const {
  const SymbolEntry& candidate = entries[at];
  // An overload its class declares and defines elsewhere.
  const auto declared = idx_.declared_overloads.find(candidate.id);
  if (declared != idx_.declared_overloads.end() &&
      std::any_of(declared->second.begin(), declared->second.end(),
                  [&](const Arity& arity) { return !item.arguments || arity.fits(*item.arguments); })) {
    return true;
  }
  const bool uncounted_in_header = !candidate.counts_arguments() && is_c_header(candidate.file_path);
  const bool recursion = !item.qualified_path && candidate.id == item.caller_id && candidate.counts_arguments();
  if (!uncounted_in_header && !recursion) return false;
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& other) {
    if (other.id == candidate.id || other.member || other.type || idx_.c_member_classes.contains(other.id)) {
      return false;
    }
    if (other.file_path == candidate.file_path) return uncounted_in_header && !other.counts_arguments();
    const auto family = language_family_of(other.file_path);
    return recursion && family && *family == "c" && (!item.arguments || other.takes(*item.arguments));
  });
}

bool CallDecider::inherited_overload_fits(const Item& item) const {
  const auto owner = owner_of(item.caller_id, idx_.owners);
  if (!owner) return false;
  const auto inherited =
      inherited_methods(idx_.bases, idx_.qualified, class_id_of(idx_.bases, *owner, item.caller_file), item.name);
  return std::any_of(inherited.begin(), inherited.end(), [&](const SymbolEntry* method) {
    return method->id != item.caller_id && (!item.arguments || method->takes(*item.arguments));
  });
}

const SymbolEntry* CallDecider::only_fitting(const Item& item, std::span<const SymbolEntry> found) const {
  const SymbolEntry* only = nullptr;
  OverloadGroups memo;
  for (size_t at = 0; at < found.size(); ++at) {
    const OverloadFit fit = fit_of(item, found, at, memo);
    if (fit == OverloadFit::Unfit) continue;
    if (only || fit == OverloadFit::Unsure) return nullptr;
    only = &found[at];
  }
  return only;
}

bool CallDecider::constructed_match(const Item& item, DecisionSink& sink) {
  if (item.constructed_class.empty()) return false;
  const SymbolEntry* candidate =
      only_fitting(item, idx_.qualified.find(std::string(item.constructed_class) + "." + item.name));
  // One of the caller's own file is left to ranking, which reaches it at the
  // file's tier.
  if (!candidate || candidate->file_path == item.caller_file || !reaches(item, *candidate)) return false;
  const auto candidate_family = family_of(candidate->file_path);
  if (item.family && candidate_family && *item.family != *candidate_family) return false;
  return sink.edge(item, candidate->id, item.metadata, confidence::kImportByName);
}

CallDecider::PhpClass CallDecider::php_class(const Item& item) const {
  if (!item.ref || item.language != Language::Php || item.qualified_path) return {};
  const std::string_view written = item.php_written.empty() ? std::string_view(item.name) : item.php_written;
  std::string qualified;
  if (written.starts_with('\\')) {
    qualified = written.substr(1);
  } else {
    // A name's first segment may be one a `use` brings (`Models\User`
    // after `use App\Models;`).
    const std::string_view head = before_first(written, "\\");
    if (const std::string* used = php_use(item.caller_file, head)) {
      qualified = *used + std::string(written.substr(head.size()));
    } else if (head.size() < written.size()) {
      // Qualified relative to the caller's own namespace.
      const FileScope* own = idx_.scopes.scope_of(std::string(item.caller_file));
      if (!own || !own->own.starts_with(php_scope_key(""))) return {};
      const std::string_view ns = std::string_view(own->own).substr(php_scope_key("").size());
      qualified = ns.empty() ? std::string(written) : std::string(ns) + "\\" + std::string(written);
    } else {
      return {};
    }
  }
  const size_t sep = qualified.rfind('\\');
  const std::string_view ns = sep == std::string::npos ? std::string_view() : std::string_view(qualified).substr(0, sep);
  return PhpClass{true, idx_.scopes.lookup_in_scope(php_scope_key(ns), item.name)};
}

const std::string* CallDecider::php_use(std::string_view file, std::string_view name) const {
  const auto uses = idx_.php_uses.find(file);
  if (uses == idx_.php_uses.end()) return nullptr;
  const auto used = uses->second.find(name);
  return used == uses->second.end() ? nullptr : &used->second;
}

bool CallDecider::qualified_match(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  const std::string& qp = *item.qualified_path;
  const std::string_view receiver = before_first(qp, ".");
  std::string key = qp;
  if (receiver == "self" || receiver == "this" || receiver == "cls") {
    // self.__dict__.get is a method of a field, not of the caller's class.
    if (call_receiver(qp) != receiver) return false;
    auto owner = owner_of(item.caller_id, idx_.owners);
    if (!owner) return false;
    key = *owner + "." + item.name;
  }
  // Among overloads, the one the arguments fit.
  const SymbolEntry* only = only_fitting(item, idx_.qualified.find(key));
  if (!only) return constructed_match(item, sink);
  const SymbolEntry& candidate = *only;
  if (!reaches(item, candidate)) return false;
  const auto candidate_family = family_of(candidate.file_path);
  if (item.family && candidate_family && *item.family != *candidate_family) return false;
  if (candidate.file_path != item.caller_file && is_host_global(item.language, qp)) {
    const auto* imports = idx_.imports_of(item.caller_file);
    if (!imports || !idx_.find_import(*imports, candidate.file_path)) {
      decline(item, pending, DeclineReason::BuiltinShadow,
              "host global member " + qp + "; shim " + std::string(candidate.id) + " is not loaded by this file",
              sink);
      return true;
    }
  }
  return sink.edge(item, candidate.id, item.metadata, confidence::kImportByName);
}

const std::set<std::string, std::less<>>& CallDecider::reexports(std::string_view caller_file, const std::string& name) {
  // Most callers import the name from no file: nothing to walk or keep.
  static const std::set<std::string, std::less<>> kNone;
  const auto* direct = idx_.imports_of(caller_file);
  if (!direct || std::none_of(direct->begin(), direct->end(),
                              [&](const ImportedFile& file) { return idx_.brings(file, name); })) {
    return kNone;
  }
  std::string key(caller_file);
  key += '\0';
  key += name;
  auto memo = caches_.reexport_memo.find(key);
  if (memo != caches_.reexport_memo.end()) return memo->second;

  std::vector<std::string> start;
  for (const ImportedFile& file : *direct) {
    if (idx_.brings(file, name)) start.emplace_back(idx_.path_of(file));
  }
  return caches_.reexport_memo.emplace(std::move(key), reexport_walk(std::move(start), name)).first->second;
}

bool CallDecider::reexportable(const SymbolEntry& candidate) const {
  return !candidate.member && !idx_.enclosing_functions.contains(candidate.id);
}

bool CallDecider::passes_on(std::string_view importer, const ImportedFile& file, std::string_view name) const {
  return idx_.reexports(importer, file, name) || idx_.brings(file, kEveryExportedName);
}

std::set<std::string, std::less<>> CallDecider::reexport_walk(std::vector<std::string> start,
                                                              std::string_view name) const {
  std::set<std::string> reached;
  std::set<std::string, std::less<>> result;
  std::vector<std::string> frontier;
  for (auto& path : start) {
    if (reached.emplace(path).second) frontier.push_back(std::move(path));
  }
  for (int hop = 0; hop < 4 && !frontier.empty(); ++hop) {
    std::vector<std::string> next;
    for (const auto& file : frontier) {
      const auto* imported = idx_.imports_of(file);
      if (!imported) continue;
      for (const ImportedFile& g : *imported) {
        const std::string_view path = idx_.path_of(g);
        if (passes_on(file, g, name) && reached.emplace(path).second) {
          result.emplace(path);
          next.emplace_back(path);
        }
      }
    }
    frontier = std::move(next);
  }
  return result;
}

void CallDecider::rank_and_decide(const Item& item, std::span<const SymbolEntry> entries,
                                  const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  const bool rust = item.language == Language::Rust;
  std::optional<std::string_view> receiver;
  std::optional<QualifiedReceiver> qualified_receiver;
  if (item.qualified_path) {
    const std::string_view head = before_first(*item.qualified_path, ".");
    receiver = rust ? before_first(head, "::") : head;
    if (rust) qualified_receiver = qualified_receiver_of(item, head);
  }

  const auto* imports = idx_.imports_of(item.caller_file);
  // The files that import the receiver by name (Inv[R]).
  std::vector<std::string_view> receiver_files;
  if (receiver && imports) {
    for (const ImportedFile& file : *imports) {
      if (idx_.brings(file, *receiver)) receiver_files.push_back(idx_.path_of(file));
    }
  }
  const bool receiver_imported = !receiver_files.empty();
  // A receiver that names an imported module of the project: the name is
  // looked for in what that module re-exports.
  const std::vector<std::string_view> modules = receiver_imported ? receiver_modules(item)
                                                                  : std::vector<std::string_view>();
  // The score of a candidate the caller's file does not import; what it
  // needs is looked up once, when first needed.
  const std::set<std::string, std::less<>>* reexport_set = nullptr;
  const std::set<std::string, std::less<>>* module_set = nullptr;
  std::optional<std::optional<std::string>> same_scope;
  // Whether the module the receiver names is the file or re-exports the
  // name from it.
  const auto module_reaches = [&](std::string_view file) {
    if (modules.empty()) return false;
    if (!module_set) module_set = &module_reexports(item, modules);
    return contains(modules, file) || module_set->contains(file);
  };
  const auto unimported_score = [&](const SymbolEntry& entry) {
    const std::string_view file = entry.file_path;
    // A file passes on only what another defines at its top level.
    if (reexportable(entry)) {
      if (module_reaches(file)) return confidence::kReexportChain;
      if (!reexport_set) reexport_set = &reexports(item.caller_file, item.name);
      if (reexport_set->contains(file)) return confidence::kReexportChain;
    }
    if (!same_scope) same_scope = idx_.scopes.lookup_member(std::string(item.caller_file), item.name);
    if (*same_scope && **same_scope == file) return confidence::kSameScope;
    return confidence::kBareName;
  };

  const CIncludeFacts c_facts = c_include_facts(item, entries);
  const PhpClass php = php_class(item);
  SkippedCandidates skipped;
  const SymbolEntry* best = nullptr;
  float best_score = 0;
  bool best_local = false;   // the best is a function nested around the call
  bool best_unsure = false;  // the best is one of overloads the call cannot choose among
  OverloadGroups overloads;
  for (const auto& entry : entries) {
    const std::string_view file = entry.file_path;
    const auto candidate_family = family_of(file);
    if (item.family && candidate_family && *item.family != *candidate_family) {
      ++skipped.mismatch;
      continue;
    }
    const OverloadFit fit = fit_of(item, entries, static_cast<size_t>(&entry - entries.data()), overloads);
    const auto why = fit == OverloadFit::Unfit ? std::optional(OutOfReach::NotNamed) : out_of_reach(item, entry);
    if (why) {
      ++skipped.unreached[static_cast<size_t>(*why)];
      continue;
    }
    // A member of the caller's file reached through another receiver ranks
    // as a candidate of another file would.
    const bool same_file = reached_in_own_file(item, entry);
    const ImportedFile* imported_names = imports ? idx_.find_import(*imports, file) : nullptr;
    if (item.builtin && file != item.caller_file &&
        !(imported_names && idx_.brings(*imported_names, item.name))) {
      ++skipped.shadowed;
      continue;
    }

    const bool via_receiver = receiver_imported && contains(receiver_files, std::string_view(file));
    float score = confidence::kBareName;
    if (same_file) {
      score = confidence::kSameFile;
    } else if (receiver_imported) {
      // A module call is one answer however else the file imports the
      // candidate's file (`from pkg.helpers import helper as _h` beside
      // `import pkg`).
      const bool module_passes = reexportable(entry) && module_reaches(file);
      score = via_receiver     ? confidence::kImportByName
              : module_passes  ? confidence::kReexportChain
              : imported_names ? confidence::kImportedFile
                               : unimported_score(entry);
    } else if (imported_names) {
      const bool named = qualified_receiver
                             ? receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners,
                                                idx_.names, entry.id, file, false)
                             : imported_names->names == ImportedFile::kNoNames ||
                                   idx_.brings(*imported_names, item.name);
      score = named ? confidence::kImportByName : confidence::kImportedFile;
    } else {
      score = unimported_score(entry);
    }
    if (!same_file && score > confidence::kImportedFile &&
        !receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners, idx_.names, entry.id, file,
                          via_receiver)) {
      score = confidence::kImportedFile;
    }
    // A C function reached only through the caller's includes; a file the
    // caller imports itself (a header, or the source paired with one) keeps
    // its import's tier.
    if (!imported_names && score < confidence::kSameScope && reached_through_includes(item, entry, c_facts)) {
      score = confidence::kSameScope;
    }
    if (php.named && !same_file) {
      // Only the class the name's namespace holds is the one named.
      if (!php.file || *php.file != file) {
        ++skipped.unreached[static_cast<size_t>(OutOfReach::NotNamed)];
        continue;
      }
      score = std::max(score, confidence::kImportByName);
    }
    const bool local = shadows(item, entry);
    if (!best || score > best_score || (score == best_score && local && !best_local)) {
      best = &entry;
      best_score = score;
      best_local = local;
      best_unsure = fit == OverloadFit::Unsure;
    }
  }

  if (best) {
    const bool accepted = !best_unsure && (item.qualified_path ? best_score >= confidence::kReexportChain
                                                               : entries.size() == 1 || best_score > confidence::kBareName);
    if (accepted && sink.edge(item, best->id, item.metadata, best_score)) return;
    decline(item, pending, DeclineReason::BelowThreshold,
            "best candidate " + std::string(best->id) + " at " + two_decimals(best_score), sink);
    return;
  }
  decline_without_candidate(item, skipped, pending, sink);
}

void CallDecider::decline_without_candidate(const Item& item, const SkippedCandidates& skipped,
                                            const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  if (skipped.mismatch > 0) {
    decline(item, pending, DeclineReason::LanguageMismatch,
            std::to_string(skipped.mismatch) + " candidate(s) in another language family", sink);
  } else if (skipped.shadowed > 0) {
    decline(item, pending, DeclineReason::BuiltinShadow,
            std::to_string(skipped.shadowed) + " candidate(s) offered for a name " +
                item.family.value_or("this language") + " binds",
            sink);
  } else if (std::any_of(skipped.unreached.begin(), skipped.unreached.end(), [](size_t n) { return n > 0; })) {
    decline(item, pending, DeclineReason::NoCandidate, out_of_reach_detail(skipped.unreached), sink);
  } else {
    decline(item, pending, DeclineReason::BelowThreshold, std::nullopt, sink);
  }
}

std::string CallDecider::out_of_reach_detail(const std::array<size_t, kOutOfReachKinds>& unreached) {
  static constexpr std::array<std::string_view, kOutOfReachKinds> kWhy = {
      "the caller itself through another receiver, or a member of a type named without its receiver",
      "a function nested in another function, seen only from there",
      "a local function of another function, never reached through a receiver",
      "a member assigned to an object the call does not see",
      "the caller binds the name to a parameter or a local variable",
      "a type, overload, path or class the call's form, arguments, alias or namespace does not name",
      "the lookup of the called name stopped after 256 enclosing functions, so where it is bound is unknown",
  };
  static_assert(kMaxEnclosingScopes == 256, "the text names the bound");
  size_t count = 0;
  std::string why;
  for (size_t kind = 0; kind < kOutOfReachKinds; ++kind) {
    if (unreached[kind] == 0) continue;
    count += unreached[kind];
    if (!why.empty()) why += "; ";
    why += kWhy[kind];
  }
  return std::to_string(count) + " candidate(s) out of the call's reach (" + why + ")";
}

std::optional<QualifiedReceiver> CallDecider::qualified_receiver_of(const Item& item, std::string_view head) const {
  const auto segments = split_on(head, "::");
  if (segments.size() < 2) return std::nullopt;
  std::string type(segments[segments.size() - 2]);
  if (type == "Self") {
    auto owner = owner_of(item.caller_id, idx_.owners);
    if (!owner) return std::nullopt;
    const size_t sep = owner->rfind("::");
    type = sep == std::string::npos ? *owner : owner->substr(sep + 2);
  }
  return QualifiedReceiver{std::move(type), segments.size() == 2};
}

namespace {

// Keeps the one outcome of a call's decision: a call's edge is only
// chosen here, and drawn when the outcomes are taken in order.
class CallOutcomeSink final : public DecisionSink {
 public:
  bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
            float score) override {
    assert(!item.ref);
    // The item's own metadata text is the call's, already in the form a
    // call edge stores.
    std::string stored =
        &metadata == &item.metadata ? item.metadata.value_or("{}") : call_edge_metadata(item, metadata);
    set(ChosenEdge{target, std::move(stored), score});
    return true;
  }
  void declined(DeclinedSite site) override { set(std::move(site)); }

  // The outcome; once, after the decision.
  CallOutcome take() {
    assert(outcome_.has_value() && "every call comes to an outcome");
    return std::move(*outcome_);
  }

 private:
  void set(CallOutcome outcome) {
    assert(!outcome_.has_value() && "a call comes to one outcome");
    outcome_.emplace(std::move(outcome));
  }

  std::optional<CallOutcome> outcome_;
};

}  // namespace

std::vector<CallOutcome> decide_calls(const Indexes& idx, const PendingCallRange& calls, DecisionCaches& caches) {
  CallDecider decider(idx, caches);
  std::vector<CallOutcome> outcomes;
  outcomes.reserve(calls.end() - calls.first());
  for (size_t number = calls.first(); number < calls.end(); ++number) {
    CallOutcomeSink sink;
    decider.decide(decider.describe_call(number, calls[number]), sink);
    outcomes.push_back(sink.take());
  }
  return outcomes;
}

}  // namespace ostrel::indexer
