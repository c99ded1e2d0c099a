// The resolution tables and their lookups: the symbol index, the owner
// table, the heritage and import tables. Filling them from a graph is
// resolution_index_reads.cpp's.
#include "indexer/resolution_indexes.h"

#include <algorithm>
#include <cassert>
#include <tuple>

#include "util/flat_slots.h"
#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

// ---- Small text helpers of the pass ----------------------------------------------

std::string_view strip_all(std::string_view text, std::string_view prefix) {
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view before_first(std::string_view text, std::string_view sep) {
  return text.substr(0, text.find(sep));
}

std::vector<std::string_view> split_on(std::string_view text, std::string_view sep) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = text.find(sep);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + sep.size());
  }
}

std::string_view unresolved_name(std::string_view to_id) { return strip_all(to_id, "unresolved:"); }

std::string_view caller_file_of(std::string_view caller_id) {
  if (caller_id.starts_with(kFilePrefix)) return caller_id.substr(kFilePrefix.size());
  return before_first(caller_id, "::");
}

std::string_view caller_symbol_of(std::string_view caller_id) {
  if (caller_id.starts_with(kFilePrefix)) return {};
  const size_t sep = caller_id.find("::");
  return sep == std::string_view::npos ? std::string_view() : caller_id.substr(sep + 2);
}

// ---- Symbol tables ---------------------------------------------------------------

std::optional<std::string_view> owner_of(std::string_view key, const OwnerTable& owners) {
  const auto owned = owners.find(key);
  if (!owned) return std::nullopt;
  const std::string_view qualified = *owned;
  const size_t dot = qualified.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return qualified.substr(0, dot);
}

// ---- SymbolIndex -----------------------------------------------------------------

SymbolIndex::SymbolIndex(std::initializer_list<std::pair<std::string_view, std::vector<EntryText>>> listed) {
  for (const auto& [key, entries] : listed) {
    for (const EntryText& entry : entries) add(key, entry);
  }
  seal();
}

CountedText SymbolIndex::add(std::string_view key, const SymbolEntry& entry) {
  if (sealed_) {
    // Back to one key number per entry, so that later entries join their
    // keys; an index without entries keeps the room made for them.
    std::vector<uint32_t> key_of(entries_.size());
    for (uint32_t k = 0; k + 1 < starts_.size(); ++k) {
      std::fill(key_of.begin() + starts_[k], key_of.begin() + starts_[k + 1], k);
    }
    if (entries_.empty()) {
      starts_.clear();
    } else {
      starts_ = std::move(key_of);
    }
    sealed_ = false;
  }
  assert(entries_.size() < UINT32_MAX && "a symbol index numbers its entries in 32 bits");
  const uint32_t number = keys_.insert(key).first;
  entries_.push_back(entry);
  starts_.push_back(number);
  return keys_.counted(number);
}

CountedText SymbolIndex::add(std::string_view key, const EntryText& entry) {
  SymbolEntry kept{CountedText(own_.keep_counted(entry.id)), CountedText(own_.keep_counted(entry.file_path)),
                   entry.member, entry.type};
  kept.language = language_from_path(entry.file_path);
  if (entry.arguments) kept.set_arguments(*entry.arguments);
  return add(key, kept);
}

// The name indexes hold an entry per symbol, millions in a large
// repository: the language and the marks fill what the two texts and the
// argument bounds leave of three words.
static_assert(sizeof(SymbolEntry) <= 3 * sizeof(void*), "a symbol entry stays three words");

void SymbolEntry::set_arguments(const Arity& arity) {
  const auto clamped = [](uint32_t count) { return static_cast<uint16_t>(std::min<uint32_t>(count, kAnyNumber - 1)); };
  least_arguments = clamped(arity.least);
  most_arguments = arity.most ? clamped(*arity.most) : kAnyNumber;
}

void SymbolIndex::seal(bool by_file) {
  if (sealed_) return;
  // A counting sort in place: key_of becomes each entry's place, and the
  // entries follow the cycles of that permutation, so grouping holds no
  // second copy of the entries.
  std::vector<uint32_t>& place = starts_;
  std::vector<uint32_t> next(keys_.size() + 1, 0);
  for (const uint32_t key : place) ++next[key + 1];
  for (size_t k = 1; k < next.size(); ++k) next[k] += next[k - 1];
  for (uint32_t& key : place) key = next[key]++;
  for (size_t i = 0; i < entries_.size(); ++i) {
    while (place[i] != i) {
      std::swap(entries_[i], entries_[place[i]]);
      std::swap(place[i], place[place[i]]);
    }
  }
  // `next` now holds where each key's entries end: shifted, where they start.
  next.pop_back();
  next.insert(next.begin(), 0);
  starts_ = std::move(next);
  sealed_ = true;
  if (!by_file) return;
  const auto by_path = [](const SymbolEntry& a, const SymbolEntry& b) {
    return a.file_path.view() < b.file_path.view();
  };
  for (size_t k = 0; k + 1 < starts_.size(); ++k) {
    std::stable_sort(entries_.begin() + starts_[k], entries_.begin() + starts_[k + 1], by_path);
  }
}

std::span<const SymbolEntry> SymbolIndex::find(std::string_view key) const {
  assert(sealed_ && "a symbol index is sealed before it is read");
  const auto number = keys_.find(key);
  if (!number) return {};
  return std::span<const SymbolEntry>(entries_).subspan(starts_[*number], starts_[*number + 1] - starts_[*number]);
}

// ---- OwnerTable ------------------------------------------------------------------

namespace {

// Keyed per process: ids from a repository cannot be chosen to share a
// probe run.
uint64_t id_hash(std::string_view id) { return keyed_hash(id); }

uint32_t id_tag(uint64_t hash) { return static_cast<uint32_t>(hash >> 32); }

}  // namespace

OwnerTable::OwnerTable(std::initializer_list<std::pair<std::string_view, std::string_view>> listed) {
  for (const auto& [id, owner] : listed) {
    assign(CountedText(own_.keep_counted(id)), CountedText(own_.keep_counted(owner)));
  }
}

size_t OwnerTable::slot_of(std::string_view id, uint64_t hash) const {
  const uint32_t tag = id_tag(hash);
  return probe_slots(slots_, hash, [&](const Slot& slot) {
    return slot.pair == kEmpty || (slot.tag == tag && pairs_[slot.pair].first.view() == id);
  });
}

void OwnerTable::grow() {
  // The slots are rebuilt from the pairs, so the old ones go first: the two
  // never take memory at once.
  const size_t count = slots_.empty() ? 16 : slots_.size() * 2;
  std::vector<Slot>().swap(slots_);
  slots_.assign(count, Slot{});
  for (uint32_t pair = 0; pair < pairs_.size(); ++pair) {
    const uint64_t hash = id_hash(pairs_[pair].first);
    slots_[probe_slots(slots_, hash, [](const Slot& slot) { return slot.pair == kEmpty; })] =
        Slot{id_tag(hash), pair};
  }
}

void OwnerTable::assign(CountedText id, CountedText owner) {
  if (!slots_hold(pairs_.size() + 1, slots_.size())) grow();
  const uint64_t hash = id_hash(id);
  Slot& slot = slots_[slot_of(id, hash)];
  if (slot.pair != kEmpty) {
    pairs_[slot.pair].second = owner;
    return;
  }
  assert(pairs_.size() < kEmpty && "an owner table numbers its ids in 32 bits");
  slot = Slot{id_tag(hash), static_cast<uint32_t>(pairs_.size())};
  pairs_.emplace_back(id, owner);
}

std::optional<std::string_view> OwnerTable::find(std::string_view id) const {
  if (slots_.empty()) return std::nullopt;
  const Slot& slot = slots_[slot_of(id, id_hash(id))];
  if (slot.pair == kEmpty) return std::nullopt;
  return pairs_[slot.pair].second.view();
}

void sort_symbol_records(std::vector<SymbolRecord>& records) {
  // Positions are sorted, not the records: a record is five texts, costly
  // to move at every step of the sort.
  std::vector<size_t> order(records.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t i, size_t j) {
    const SymbolRecord& a = records[i];
    const SymbolRecord& b = records[j];
    // An absent qualified name sorts before any present one, as optional does.
    return std::tie(a.file_path, a.name, a.node_type, a.qualified_name, a.visibility) <
           std::tie(b.file_path, b.name, b.node_type, b.qualified_name, b.visibility);
  });
  std::vector<SymbolRecord> sorted;
  sorted.reserve(records.size());
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

// ---- Stored references and heritage ----------------------------------------------

// `ns.Base<T>` and `ns::Base` name Base.
std::string base_name_of(std::string_view written) {
  written = written.substr(0, written.find('<'));
  const size_t cut = written.find_last_of(".:\\");
  return std::string(cut == std::string_view::npos ? written : written.substr(cut + 1));
}

namespace {

constexpr std::string_view kUnresolved = "unresolved:";

// The name a symbol key stands for: a key made unique with "#N" drops it,
// and a qualified key ("Outer.Name") gives its last segment.
std::string name_of_key(std::string_view key) {
  const size_t mark = key.rfind('#');
  if (mark != std::string_view::npos && mark + 1 < key.size() &&
      key.find_first_not_of("0123456789", mark + 1) == std::string_view::npos) {
    key = key.substr(0, mark);
  }
  return base_name_of(key);
}

// A stored edge target as a base: "unresolved:Name", or the id of a node
// ("path::Name", "path::Outer.Name") whose file is known.
BaseRef base_of(std::string_view to_id) {
  if (to_id.starts_with(kUnresolved)) return BaseRef{base_name_of(unresolved_name(to_id)), std::nullopt, std::nullopt};
  return BaseRef{name_of_key(caller_symbol_of(to_id)), std::string(caller_file_of(to_id)), std::string(to_id)};
}

// Whether a base was written through a module or namespace: its edge's
// metadata holds the written path (`urllib.request.Request`) or name
// (`\Monolog\Test\TestCase`), or its target carries a namespace.
bool written_dotted(std::string_view to_id, const std::optional<std::string>& metadata) {
  if (to_id.starts_with(kUnresolved) && unresolved_name(to_id).find('\\') != std::string_view::npos) return true;
  if (!metadata || (metadata->find("\"qualified_path\"") == std::string::npos &&
                    metadata->find("\"written_name\"") == std::string::npos)) {
    return false;
  }
  const Json parsed = json::parse_or_discarded(*metadata);
  return parsed.is_object() && (parsed.contains("qualified_path") || parsed.contains("written_name"));
}

}  // namespace

BaseTable read_bases(sqlite::Connection& conn) {
  BaseTable bases;
  auto stmt = conn.prepare(
      "SELECT from_id, to_id, confidence, metadata_json, edge_type FROM graph_edges "
      "WHERE edge_type IN ('extends', 'implements') ORDER BY rowid");
  if (!stmt) return bases;
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto from = row.get<std::string>(0);
    auto to = row.get<std::string>(1);
    auto confidence = row.get<std::optional<double>>(2);
    auto metadata = row.get<std::optional<std::string>>(3);
    auto type = row.get<std::string>(4);
    if (!from || !to || !confidence || !metadata || !type) return;
    BaseRef base = base_of(*to);
    if (base.name.empty()) return;
    base.confidence = static_cast<float>(confidence->value_or(0));
    base.dotted = written_dotted(*to, *metadata);
    base.implemented = *type == "implements";
    auto& listed = bases.by_class[*from];
    if (listed.empty()) bases.classes_by_name[name_of_key(caller_symbol_of(*from))].push_back(*from);
    listed.push_back(std::move(base));
  });
  // A read that broke off is no input rather than a part taken for the whole.
  if (!walked) return BaseTable{};
  return bases;
}

// ---- Imports ---------------------------------------------------------------------

namespace {

// Appends to `names` (",a") the name each alias of the import's
// "aliased_names" ("b=a") stands for, of the aliases `take` accepts.
template <class Take>
void append_alias_targets(std::string& names, const Json& parsed, Take take) {
  auto aliased = parsed.find("aliased_names");
  if (aliased == parsed.end() || !aliased->is_string()) return;
  for (std::string_view pair : split_on(aliased->get_ref<const std::string&>(), ",")) {
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && eq + 1 < pair.size() && take(pair.substr(0, eq))) {
      (names += ',') += pair.substr(eq + 1);
    }
  }
}

// The parsed import metadata and its text member `key`; none when the
// metadata has no such member.
std::optional<std::pair<Json, std::string>> text_member(std::string_view metadata, std::string_view key) {
  if (metadata.find("\"" + std::string(key) + "\"") == std::string_view::npos) return std::nullopt;
  Json parsed = json::parse_or_discarded(metadata);
  if (!parsed.is_object()) return std::nullopt;
  const auto it = parsed.find(key);
  if (it == parsed.end() || !it->is_string()) return std::nullopt;
  std::string text = it->get<std::string>();
  return std::pair<Json, std::string>(std::move(parsed), std::move(text));
}

}  // namespace

// The form the writer stores, {"imported_names":"<text without escapes>"},
// is read without parsing.
std::optional<std::string> imported_names_of(std::string_view metadata) {
  constexpr std::string_view kOpen = R"({"imported_names":")";
  constexpr std::string_view kClose = R"("})";
  if (metadata.starts_with(kOpen) && metadata.size() >= kOpen.size() + kClose.size() && metadata.ends_with(kClose)) {
    const std::string_view text = metadata.substr(kOpen.size(), metadata.size() - kOpen.size() - kClose.size());
    const bool plain = std::none_of(text.begin(), text.end(), [](char c) {
      return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
    if (plain && text::is_valid_utf8(text)) return std::string(text);
  }
  auto member = text_member(metadata, "imported_names");
  if (!member) return std::nullopt;
  auto& [parsed, names] = *member;
  // An alias's call names what the module defines (`from m import a as b`
  // then `b()` calls a): the import brings that name too.
  append_alias_targets(names, parsed, [](std::string_view) { return true; });
  return names;
}

std::optional<std::string> aliased_names_of(std::string_view metadata) {
  auto member = text_member(metadata, "aliased_names");
  if (!member) return std::nullopt;
  return std::move(member->second);
}

std::optional<std::string> local_names_of(std::string_view metadata) {
  auto member = text_member(metadata, "local_names");
  if (!member) return std::nullopt;
  auto& [parsed, names] = *member;
  const std::string listed = names;
  const std::vector<std::string_view> local = split_on(listed, ",");
  append_alias_targets(names, parsed, [&](std::string_view alias) {
    return std::find(local.begin(), local.end(), alias) != local.end();
  });
  return names;
}

const FileImports* Indexes::imports_of(std::string_view path) const {
  auto it = imports.find(path);
  return it == imports.end() ? nullptr : &it->second;
}

bool Indexes::brings(const ImportedFile& file, std::string_view name) const {
  if (file.names == ImportedFile::kNoNames) return false;
  std::string_view rest = import_names.text(file.names);
  while (true) {
    const size_t comma = rest.find(',');
    if (rest.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

bool Indexes::reexports(std::string_view importer, const ImportedFile& file, std::string_view name) const {
  if (!brings(file, name)) return false;
  const auto local = local_imports.find(importer);
  if (local == local_imports.end()) return true;
  const ImportedFile* only_local = find_import(local->second, path_of(file));
  return !only_local || !brings(*only_local, name);
}

std::optional<std::string_view> Indexes::alias_target(std::string_view importer, std::string_view imported,
                                                      std::string_view alias) const {
  const auto aliased = import_aliases.find(importer);
  const ImportedFile* file = aliased == import_aliases.end() ? nullptr : find_import(aliased->second, imported);
  if (!file) return std::nullopt;
  for (const std::string_view pair : split_on(import_names.text(file->names), ",")) {
    if (pair.size() > alias.size() + 1 && pair.starts_with(alias) && pair[alias.size()] == '=') {
      return pair.substr(alias.size() + 1);
    }
  }
  return std::nullopt;
}

const ImportedFile* Indexes::find_import(const FileImports& listed, std::string_view path) const {
  auto it = std::lower_bound(listed.begin(), listed.end(), path, [&](const ImportedFile& file, std::string_view p) {
    return path_of(file) < p;
  });
  return it == listed.end() || path_of(*it) != path ? nullptr : &*it;
}

}  // namespace ostrel::indexer
