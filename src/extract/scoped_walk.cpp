#include "extract/scoped_walk.h"

#include <utility>

namespace ostrel {

ScopedWalk::ScopedWalk(std::string_view source, FileExtraction& out) : src_(source), out_(out) {}

void ScopedWalk::run(TSNode root) {
  const Context start{intern(std::string(kModuleScope)), kNone};
  walk_preorder(root, start, [this](TSNode n, const Context& ctx, const Descend& descend) {
    visit(n, ctx, descend);
  });
}

int ScopedWalk::intern(std::string name) {
  names_.push_back(std::move(name));
  return static_cast<int>(names_.size()) - 1;
}

std::string_view ScopedWalk::scope_of(const Context& ctx) const {
  return ctx.scope == kNone ? kModuleScope : std::string_view(names_[ctx.scope]);
}

const std::string* ScopedWalk::container_of(const Context& ctx) const {
  return ctx.container == kNone ? nullptr : &names_[ctx.container];
}

ExtractedSymbol& ScopedWalk::add_symbol(std::string name, TSNode n, NodeType kind) {
  ExtractedSymbol s;
  s.name = std::move(name);
  s.span = node_span(n);
  s.visibility = Visibility::Public;
  s.kind = kind;
  out_.symbols.push_back(std::move(s));
  return out_.symbols.back();
}

ExternalReference& ScopedWalk::add_reference(std::string caller, std::string target, TSNode at,
                                             EdgeType kind) {
  ExternalReference r;
  r.caller = std::move(caller);
  r.target = std::move(target);
  r.position = node_position(at);
  r.kind = kind;
  out_.references.push_back(std::move(r));
  return out_.references.back();
}

}  // namespace ostrel
