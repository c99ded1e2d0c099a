// The decider of the call resolution pass: what becomes of one pending call
// or stored reference (an edge to which symbol, at which confidence, or a
// declined site with its reason), from the pass's indexes alone. It reads
// no database and writes nothing but its own caches, so deciders over the
// same indexes run on any number of threads at once, each with caches of
// its own. The rules it applies live below it, a file per language family
// and per shared rule (call_reach, overload_fit, call_ranking).
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "indexer/call_item.h"
#include "indexer/staging.h"

namespace ostrel::indexer {

// Method names too common to resolve through a receiver (then, map, get ...).
bool in_method_blocklist(std::string_view name);
size_t method_blocklist_size();

// A metadata text as a map of texts; none when absent, not JSON, not an
// object, or holding a value that is not a text.
std::optional<std::map<std::string, std::string>> text_map_of(const std::optional<std::string>& text);

// Where the decision on one work item goes: an edge to draw or a site to
// decline.
class DecisionSink {
 public:
  // Draws the edge of `item` to `target`; false when nothing was written
  // (the decision then goes on as if the target had not been found).
  virtual bool edge(const Item& item, std::string_view target, const std::optional<std::string>& metadata,
                    float score) = 0;
  // Records a declined site.
  virtual void declined(DeclinedSite site) = 0;

 protected:
  ~DecisionSink() = default;
};

// Decides what becomes of a work item from the indexes alone. It reads the
// indexes and the calls it is given and writes nothing but its caches, so
// deciders over the same indexes may run on several threads at once, each
// with caches of its own.
class CallDecider {
 public:
  CallDecider(const Indexes& idx, DecisionCaches& caches) : idx_(idx), caches_(caches) {}

  // The facts of the pending call numbered `number`, read back as `call`
  // (its views must outlive the item).
  Item describe_call(size_t number, const PendingCallView& call);

  // The facts of a stored reference.
  Item describe_ref(const StoredRef& ref);

  // Hands `sink` the edge or the declined site the item comes to (a
  // stored reference is never declined but by the Ruby step). A call comes
  // to exactly one of them when its edges are always drawn.
  void decide(const Item& item, DecisionSink& sink);

  // The declined-site record of an item: a stored reference has line and
  // column 0 and its name without the "unresolved:" prefix.
  static DeclinedSite site_of(const Item& item, DeclineReason reason, std::optional<std::string> detail);

 private:
  // Fills in what follows from the caller and the name.
  Item complete(Item item);

  // Hands `sink` the declined site of a call (a stored reference is never
  // recorded); a pending outcome replaces the reason and detail given.
  static void decline(const Item& item, const std::optional<PendingOutcome>& pending, DeclineReason reason,
                      std::optional<std::string> detail, DecisionSink& sink);

  // A call through the base: an edge to the base class's method, or a
  // declined site saying why there is none (never a match by name, which
  // finds the calling method itself).
  void base_call(const Item& item, DecisionSink& sink);

  // A Java or Kotlin call of a method the caller's class inherits from a
  // class of another file (jvm_inherited_call): an edge to it, or a
  // declined site where the climb cannot settle which. True when the item
  // is done.
  bool jvm_inherited(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // The Ruby lookup of a call in a Ruby file: an edge to the method found,
  // a decline at once, or a pending outcome for a later decline. True when
  // the item is done.
  bool ruby_step(const Item& item, std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // A bare name the caller's file imports through re-exports that pass it
  // on under another name (`export { jsxDEV as jsx } from './dev'`) names
  // the function defined under that name where the renaming leads, at the
  // re-export tier: an edge to it, or a decline when no such file or more
  // than one defines it. False when no renaming is on the way, or the name
  // is defined where it arrives as written.
  bool renamed_reexport(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // The unique qualified-name match (`self.parse` by the caller's class,
  // `Config.load`); true when the item is done.
  bool qualified_match(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink);
  // A JavaScript or TypeScript call through `this` of a method the caller's
  // class inherits (js_inherited_call): drawn, or declined where the climb
  // says no method is known; false where the general rules decide.
  bool js_inherited(const Item& item, const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  // A call on an object constructed on the spot reaches the method of the
  // object's class, as a call through the class's name does: the unique
  // qualified-name match of the class and the name, outside the caller's
  // file. True when the edge is drawn.
  bool constructed_match(const Item& item, DecisionSink& sink);

  // Ranks every candidate of the name (call_ranking), then draws the edge
  // to the best one when its score is enough, else declines with the
  // reason.
  void rank_and_decide(const Item& item, std::span<const SymbolEntry> entries,
                       const std::optional<PendingOutcome>& pending, DecisionSink& sink);

  const Indexes& idx_;
  DecisionCaches& caches_;
};

// The detail of a decline for candidates out of the call's reach: their
// count and why, the reasons of the kinds counted.
std::string out_of_reach_detail(const std::array<size_t, kOutOfReachKinds>& unreached);

// A call edge the decision on one call chose: its target (a text the
// indexes keep), the metadata text it stores, and its score.
struct ChosenEdge {
  std::string_view target;
  std::string metadata;
  float score = 0;
};
// What the decision on one pending call comes to.
using CallOutcome = std::variant<ChosenEdge, DeclinedSite>;

// The outcomes of the calls of `calls`, in order.
std::vector<CallOutcome> decide_calls(const Indexes& idx, const PendingCallRange& calls, DecisionCaches& caches);

}  // namespace ostrel::indexer
