#include "indexer/staging.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <cassert>

#include "indexer/route_metadata.h"
#include "repo/languages.h"
#include "util/files.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace fs = std::filesystem;

// Written straight from the map: the map's order is the byte order the
// writer gives an object's keys.
std::optional<std::string> call_metadata_text(const std::map<std::string, std::string>& metadata) {
  std::string out = "{";
  for (const auto& [key, value] : metadata) {
    if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value)) return std::nullopt;
    if (out.size() > 1) out += ',';
    json::append_quoted(out, key);
    out += ':';
    json::append_quoted(out, value);
  }
  out += '}';
  assert(metadata_json(metadata).has_value() && *metadata_json(metadata) == out);
  return out;
}

// ---- Compact lists -------------------------------------------------------------

void PendingCalls::push_back(const PendingCall& call) {
  push_back(call.caller_id, call.callee, call.metadata, call.line, call.column, call.own_receiver,
            call.constructed_class, call.written_type, call.written_alias);
}

void PendingCalls::push_back(std::string_view caller_id, std::string_view callee,
                             const std::map<std::string, std::string>& metadata, uint32_t line, uint32_t column,
                             bool own_receiver, std::string_view constructed_class,
                             std::string_view written_type, std::string_view written_alias) {
  Call call;
  call.caller = number_of(caller_id);
  call.callee = number_of(callee);
  if (auto text = call_metadata_text(metadata)) call.metadata = number_of(*text);
  if (auto qp = metadata.find("qualified_path"); qp != metadata.end()) call.qualified_path = number_of(qp->second);
  call.line = line;
  call.column = column;
  if (own_receiver) call.flags_and_marks = kOwnReceiver;
  if (!constructed_class.empty() || !written_type.empty() || !written_alias.empty()) {
    assert(marks_.size() < kOwnReceiver - 1);
    marks_.push_back({number_or_none(constructed_class), number_or_none(written_type), number_or_none(written_alias)});
    call.flags_and_marks |= static_cast<uint32_t>(marks_.size());
  }
  calls_.push_back(call);
}

std::optional<std::string_view> PendingCalls::text_or_none(uint32_t number) const {
  if (number == kNone) return std::nullopt;
  return texts_.text(number);
}

PendingCallView PendingCalls::operator[](size_t index) const {
  const Call& call = calls_[index];
  PendingCallView view{texts_.text(call.caller), texts_.text(call.callee), text_or_none(call.metadata),
                       text_or_none(call.qualified_path), call.line, call.column,
                       (call.flags_and_marks & kOwnReceiver) != 0};
  if (const uint32_t marks = call.flags_and_marks & ~kOwnReceiver; marks != 0) {
    const Marks& kept = marks_[marks - 1];
    view.constructed_class = text_or_empty(kept.constructed_class);
    view.written_type = text_or_empty(kept.written_type);
    view.written_alias = text_or_empty(kept.written_alias);
  }
  return view;
}

std::optional<std::string_view> PendingCalls::held(std::string_view text) const {
  if (!texts_.can_find()) return std::nullopt;
  auto number = texts_.find(text);
  if (!number) return std::nullopt;
  return texts_.text(*number);
}

void PendingCalls::clear() {
  calls_ = {};
  marks_ = {};
  texts_ = {};
}

void DeclinedSiteList::push_back(const DeclinedSite& site) {
  Site kept;
  kept.line = site.line;
  kept.column = site.column;
  kept.from = number_of(site.from_id);
  kept.target = number_of(site.target_text);
  kept.detail = number_or_none(site.detail);
  kept.caller_language = number_or_none(site.caller_language);
  kept.metadata = number_or_none(site.metadata_json);
  kept.reason = site.reason;
  sites_.push_back(kept);
}

std::optional<std::string_view> DeclinedSiteList::view_or_none(uint32_t number) const {
  if (number == kNone) return std::nullopt;
  return texts_.text(number);
}

DeclinedSite DeclinedSiteList::operator[](size_t index) const {
  const DeclinedSiteView site = view(index);
  const auto owned = [](std::optional<std::string_view> text) -> std::optional<std::string> {
    if (!text) return std::nullopt;
    return std::string(*text);
  };
  return DeclinedSite{std::string(site.from_id), std::string(site.target_text), site.line,
                      site.column,               site.reason,                   owned(site.detail),
                      owned(site.caller_language), owned(site.metadata_json)};
}

DeclinedSiteView DeclinedSiteList::view(size_t index) const {
  const Site& kept = sites_[index];
  return DeclinedSiteView{texts_.text(kept.from),        texts_.text(kept.target),
                          kept.line,                     kept.column,
                          kept.reason,                   view_or_none(kept.detail),
                          view_or_none(kept.caller_language), view_or_none(kept.metadata)};
}

void DeclinedSiteList::clear() {
  sites_ = {};
  texts_ = {};
}

bool DeclinedSiteList::any_retryable() const {
  return std::any_of(sites_.begin(), sites_.end(), [](const Site& site) { return is_retryable(site.reason); });
}

namespace {

constexpr float kImportConfidence = 1.0f;
constexpr float kUnresolvedConfidence = 0.5f;

std::string module_target(std::string_view specifier) { return "module:" + std::string(specifier); }

// "qualified_path" first, then the reference's own entries, which win.
std::map<std::string, std::string> reference_metadata(const ExternalReference& reference) {
  std::map<std::string, std::string> metadata;
  if (reference.qualified_path) metadata.emplace("qualified_path", *reference.qualified_path);
  for (const auto& [key, value] : reference.metadata) metadata.insert_or_assign(key, value);
  return metadata;
}

EdgePosition position_of(const SourcePosition& position) { return {position.line, position.column}; }

}  // namespace

std::string resolve_import_target(const fs::path& file, const PathScope& scope, std::string_view specifier) {
  if (specifier.empty() || specifier.front() != '.') return module_target(specifier);
  const fs::path dir = file.parent_path();
  if (dir.empty()) return module_target(specifier);
  const std::string joined = (dir / fs::path(std::string(specifier))).native();
  for (std::string_view suffix : kImportSuffixes) {
    const fs::path candidate = joined + std::string(suffix);
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) continue;
    fs::path real = fs::canonical(candidate, ec);
    if (ec) real = candidate.lexically_normal();
    // A file beyond the repository is no node of it, and its host path
    // must not be stored.
    if (!is_within(scope.canonical_root, real) && !is_within(scope.root, real)) return module_target(specifier);
    return "file:" + scope.relative(real);
  }
  return module_target(specifier);
}

namespace {

// The builders below take the file's root-relative path, computed once per
// file rather than once per edge.

GraphEdge import_edge_in(const fs::path& file, std::string_view rel, const PathScope& scope,
                         const ExtractedImport& import) {
  GraphEdge edge;
  edge.from_id = node_id_in(rel, kModuleScope);
  edge.to_id = resolve_import_target(file, scope, import.specifier);
  edge.edge_type = EdgeType::Imports;
  edge.confidence = kImportConfidence;
  edge.position = position_of(import.position);
  if (!import.imported_names.empty()) {
    std::string names;
    for (const auto& name : import.imported_names) {
      if (!names.empty()) names += ',';
      names += name;
    }
    edge.metadata.emplace("imported_names", std::move(names));
  }
  if (!import.aliased_names.empty()) {
    std::string pairs;
    for (const auto& [alias, name] : import.aliased_names) {
      if (!pairs.empty()) pairs += ',';
      pairs += alias + '=' + name;
    }
    edge.metadata.emplace("aliased_names", std::move(pairs));
  }
  return edge;
}

// A reference that is not a call.
GraphEdge reference_edge_in(std::string_view rel, const ExternalReference& reference) {
  GraphEdge edge;
  edge.from_id = node_id_in(rel, reference.caller);
  edge.to_id = "unresolved:" + reference.target;
  edge.edge_type = reference.kind;
  edge.confidence = kUnresolvedConfidence;
  edge.position = position_of(reference.position);
  edge.metadata = reference_metadata(reference);
  return edge;
}

PendingCall pending_call_in(std::string_view rel, const ExternalReference& reference) {
  PendingCall call;
  call.caller_id = node_id_in(rel, reference.caller);
  call.callee = reference.target;
  call.metadata = reference_metadata(reference);
  call.line = reference.position.line;
  call.column = reference.position.column;
  call.own_receiver = reference.own_receiver;
  call.constructed_class = reference.constructed_class;
  call.written_type = reference.written_type;
  call.written_alias = reference.written_alias;
  return call;
}

DeclinedSite builtin_site_in(std::string_view rel, std::optional<std::string_view> family,
                             const ExternalReference& call) {
  DeclinedSite site;
  site.from_id = node_id_in(rel, call.caller);
  site.target_text = call.target;
  site.line = call.position.line;
  site.column = call.position.column;
  site.reason = DeclineReason::LanguageBuiltin;
  if (family) site.caller_language = std::string(*family);
  return site;
}

}  // namespace

GraphEdge import_edge(const fs::path& file, const PathScope& scope, const ExtractedImport& import) {
  return import_edge_in(file, scope.relative(file), scope, import);
}

std::optional<GraphEdge> reference_edge(const fs::path& file, const PathScope& scope,
                                        const ExternalReference& reference) {
  if (reference.kind == EdgeType::Calls) return std::nullopt;
  return reference_edge_in(scope.relative(file), reference);
}

PendingCall pending_call(const fs::path& file, const PathScope& scope, const ExternalReference& reference) {
  return pending_call_in(scope.relative(file), reference);
}

DeclinedSite builtin_site(const fs::path& file, const PathScope& scope, const ExternalReference& call) {
  const std::string rel = scope.relative(file);
  return builtin_site_in(rel, language_family_of(rel), call);
}

namespace {

// An edge that folds several imports counts each of them.
void write_edge(const Ostrel& store, const GraphEdge& edge, StagedEdges& out) {
  if (auto written = store.upsert_edge(edge)) {
    out.edges_written += edge.weight;
  } else {
    out.failed_writes.add(written.error().message());
  }
}

}  // namespace

namespace {

// The pieces an import edge lists under `key`, in order ("a,b" gives a
// and b).
std::vector<std::string> listed_names(const GraphEdge& edge, const std::string& key) {
  std::vector<std::string> names;
  auto it = edge.metadata.find(key);
  if (it == edge.metadata.end()) return names;
  std::string_view rest = it->second;
  while (true) {
    const size_t comma = rest.find(',');
    names.emplace_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) return names;
    rest.remove_prefix(comma + 1);
  }
}

// Adds the pieces `later` lists under `key` at the end of the list of
// `into`, each once.
void fold_pieces(GraphEdge& into, const GraphEdge& later, const std::string& key) {
  std::vector<std::string> names = listed_names(into, key);
  const size_t before = names.size();
  for (std::string& name : listed_names(later, key)) {
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  if (names.size() == before) return;
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
  into.metadata[key] = std::move(joined);
}

// Folds a later import of the same target into `into`: one more import in
// its weight and the names it adds, with their aliases.
void fold_import(GraphEdge& into, const GraphEdge& later) {
  ++into.weight;
  fold_pieces(into, later, "imported_names");
  fold_pieces(into, later, "aliased_names");
}

// The file's import edges, one per target: a file that imports one module
// line by line gets one edge whose weight counts the imports and whose
// names are all the names imported, in first-seen order.
std::vector<GraphEdge> import_edges_in(const ParsedFile& file, std::string_view rel, const PathScope& scope) {
  std::vector<GraphEdge> edges;
  std::map<std::string, size_t, std::less<>> by_target;
  for (const auto& import : file.extraction.imports) {
    GraphEdge edge = import_edge_in(file.path, rel, scope, import);
    auto [it, added] = by_target.try_emplace(edge.to_id, edges.size());
    if (added) {
      edges.push_back(std::move(edge));
    } else {
      fold_import(edges[it->second], edge);
    }
  }
  return edges;
}

}  // namespace

FileEdges file_edges(const ParsedFile& file, const PathScope& scope) {
  FileEdges out;
  const std::string rel = scope.relative(file.path);
  out.edges = import_edges_in(file, rel, scope);
  out.edges.reserve(out.edges.size() + file.extraction.references.size());
  for (const ExternalReference* reference : route_last_order(file.extraction.references)) {
    if (reference->kind == EdgeType::Calls) {
      out.calls.push_back(pending_call_in(rel, *reference));
    } else {
      out.edges.push_back(reference_edge_in(rel, *reference));
    }
  }
  if (file.extraction.builtin_calls.empty()) return out;
  const auto family = language_family_of(rel);
  for (const auto& call : file.extraction.builtin_calls) out.declined.push_back(builtin_site_in(rel, family, call));
  return out;
}

void write_edges(const Ostrel& store, FileEdges edges, StagedEdges& out) {
  for (const GraphEdge& edge : edges.edges) write_edge(store, edge, out);
  for (const PendingCall& call : edges.calls) out.pending.push_back(call);
  for (const DeclinedSite& site : edges.declined) out.declined.push_back(site);
}

}  // namespace ostrel::indexer
