/*
 * Tests how TypeScript import specifiers become ordered lists of candidate file paths, from the
 * pure helpers up to TypeScriptResolver. The helper tests cover probing, path joining, alias
 * matching and relaxed JSON; the next group loads configurations through their extends chains; the
 * model tests check which packages and aliases a resolver collects from a tree. The resolution
 * tests then combine these: aliases come first, workspace packages next and the base directory
 * last. Candidates are names to try, not files known to exist, and their order is part of the
 * result, so most checks compare complete lists.
 */
#include "resolve/typescript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_dir.h"

namespace ostrel {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::TempDir;
using testing::write_file;
using Texts = std::vector<std::string>;

// The build must define OSTREL_FIXTURES as a path string; the fixture tests at the end read their
// repositories below it.
const fs::path kFixtures = OSTREL_FIXTURES;

// The 9 source names of a stem ("src/util" -> "src/util.ts" ...).
Texts sources(const std::string& stem) {
  Texts out;
  // The order is part of the expectation, since these lists are compared element by element:
  // TypeScript sources come before their JavaScript counterparts.
  for (const char* ext : {"ts", "tsx", "d.ts", "js", "jsx", "mts", "mjs", "cts", "cjs"}) {
    out.push_back(stem + "." + ext);
  }
  return out;
}

Texts concat(std::initializer_list<Texts> lists) {
  Texts out;
  // Duplicates are kept, so an expected list built here has to be written as it looks after the
  // resolver has dropped its own repeats.
  for (const Texts& l : lists) out.insert(out.end(), l.begin(), l.end());
  return out;
}

// The 18 candidates of an extension-less target: files, then index files.
Texts files_and_index(const std::string& stem) { return concat({sources(stem), sources(stem + "/index")}); }

// Used where only the presence of a candidate matters, not its position.
bool holds(const Texts& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// ---------------------------------------------------------------------------
// Candidate probing and path helpers

TEST(TypeScriptProbe, CandidatesOfOneTarget) {
  using typescript::probe_candidates;
  // A target without a known extension gives 18 names: nine for the file itself, then nine for an
  // index file in a directory of that name.
  EXPECT_EQ(probe_candidates("src/util"), files_and_index("src/util"));
  // TypeScript imports may name the emitted .js file, so the source names that could produce it
  // are tried before the name itself.
  EXPECT_THAT(probe_candidates("src/a.js"),
              ElementsAre("src/a.ts", "src/a.tsx", "src/a.d.ts", "src/a.js", "src/a.jsx"));
  // A .jsx name stands for one possible source, so there is no .ts or .d.ts here as there is for
  // .js.
  EXPECT_THAT(probe_candidates("src/a.jsx"), ElementsAre("src/a.tsx", "src/a.jsx"));
  EXPECT_THAT(probe_candidates("src/a.mjs"), ElementsAre("src/a.mts", "src/a.d.mts", "src/a.mjs"));
  EXPECT_THAT(probe_candidates("src/a.cjs"), ElementsAre("src/a.cts", "src/a.d.cts", "src/a.cjs"));
  // A known non-script extension is taken literally: one candidate, with no index files.
  EXPECT_THAT(probe_candidates("src/app.css"), ElementsAre("src/app.css"));
  EXPECT_THAT(probe_candidates("src/types.d.ts"), ElementsAre("src/types.d.ts"));
  EXPECT_THAT(probe_candidates("src\\logo.svg"), ElementsAre("src/logo.svg"));
  EXPECT_EQ(probe_candidates("lib/.env"), files_and_index("lib/.env"));
  // The text after the last dot counts as an extension only if it is a known one. "service" is
  // not, so the whole name is a stem and user.service.ts is among the candidates.
  EXPECT_EQ(probe_candidates("user.service"), files_and_index("user.service"));
  EXPECT_EQ(probe_candidates("data.JSON"), files_and_index("data.JSON"));  // case-sensitive
  EXPECT_EQ(probe_candidates(".js"), files_and_index(".js"));  // too short for the substitution
  // A trailing slash says the target is a directory, so only the nine index names are given.
  EXPECT_EQ(probe_candidates("components//"), sources("components/index"));
  EXPECT_THAT(probe_candidates(""), IsEmpty());
  EXPECT_THAT(probe_candidates("./"), IsEmpty());
}

TEST(TypeScriptProbe, JoinNormalizeAndPackageNames) {
  using typescript::join_normalize;
  EXPECT_EQ(join_normalize("packages/ui", "./src/../dist/index.js"), "packages/ui/dist/index.js");
  // Climbing above the root gives no path instead of one that starts with "..".
  EXPECT_EQ(join_normalize("", "../x"), std::nullopt);
  // A leading slash does not make the second part absolute: it is still joined to "a", and the
  // backslash becomes a separator.
  EXPECT_EQ(join_normalize("a", "/b\\c"), "a/b/c");
  EXPECT_EQ(join_normalize("a/b", ".."), "a");

  using typescript::package_name;
  EXPECT_EQ(package_name("@scope/pkg/sub"), "@scope/pkg");
  EXPECT_EQ(package_name("@scope"), "@scope");
  // A leading "@" always takes two segments, even when the scope is empty, so an alias-like
  // specifier such as "@/x" can also be a package name.
  EXPECT_EQ(package_name("@/components/x"), "@/components");
  EXPECT_EQ(package_name("lodash/fp"), "lodash");

  // The nearest directory comes first and the root, written as an empty string, last; a search
  // outwards can stop at its first match.
  EXPECT_THAT(typescript::ancestor_dirs("src/app/ui"), ElementsAre("src/app/ui", "src/app", "src", ""));
  EXPECT_THAT(typescript::ancestor_dirs(""), ElementsAre(""));
}

TEST(TypeScriptProbe, MatchAliasPrefersLongestPrefixAndExactKeys) {
  // A pattern is a key split at its star into prefix and suffix, with the targets between them
  // here. A missing suffix marks an exact key without a star, while an empty one means the star
  // ends the key.
  AliasConfig config{"tsconfig.json",
                     {{"@/", {"src/*"}, ""},
                      {"@/lib/", {"packages/lib/src/*"}, ""},
                      {"@app", {"app-exact"}, std::nullopt},
                      {"@app", {"app-wild/*"}, ""}},
                     std::nullopt};
  // Both "@/" and "@/lib/" match; the longer prefix wins, and the rest, "date", replaces the star
  // of its target.
  const auto lib = typescript::match_alias(config, "@/lib/date");
  ASSERT_TRUE(lib);
  // The first member ranks the configuration by its file name: 0 for tsconfig.json, 2 for the
  // tsconfig.app.json further down.
  EXPECT_EQ(lib->first, 0);
  EXPECT_THAT(lib->second, ElementsAre("packages/lib/src/date"));
  // The wildcard "@app*" matches too, with nothing for its star, but an exact key goes before any
  // wildcard.
  EXPECT_THAT(typescript::match_alias(config, "@app")->second, ElementsAre("app-exact"));
  EXPECT_THAT(typescript::match_alias(config, "@apple")->second, ElementsAre("app-wild/le"));
  EXPECT_FALSE(typescript::match_alias(config, "other"));

  // Two wildcard keys of equal prefix length with different targets contradict each other.
  AliasConfig conflicting{"tsconfig.app.json", {{"@/", {"src/*"}, ""}, {"@/", {"styles/*"}, ".css"}}, std::nullopt};
  EXPECT_FALSE(typescript::match_alias(conflicting, "@/a.css"));
  // Without the .css ending only the first key matches, so the contradiction belongs to a
  // specifier and not to the configuration as a whole.
  EXPECT_EQ(typescript::match_alias(conflicting, "@/a")->first, 2);
}

// ---------------------------------------------------------------------------
// Relaxed JSON and configuration loading

TEST(TypeScriptConfig, RelaxedJsonDropsCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Two details are easy to lose: a comma is trailing even when a comment stands between it and
  // the bracket, and a newline inside a block comment survives its removal. In the fourth case an
  // escaped quote must not end the string, or the comma and bracket after it would be taken for
  // JSON structure.
  const Case cases[] = {
      {"{\"a\": 1, // note\n}", "{\"a\": 1 \n}"},
      {"{/* x\ny */\"a\":[1,2,]}", "{\n\"a\":[1,2]}"},
      {"{\"u\": \"http://x/*y*/\", }", "{\"u\": \"http://x/*y*/\" }"},
      {"{\"q\": \"a\\\",]\"}", "{\"q\": \"a\\\",]\"}"},
      {"[1,\xC2\xA0]", "[1\xC2\xA0]"},  // Unicode white space before the bracket
      {"[1, ", "[1, "},                  // a comma before the end stays
      {"{} /* open", "{} "},
      {"a / b", "a / b"},
  };
  for (const auto& c : cases) EXPECT_EQ(typescript::relax_json(c.in), c.out) << c.in;
}

// Loads a configuration of a temp repository and gives (base_url, paths dir,
// keys) relative to the repository root.
struct Loaded {
  // No value means the setting is absent; an empty string means it points at the repository root.
  std::optional<std::string> base_url;
  std::optional<std::string> paths_dir;
  Texts keys;
};

std::optional<Loaded> load(const fs::path& root, const std::string& rel) {
  // Each load starts with a fresh set, so files seen by one load do not count as visited in the
  // next; a.json and b.json can thus both be loaded in one test.
  std::set<fs::path> visited;
  const auto file = typescript::load_tsconfig(root, root / rel, visited, 0);
  if (!file) return std::nullopt;
  const auto relative = [&](const fs::path& p) {
    const std::string r = p.lexically_relative(root).generic_string();
    // lexically_relative writes the root itself as ".", which is turned into the empty string the
    // expectations use.
    return r == "." ? std::string() : r;
  };
  Loaded out;
  if (file->base_url) out.base_url = relative(*file->base_url);
  if (file->paths) {
    out.paths_dir = relative(file->paths->dir);
    for (const auto& [key, targets] : file->paths->entries) out.keys.push_back(key);
  }
  return out;
}

TEST(TypeScriptConfig, ExtendsChainsCyclesAndDiamonds) {
  TempDir t;
  // a and b extend each other: each applies the other's settings once.
  write_file(t / "a.json", R"({"extends": "./b.json", "compilerOptions": {"paths": {"a/*": ["a/*"]}}})");
  write_file(t / "b.json", R"({"extends": "./a.json", "compilerOptions": {"baseUrl": "./from-b"}})");
  auto a = load(t.path(), "a.json");
  ASSERT_TRUE(a);
  // Loading a marks it visited and goes on to b, whose extends leads back to a and is skipped. b
  // still supplies its baseUrl, and a adds its own paths. Starting from b works the same way
  // round.
  EXPECT_EQ(a->base_url, "from-b");
  EXPECT_THAT(a->keys, ElementsAre("a/*"));
  auto b = load(t.path(), "b.json");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->base_url, "from-b");
  EXPECT_THAT(b->keys, ElementsAre("a/*"));

  // Diamond: d is loaded once, under b; c is loaded without it, so d's
  // baseUrl does not come back through c and override b's.
  write_file(t / "top.json", R"({"extends": ["./b2.json", "./c2.json"]})");
  write_file(t / "b2.json", R"({"extends": "./d2.json", "compilerOptions": {"baseUrl": "b-base"}})");
  write_file(t / "c2.json", R"({"extends": "./d2.json", "compilerOptions": {"paths": {"c/*": ["c/*"]}}})");
  write_file(t / "d2.json", R"({"compilerOptions": {"baseUrl": "d-base", "paths": {"d/*": ["d/*"]}}})");
  auto top = load(t.path(), "top.json");
  ASSERT_TRUE(top);
  EXPECT_EQ(top->base_url, "b-base");
  EXPECT_THAT(top->keys, ElementsAre("c/*"));
  EXPECT_EQ(top->paths_dir, "");

  // A chain of 18 files: the 17th level (depth 17) is never loaded.
  for (int i = 0; i < 18; ++i) {
    // Each file leaves its outer brace open so that settings can be appended; the brace is closed
    // when the file is written. File 17 ends the chain with a harmless key in place of extends.
    std::string body = i < 17 ? "{\"extends\": \"./chain" + std::to_string(i + 1) + ".json\"" : "{\"x\": 0";
    if (i == 16) body += ", \"compilerOptions\": {\"baseUrl\": \"sixteen\"}";
    if (i == 17) body += ", \"compilerOptions\": {\"paths\": {\"deep/*\": [\"deep/*\"]}}";
    write_file(t / ("chain" + std::to_string(i) + ".json"), body + "}");
  }
  auto chain = load(t.path(), "chain0.json");
  ASSERT_TRUE(chain);
  // chain0 is loaded at depth 0, so chain16 at depth 16 still counts and gives the baseUrl, while
  // the paths in chain17 are missing. Exceeding the limit cuts the chain there and keeps what was
  // loaded.
  EXPECT_EQ(chain->base_url, "sixteen");
  EXPECT_FALSE(chain->paths_dir);
}

TEST(TypeScriptConfig, ExtendsLookupAndOwnPathsDirectory) {
  TempDir t;
  const fs::path root = t / "repo";
  // './base' is the file 'base' or 'base/tsconfig.json', never 'base.json'.
  write_file(root / "x/base.json", R"({"compilerOptions": {"baseUrl": "wrong"}})");
  write_file(root / "x/base/tsconfig.json", R"({"compilerOptions": {"baseUrl": "dir-form"}})");
  write_file(root / "x/tsconfig.json", R"({"extends": "./base"})");
  // An inherited baseUrl is resolved against the directory of the file that sets it:
  // x/base/tsconfig.json with "dir-form" gives x/base/dir-form, not x/dir-form.
  EXPECT_EQ(load(root, "x/tsconfig.json")->base_url, "x/base/dir-form");

  // A package is looked up in node_modules folders up to the root, not beyond it.
  write_file(root / "node_modules/@org/cfg/tsconfig.json", R"({"compilerOptions": {"baseUrl": "shared"}})");
  write_file(root / "apps/web/tsconfig.json", R"({"extends": "@org/cfg"})");
  EXPECT_EQ(load(root, "apps/web/tsconfig.json")->base_url, "node_modules/@org/cfg/shared");
  write_file(t / "node_modules/outer/tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  write_file(t / "outside.json", R"({"compilerOptions": {"baseUrl": "."}})");
  // Both targets exist and would parse, but lie above the root: one is found only in the
  // node_modules beside repo, the other by climbing out of it. They are left out, and the file
  // itself still loads.
  write_file(root / "y/tsconfig.json", R"({"extends": ["outer", "../../outside.json"]})");
  auto y = load(root, "y/tsconfig.json");
  ASSERT_TRUE(y);
  EXPECT_FALSE(y->base_url);

  // Own paths are relative to this file's own baseUrl, never an inherited one.
  write_file(root / "z/tsconfig.json",
             R"({"extends": "../x/base/tsconfig.json", "compilerOptions": {"paths": {"p/*": ["p/*"]}}})");
  auto z = load(root, "z/tsconfig.json");
  EXPECT_EQ(z->base_url, "x/base/dir-form");
  // With no baseUrl of its own, z's paths start from its own directory, although its effective
  // baseUrl comes from x/base.
  EXPECT_EQ(z->paths_dir, "z");
  write_file(root / "w/tsconfig.json", R"({"compilerOptions": {"baseUrl": "./src", "paths": {"p/*": ["p/*"]}}})");
  EXPECT_EQ(load(root, "w/tsconfig.json")->paths_dir, "w/src");
}

TEST(TypeScriptConfig, OnlyTextFilesInsideTheRootAreRead) {
  TempDir t;
  const fs::path root = t / "repo";
  write_file(t / "secret/tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  fs::create_directories(root / "app");
  fs::create_symlink(t / "secret/tsconfig.json", root / "app/tsconfig.json");
  EXPECT_FALSE(load(root, "app/tsconfig.json"));
  // The invalid byte sits in a comment that relaxing would remove, yet the file is rejected: the
  // text must be UTF-8 before anything is parsed.
  write_file(root / "bytes/tsconfig.json", "// \xff\n{\"compilerOptions\": {\"baseUrl\": \".\"}}");
  EXPECT_FALSE(load(root, "bytes/tsconfig.json"));
  // The walk that builds the project model must refuse the same two files as a direct load.
  const TypeScriptResolver resolver(root);
  EXPECT_THAT(resolver.alias_configs(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Project model

TEST(TypeScriptModel, WalkReadsPackagesAndConfigurationsItMayEnter) {
  TempDir t;
  write_file(t / "package.json", R"({"name": "root", "dependencies": {"react": "18"}})");
  write_file(t / "nameless/package.json", R"({"devDependencies": {"vitest": "1"}})");
  write_file(t / "trailing/package.json", R"({"name": "trailing", "peerDependencies": {"vue": "3"},})");
  // Every skipped directory gets a valid package and a usable configuration, so nothing but its
  // name can keep them out of the model.
  for (const char* skipped : {"node_modules/x", "dist", ".git", ".hidden/y", "build", "coverage"}) {
    write_file(t / skipped / "package.json", R"({"name": "skipped", "dependencies": {"skipped-dep": "1"}})");
    write_file(t / skipped / "tsconfig.json", R"({"compilerOptions": {"baseUrl": "."}})");
  }
  // The two paths lie on either side of the depth limit: eight directories below the root are
  // still read, nine are not.
  std::string level8, level9;
  for (int i = 0; i < 8; ++i) level8 += "d/";
  level9 = level8 + "e/";
  write_file(t / (level8 + "package.json"), R"({"name": "deep8"})");
  write_file(t / (level9 + "package.json"), R"({"name": "deep9"})");

  const TypeScriptResolver resolver(t.path());
  EXPECT_TRUE(resolver.package("root"));
  EXPECT_TRUE(resolver.is_dependency("react"));
  // Dependency names are gathered over the whole tree, development ones included, and a
  // package.json without a name contributes them too.
  EXPECT_TRUE(resolver.is_dependency("vitest"));
  EXPECT_FALSE(resolver.is_dependency("vue"));  // strict JSON: the trailing comma drops the file
  EXPECT_FALSE(resolver.package("trailing"));
  EXPECT_FALSE(resolver.package("skipped"));
  EXPECT_FALSE(resolver.is_dependency("skipped-dep"));
  EXPECT_THAT(resolver.alias_configs(), IsEmpty());
  ASSERT_TRUE(resolver.package("deep8"));
  // level8 ends in a slash and a package directory does not, so the last character is cut.
  EXPECT_EQ(resolver.package("deep8")->dir, level8.substr(0, level8.size() - 1));
  EXPECT_FALSE(resolver.package("deep9"));
}

TEST(TypeScriptModel, PackageEntriesAndDuplicateNames) {
  TempDir t;
  write_file(t / "packages/a/package.json",
             R"({"name": "a", "main": "./dist/index.js", "types": "./types/index.d.ts", "module": 7,
                 "exports": {".": "./src/index.ts", "./x": "./x.js"}})");
  write_file(t / "packages/b/package.json", R"({"name": "b", "exports": {"import": "./a.mjs"}})");
  write_file(t / "packages/c/package.json", R"({"name": "c", "exports": "./lib/main.js"})");
  write_file(t / "one/package.json", R"({"name": "twice"})");
  write_file(t / "two/package.json", R"({"name": "twice"})");

  const TypeScriptResolver resolver(t.path());
  ASSERT_TRUE(resolver.package("a"));
  EXPECT_EQ(resolver.package("a")->dir, "packages/a");
  // The entry order is types, main, then the "." export, whatever the order in the file. The
  // numeric module is ignored because it is not a string, and the "./x" export because it is not
  // the package's own entry.
  EXPECT_THAT(resolver.package("a")->entries,
              ElementsAre("packages/a/types/index.d.ts", "packages/a/dist/index.js", "packages/a/src/index.ts"));
  // An exports object keyed by conditions has no "." entry and gives nothing, while the plain
  // string of package c counts as the package's entry.
  EXPECT_THAT(resolver.package("b")->entries, IsEmpty());
  EXPECT_THAT(resolver.package("c")->entries, ElementsAre("packages/c/lib/main.js"));
  // With two packages of one name there is no ground to choose, so the name gives neither.
  EXPECT_FALSE(resolver.package("twice"));
}

TEST(TypeScriptModel, AliasConfigurationsPerDirectory) {
  TempDir t;
  write_file(t / "tsconfig.app.json", R"({"compilerOptions": {"baseUrl": "app"}})");
  write_file(t / "jsconfig.json", R"({"compilerOptions": {"baseUrl": "js"}})");
  write_file(t / "tsconfig.json",
             R"({"compilerOptions": {"paths": {"*": ["src/*"], "a/*/b/*": ["x"], "up/*": ["../../outside/*"],
                                                "ok": ["./lib/ok.ts", "../../gone"]}}})");
  write_file(t / "tsconfig", R"({"compilerOptions": {"baseUrl": "ignored"}})");
  write_file(t / "tsconfig.nothing.json", R"({"compilerOptions": {"strict": true}})");
  // Paths relative to a directory outside the repository: not even the baseUrl is kept.
  write_file(t / "sub/tsconfig.json", R"({"compilerOptions": {"baseUrl": "../..", "paths": {"x": ["x"]}}})");

  const TypeScriptResolver resolver(t.path());
  const auto& configs = resolver.alias_configs();
  // The root is the only directory listed: sub has nothing left to keep and gets no empty entry.
  ASSERT_EQ(configs.size(), 1u);
  const auto& root = configs.at("");
  // The order is fixed by name, tsconfig.json, jsconfig.json, then other tsconfig files, not by
  // when they were written. The file without the .json ending and the one without paths or baseUrl
  // are not among them.
  ASSERT_EQ(root.size(), 3u);
  EXPECT_EQ(root[0].file_name, "tsconfig.json");
  EXPECT_EQ(root[1].file_name, "jsconfig.json");
  EXPECT_EQ(root[2].file_name, "tsconfig.app.json");
  EXPECT_EQ(root[1].base_url, "js");
  EXPECT_FALSE(root[0].base_url);
  ASSERT_EQ(root[0].patterns.size(), 2u);
  EXPECT_EQ(root[0].patterns[0].prefix, "");
  EXPECT_EQ(root[0].patterns[0].suffix, "");
  EXPECT_THAT(root[0].patterns[0].targets, ElementsAre("src/*"));
  EXPECT_EQ(root[0].patterns[1].prefix, "ok");
  EXPECT_FALSE(root[0].patterns[1].suffix);
  EXPECT_THAT(root[0].patterns[1].targets, ElementsAre("lib/ok.ts"));
}

// ---------------------------------------------------------------------------
// Specifier resolution

TEST(TypeScriptResolve, SpecifierFormsWithoutConfiguration) {
  TempDir t;
  // The repository is empty, so every candidate below comes from the specifier and the importing
  // file alone, without a look at the disk.
  const TypeScriptResolver resolver(t.path());
  struct Case {
    const char* spec;
    const char* from;
    Texts want;
  };
  // Queries, fragments and surrounding white space are cut before the form is judged, so "?x"
  // becomes empty and gives nothing. Specifiers with a scheme, rooted paths and those starting
  // with "#" give nothing either. "." from src/index.ts means the index of src, but from index.ts
  // the target is the empty root path, which has no candidates.
  const Case cases[] = {
      {"./x?raw", "src/a.ts", files_and_index("src/x")},
      {"./x#frag", "src/a.ts", files_and_index("src/x")},
      {"  ./x\t", "src/a.ts", files_and_index("src/x")},
      {"#internal/x", "src/a.ts", {}},
      {"?x", "src/a.ts", {}},
      {"", "src/a.ts", {}},
      {"/abs/path", "src/a.ts", {}},
      {"node:fs", "src/a.ts", {}},
      {"virtual:routes", "src/a.ts", {}},
      {"https://cdn.example/x.js", "src/a.ts", {}},
      {"c:/x", "src/a.ts", {}},
      {".", "src/index.ts", sources("src/index")},
      {".", "index.ts", {}},
      {"..", "src/app/a.ts", sources("src/index")},
      {"../../x", "a/b.ts", {}},
      {"./components/", "src/a.ts", sources("src/components/index")},
      {"./logo.svg", "src/a.ts", {"src/logo.svg"}},
      {"./data.JSON", "src/a.ts", files_and_index("src/data.JSON")},
      {"../lib/util.js", "src/app/a.ts",
       {"src/lib/util.ts", "src/lib/util.tsx", "src/lib/util.d.ts", "src/lib/util.js", "src/lib/util.jsx"}},
      {"lodash", "src/a.ts", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(resolver.candidates(c.spec, c.from), c.want) << c.spec << " from " << c.from;
  // The interface answer is the same list as paths.
  const auto paths = resolver.resolve("./logo.svg", "src/a.ts", {});
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0], fs::path("src/logo.svg"));
}

TEST(TypeScriptResolve, BuiltinsAndDependenciesSkipTheBaseDirectory) {
  TempDir t;
  write_file(t / "package.json", R"({"dependencies": {"react": "18"}})");
  write_file(t / "tsconfig.json", R"({"compilerOptions": {"baseUrl": "src", "paths": {"fs": ["shims/fs"]}}})");
  const TypeScriptResolver resolver(t.path());
  // The target is relative to the baseUrl, so shims/fs becomes src/shims/fs. No src/fs names
  // follow, because a builtin skips the base directory phase.
  EXPECT_EQ(resolver.candidates("fs", "a.ts"), files_and_index("src/shims/fs"));  // the alias still applies
  // The exact key "fs" does not cover subpaths, and as a builtin the specifier gets no base
  // directory candidates.
  EXPECT_THAT(resolver.candidates("fs/promises", "a.ts"), IsEmpty());
  EXPECT_THAT(resolver.candidates("node:fs", "a.ts"), IsEmpty());
  EXPECT_THAT(resolver.candidates("path", "a.ts"), IsEmpty());
  EXPECT_THAT(resolver.candidates("react", "a.ts"), IsEmpty());
  // Neither a builtin nor a declared dependency, so the bare name is tried below the baseUrl.
  EXPECT_EQ(resolver.candidates("utils/date", "a.ts"), files_and_index("src/utils/date"));
}

TEST(TypeScriptResolve, WorkspacePackagesAndDeduplication) {
  TempDir t;
  write_file(t / "packages/ui/package.json", R"({"name": "@org/ui", "main": "./dist/index.js"})");
  write_file(t / "tsconfig.json", R"({"compilerOptions": {"paths": {"@org/ui": ["packages/ui/src/index"]}}})");
  const TypeScriptResolver resolver(t.path());

  // The declared main ends in .js, so it goes through the same substitution as an import of a .js
  // file and gives five names.
  const Texts dist = {"packages/ui/dist/index.ts", "packages/ui/dist/index.tsx", "packages/ui/dist/index.d.ts",
                      "packages/ui/dist/index.js", "packages/ui/dist/index.jsx"};
  // The alias gives the src/index candidates first; the workspace phase's
  // copies of them are dropped, keeping their first positions.
  EXPECT_EQ(resolver.candidates("@org/ui", "apps/web/a.ts"),
            concat({files_and_index("packages/ui/src/index"), dist, files_and_index("packages/ui/index"),
                    files_and_index("packages/ui/src/main")}));
  // A subpath is joined to the package's directory; the package's entries play no part in it.
  EXPECT_EQ(resolver.candidates("@org/ui/button", "apps/web/a.ts"), files_and_index("packages/ui/button"));
  EXPECT_EQ(resolver.candidates("@org/ui//button/", "apps/web/a.ts"), sources("packages/ui/button/index"));
}

TEST(TypeScriptResolve, WorkspaceEntryOrderWithoutAlias) {
  TempDir t;
  write_file(t / "packages/ui/package.json", R"({"name": "@org/ui", "main": "./dist/index.js"})");
  const TypeScriptResolver resolver(t.path());
  const Texts got = resolver.candidates("@org/ui", "apps/web/a.ts");
  // Declared entries come first, then the conventional places src/index, index and src/main, so a
  // source file is still offered when main points into a build directory.
  EXPECT_EQ(got, concat({{"packages/ui/dist/index.ts", "packages/ui/dist/index.tsx", "packages/ui/dist/index.d.ts",
                          "packages/ui/dist/index.js", "packages/ui/dist/index.jsx"},
                         files_and_index("packages/ui/src/index"), files_and_index("packages/ui/index"),
                         files_and_index("packages/ui/src/main")}));
}

TEST(TypeScriptResolve, ConfigurationsOfOneKindMustAgree) {
  TempDir t;
  // The name is chosen so that the workspace phase would find "@/x", which shows that a
  // contradiction between aliases empties the whole result and not just the alias part.
  write_file(t / "packages/x/package.json", R"({"name": "@/x"})");
  write_file(t / "tsconfig.app.json", R"({"compilerOptions": {"paths": {"@/*": ["app/*"]}}})");
  write_file(t / "tsconfig.lib.json", R"({"compilerOptions": {"paths": {"@/*": ["lib/*"]}}})");
  write_file(t / "one/tsconfig.json", R"({"compilerOptions": {"paths": {"@/*": ["main/*"]}}})");
  write_file(t / "one/tsconfig.app.json", R"({"compilerOptions": {"paths": {"@/*": ["app/*"]}}})");
  write_file(t / "two/tsconfig.a.json", R"({"compilerOptions": {"baseUrl": "a"}})");
  write_file(t / "two/tsconfig.b.json", R"({"compilerOptions": {"baseUrl": "b"}})");
  // "." and "./" differ as text but name the same directory, so the two configurations agree.
  write_file(t / "three/tsconfig.a.json", R"({"compilerOptions": {"baseUrl": "."}})");
  write_file(t / "three/tsconfig.b.json", R"({"compilerOptions": {"baseUrl": "./"}})");
  const TypeScriptResolver resolver(t.path());

  // Same kind, different targets: nothing, although the workspace phase found '@/x'.
  EXPECT_THAT(resolver.candidates("@/x", "src/a.ts"), IsEmpty());
  // Different kinds: "tsconfig.json" wins.
  EXPECT_EQ(resolver.candidates("@/y", "one/a.ts"), files_and_index("one/main/y"));
  // Base directories of one kind that differ: nothing; equal as paths: fine.
  EXPECT_THAT(resolver.candidates("lib/z", "two/a.ts"), IsEmpty());
  EXPECT_EQ(resolver.candidates("lib/z", "three/a.ts"), files_and_index("three/lib/z"));
}

TEST(TypeScriptResolve, NearestMatchingConfigurationDecides) {
  TempDir t;
  write_file(t / "tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["src/*"], "~/*": ["root/*"]}}})");
  write_file(t / "apps/web/tsconfig.json", R"({"compilerOptions": {"baseUrl": ".", "paths": {"@/*": ["src/*"]}}})");
  // Two equally strong keys that disagree: this configuration does not match.
  write_file(t / "apps/odd/tsconfig.json",
             R"({"compilerOptions": {"paths": {"@/*": ["odd/*"], "@/*.css": ["styles/*"]}}})");
  const TypeScriptResolver resolver(t.path());

  const Texts inner = files_and_index("apps/web/src/button");
  EXPECT_EQ(resolver.candidates("@/button", "apps/web/src/pages/a.ts"),
            concat({inner, files_and_index("apps/web/@/button")}));
  // A key only the root has is still found further out.
  EXPECT_EQ(resolver.candidates("~/x", "apps/web/src/a.ts"),
            concat({files_and_index("root/x"), files_and_index("apps/web/~/x")}));
  // In apps/odd the keys give odd/a.css and styles/a for this specifier, so the search moves out
  // to the root, whose alias gives src/a.css. The base directory also comes from the root, as
  // apps/odd sets none.
  EXPECT_EQ(resolver.candidates("@/a.css", "apps/odd/a.ts"), concat({{"src/a.css"}, {"@/a.css"}}));
  EXPECT_EQ(resolver.candidates("@/a", "apps/odd/a.ts"), concat({files_and_index("apps/odd/odd/a"),
                                                                  files_and_index("@/a")}));
}

// ---------------------------------------------------------------------------
// Fixture repositories

TEST(TypeScriptFixtures, MonorepoWorkspaceAndAlias) {
  // Only selected candidates are checked against the fixtures, so files can be added there without
  // rewriting full lists.
  const TypeScriptResolver resolver(kFixtures / "ts_monorepo");
  const Texts ui = resolver.candidates("@org/ui", "apps/web/src/a.ts");
  EXPECT_TRUE(holds(ui, "packages/ui/src/index.ts"));
  EXPECT_TRUE(holds(ui, "packages/ui/dist/index.js"));
  const Texts date = resolver.candidates("@/lib/date", "apps/web/src/a.ts");
  ASSERT_FALSE(date.empty());
  // Being first matters here: it shows that the alias leads the list and that .ts is the first
  // name tried.
  EXPECT_EQ(date.front(), "packages/lib/src/date.ts");
  // "react" is a dependency: no base-directory candidates, nothing else either.
  EXPECT_THAT(resolver.candidates("react", "apps/web/src/a.ts"), IsEmpty());
}

TEST(TypeScriptFixtures, DistPackageEntryPoints) {
  const TypeScriptResolver resolver(kFixtures / "ts_dist_package");
  // The .js name itself stays among the candidates after the substitution, so a package whose
  // entry is built JavaScript can be matched.
  EXPECT_TRUE(holds(resolver.candidates("dist-lib", "src/cli.ts"), "dist/index.js"));
}

}  // namespace
}  // namespace ostrel
