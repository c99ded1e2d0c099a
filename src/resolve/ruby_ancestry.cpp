#include "resolve/ruby_ancestry.h"

namespace ostrel {

namespace ruby_ancestry {

std::string_view decline_word(RubyDecline reason) {
  switch (reason) {
    case RubyDecline::OpaqueReceiver: return "opaque_receiver";
    case RubyDecline::UnknownCaller: return "unknown_caller";
    case RubyDecline::UnknownConstant: return "unknown_constant";
    case RubyDecline::ForeignAncestor: return "foreign_ancestor";
    case RubyDecline::ChainExhausted: return "chain_exhausted";
  }
  return "chain_exhausted";
}

std::string_view outcome_word(const RubyLookup& lookup) {
  struct Word {
    std::string_view operator()(const Found&) const { return "found"; }
    std::string_view operator()(const Ambiguous&) const { return "ambiguous"; }
    std::string_view operator()(const DefinedWithoutNode&) const { return "defined_without_node"; }
    std::string_view operator()(const Shadowed&) const { return "shadowed"; }
    std::string_view operator()(const Declined& d) const { return decline_word(d.reason); }
  };
  return std::visit(Word{}, lookup);
}

}  // namespace ruby_ancestry

// Not built yet: the model is empty, so the resolution pass skips its Ruby step.
RubyAncestry RubyAncestry::build(const fs::path&, const std::vector<std::string>&) { return {}; }

ruby_ancestry::RubyLookup RubyAncestry::resolve_method(std::string_view, std::string_view,
                                                       std::string_view, std::string_view) const {
  return ruby_ancestry::Declined{ruby_ancestry::RubyDecline::UnknownConstant};
}

ruby_ancestry::RubyLookup RubyAncestry::resolve_receiver(std::string_view, std::string_view,
                                                         std::string_view) const {
  return ruby_ancestry::Declined{ruby_ancestry::RubyDecline::UnknownCaller};
}

}  // namespace ostrel
