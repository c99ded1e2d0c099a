// The frame of an extractor's iterative pre-order walk: the file text, the
// records being filled, and per node its enclosing name and enclosing class.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/anonymous.h"
#include "extract/extraction.h"

namespace ostrel {

// Kind of a named node; empty for anonymous tokens, so keyword tokens such as
// `function` or `string` never select a rule; empty for a null node too.
inline std::string_view named_kind(TSNode n) {
  return is_named(n) ? kind(n) : std::string_view{};
}

class ScopedWalk {
 public:
  static constexpr int kNone = -1;
  // Enclosing name and enclosing class of a node, as indexes into the walk's
  // pool of names (kNone for none), so a frame of the walk stays small.
  struct Context {
    int scope = kNone;
    int container = kNone;
  };
  using Descend = walk_detail::Descend<Context>;

  ScopedWalk(std::string_view source, FileExtraction& out);
  virtual ~ScopedWalk() = default;

  // Walks the whole tree from `root`, starting with the scope "<module>" and
  // no enclosing class.
  void run(TSNode root);
  // Walks the whole tree from `root`, starting with `start`.
  void run(TSNode root, const Context& start);

 protected:
  // Records what one node defines or references and, through `descend`, has
  // the children it wants walked visited next with their context.
  virtual void visit(TSNode n, const Context& ctx, const Descend& descend) = 0;

  int intern(std::string name);
  // The ancestors of the node being visited, read from the walk's path
  // (valid during its visit).
  AncestorsWhile visited_ancestors() const;
  // The enclosing name ("<module>" at the top).
  std::string_view scope_of(const Context& ctx) const;
  // The enclosing class; null when there is none.
  const std::string* container_of(const Context& ctx) const;

  // Appends a Public symbol spanning `n`.
  ExtractedSymbol& add_symbol(std::string name, TSNode n, NodeType kind) {
    return ostrel::add_symbol(out_, std::move(name), n, kind);
  }
  // The scope the body of the anonymous function `n` is walked in: its
  // name, recorded as record_anonymous_function does (from the ancestors
  // the walk carries), or the scope of `ctx` when it lies too deep to be
  // named (AnonymousFunctions).
  int anonymous_scope(TSNode n, const Context& ctx, const Descend& descend);

  // Appends a reference positioned at `at`.
  ExternalReference& add_reference(std::string caller, std::string target, TSNode at,
                                   EdgeType kind) {
    return ostrel::add_reference(out_, std::move(caller), std::move(target), at, kind);
  }

  std::string_view src_;
  FileExtraction& out_;
  AnonymousFunctions anonymous_;

 private:
  std::vector<std::string> names_;
  // The walk's handle on the node being visited; null between visits.
  const Descend* visiting_ = nullptr;
};

}  // namespace ostrel
