#include "extract/scoped_walk.h"

#include <utility>

namespace ostrel {

ScopedWalk::ScopedWalk(std::string_view source, FileExtraction& out)
    : src_(source), out_(out), scope_(kModuleScope) {}

void ScopedWalk::visit_children(TSNode n, int depth) {
  if (depth + 1 >= kMaxSyntaxDepth) return;
  for_each_child(n, [&](TSNode c) { visit(c, depth + 1); });
}

void ScopedWalk::visit_children_in(TSNode n, int depth, std::string scope) {
  std::swap(scope_, scope);
  visit_children(n, depth);
  std::swap(scope_, scope);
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
