/*
 * Puts symbol records in a repeatable order, tests candidates against the receiver type of a "::"
 * call, and builds the records of declined calls. receiver_matches combines the lookups by file,
 * owner and module name and stops at the first that fits. decline_call decides whether a site is
 * recorded and with which reason, then leaves filling it in to declined_site. Results go back by
 * return value or into the vector passed in.
 */
#include "indexer/candidates.h"

#include <algorithm>
#include <tuple>

#include "util/json.h"
#include "util/text.h"

namespace ostrel::indexer {

namespace {

// The last "::"-separated segment of a text (the whole text without one).
std::string_view last_path_segment(std::string_view text) {
  const size_t sep = text.rfind("::");
  // The npos test is needed because npos + 2 wraps to 1 and would cut off the first character.
  return sep == std::string_view::npos ? text : text.substr(sep + 2);
}

bool has_entry_in_file(const SymbolIndex& index, std::string_view key, std::string_view file) {
  auto it = index.find(key);
  if (it == index.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(),
                     [&](const SymbolEntry& entry) { return entry.file_path == file; });
}

}  // namespace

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
  // The comparisons read the records, so moving waits until the sort is done. Each position occurs
  // once in the order, so no record is moved from twice.
  for (size_t i : order) sorted.push_back(std::move(records[i]));
  records = std::move(sorted);
}

std::optional<std::string> owner_of(std::string_view key, const OwnerTable& owners) {
  auto it = owners.find(key);
  if (it == owners.end()) return std::nullopt;
  const std::string_view qualified = it->second;
  const size_t dot = qualified.rfind('.');
  // A dot at position 0 would give an empty owner, so it counts as no owner.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(qualified.substr(0, dot));
}

std::optional<std::string> module_name_of(std::string_view file_path) {
  const std::string_view name = text::after_last(file_path, '/');
  const size_t dot = name.rfind('.');
  // A dot at position 0 belongs to the name, so ".env" stays whole, while "a.test.ts" gives
  // "a.test".
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  if (stem != "mod") return std::string(stem);
  // A "mod" file names its module after the directory that holds it.
  if (name.size() == file_path.size()) return std::nullopt;
  // For "src/net/mod.rs" the length is 14 - 6 - 1 = 7, which leaves "src/net" and so the name
  // "net".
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

  // The last return needs this result too: a candidate with an entry here does not count as a free
  // function.
  auto owned = owners.find(candidate_id);
  if (owned != owners.end()) {
    std::string_view owner = owned->second;
    // Drops the member: "net::Parser.parse" becomes "net::Parser", whose last segment is compared.
    // Without a "." rfind gives npos and the whole text stays.
    owner = owner.substr(0, owner.rfind('.'));
    if (last_path_segment(owner) == type) return true;
  }

  if (has_entry_in_file(names, type, candidate_file)) return true;

  if (auto module = module_name_of(candidate_file); module && *module == type) return true;

  // A free function reached through an imported Type::f path.
  return receiver->two_segments && allow_free_fn && owned == owners.end();
}

DeclinedSite declined_site(const Work& work, DeclineReason reason, std::optional<std::string> detail,
                           const std::optional<std::string>& caller_language, const std::optional<std::string>* written) {
  DeclinedSite site;
  if (const auto* call = std::get_if<PendingCall>(&work)) {
    site.from_id = call->caller_id;
    site.target_text = call->callee;
    site.line = call->line;
    site.column = call->column;
    // Tests the pointer, not the optional behind it, so an earlier failed write is carried over as
    // nullopt instead of being retried.
    if (written) {
      site.metadata_json = *written;
    } else if (auto text = metadata_json(call->metadata)) {
      site.metadata_json = std::move(*text);
    }
  } else {
    // std::get throws std::bad_variant_access for any other alternative, so a further kind of Work
    // would need its own branch.
    const auto& ref = std::get<StoredRef>(work);
    site.from_id = ref.from_id;
    site.target_text = std::string(unresolved_name(ref.to_id));
    site.metadata_json = ref.metadata_json;
  }
  site.reason = reason;
  site.detail = std::move(detail);
  site.caller_language = caller_language;
  return site;
}

void decline_call(std::vector<DeclinedSite>& sites, const Work& work, const std::optional<PendingOutcome>& pending,
                  DeclineReason reason, std::optional<std::string> detail,
                  const std::optional<std::string>& caller_language, const std::optional<std::string>* written) {
  // Comes before the pending check, so even a pending outcome leaves no record for a stored
  // reference.
  if (std::holds_alternative<StoredRef>(work)) return;
  if (pending) {
    // The pending outcome is copied because the caller keeps it; the detail passed in is dropped.
    sites.push_back(declined_site(work, pending->first, pending->second, caller_language, written));
  } else {
    sites.push_back(declined_site(work, reason, std::move(detail), caller_language, written));
  }
}

}  // namespace ostrel::indexer
