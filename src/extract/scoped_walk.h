// The state and record helpers shared by recursive extractor walks: the file
// text, the records being filled, the enclosing name and the enclosing class.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "extract/extraction.h"

namespace ostrel {

// Kind of a named node; empty for anonymous tokens, so keyword tokens such as
// `function` or `string` never select a rule.
inline std::string_view named_kind(TSNode n) {
  return ts_node_is_named(n) ? kind(n) : std::string_view{};
}

class ScopedWalk {
 public:
  ScopedWalk(std::string_view source, FileExtraction& out);
  virtual ~ScopedWalk() = default;
  // Visits one node found `depth` levels below the root.
  virtual void visit(TSNode n, int depth) = 0;

 protected:
  // Visits every child; nothing below kMaxSyntaxDepth is visited.
  void visit_children(TSNode n, int depth);
  // Visits every child with `scope` as the enclosing name, then restores it.
  void visit_children_in(TSNode n, int depth, std::string scope);

  // Appends a Public symbol spanning `n`.
  ExtractedSymbol& add_symbol(std::string name, TSNode n, NodeType kind);
  // Appends a reference positioned at `at`.
  ExternalReference& add_reference(std::string caller, std::string target, TSNode at, EdgeType kind);

  std::string_view src_;
  FileExtraction& out_;
  // Enclosing name of references: "<module>" at the top of the file.
  std::string scope_;
  // The class whose body is being walked.
  std::optional<std::string> class_;
};

}  // namespace ostrel
