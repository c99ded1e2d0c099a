/*
 * Resolves a Ruby call in stages. The written receiver is classified first, which picks the
 * ancestry query to run, and the query's answer is translated into a verdict the pass can act on.
 * A constant receiver whose query is declined gets a second try as a module function. A verdict of
 * kind Found names only a file and a namespace, so `ruby_target` is the following step that turns
 * it into a graph node.
 */
#include "indexer/ruby_calls.h"

#include <algorithm>
#include <variant>

#include "indexer/call_receivers.h"
#include "util/text.h"

namespace ostrel::indexer {

// The text before the last dot is the receiver: `Billing::Invoice.create` gives the constant
// `Billing::Invoice`, while `user.save` gives `user`, which is opaque for its lower-case first
// letter. A path without a dot has no receiver to read and is opaque too, unlike a missing path,
// which means the caller's own object.
RubyReceiver ruby_receiver_of(const std::optional<std::string>& qualified_path) {
  if (!qualified_path) return {};
  const size_t dot = qualified_path->rfind('.');
  if (dot == std::string::npos) return {RubyReceiver::Kind::Opaque, {}};
  const std::string_view receiver = std::string_view(*qualified_path).substr(0, dot);
  if (receiver == "self") return {};
  const std::string_view path = strip_all(receiver, "::");
  if (path.empty()) return {RubyReceiver::Kind::Opaque, {}};
  for (std::string_view segment : split_on(path, "::")) {
    // Only ASCII capitals count as the start of a constant, and one segment that fails makes the
    // whole receiver opaque.
    if (segment.empty() || segment.front() < 'A' || segment.front() > 'Z') return {RubyReceiver::Kind::Opaque, {}};
  }
  // The stripped path served the test alone; the constant is returned as written, so a leading
  // "::" still reaches the lookup.
  return {RubyReceiver::Kind::Constant, std::string(receiver)};
}

RubyVerdict ruby_verdict(const ruby_ancestry::RubyLookup& lookup) {
  using namespace ruby_ancestry;
  // One overload per outcome of the lookup. The initialisers are positional, in the order kind,
  // file, reason, detail, ns, so reordering the fields of `RubyVerdict` would misplace them.
  struct Verdict {
    RubyVerdict operator()(const Found& found) const {
      return {RubyVerdict::Kind::Found, found.file, {}, {}, found.ns};
    }
    RubyVerdict operator()(const Ambiguous& ambiguous) const {
      std::string joined;
      // Files `a.rb` and `b.rb` give the detail "ambiguous: a.rb, b.rb".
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

namespace {

// A call through a module's full constant path (`Rack::Utils.escape`) of a
// method the module defines on its instance side in one file, and not on
// its singleton side: a module function (`module_function`, `extend
// self`), which the call reaches. None for any other receiver or module.
std::optional<ruby_ancestry::Found> module_function_of(const Indexes& idx, std::string_view receiver,
                                                       std::string_view method) {
  const std::string_view full = strip_all(receiver, "::");
  // The namespace is searched by this name as it stands, without the caller's nesting, so a bare
  // `Utils` is turned away.
  if (full.find("::") == std::string_view::npos) return std::nullopt;
  const ruby_ancestry::NamespaceRecord* record = idx.ruby.find_namespace(full);
  if (!record || !record->is_module || record->singleton_methods.contains(std::string(method))) return std::nullopt;
  const auto defined = record->instance_methods.find(std::string(method));
  if (defined == record->instance_methods.end() || defined->second.size() != 1) return std::nullopt;
  return ruby_ancestry::Found{*defined->second.begin(), std::string(full)};
}

}  // namespace

RubyVerdict ruby_lookup(const Indexes& idx, const Item& item) {
  const RubyReceiver receiver = ruby_receiver_of(item.qualified_path);
  const std::string_view symbol = caller_symbol_of(item.caller_id);
  // Starting from a decline means an opaque receiver needs no branch below: it keeps this value
  // and becomes a Pending verdict.
  ruby_ancestry::RubyLookup lookup = ruby_ancestry::Declined{ruby_ancestry::RubyDecline::OpaqueReceiver};
  if (receiver.kind == RubyReceiver::Kind::Own) {
    lookup = idx.ruby.resolve_receiver(item.caller_file, symbol, item.name);
  } else if (receiver.kind == RubyReceiver::Kind::Constant) {
    lookup = idx.ruby.resolve_method(item.caller_file, symbol, receiver.constant, item.name);
    // Only a declined lookup may be replaced; an ambiguous, shadowed or nodeless answer stands,
    // and so does a method already found.
    if (std::holds_alternative<ruby_ancestry::Declined>(lookup)) {
      if (auto found = module_function_of(idx, receiver.constant, item.name)) lookup = std::move(*found);
    }
  }
  return ruby_verdict(lookup);
}

const SymbolEntry* ruby_target(const Indexes& idx, const Item& item, const RubyVerdict& found) {
  // `Invoice.new` runs the constructor, which the source defines under the name `initialize`, so
  // that is the name to search.
  const std::string_view method = item.name == "new" ? std::string_view("initialize") : item.name;
  const auto entries = idx.names.find(method);
  // The file may define the name in several classes (every class its own
  // `initialize`): the node is the one of the class the lookup found.
  const std::string_view ns = last_path_segment(found.ns);
  const auto target = std::find_if(entries.begin(), entries.end(), [&](const SymbolEntry& e) {
    // Both sides are cut to their last segment, so `Billing::Invoice` matches an owner written
    // `Invoice`. An entry without an owner compares as an empty name and cannot match a named
    // class.
    return e.file_path == found.file && last_path_segment(owner_of(e.id, idx.owners).value_or("")) == ns;
  });
  return target == entries.end() ? nullptr : &*target;
}

}  // namespace ostrel::indexer
