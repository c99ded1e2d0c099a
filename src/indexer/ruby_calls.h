// What a Ruby call reaches through the ancestry of classes and modules:
// `save` in a method of Invoice looks it up in Invoice, its included
// modules and its superclasses, in the order Ruby does; `Billing::Invoice.
// create` looks it up on the constant's class. The lookup may find the
// method, decline at once (an ambiguous constant), or leave the general
// matching to go on with a reason kept for a later decline.
#pragma once

#include <optional>
#include <string>

#include "indexer/call_item.h"
#include "resolve/ruby_ancestry.h"

namespace ostrel::indexer {

// How the Ruby step reads a call's receiver: the caller's own object (no
// receiver, or "self"), a constant path (`::Billing::Invoice`), or
// something it cannot follow (`user.save`, `@repo.find`).
struct RubyReceiver {
  enum class Kind { Own, Constant, Opaque };
  Kind kind = Kind::Own;
  std::string constant;  // Constant: the receiver as written ("::Billing::Invoice")
};
RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path);

// What the pass does with one Ruby lookup: draw the edge to a method of the
// found file, decline the call at once, or go on with the general matching
// carrying a pending outcome that replaces the reason of a later decline.
struct RubyVerdict {
  enum class Kind { Found, DeclineNow, Pending };
  Kind kind = Kind::Pending;
  std::string file;                                   // Found
  DeclineReason reason = DeclineReason::NoCandidate;  // DeclineNow, Pending
  std::string detail;                                 // DeclineNow, Pending
  std::string ns;  // Found: the class or module that defines the method
};
RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup);

// The verdict of the Ruby lookup of the item's call.
RubyVerdict ruby_lookup(const Indexes& idx, const Item& item);

// The node of the method a Found verdict names: the method of the call's
// name (`initialize` for `new`) that the class or module `found.ns` of
// `found.file` defines; null when the graph has none.
const SymbolEntry* ruby_target(const Indexes& idx, const Item& item, const RubyVerdict& found);

}  // namespace ostrel::indexer
