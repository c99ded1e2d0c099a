#include "indexer/staging.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <span>
#include <type_traits>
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

namespace detail {

// A block as the scratch file holds it: three counts (calls, marks,
// texts), the calls, the marks, each text's length, then the texts' bytes.
// The texts are viewed where they lie in `bytes`, which never moves.
struct ReadBlock {
  std::string bytes;
  std::span<const HeldCall> calls;
  std::span<const HeldMarks> marks;
  std::vector<std::string_view> texts;
};

}  // namespace detail

namespace {

using detail::HeldCall;
using detail::HeldMarks;
using detail::ReadBlock;

template <class T>
void append_raw(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The block's bytes as ReadBlock reads them back.
std::string encode_block(const std::deque<HeldCall>& calls, const std::deque<HeldMarks>& marks,
                         const TextTable& texts) {
  std::string out;
  append_raw(out, static_cast<uint32_t>(calls.size()));
  append_raw(out, static_cast<uint32_t>(marks.size()));
  append_raw(out, static_cast<uint32_t>(texts.size()));
  for (const HeldCall& call : calls) append_raw(out, call);
  for (const HeldMarks& kept : marks) append_raw(out, kept);
  for (uint32_t n = 0; n < texts.size(); ++n) append_raw(out, static_cast<uint32_t>(texts.text(n).size()));
  for (uint32_t n = 0; n < texts.size(); ++n) out += texts.text(n);
  return out;
}

// Reads a `T` at `at` of `bytes` and moves past it; false when too few
// bytes are left.
template <class T>
bool take_raw(std::string_view bytes, size_t& at, T& value) {
  if (bytes.size() - at < sizeof value) return false;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  at += sizeof value;
  return true;
}

// Views `count` items of `T` at `at` and moves past them. The block's
// bytes come from a std::string, whose storage is aligned for any `T`
// here, and every part before the texts is a multiple of 4 bytes.
template <class T>
bool view_raw(const std::string& bytes, size_t& at, uint32_t count, std::span<const T>& view) {
  static_assert(alignof(T) <= alignof(uint32_t));
  if ((bytes.size() - at) / sizeof(T) < count) return false;
  view = {reinterpret_cast<const T*>(bytes.data() + at), count};
  at += size_t{count} * sizeof(T);
  return true;
}

// Every text number a call or mark names lies within the block's table.
bool numbers_within(const ReadBlock& block) {
  const auto fits = [&](uint32_t number, bool may_be_none) {
    return (may_be_none && number == HeldCall::kNone) || number < block.texts.size();
  };
  for (const HeldCall& call : block.calls) {
    const uint32_t marks = call.flags_and_marks & ~HeldCall::kOwnReceiver;
    if (!fits(call.caller, false) || !fits(call.callee, false) || !fits(call.metadata, true) ||
        !fits(call.qualified_path, true) || marks > block.marks.size()) {
      return false;
    }
  }
  return std::all_of(block.marks.begin(), block.marks.end(), [&](const HeldMarks& kept) {
    return fits(kept.constructed_class, true) && fits(kept.written_type, true) && fits(kept.written_alias, true) &&
           fits(kept.argument_types, true) && kept.bound_locally <= kLookupCut;
  });
}

// Fills in the block's views of its `bytes`; false when they are not a
// whole block.
bool decode_block(ReadBlock& block) {
  const std::string& bytes = block.bytes;
  size_t at = 0;
  uint32_t calls = 0;
  uint32_t marks = 0;
  uint32_t texts = 0;
  if (!take_raw(bytes, at, calls) || !take_raw(bytes, at, marks) || !take_raw(bytes, at, texts)) return false;
  if (!view_raw(bytes, at, calls, block.calls) || !view_raw(bytes, at, marks, block.marks)) return false;
  std::span<const uint32_t> lengths;
  if (!view_raw(bytes, at, texts, lengths)) return false;
  block.texts.reserve(texts);
  for (const uint32_t length : lengths) {
    if (bytes.size() - at < length) return false;
    block.texts.emplace_back(bytes.data() + at, length);
    at += length;
  }
  return at == bytes.size() && numbers_within(block);
}

// The marks of a call as a block keeps them: the own-receiver flag in
// `held`, the rest, when the call carries any, added to `kept` with its
// number in `held`; `number_or_none` gives a text's number in the block's
// table (kNone for an empty text). decode_marks reads them back.
template <class Kept, class NumberOrNone>
void encode_marks(const CallMarks& marks, HeldCall& held, Kept& kept, const NumberOrNone& number_or_none) {
  if (marks.own_receiver) held.flags_and_marks |= HeldCall::kOwnReceiver;
  if (marks.constructed_class.empty() && marks.written_type.empty() && marks.written_alias.empty() &&
      !marks.unnamed_receiver && !marks.arguments && !marks.bound_locally && marks.argument_types.empty()) {
    return;
  }
  assert(kept.size() < HeldCall::kOwnReceiver - 1);
  // A count beyond the numbers a mark holds is not counted.
  const uint32_t counted = marks.arguments && *marks.arguments < HeldCall::kNone ? *marks.arguments : HeldCall::kNone;
  kept.push_back({number_or_none(marks.constructed_class), number_or_none(marks.written_type),
                  number_or_none(marks.written_alias), counted, marks.unnamed_receiver ? 1u : 0u,
                  static_cast<uint32_t>(marks.bound_locally), number_or_none(marks.argument_types)});
  held.flags_and_marks |= static_cast<uint32_t>(kept.size());
}

// The marks encode_marks kept for `held`, their texts found by `text` (an
// empty view for kNone) and their kept part by `kept`.
template <class TextOf, class KeptOf>
CallMarksView decode_marks(const HeldCall& held, const TextOf& text, const KeptOf& kept) {
  CallMarksView marks;
  marks.own_receiver = (held.flags_and_marks & HeldCall::kOwnReceiver) != 0;
  const uint32_t number = held.flags_and_marks & ~HeldCall::kOwnReceiver;
  if (number == 0) return marks;
  const HeldMarks& marked = kept(number - 1);
  marks.constructed_class = text(marked.constructed_class);
  marks.written_type = text(marked.written_type);
  marks.written_alias = text(marked.written_alias);
  marks.unnamed_receiver = marked.unnamed_receiver != 0;
  if (marked.arguments != HeldCall::kNone) marks.arguments = marked.arguments;
  marks.bound_locally = static_cast<LocalBinding>(marked.bound_locally);
  marks.argument_types = text(marked.argument_types);
  return marks;
}

// The view of `call`, its texts and marks found by `text` and `marks`.
template <class TextOf, class MarksOf>
PendingCallView view_of(const HeldCall& call, const TextOf& text, const MarksOf& marks) {
  const auto or_none = [&](uint32_t number) -> std::optional<std::string_view> {
    if (number == HeldCall::kNone) return std::nullopt;
    return text(number);
  };
  const auto or_empty = [&](uint32_t number) { return or_none(number).value_or(std::string_view()); };
  return PendingCallView{text(call.caller), text(call.callee), or_none(call.metadata), or_none(call.qualified_path),
                         call.line,         call.column,       decode_marks(call, or_empty, marks)};
}

}  // namespace

void PendingCalls::spill_to(const fs::path& directory, size_t calls_per_block) {
  assert(empty() && !scratch_ && calls_per_block > 0);
  per_block_ = std::max<size_t>(calls_per_block, 1);
  auto made = ScratchFile::create(directory);
  if (!made) {
    spill_failure_ = std::move(made).error();
    return;
  }
  scratch_.emplace(std::move(*made));
}

void PendingCalls::push_back(const PendingCall& pending) {
  // A block's calls name about two texts each: room for them at once
  // rather than growing the table from its smallest size for every block.
  if (texts_.size() == 0) texts_.reserve(2 * per_block_);
  Call call;
  call.caller = caller_number(pending.caller_id);
  call.callee = number_of(pending.callee);
  const auto& metadata = pending.metadata;
  if (auto text = call_metadata_text(metadata)) call.metadata = number_of(*text);
  if (auto qp = metadata.find("qualified_path"); qp != metadata.end()) call.qualified_path = number_of(qp->second);
  call.line = pending.line;
  call.column = pending.column;
  encode_marks(pending.marks, call, marks_, [&](std::string_view text) { return number_or_none(text); });
  calls_.push_back(call);
  if (scratch_ && calls_.size() == per_block_) set_block_aside();
}

uint32_t PendingCalls::caller_number(std::string_view id) {
  if (last_caller_number_ == kNone || id != last_caller_) {
    last_caller_number_ = number_of(id);
    last_caller_ = id;
  }
  return last_caller_number_;
}

void PendingCalls::forget_texts() {
  texts_ = {};
  last_caller_number_ = kNone;
}

void PendingCalls::set_block_aside() {
  const std::string bytes = encode_block(calls_, marks_, texts_);
  auto offset = scratch_->append(bytes);
  if (!offset) {
    spill_failure_ = "the pending calls could not be written to their scratch file (" + offset.error() + ")";
    scratch_.reset();
    return;
  }
  set_aside_.push_back({*offset, bytes.size()});
  calls_ = {};
  marks_ = {};
  forget_texts();
}

PendingCallView PendingCalls::held_view(size_t number) const {
  assert(number >= set_aside_calls() && number < size());
  return view_of(
      calls_[number - set_aside_calls()], [&](uint32_t n) { return texts_.text(n); },
      [&](uint32_t n) -> const Marks& { return marks_[n]; });
}

Expected<PendingCallRange, std::string> PendingCalls::read(size_t first, size_t end) const {
  assert(first <= end && end <= size());
  PendingCallRange range;
  range.first_ = first;
  range.end_ = end;
  range.per_block_ = per_block_;
  range.list_ = this;
  const size_t aside = std::min(end, set_aside_calls());
  if (first >= aside) return range;
  range.read_first_ = first / per_block_ * per_block_;
  for (size_t block = first / per_block_; block * per_block_ < aside; ++block) {
    auto read = std::make_shared<ReadBlock>();
    const Extent& extent = set_aside_[block];
    if (auto got = scratch_->read(extent.offset, extent.bytes, read->bytes); !got) {
      return unexpected("the pending calls could not be read back from their scratch file (" + got.error() + ")");
    }
    if (!decode_block(*read) || read->calls.size() != per_block_) {
      return unexpected(std::string("the pending calls' scratch file holds a damaged block"));
    }
    range.read_.push_back(std::move(read));
  }
  return range;
}

PendingCallView PendingCallRange::operator[](size_t number) const {
  assert(number >= first_ && number < end_);
  const size_t index = number - read_first_;
  if (number < read_first_ || index / per_block_ >= read_.size()) return list_->held_view(number);
  const ReadBlock& block = *read_[index / per_block_];
  return view_of(
      block.calls[index % per_block_], [&](uint32_t n) { return block.texts[n]; },
      [&](uint32_t n) -> const HeldMarks& { return block.marks[n]; });
}

void PendingCalls::clear() {
  calls_ = {};
  marks_ = {};
  forget_texts();
  scratch_.reset();
  set_aside_ = {};
  spill_failure_.reset();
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
  // Names bound inside a function or class body re-export nothing.
  if (import.local && !import.imported_names.empty()) {
    std::string names = edge.metadata.at("imported_names");
    edge.metadata.emplace("local_names", std::move(names));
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
  // A base written through an import alias: resolution follows the alias
  // to what its import brings, as it does for a call.
  if (!reference.written_alias.empty()) edge.metadata.emplace("written_alias", reference.written_alias);
  return edge;
}

PendingCall pending_call_in(std::string_view rel, const ExternalReference& reference) {
  PendingCall call;
  call.caller_id = node_id_in(rel, reference.caller);
  call.callee = reference.target;
  call.metadata = reference_metadata(reference);
  call.line = reference.position.line;
  call.column = reference.position.column;
  call.marks = reference;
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

// The names joined with ",".
std::string joined_names(const std::vector<std::string>& names) {
  std::string joined;
  for (const auto& name : names) joined += (joined.empty() ? "" : ",") + name;
  return joined;
}

bool has_name(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Adds the pieces `later` lists under `key` at the end of the list of
// `into`, each once.
void fold_pieces(GraphEdge& into, const GraphEdge& later, const std::string& key) {
  std::vector<std::string> names = listed_names(into, key);
  const size_t before = names.size();
  for (std::string& name : listed_names(later, key)) {
    if (!has_name(names, name)) names.push_back(std::move(name));
  }
  if (names.size() == before) return;
  into.metadata[key] = joined_names(names);
}

// The names an import edge brings at the module's level: its imported
// names but its local ones.
std::vector<std::string> module_level_names(const GraphEdge& edge) {
  std::vector<std::string> names = listed_names(edge, "imported_names");
  const std::vector<std::string> local = listed_names(edge, "local_names");
  std::erase_if(names, [&](const std::string& name) { return has_name(local, name); });
  return names;
}

// The local names of two imports of one target folded together: the names
// that only imports inside a function or class body bring, in either.
void fold_local_names(GraphEdge& into, const GraphEdge& later) {
  if (!into.metadata.contains("local_names") && !later.metadata.contains("local_names")) return;
  std::vector<std::string> module_level = module_level_names(into);
  for (std::string& name : module_level_names(later)) module_level.push_back(std::move(name));
  std::vector<std::string> local = listed_names(into, "local_names");
  for (std::string& name : listed_names(later, "local_names")) {
    if (!has_name(local, name)) local.push_back(std::move(name));
  }
  std::erase_if(local, [&](const std::string& name) { return has_name(module_level, name); });
  if (local.empty()) {
    into.metadata.erase("local_names");
  } else {
    into.metadata["local_names"] = joined_names(local);
  }
}

// Folds a later import of the same target into `into`: one more import in
// its weight and the names it adds, with their aliases; a name stays local
// only while no import at the module's level brings it.
void fold_import(GraphEdge& into, const GraphEdge& later) {
  ++into.weight;
  fold_local_names(into, later);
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
