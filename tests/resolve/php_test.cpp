/*
 * Checks how PHP class names and includes lead to files. PhpResolver reads the composer.json files
 * under its root when it is built and keeps their PSR-4 prefixes, longest first, with slashes in
 * place of backslashes. A class name is tried against each prefix that matches, so several
 * candidates can come back in that order, while an include starting with a dot is resolved from
 * the importing file's directory.
 */
#include "resolve/php.h"

#include <gtest/gtest.h>

#include "support/resolve_check.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::check_resolve;
using testing::path_texts;
using testing::TempDir;
using testing::write_file;

TEST(PhpResolver, ResolvesTheFixture) {
  const PhpResolver php(fs::path(OSTREL_FIXTURES) / "resolve/php_app");
  // A leading slash and an alias, in either case of "as", are removed before the lookup. A prefix
  // ends in a slash, so neither Application/X nor App alone matches "App/". A relative include
  // gets .php when it has no extension and keeps one it has, like db.inc; without an importing
  // file it has no starting point.
  check_resolve(php,
                {
                    {"App/Models/User", "web/index.php", {"src/Models/User.php"}},
                    {"/App/Models/User", "web/index.php", {"src/Models/User.php"}},
                    // autoload-dev's longer prefix comes first
                    {"App/Tests/UserTest", "web/index.php", {"tests/UserTest.php", "src/Tests/UserTest.php"}},
                    {"App/Mail as M", "web/index.php", {"src/Mail.php"}},
                    {"App/Mail AS M", "web/index.php", {"src/Mail.php"}},
                    {"App", "web/index.php", {}},
                    {"Application/X", "web/index.php", {}},
                    {"Shared/Thing", "web/index.php", {}},  // two packages map it differently
                    {"function App/render", "web/index.php", {}},
                    {"const App/VERSION", "web/index.php", {}},
                    {"./partials/header", "web/index.php", {"web/partials/header.php"}},
                    {"../lib/db.inc", "web/index.php", {"lib/db.inc"}},
                    {"./partials/header.php", "", {}},
                    {"config.php", "web/index.php", {}},
                    {"", "web/index.php", {}},
                });
}

TEST(PhpResolver, PrefixListOrderAndDirectories) {
  TempDir t;
  // Entries of the wrong type, like 7 and 3, are skipped without spoiling their neighbours, and so
  // is the empty directory in the Acme list. The doubled backslash is JSON's escape for a single
  // one.
  write_file(t / "composer.json", R"({
    "autoload": {"psr-4": {"Acme\\": ["src/", "", 7, "legacy/"], "": "lib/", "Bad\\": 3, "Acme\\Util\\": "util"}},
    "autoload-dev": "not an object"
  })");
  write_file(t / "vendor/x/composer.json", R"({"autoload": {"psr-4": {"Vendor\\": "src/"}}})");
  write_file(t / "node_modules/y/composer.json", R"({"autoload": {"psr-4": {"Node\\": "src/"}}})");
  // A composer file that does not parse contributes nothing and does not stop the others from
  // being read.
  write_file(t / "broken/composer.json", "{ not json");
  const PhpResolver php(t.path());
  std::vector<std::string> prefixes;
  for (const auto& p : php.prefixes()) prefixes.push_back(p.prefix);
  // The empty prefix matches every class and comes last. Acme/Util/Str is therefore tried as
  // util/Str.php, then below src and legacy as Util/Str.php, and finally as lib/Acme/Util/Str.php.
  EXPECT_EQ(prefixes, (std::vector<std::string>{"Acme/Util/", "Acme/", ""}));
  check_resolve(php,
                {
                    {"Acme/Util/Str",
                     "a.php",
                     {"util/Str.php", "src/Util/Str.php", "legacy/Util/Str.php", "lib/Acme/Util/Str.php"}},
                    {"Other", "a.php", {"lib/Other.php"}},
                    {"Vendor/Thing", "a.php", {"lib/Vendor/Thing.php"}},
                });
}

// Two composer files mapping a prefix alike keep it once, and differently
// drop it; one file's autoload and autoload-dev sections are merged, as
// Composer merges them, the autoload directories first.
TEST(PhpResolver, AgreeingPrefixesKeptConflictingDroppedSectionsMerged) {
  TempDir t;
  // Directories are relative to their composer file and compared after normalizing: ../shared/src
  // from packages/a and ../shared/src/ from packages/b are both packages/shared/src, so the
  // prefixes agree. Split leads to packages/a/a and packages/b/b and is lost.
  write_file(t / "packages/a/composer.json", R"({"autoload": {"psr-4": {"Shared\\": "../shared/src", "Split\\": "a"}}})");
  write_file(t / "packages/b/composer.json", R"({"autoload": {"psr-4": {"Shared\\": "../shared/src/", "Split\\": "b"}}})");
  // Within one file, differing directories are no conflict. Mixed collects src, tests and src
  // again, and the repeated one is kept at its first place.
  write_file(t / "composer.json", R"({"autoload": {"psr-4": {"Mixed\\": "src/", "Same\\": "lib"}},
                                      "autoload-dev": {"psr-4": {"Mixed\\": ["tests/", "src/"], "Same\\": "lib/"}}})");
  const PhpResolver php(t.path());
  check_resolve(php, {
                         {"Shared/Box", "a.php", {"packages/shared/src/Box.php"}},
                         {"Split/Box", "a.php", {}},
                         {"Mixed/Box", "a.php", {"src/Box.php", "tests/Box.php"}},
                         {"Same/Box", "a.php", {"lib/Box.php"}},
                     });
}

}  // namespace
}  // namespace ostrel
