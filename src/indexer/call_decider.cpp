#include "indexer/call_decider.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>

#include "extract/builtins.h"
#include "extract/local_types.h"
#include "extract/walk.h"
#include "indexer/base_calls.h"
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

std::optional<std::string> qualified_path_in(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const Json parsed = json::parse_or_discarded(*text);
  if (!parsed.is_object()) return std::nullopt;
  auto it = parsed.find("qualified_path");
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
  const size_t dot = qualified_path.rfind('.');
  const size_t path = qualified_path.rfind("::");
  if (dot == std::string_view::npos && path == std::string_view::npos) return qualified_path;
  if (path == std::string_view::npos || (dot != std::string_view::npos && dot > path)) {
    return qualified_path.substr(0, dot);
  }
  return qualified_path.substr(0, path);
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
  item.metadata = ref.metadata_json;
  item.qualified_path = qualified_path_in(ref.metadata_json);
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
  if (!item.written_alias.empty() && !alias_brings(item, candidate)) return OutOfReach::Receiver;
  if (!item.qualified_path) {
    // The name is the caller's own value.
    if (item.bound_locally) return OutOfReach::BoundLocally;
    if (nested_functions_are_local(item.language) && idx_.enclosing_functions.contains(candidate.id)) {
      if (reaches_nested(item, candidate)) return std::nullopt;
      return OutOfReach::NestedElsewhere;
    }
    if (!(candidate.member && bare_call_skips_members(item.language)) || reaches_nested(item, candidate)) {
      return std::nullopt;
    }
    return OutOfReach::Receiver;
  }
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
  if (!candidate.member) return true;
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

std::vector<std::string_view> CallDecider::receiver_modules(const Item& item) const {
  std::vector<std::string_view> modules;
  if (!item.qualified_path) return modules;
  const std::string_view receiver = before_first(before_first(*item.qualified_path, "."), "::");
  const auto* imports = idx_.imports_of(item.caller_file);
  if (!imports || receiver.empty()) return modules;
  for (const ImportedFile& file : *imports) {
    const std::string_view path = idx_.path_of(file);
    if (idx_.brings(file, receiver) && names_module(path, receiver)) modules.push_back(path);
  }
  return modules;
}

const std::set<std::string, std::less<>>& CallDecider::module_reexports(const Item& item,
                                                                        const std::vector<std::string_view>& modules) {
  // Keyed apart from the caller's own walks by the module's receiver.
  std::string key(item.caller_file);
  key += '\0';
  key += item.name;
  key += '\0';
  key += before_first(before_first(*item.qualified_path, "."), "::");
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
  const auto found = idx_.qualified.find(key);
  if (found.size() != 1) return false;
  const SymbolEntry& candidate = found.front();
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
        if (idx_.brings(g, name) && reached.emplace(path).second) {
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
  const auto unimported_score = [&](std::string_view file) {
    if (!modules.empty() && !module_set) module_set = &module_reexports(item, modules);
    if (module_set && module_set->contains(file)) return confidence::kReexportChain;
    if (!reexport_set) reexport_set = &reexports(item.caller_file, item.name);
    if (reexport_set->contains(file)) return confidence::kReexportChain;
    if (!same_scope) same_scope = idx_.scopes.lookup_member(std::string(item.caller_file), item.name);
    if (*same_scope && **same_scope == file) return confidence::kSameScope;
    return confidence::kBareName;
  };

  // The definitions of the name among the C and C++ files, for a C call.
  const size_t c_definitions =
      item.family == "c" ? static_cast<size_t>(std::count_if(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
        const auto family = family_of(e.file_path);
        return family && *family == "c";
      }))
                         : 0;
  SkippedCandidates skipped;
  const SymbolEntry* best = nullptr;
  float best_score = 0;
  bool best_local = false;  // the best is a function nested around the call
  for (const auto& entry : entries) {
    const std::string_view file = entry.file_path;
    const auto candidate_family = family_of(file);
    if (item.family && candidate_family && *item.family != *candidate_family) {
      ++skipped.mismatch;
      continue;
    }
    if (const auto why = out_of_reach(item, entry)) {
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
      score = via_receiver     ? confidence::kImportByName
              : imported_names ? confidence::kImportedFile
                               : unimported_score(file);
    } else if (imported_names) {
      const bool named = qualified_receiver
                             ? receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners,
                                                idx_.names, entry.id, file, false)
                             : imported_names->names == ImportedFile::kNoNames ||
                                   idx_.brings(*imported_names, item.name);
      score = named ? confidence::kImportByName : confidence::kImportedFile;
    } else {
      score = unimported_score(file);
    }
    if (!same_file && score > confidence::kImportedFile &&
        !receiver_matches(qualified_receiver, item.name, idx_.qualified, idx_.owners, idx_.names, entry.id, file,
                          via_receiver)) {
      score = confidence::kImportedFile;
    }
    if (score < confidence::kSameScope && declared_for_caller(item, entry, c_definitions)) {
      score = confidence::kSameScope;
    }
    const bool local = shadows(item, entry);
    if (!best || score > best_score || (score == best_score && local && !best_local)) {
      best = &entry;
      best_score = score;
      best_local = local;
    }
  }

  if (best) {
    const bool accepted = item.qualified_path ? best_score >= confidence::kReexportChain
                                              : entries.size() == 1 || best_score > confidence::kBareName;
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
  };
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
