/*
 * Checks how RubyResolver recognises a project layout from the files on disk, derives its load
 * paths and turns a required name or constant into candidate files. Each test prepares a directory
 * first and constructs the resolver afterwards, then compares the layout, the load paths in order,
 * and rows of specifier, requiring file and expected candidates. Two tests call the helpers for
 * gemspec lines and constant names directly, without a resolver.
 */
#include "resolve/ruby.h"

#include <gtest/gtest.h>

#include "support/resolve_check.h"
#include "support/temp_dir.h"

namespace ostrel {
namespace {

using testing::check_resolve;
using testing::path_texts;
using testing::TempDir;
using testing::write_file;

TEST(RubyResolver, RailsLayoutLoadPathsAndConstants) {
  TempDir t;
  // The class derived from Rails::Application is what marks this tree as Rails; no gemspec is
  // present.
  write_file(t / "config/application.rb",
             "module Shop\n  class Application < Rails::Application\n  end\nend\n");
  for (const char* dir :
       {"app/models/concerns", "app/controllers", "app/views", "app/.cache", "app/assets"}) {
    // Views, assets and the hidden directory are created so that their absence from the load paths
    // means something. The README written below does the same for a plain file directly under app.
    fs::create_directories(t / dir);
  }
  write_file(t / "app/models/util.rb", "");
  write_file(t / "lib/util.rb", "");
  write_file(t / "app/README", "");
  const RubyResolver rb(t.path());
  EXPECT_EQ(rb.layout(), RubyLayout::Rails);
  // The order matters because candidates follow it: lib comes first, then the app directories by
  // name, with concerns as a load path of its own after models.
  EXPECT_EQ(path_texts(rb.load_paths()),
            (std::vector<std::string>{"lib", "app/controllers", "app/models", "app/models/concerns"}));
  // When no load path has the file, one candidate per load path is returned, and a constant is
  // first turned into a path such as admin/users. The last row names a file that exists from the
  // root, yet it is still tried only below the load paths.
  check_resolve(rb, {
                        {"util", "app/x.rb", {}},  // provided by two load paths
                        {"Admin::Users",
                         "app/x.rb",
                         {"lib/admin/users.rb", "app/controllers/admin/users.rb", "app/models/admin/users.rb",
                          "app/models/concerns/admin/users.rb"}},
                        {"app/models/util",
                         "app/x.rb",
                         {"lib/app/models/util.rb", "app/controllers/app/models/util.rb",
                          "app/models/app/models/util.rb", "app/models/concerns/app/models/util.rb"}},
                    });
}

TEST(RubyResolver, GemLayoutReadsQuotedRequirePaths) {
  TempDir t;
  write_file(t / "foo.gemspec",
             "Gem::Specification.new do |spec|\n  spec.require_paths = [\"lib\", \"ext\", \"lib/\"]\nend\n");
  write_file(t / "lib/json.rb", "");  // "lib/" is the same load path: json stays unambiguous
  fs::create_directories(t / "ext");
  const RubyResolver rb(t.path());
  EXPECT_EQ(rb.layout(), RubyLayout::Gem);
  EXPECT_EQ(path_texts(rb.load_paths()), (std::vector<std::string>{"lib", "ext"}));
  // Only lib has json.rb, but the ext candidate is listed as well. Surrounding spaces and an
  // extension already written make no difference. Outside Rails a constant is not converted and
  // stays as typed.
  check_resolve(rb, {
                        {"json", "a.rb", {"lib/json.rb", "ext/json.rb"}},
                        {" json.rb ", "a.rb", {"lib/json.rb", "ext/json.rb"}},
                        {"Admin::Users", "a.rb", {"lib/Admin::Users.rb", "ext/Admin::Users.rb"}},
                    });
}

TEST(RubyResolver, GemspecRequirePathLines) {
  struct Line {
    const char* text;
    std::vector<std::string> paths;
  };
  // Quoted strings are collected from an assignment without evaluating it, which is why the
  // Dir.glob line yields its argument. The %w form has no quotes and << is not an assignment, so
  // both give nothing.
  const Line lines[] = {
      {"spec.require_paths = [\"lib\", \"ext/fast\"]", {"lib", "ext/fast"}},
      {"s.require_path = 'lib'", {"lib"}},
      {"s.require_paths = %w[lib ext]", {}},
      {"s.require_paths << \"lib\"", {}},
      {"s.require_paths = Dir.glob(\"x\")", {"x"}},
      {"s.name = \"lib\"", {}},
  };
  for (const auto& l : lines) EXPECT_EQ(gemspec_require_paths(l.text), l.paths) << l.text;
}

TEST(RubyResolver, ConstantsAsRailsFileNames) {
  struct Name {
    const char* constant;
    const char* feature;
  };
  // A run of capitals breaks before its last letter when a lower-case one follows, so XMLParser
  // splits into XML and Parser, and OAuth2Token into O, Auth2 and Token. A dash becomes an
  // underscore and no second one is added before the capital after it.
  const Name names[] = {{"Admin::UserPolicy", "admin/user_policy"},
                        {"XMLParser", "xml_parser"},
                        {"OAuth2Token", "o_auth2_token"},
                        {"Billing::Invoice", "billing/invoice"},
                        {"-Dash-Name", "_dash_name"},
                        {"ABC", "abc"}};
  for (const auto& n : names) EXPECT_EQ(constant_to_feature(n.constant), n.feature) << n.constant;
}

TEST(RubyResolver, PlainLayoutRelativeSpecifiers) {
  TempDir t;
  write_file(t / "test/models/support.rb", "");
  const RubyResolver rb(t.path());
  EXPECT_EQ(rb.layout(), RubyLayout::Plain);
  EXPECT_TRUE(rb.load_paths().empty());
  // Relative names start from the directory of the requiring file and need no existing target.
  // Steps above the root are dropped, so ../../x from a.rb ends at x.rb. Without a requiring file,
  // or for an absolute or empty name, there is no candidate, and json has no load path to try.
  check_resolve(rb, {
                        {"./support", "test/models/user_test.rb", {"test/models/support.rb"}},
                        {"../support/x.rb", "test/a.rb", {"support/x.rb"}},
                        {"../../x", "a.rb", {"x.rb"}},
                        {"./x", "", {}},
                        {"json", "a.rb", {}},
                        {"/usr/lib/x", "a.rb", {}},
                        {"", "a.rb", {}},
                    });
}

TEST(RubyResolver, GemFixtureWithTwoLoadPaths) {
  const RubyResolver rb(fs::path(OSTREL_FIXTURES) / "resolve/ruby_app");
  EXPECT_EQ(rb.layout(), RubyLayout::Gem);
  check_resolve(rb, {
                        {"./support", "test/models/user_test.rb", {"test/models/support.rb"}},
                        {"util", "test/models/user_test.rb", {}},  // in lib and in ext
                        {"greeting", "test/models/user_test.rb", {"lib/greeting.rb", "ext/greeting.rb"}},
                    });
}

TEST(RubyResolver, LoadPathsStayInsideTheRoot) {
  TempDir t, outside;
  write_file(outside / "lib/evil.rb", "");
  // The second entry leaves the root and reaches the other temporary directory by name, which
  // leads to a real directory only if both share a parent.
  write_file(t / "x.gemspec", "s.require_paths = [\"lib\", \"../" + outside.path().filename().native() +
                                  "/lib\", \"/usr/lib\", \"linked\"]\n");
  write_file(t / "lib/a.rb", "");
  // The name linked looks like an ordinary directory in the root, so it can be rejected only by
  // following the link.
  fs::create_directory_symlink(outside / "lib", t / "linked");
  const RubyResolver rb(t.path());
  EXPECT_EQ(path_texts(rb.load_paths()), std::vector<std::string>{"lib"});
  // A root that does not exist must still construct and fall back to the plain layout.
  EXPECT_EQ(RubyResolver("/no/such/dir").layout(), RubyLayout::Plain);
}

}  // namespace
}  // namespace ostrel
