/*
 * Drives a pre-order walk whose contexts carry indexes into a growing pool of names. A visit turns
 * them back into text through scope_of() and container_of(), and interns a name for each scope it
 * opens.
 */
#include "extract/scoped_walk.h"

#include <cassert>
#include <utility>

namespace ostrel {

ScopedWalk::ScopedWalk(std::string_view source, FileExtraction& out)
    : src_(source), out_(out), anonymous_(source, out) {}

void ScopedWalk::run(TSNode root) { run(root, Context{intern(std::string(kModuleScope)), kNone}); }

void ScopedWalk::run(TSNode root, const Context& start) {
  walk_preorder(root, start, [this](TSNode n, const Context& ctx, const Descend& descend) {
    // Set only around visit(), since visited_ancestors() reads the path through this handle.
    visiting_ = &descend;
    visit(n, ctx, descend);
    visiting_ = nullptr;
  });
}

AncestorsWhile ScopedWalk::visited_ancestors() const {
  assert(visiting_ && "asked outside a visit");
  return [descend = visiting_](const std::function<bool(TSNode)>& f) { descend->ancestors_while(f); };
}

int ScopedWalk::intern(std::string name) {
  // Growth may move the strings, so views from scope_of() and pointers from container_of() must
  // not be held across this call; indexes stay good.
  names_.push_back(std::move(name));
  return static_cast<int>(names_.size()) - 1;
}

std::string_view ScopedWalk::scope_of(const Context& ctx) const {
  return ctx.scope == kNone ? kModuleScope : std::string_view(names_[ctx.scope]);
}

int ScopedWalk::anonymous_scope(TSNode n, const Context& ctx, const Descend& descend) {
  auto name = anonymous_.record(n, descend.ancestors(), scope_of(ctx));
  return name ? intern(std::move(*name)) : ctx.scope;
}

const std::string* ScopedWalk::container_of(const Context& ctx) const {
  return ctx.container == kNone ? nullptr : &names_[ctx.container];
}

}  // namespace ostrel
