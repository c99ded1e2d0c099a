#include "indexer/call_decider.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>

#include "extract/builtins.h"
#include "extract/local_types.h"
#include "indexer/base_calls.h"
#include "indexer/c_calls.h"
#include "indexer/call_reach.h"
#include "indexer/call_ranking.h"
#include "indexer/call_receivers.h"
#include "indexer/call_reexports.h"
#include "indexer/csharp_calls.h"
#include "indexer/inherited_calls.h"
#include "indexer/jvm_bases.h"
#include "indexer/js_calls.h"
#include "indexer/jvm_calls.h"
#include "indexer/module_calls.h"
#include "indexer/overload_fit.h"
#include "indexer/php_calls.h"
#include "indexer/ruby_calls.h"
#include "indexer/rust_calls.h"
#include "store/graph.h"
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

bool in_method_blocklist(std::string_view name) {
  return std::find(kMethodBlocklist.begin(), kMethodBlocklist.end(), name) != kMethodBlocklist.end();
}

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

namespace {

// The metadata text a call's edge stores: `metadata` when it is an object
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
  item.marks = call.marks.as<std::string>();
  // A PHP function written fully qualified (`\curl_init()`).
  if (call.metadata_text && call.metadata_text->find("\"written_name\"") != std::string_view::npos &&
      call_language(language_from_path(caller_file_of(call.caller_id))).backslash_namespaces) {
    item.php_written = metadata_entry(item.metadata, "written_name").value_or("");
  }
  // A C# call on a property or field named like a type (`Logger.Write()` on
  // `ILogger Logger`) is made on the member's value, as extraction marks
  // it: its receiver names no class or namespace.
  if (call.marks.unnamed_receiver &&
      (!item.qualified_path || language_from_path(caller_file_of(call.caller_id)) == Language::CSharp)) {
    item.qualified_path = std::string(kUnnamedReceiver) + "." + item.name;
  }
  item.written_in_union = call.marks.written_type.find('|') != std::string_view::npos;
  item.marks.written_type = std::string(written_class(idx_, call.marks.written_type, item.name));
  return complete(std::move(item));
}

Item CallDecider::describe_ref(const StoredRef& ref) {
  Item item;
  item.ref = &ref;
  item.name = std::string(unresolved_name(ref.to_id));
  // `new \App\Models\User` names the class User of the namespace written.
  if (item.name.find('\\') != std::string::npos &&
      call_language(language_from_path(caller_file_of(ref.from_id))).backslash_namespaces) {
    item.php_written = std::move(item.name);
    item.name = std::string(text::after_last(item.php_written, '\\'));
  }
  item.metadata = ref.metadata_json;
  // A PHP base written with its namespace (`extends \Monolog\Test\TestCase`).
  if (item.php_written.empty() && ref.metadata_json &&
      ref.metadata_json->find("\"written_name\"") != std::string::npos &&
      call_language(language_from_path(caller_file_of(ref.from_id))).backslash_namespaces) {
    item.php_written = metadata_entry(ref.metadata_json, "written_name").value_or("");
  }
  item.qualified_path = metadata_entry(ref.metadata_json, "qualified_path");
  // A base written through an import alias names what that import brings.
  item.marks.written_alias = metadata_entry(ref.metadata_json, "written_alias").value_or("");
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

  if (!item.qualified_path && !item.marks.bound_locally && renamed_reexport(item, pending, sink)) return;
  // A C++ call of a member of its own class, or of the class its object is
  // declared with: name lookup finds that class's before anything else.
  if (const auto member = c_member_call(idx_, caches_, item);
      member && sink.edge(item, member->target->id, item.metadata, member->score)) {
    return;
  }
  const auto found = idx_.names.find(item.name);
  if (found.empty()) {
    decline(item, pending, DeclineReason::NoCandidate, std::nullopt, sink);
    return;
  }
  // A C# base written with its namespace names that namespace's type only.
  if (item.ref && item.qualified_path && item.language == Language::CSharp) {
    const SymbolEntry* named = namespaced_type(idx_, item, found);
    if (named) {
      const float score = named->file_path == item.caller_file ? confidence::kSameFile : confidence::kImportByName;
      if (sink.edge(item, named->id, item.metadata, score)) return;
    }
    return decline(item, pending, DeclineReason::NoCandidate, std::nullopt, sink);
  }
  // A Java or Kotlin base named bare: an explicit import, the file's own
  // package, then a star import decide which class it is.
  if (const JvmBase base = jvm_base(idx_, item, found); base.decided) {
    if (base.entry && sink.edge(item, base.entry->id, item.metadata, confidence::kImportByName)) return;
    return decline(item, pending, DeclineReason::NoCandidate, std::nullopt, sink);
  }
  // A Java or Kotlin base written with its package names that package's type.
  if (const SymbolEntry* packaged = packaged_type(idx_, item, found)) {
    const float score = packaged->file_path == item.caller_file ? confidence::kSameFile : confidence::kImportByName;
    if (sink.edge(item, packaged->id, item.metadata, score)) return;
  }
  if (is_rust_self_call(item)) {
    const RustSelfCall reached = rust_self_call(idx_, item, found);
    if (!reached.target || !sink.edge(item, reached.target->id, item.metadata, reached.confidence)) {
      decline(item, pending, DeclineReason::NoCandidate, reached.detail, sink);
    }
    return;
  }
  if (item.qualified_path && qualified_match(item, pending, sink)) return;
  // A JavaScript or TypeScript call through `this` of a method the class inherits.
  if (js_inherited(item, pending, sink)) return;
  // A PHP call through the caller's own object, of a method its class
  // inherits from a class of another file.
  if (const SymbolEntry* inherited = php_inherited_method(idx_, item);
      inherited && reaches(idx_, item, *inherited) &&
      sink.edge(item, inherited->id, item.metadata, confidence::kImportByName)) {
    return;
  }
  // A Java or Kotlin call of a method the caller's class inherits from another file.
  if (jvm_inherited(item, pending, sink)) return;
  // A Python call of a method the receiver's class inherits from another file.
  if (const InheritedTarget inherited = inherited_call(idx_, item);
      inherited.entry && sink.edge(item, inherited.entry->id, item.metadata, inherited.score)) {
    return;
  }
  // A C# call of a method the caller's class inherits from another file.
  if (const InheritedTarget inherited = csharp_inherited_call(idx_, item);
      inherited.entry && sink.edge(item, inherited.entry->id, item.metadata, inherited.score)) {
    return;
  }
  // The blocklist is for methods on objects of unknown type; a call through
  // an imported module of the project names that module's function.
  if (item.qualified_path && in_method_blocklist(item.name) && receiver_modules(idx_, item).empty()) {
    // A receiver of one written class names that class's method, however
    // common the name.
    const std::vector<SymbolEntry> typed = typed_candidates(idx_, item, found);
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
  item.language = language_from_path(item.caller_file);
  if (auto family = language_family(item.language)) item.family = std::string(*family);
  item.builtin = !item.qualified_path && is_builtin_name(item.language, item.name);
  item.closed_class = closed_class_of(idx_, item);
  return item;
}

void CallDecider::decline(const Item& item, const std::optional<PendingOutcome>& pending, DeclineReason reason,
                          std::optional<std::string> detail, DecisionSink& sink) {
  if (item.ref) return;  // stored references are never recorded
  // A call's item metadata is its metadata as metadata_json wrote it.
  sink.declined(pending ? site_of(item, pending->first, pending->second) : site_of(item, reason, std::move(detail)));
}

bool CallDecider::jvm_inherited(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  JvmInherited inherited = jvm_inherited_call(idx_, item);
  switch (inherited.verdict) {
    case JvmInherited::Verdict::Undecided: return false;
    case JvmInherited::Verdict::Drawn:
      if (sink.edge(item, inherited.target->id, item.metadata, inherited.score)) return true;
      inherited.detail = "the edge to " + std::string(inherited.target->id) + " could not be written";
      break;
    case JvmInherited::Verdict::Declined: break;
    case JvmInherited::Verdict::Blocked: {
      // What ranking would draw is a member of a class the caller's does not
      // inherit from; a call ranking declines keeps ranking's detail.
      const auto found = idx_.names.find(item.name);
      const Ranking ranking = rank_candidates(idx_, caches_, item, found);
      if (!ranking.best || !accepted(item, ranking, found.size())) return false;
      inherited.detail = "best candidate " + std::string(ranking.best->id) + " at " + two_decimals(ranking.score) +
                         "; " + inherited.detail;
      break;
    }
  }
  decline(item, pending, DeclineReason::BelowThreshold, std::move(inherited.detail), sink);
  return true;
}

bool CallDecider::js_inherited(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  const JsInherited inherited = js_inherited_call(idx_, item);
  if (inherited.target && sink.edge(item, inherited.target->id, item.metadata, inherited.score)) return true;
  if (inherited.declined.empty()) return false;
  decline(item, pending, DeclineReason::NoCandidate, inherited.declined, sink);
  return true;
}

void CallDecider::base_call(const Item& item, DecisionSink& sink) {
  // A Java or Kotlin call through `super` of a method of another file's class.
  if (jvm_inherited(item, std::nullopt, sink)) return;
  // JavaScript and TypeScript climb the resolved extends edges, stopping at
  // a base outside the project.
  if (const JsInherited inherited = js_inherited_call(idx_, item); inherited.target || !inherited.declined.empty()) {
    if (!inherited.target) return decline(item, std::nullopt, DeclineReason::BaseNotFound, inherited.declined, sink);
    if (sink.edge(item, inherited.target->id, item.metadata, inherited.score)) return;
    return decline(item, std::nullopt, DeclineReason::BaseNotFound,
                   "the edge to " + std::string(inherited.target->id) + " could not be written", sink);
  }
  BaseMatch match =
      find_base_method(idx_.bases, idx_.qualified, idx_.owners, item.caller_id, item.caller_file, item.name);
  if (match.target) {
    const float score = match.target->file_path == item.caller_file ? confidence::kSameFile
                                                                    : confidence::kImportByName;
    if (sink.edge(item, match.target->id, item.metadata, score)) return;
    match.detail = "the edge to " + std::string(match.target->id) + " could not be written";
  } else if (const InheritedTarget overload = csharp_base_overload(idx_, item);
             overload.entry && sink.edge(item, overload.entry->id, item.metadata, overload.score)) {
    // A C# base class's overloads: the one the arguments fit.
    return;
  }
  decline(item, std::nullopt, DeclineReason::BaseNotFound, std::move(match.detail), sink);
}

bool CallDecider::ruby_step(const Item& item, std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  RubyVerdict verdict = ruby_lookup(idx_, item);
  switch (verdict.kind) {
    case RubyVerdict::Kind::Found: {
      const SymbolEntry* target = ruby_target(idx_, item, verdict);
      if (!target) return false;
      Json metadata = item.metadata ? json::parse_or_discarded(*item.metadata) : Json::object();
      if (!metadata.is_object()) metadata = Json::object();
      metadata["ruby_lookup"] = "found";
      const float score = verdict.file == item.caller_file ? confidence::kSameFile : confidence::kReexportChain;
      return sink.edge(item, target->id, json::write(metadata), score);
    }
    case RubyVerdict::Kind::DeclineNow:
      // Recorded for stored references too.
      sink.declined(site_of(item, verdict.reason, std::move(verdict.detail)));
      return true;
    case RubyVerdict::Kind::Pending: pending = PendingOutcome{verdict.reason, std::move(verdict.detail)}; return false;
  }
  return false;
}

namespace {

// Whether a renaming re-export leaves the written name to its own
// definition: one lies in a file the name reaches as written.
bool defined_as_written(const Indexes& idx, const Item& item, const RenamedReexports& reached) {
  const auto written = idx.names.find(item.name);
  return std::any_of(written.begin(), written.end(),
                     [&](const SymbolEntry& e) { return reached.as_written.contains(e.file_path.view()); });
}

// The definitions a renaming re-export leads a bare call to: of each name
// the call's name is passed on as, those at the top level of the file it
// arrives at under that name which the call reaches.
std::vector<const SymbolEntry*> renamed_targets(const Indexes& idx, const Item& item,
                                                const RenamedReexports& reached) {
  // The call names what it is passed on as, not the alias it was written with.
  Item renamed = item;
  renamed.marks.written_alias.clear();
  std::vector<const SymbolEntry*> targets;
  for (const auto& [file, name] : reached.renamed) {
    renamed.name = std::string(name);
    for (const SymbolEntry& e : idx.names.find(name)) {
      if (e.file_path == file && reexportable(e) && reaches(idx, renamed, e) && !other_family(item, e)) {
        targets.push_back(&e);
      }
    }
  }
  return targets;
}

}  // namespace

bool CallDecider::renamed_reexport(const Item& item, const std::optional<PendingOutcome>& pending,
                                   DecisionSink& sink) {
  const RenamedReexports reached = renamed_reexports(idx_, item.caller_file, item.name);
  if (reached.renamed.empty() || defined_as_written(idx_, item, reached)) return false;
  const std::vector<const SymbolEntry*> targets = renamed_targets(idx_, item, reached);
  if (targets.empty()) {
    decline(item, pending, DeclineReason::NoCandidate,
            "passed on under another name by a re-export, defined by no file it comes from", sink);
    return true;
  }
  // Overloads of one file are one function; namesakes in two are no choice.
  const SymbolEntry& first = *targets.front();
  const bool one_file = std::all_of(targets.begin(), targets.end(),
                                    [&](const SymbolEntry* e) { return e->file_path == first.file_path; });
  if (one_file && sink.edge(item, first.id, item.metadata, confidence::kReexportChain)) return true;
  decline(item, pending, DeclineReason::BelowThreshold,
          "best candidate " + std::string(first.id) + " at " + two_decimals(confidence::kReexportChain), sink);
  return true;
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
    key = std::string(*owner) + "." + item.name;
  }
  // Among overloads, the one the arguments fit.
  const SymbolEntry* only = only_fitting(idx_, item, idx_.qualified.find(key));
  if (!only) return constructed_match(item, sink);
  const SymbolEntry& candidate = *only;
  if (!reaches(idx_, item, candidate) || other_family(item, candidate)) return false;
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

bool CallDecider::constructed_match(const Item& item, DecisionSink& sink) {
  if (item.marks.constructed_class.empty()) return false;
  const SymbolEntry* candidate =
      only_fitting(idx_, item, idx_.qualified.find(item.marks.constructed_class + "." + item.name));
  // One of the caller's own file is left to ranking, which reaches it at the
  // file's tier.
  if (!candidate || candidate->file_path == item.caller_file || !reaches(idx_, item, *candidate)) return false;
  if (other_family(item, *candidate)) return false;
  return sink.edge(item, candidate->id, item.metadata, confidence::kImportByName);
}

void CallDecider::rank_and_decide(const Item& item, std::span<const SymbolEntry> entries,
                                  const std::optional<PendingOutcome>& pending, DecisionSink& sink) {
  const Ranking ranking = rank_candidates(idx_, caches_, item, entries);
  if (const SymbolEntry* best = ranking.best) {
    if (accepted(item, ranking, entries.size()) && sink.edge(item, best->id, item.metadata, ranking.score)) return;
    decline(item, pending, DeclineReason::BelowThreshold,
            "best candidate " + std::string(best->id) + " at " + two_decimals(ranking.score), sink);
    return;
  }
  const SkippedCandidates& skipped = ranking.skipped;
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

std::string out_of_reach_detail(const std::array<size_t, kOutOfReachKinds>& unreached) {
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
