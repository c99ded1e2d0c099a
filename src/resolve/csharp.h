// C# using directives resolved to the files that declare exactly the named
// namespace, from an index built by parsing every C# file once.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

class ParserCache;

// Dotted namespace names as a tree of their parts (`Acme.Net` is the part
// `Net` under `Acme`), each part kept once under its parent: namespaces
// nested thousands deep cost their parts, not the square of the depth
// that their joined names would.
class NamespaceTree {
 public:
  using Node = size_t;
  // The empty name, above every namespace.
  static constexpr Node kRoot = 0;

  // The node of `dotted` (its parts split at '.', empty ones kept) under
  // `parent`, added where new.
  Node add(Node parent, std::string_view dotted);
  // The node of `dotted` under the root; none where no name added reaches it.
  std::optional<Node> find(std::string_view dotted) const;
  // The name of `node`, its parts joined with '.' (empty for the root).
  std::string dotted(Node node) const;

 private:
  struct Part {
    Node parent;
    std::string name;
    std::map<std::string, Node, std::less<>> children;
  };
  std::vector<Part> parts_{Part{kRoot, {}, {}}};
};

// The namespaces a C# text declares (nested names joined with '.'), added
// to `tree`, as its nodes in increasing order, each once; `file`, the path
// the text was read from, names it to the parse (see parse_bounded).
std::vector<NamespaceTree::Node> declared_namespaces(NamespaceTree& tree, ParserCache& cache, std::string_view source,
                                                     std::string_view file = {});

class CSharpResolver final : public ModuleResolver {
 public:
  explicit CSharpResolver(const fs::path& root);

  // The files declaring the namespace, in path order; nothing for a name
  // that is not a plain dotted name or that no file declares.
  std::vector<fs::path> resolve_namespace(std::string_view specifier, const fs::path& from_file,
                                          const std::vector<fs::path>& roots) const override;
  std::string_view name() const override { return "csharp"; }

 private:
  NamespaceTree namespaces_;
  // Namespace node -> repository-relative declaring files, sorted, each once.
  std::map<NamespaceTree::Node, std::vector<fs::path>> namespace_index_;
};

}  // namespace ostrel
