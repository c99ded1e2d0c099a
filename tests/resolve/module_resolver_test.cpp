#include "resolve/module_resolver.h"

#include <gtest/gtest.h>

#include <string>

#include "repo/languages.h"

namespace ostrel {
namespace {

TEST(ResolverSet, NineResolversInFixedOrder) {
  const auto set = build_resolvers("/no/such/directory");
  std::vector<std::string_view> names;
  for (const auto& r : set) names.push_back(r->name());
  EXPECT_EQ(names, (std::vector<std::string_view>{"jvm", "python", "go", "ruby", "php", "rust",
                                                   "typescript", "csharp", "c_cpp"}));
  EXPECT_EQ(resolver_for(set, "go"), set[2].get());
  EXPECT_EQ(resolver_for(set, "cobol"), nullptr);
}

// The pass's own extension table, compared exactly: "mts" is a TypeScript
// importer even though the walk does not know it; ".cjs" and upper-case
// spellings have no key.
TEST(ResolverSet, LanguageKeyIsExactExtension) {
  struct Case {
    const char* path;
    std::optional<std::string_view> key;
  };
  const Case cases[] = {
      {"lib/x.h", "c_cpp"},        {"app/y.mts", "typescript"}, {"build.gemspec", "ruby"},
      {"tasks/db.rake", "ruby"},   {"page.phtml", "php"},        {"stubs/m.pyi", "python"},
      {"App.kts", "jvm"},          {"main.go", "go"},            {"src/lib.rs", "rust"},
      {"P.cs", "csharp"},          {"Main.JAVA", std::nullopt},  {"a.cjs", std::nullopt},
      {"notes.txt", std::nullopt}, {".h", std::nullopt},         {"dir.rs/Makefile", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(language_key_of(c.path), c.key) << c.path;
}

// Where the walk indexes an extension, the pass's table names the resolver
// of that extension's language: the two tables differ only where the walk
// indexes nothing ("mts") or folds case.
TEST(ResolverSet, IndexedExtensionsKeyTheirLanguagesResolver) {
  for (const LanguageSpec& spec : language_specs()) {
    for (const std::string_view ext : spec.extensions) {
      EXPECT_EQ(language_key_of("dir/file." + std::string(ext)), spec.resolver) << ext;
    }
  }
}

}  // namespace
}  // namespace ostrel
