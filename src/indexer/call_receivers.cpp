/*
 * Cuts the written path of a qualified call into receiver and member, and decides whether that
 * receiver fits a type, a module file or a candidate symbol. The path helpers return views into
 * their argument, so its text must outlive the result. For "::" paths, qualified_receiver_of
 * produces the receiver type, and receiver_matches tests it against the indexes, accepting on the
 * first check that holds.
 */
#include "indexer/call_receivers.h"

#include <algorithm>

#include "util/text.h"

namespace ostrel::indexer {

namespace {

bool has_entry_in_file(const SymbolIndex& index, std::string_view key, std::string_view file) {
  const auto entries = index.find(key);
  return std::any_of(entries.begin(), entries.end(), [&](const SymbolEntry& entry) { return entry.file_path == file; });
}

}  // namespace

std::string_view call_receiver(std::string_view qualified_path) {
  size_t cut = std::string_view::npos;
  // The rightmost of the three separators wins, whatever its kind: in "a::b.c" the "." at 4 beats
  // the "::" at 1, which leaves "a::b".
  for (const std::string_view separator : {".", "::", "->"}) {
    const size_t at = qualified_path.rfind(separator);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at > cut)) cut = at;
  }
  return cut == std::string_view::npos ? qualified_path : qualified_path.substr(0, cut);
}

bool is_path_call(std::string_view qualified_path) {
  // Past the receiver the text starts with the last separator, so "a.b::c" leaves "::c" and
  // "a::b.c" leaves ".c". A path without a separator is all receiver and leaves nothing, hence
  // false.
  return qualified_path.substr(call_receiver(qualified_path).size()).starts_with("::");
}

std::string_view last_path_segment(std::string_view text) {
  const size_t sep = text.rfind("::");
  return sep == std::string_view::npos ? text : text.substr(sep + 2);
}

std::string_view last_type_segment(std::string_view owner) {
  const size_t cut = owner.find_last_of(".:");
  return cut == std::string_view::npos ? owner : owner.substr(cut + 1);
}

bool has_type_in_file(const SymbolIndex& names, std::string_view name, std::string_view file) {
  const auto entries = names.find(name);
  return std::any_of(entries.begin(), entries.end(),
                     [&](const SymbolEntry& entry) { return entry.type && entry.file_path == file; });
}

bool is_own_receiver(Language language, std::string_view receiver, std::string_view owner_type) {
  // Without the empty test, a call with no receiver would equal a caller with no owner type.
  if (!owner_type.empty() && receiver == owner_type) return true;
  const auto& words = call_language(language).own_receivers;
  return !receiver.empty() && std::find(words.begin(), words.end(), receiver) != words.end();
}

bool names_module(std::string_view file_path, std::string_view receiver) {
  if (receiver.empty()) return false;
  const std::string_view name = text::after_last(file_path, '/');
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (stem == receiver) return true;
  if (stem != "__init__" && stem != "index" && stem != "mod") return false;
  // Equal sizes mean the path has no directory part; the subtraction below would then wrap around.
  if (name.size() == file_path.size()) return false;
  return text::after_last(file_path.substr(0, file_path.size() - name.size() - 1), '/') == receiver;
}

bool is_method_call_form(const Item& item) {
  if (item.lang().calls_never_construct) return true;
  if (!item.qualified_path) return false;
  const std::string_view path = *item.qualified_path;
  if (path.starts_with(kUnnamedReceiver) && path.substr(kUnnamedReceiver.size()).starts_with('.')) return true;
  // std::min keeps the length from wrapping when the name is longer than the path. For "x.f" and
  // the name "f" this leaves "x."; for "ns::T" and "T" it leaves "ns::", which the next line turns
  // down.
  const std::string_view receiver = path.substr(0, path.size() - std::min(path.size(), item.name.size()));
  return item.lang().c_family && path.ends_with(item.name) && (receiver.ends_with('.') || receiver.ends_with("->"));
}

// ---- The receiver check of "::" paths --------------------------------------------

std::optional<std::string> module_name_of(std::string_view file_path) {
  const std::string_view name = text::after_last(file_path, '/');
  const size_t dot = name.rfind('.');
  const std::string_view stem = (dot == std::string_view::npos || dot == 0) ? name : name.substr(0, dot);
  if (!text::is_valid_utf8(stem)) return std::nullopt;
  // Unlike in names_module, only "mod" defers to the directory here; "index" and "__init__" stay
  // as they are.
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

  // The index key joins type and member with ".", though the call itself is written with "::".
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

std::optional<QualifiedReceiver> qualified_receiver_of(const Indexes& idx, const Item& item, std::string_view head) {
  const auto segments = split_on(head, "::");
  if (segments.size() < 2) return std::nullopt;
  std::string type(segments[segments.size() - 2]);
  // "Self" is not a type name the indexes could match, so the caller's owner stands in for it, cut
  // to its last segment: "net::Parser" gives "Parser". A caller without an owner yields no
  // receiver, and receiver_matches accepts any candidate when given none.
  if (type == "Self") {
    auto owner = owner_of(item.caller_id, idx.owners);
    if (!owner) return std::nullopt;
    const size_t sep = owner->rfind("::");
    type = sep == std::string_view::npos ? *owner : owner->substr(sep + 2);
  }
  // Counts the segments as written, so "Parser::parse" sets two_segments and "net::Parser::parse"
  // does not.
  return QualifiedReceiver{std::move(type), segments.size() == 2};
}

}  // namespace ostrel::indexer
