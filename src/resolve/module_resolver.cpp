#include "resolve/module_resolver.h"

#include <algorithm>

#include "repo/languages.h"
#include "resolve/c_cpp.h"
#include "resolve/csharp.h"
#include "resolve/go.h"
#include "resolve/jvm.h"
#include "resolve/paths.h"
#include "resolve/php.h"
#include "resolve/python.h"
#include "resolve/ruby.h"
#include "resolve/rust.h"
#include "resolve/typescript.h"

namespace ostrel {

std::vector<fs::path> ModuleResolver::resolve(std::string_view, const fs::path&,
                                              const std::vector<fs::path>&) const {
  return {};
}
std::vector<fs::path> ModuleResolver::resolve_namespace(std::string_view, const fs::path&,
                                                        const std::vector<fs::path>&) const {
  return {};
}
std::vector<fs::path> ModuleResolver::resolve_package(std::string_view, const fs::path&,
                                                      const std::vector<fs::path>&) const {
  return {};
}
bool ModuleResolver::includes_member(const fs::path&) const { return false; }
void ModuleResolver::index_files(const IndexedFiles&) const {}
std::vector<fs::path> ModuleResolver::paired_files(std::string_view, const fs::path&) const {
  return {};
}
std::optional<std::string> ModuleResolver::provenance() const { return std::nullopt; }

ResolverSet build_resolvers(const fs::path& root) {
  ResolverSet set;
  set.push_back(std::make_unique<JvmResolver>());
  set.push_back(std::make_unique<PythonResolver>());
  set.push_back(std::make_unique<GoResolver>(root));
  set.push_back(std::make_unique<RubyResolver>(root));
  set.push_back(std::make_unique<PhpResolver>(root));
  set.push_back(std::make_unique<RustResolver>(root));
  set.push_back(std::make_unique<TypeScriptResolver>(root));
  set.push_back(std::make_unique<CSharpResolver>(root));
  set.push_back(std::make_unique<CCppResolver>(root));
  return set;
}

std::optional<std::string_view> language_key_of(std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (ext.empty()) return std::nullopt;
  for (const LanguageSpec& spec : language_specs()) {
    if (std::find(spec.extensions.begin(), spec.extensions.end(), ext) != spec.extensions.end()) {
      return spec.resolver;
    }
  }
  return std::nullopt;
}

const ModuleResolver* resolver_for(const ResolverSet& set, std::string_view key) {
  for (const auto& r : set) {
    if (r->name() == key) return r.get();
  }
  return nullptr;
}

}  // namespace ostrel
