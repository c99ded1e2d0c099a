/*
 * Keeps computed results in a list ordered by last use; lookups and inserts share one mutex, and
 * both match entries through names().
 */
#include "history/pass_memo.h"

namespace ostrel::history {

bool PassMemo::names(const Entry& entry, const Mined* pass, const std::string& key) {
  if (entry.key != key || entry.has_pass != (pass != nullptr)) return false;
  if (pass == nullptr) return true;
  // An expired pass locks to null, so a dead entry matches no lookup even while it is still in the
  // list.
  const auto kept = entry.pass.lock();
  return kept != nullptr && kept == pass->identity;
}

std::shared_ptr<const void> PassMemo::find_any(const Mined* pass, const std::string& key) const {
  if (pass != nullptr && pass->identity == nullptr) return nullptr;
  std::lock_guard lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (!names(*it, pass, key)) continue;
    // Relinks the node in place without copying it; the iterator stays valid but now points at the
    // front.
    entries_.splice(entries_.begin(), entries_, it);
    return entries_.front().value;
  }
  return nullptr;
}

void PassMemo::put(const Mined* pass, std::string key, std::shared_ptr<const void> value) const {
  if (capacity_ == 0 || (pass != nullptr && pass->identity == nullptr)) return;
  Entry entry{pass != nullptr, pass != nullptr ? pass->identity : nullptr, std::move(key), std::move(value)};
  std::lock_guard lock(mutex_);
  // Removing the old entry of the same question first keeps each one unique; `key` is already
  // moved from, so entry.key is compared.
  entries_.remove_if([&](const Entry& e) { return (e.has_pass && e.pass.expired()) || names(e, pass, entry.key); });
  entries_.push_front(std::move(entry));
  while (entries_.size() > capacity_) entries_.pop_back();
}

size_t PassMemo::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace ostrel::history
