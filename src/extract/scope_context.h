// The context the Java, C# and Kotlin walks hand down the syntax tree: the
// enclosing name and the container name, kept in a pool so that a frame of
// the walk stays two pointers.
#pragma once

#include <deque>
#include <string>

namespace ostrel {

struct ScopeContext {
  // The caller of references beneath the node; null where there is none.
  const std::string* enclosing = nullptr;
  // The plain name of the innermost enclosing type; null outside types.
  const std::string* container = nullptr;
};

// Names the contexts point into; each keeps its place while more are added.
class NamePool {
 public:
  const std::string* add(std::string name);

 private:
  std::deque<std::string> names_;
};

}  // namespace ostrel
