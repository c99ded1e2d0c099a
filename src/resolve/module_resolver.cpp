/*
 * Holds the resolver interface's default answers and the steps that choose a resolver for a file.
 * build_resolvers creates the set once for a repository; for each importing file, language_key_of
 * turns the extension into a key and resolver_for finds the resolver whose name() equals it. The
 * keys in the table and the names the resolvers report must therefore stay identical.
 */
#include "resolve/module_resolver.h"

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

// The defaults answer "nothing found", so a resolver overrides only the kinds of lookup its
// language needs: the C# one overrides resolve_namespace, the Go one resolve_package and
// includes_member.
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

// Construction can be costly: the Go and C# resolvers search the tree under `root` and parse files
// in their constructors, so changes made later are not seen by this set. The JVM resolver takes no
// root, as it works from the paths given with each call.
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

// The returned key views a string literal, so it may outlive `path`.
std::optional<std::string_view> language_key_of(std::string_view path) {
  const std::string_view ext = path_extension(path);
  if (ext.empty()) return std::nullopt;
  // The pass's own table, compared exactly: it is not the walk's language
  // detection (which lower-cases extensions and does not know "mts"), so an
  // importer the walk would not index still gets a resolver here.
  struct Entry {
    std::string_view ext, key;
  };
  static constexpr Entry kKeys[] = {
      {"c", "c_cpp"},       {"h", "c_cpp"},          {"cc", "c_cpp"},        {"cpp", "c_cpp"},
      {"cxx", "c_cpp"},     {"hpp", "c_cpp"},        {"hxx", "c_cpp"},       {"py", "python"},
      {"pyi", "python"},    {"ts", "typescript"},    {"tsx", "typescript"},  {"mts", "typescript"},
      {"js", "typescript"}, {"jsx", "typescript"},   {"mjs", "typescript"},  {"go", "go"},
      {"rs", "rust"},       {"java", "jvm"},         {"kt", "jvm"},          {"kts", "jvm"},
      {"rb", "ruby"},       {"rake", "ruby"},        {"gemspec", "ruby"},    {"cs", "csharp"},
      {"php", "php"},       {"phtml", "php"}};
  for (const auto& e : kKeys) {
    if (e.ext == ext) return e.key;
  }
  return std::nullopt;
}

// The set keeps ownership, so the pointer is valid only while its resolver lives there. A key that
// no resolver reports gives null, which callers must handle.
const ModuleResolver* resolver_for(const ResolverSet& set, std::string_view key) {
  for (const auto& r : set) {
    if (r->name() == key) return r.get();
  }
  return nullptr;
}

}  // namespace ostrel
