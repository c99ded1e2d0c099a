// C# using directives resolved to the files that declare exactly the named
// namespace, from an index built by parsing every C# file once.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "resolve/module_resolver.h"

namespace ostrel {

class ParserCache;

// The namespaces a C# text declares (nested names joined with '.'), sorted,
// each once; `file`, the path the text was read from, names it to the parse
// (see parse_bounded).
std::vector<std::string> declared_namespaces(ParserCache& cache, std::string_view source,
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
  // Namespace -> repository-relative declaring files, sorted, each once.
  std::map<std::string, std::vector<fs::path>> namespace_index_;
};

}  // namespace ostrel
