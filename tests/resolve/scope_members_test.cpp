#include <gtest/gtest.h>

#include "resolve/scope_index.h"

namespace ostrel {
namespace {

struct MemberCase {
  const char* file;
  const char* name;
  const char* node_type;
  std::optional<std::string> qualified;
  const char* visibility;
  bool registered;
};

TEST(ScopeMembers, RegistrationRulesByLanguage) {
  const std::vector<MemberCase> cases = {
      {"src/a/Foo.java", "Foo", "class", std::nullopt, "private", false},
      {"src/a/Foo.kt", "Foo", "class", std::nullopt, "private", true},
      {"src/a/Foo.java", "Bar", "interface", std::nullopt, "public", true},
      {"src/a/Foo.java", "helper", "method", std::nullopt, "public", false},
      {"src/a/Foo.java", "Inner", "class", std::string("Outer.Inner"), "public", false},
      {"src/a/Foo.cs", "Svc", "struct", std::nullopt, "private", false},
      {"src/a/Foo.cs", "Svc2", "typealias", std::nullopt, "public", true},
      {"pkg/x.go", "Run", "function", std::nullopt, "public", true},
      {"pkg/x.go", "Config", "struct", std::nullopt, "public", true},
      {"pkg/x.go", "Max", "const", std::nullopt, "public", true},
      {"pkg/x.go", "state", "variable", std::nullopt, "private", true},
      {"pkg/x.go", "Serve", "method", std::nullopt, "public", false},
      {"pkg/x.go", "port", "field", std::nullopt, "private", false},
      {"pkg/x.go", "Nested", "struct", std::string("Outer.Nested"), "public", false},
      {"app/util.py", "helper", "function", std::nullopt, "public", false},
      {"src/Handler.php", "Handler", "class", std::string("Handler"), "public", true},
      {"src/Handler.php", "Loggable", "interface", std::string("Loggable"), "public", true},
      {"src/Handler.php", "format", "function", std::string("format"), "public", false},
      {"src/Handler.php", "write", "method", std::string("Handler.write"), "public", false},
  };
  ScopeIndex index;
  index.insert_scope("src/a/Foo.java", {"jvm:src:a", {"jvm:src:a"}});
  index.insert_scope("src/a/Foo.kt", {"jvm:src:a", {"jvm:src:a"}});
  index.insert_scope("src/a/Foo.cs", {"cs::A", {"cs::A"}});
  index.insert_scope("pkg/x.go", {"go:pkg:pkg:main", {"go:pkg:pkg:main"}});
  index.insert_scope("src/Handler.php", {"php:App", {"php:App"}});
  // A file of another language has no scope, whatever it declares.
  for (const auto& c : cases) index.add_member(c.file, c.name, c.node_type, c.qualified, c.visibility);
  for (const auto& c : cases) {
    if (c.registered) {
      EXPECT_EQ(index.lookup_member(c.file, c.name), c.file) << c.file << " " << c.name;
    } else if (std::string(c.name) != "Foo") {
      EXPECT_EQ(index.lookup_member(c.file, c.name), std::nullopt) << c.file << " " << c.name;
    }
  }
  // Foo.java's private class is not a member; the Kotlin one of the same scope is.
  EXPECT_EQ(index.lookup_member("src/a/Foo.java", "Foo"), "src/a/Foo.kt");
}

TEST(ScopeMembers, OneFileAnswersTwoFilesDoNot) {
  ScopeIndex index;
  index.insert_scope("p/a.go", {"go:p:p:main", {"go:p:p:main"}});
  index.insert_scope("p/b.go", {"go:p:p:main", {"go:p:p:main"}});
  index.insert_scope("p/a_test.go", {"go:p:p:test", {"go:p:p:test", "go:p:p:main"}});
  index.insert_scope("p/c.go", {"go:p:p:main", {}});
  for (int i = 0; i < 2; ++i) index.add_member("p/a.go", "Run", "function", std::nullopt, "public");
  index.add_member("p/b.go", "Twice", "function", std::nullopt, "public");
  index.add_member("p/a.go", "Twice", "function", std::nullopt, "public");
  // The test scope sees the main scope's member; both visible scopes naming
  // the same single file still answer that file.
  index.add_member("p/a_test.go", "Run", "function", std::nullopt, "public");

  EXPECT_EQ(index.lookup_member("p/b.go", "Run"), "p/a.go");
  EXPECT_EQ(index.lookup_member("p/a_test.go", "Twice"), std::nullopt);
  EXPECT_EQ(index.lookup_member("p/b.go", "Twice"), std::nullopt);
  EXPECT_EQ(index.lookup_member("p/a_test.go", "Run"), std::nullopt);
  EXPECT_EQ(index.lookup_member("p/a.go", "Missing"), std::nullopt);
  EXPECT_EQ(index.lookup_member("p/c.go", "Run"), std::nullopt);
  EXPECT_EQ(index.lookup_member("elsewhere.go", "Run"), std::nullopt);
  // A scope named by its key answers the same way.
  EXPECT_EQ(index.lookup_in_scope("go:p:p:main", "Run"), "p/a.go");
  EXPECT_EQ(index.lookup_in_scope("go:p:p:main", "Twice"), std::nullopt);
  EXPECT_EQ(index.lookup_in_scope("go:q:q:main", "Run"), std::nullopt);

  ScopeIndex same;
  same.insert_scope("q/a_test.go", {"go:q:q:test", {"go:q:q:test", "go:q:q:main"}});
  same.insert_scope("q/a.go", {"go:q:q:main", {"go:q:q:main"}});
  same.add_member("q/a.go", "Run", "function", std::nullopt, "public");
  EXPECT_EQ(same.lookup_member("q/a_test.go", "Run"), "q/a.go");
}

// A C# namespace's own type hides a namesake of a namespace around it, and
// one around it answers where its own has none; two of the nearest that
// has the name answer nothing.
TEST(ScopeMembers, CSharpNearestNamespaceDecides) {
  ScopeIndex index;
  index.insert_scope("Json/Reader.cs", {"cs::Acme.Json", {"cs::Acme.Json"}});
  const std::vector<std::string> bson_sees = {"cs::Acme.Json.Bson", "cs::Acme.Json", "cs::Acme"};
  index.insert_scope("Json/Bson/BsonReader.cs", {"cs::Acme.Json.Bson", bson_sees});
  index.insert_scope("Json/Bson/Token.cs", {"cs::Acme.Json.Bson", bson_sees});
  index.insert_scope("Json/Token.cs", {"cs::Acme.Json", {"cs::Acme.Json"}});
  index.insert_scope("Json/Twice.cs", {"cs::Acme.Json", {"cs::Acme.Json"}});
  index.insert_scope("Other.cs", {"cs::Acme.Json", {"cs::Acme.Json"}});
  index.add_member("Json/Reader.cs", "Reader", "class", std::string("Reader"), "public");
  index.add_member("Json/Token.cs", "Token", "class", std::string("Token"), "public");
  index.add_member("Json/Bson/Token.cs", "Token", "class", std::string("Token"), "public");
  index.add_member("Json/Twice.cs", "Twice", "class", std::string("Twice"), "public");
  index.add_member("Other.cs", "Twice", "class", std::string("Twice"), "public");

  EXPECT_EQ(index.lookup_member("Json/Bson/BsonReader.cs", "Reader"), "Json/Reader.cs");
  EXPECT_EQ(index.lookup_member("Json/Bson/BsonReader.cs", "Token"), "Json/Bson/Token.cs");
  EXPECT_EQ(index.lookup_member("Json/Bson/BsonReader.cs", "Twice"), std::nullopt);
  // The namespace around sees nothing of the one inside it.
  EXPECT_EQ(index.lookup_member("Json/Reader.cs", "Token"), "Json/Token.cs");
}

TEST(ScopeMembers, ManyScopesKeepTheirOwnMembers) {
  // Every package declares New (one file each) and names of its own, and
  // one name is declared twice in every tenth package: enough members that
  // the table grows many times over.
  ScopeIndex index;
  constexpr int kPackages = 300;
  const auto file = [](int p, char f) { return "p" + std::to_string(p) + "/" + f + ".go"; };
  for (int p = 0; p < kPackages; ++p) {
    const std::string scope = "go:p" + std::to_string(p) + ":p:main";
    for (const char f : {'a', 'b'}) index.insert_scope(file(p, f), {scope, {scope}});
  }
  for (int p = 0; p < kPackages; ++p) {
    index.add_member(file(p, 'a'), "New", "function", std::nullopt, "public");
    for (int n = 0; n < 20; ++n) {
      index.add_member(file(p, 'b'), "F" + std::to_string(p) + "_" + std::to_string(n), "function", std::nullopt,
                       "public");
    }
    if (p % 10 == 0) index.add_member(file(p, 'b'), "New", "function", std::nullopt, "public");
  }
  for (int p = 0; p < kPackages; ++p) {
    const auto want_new = p % 10 == 0 ? std::nullopt : std::optional<std::string>(file(p, 'a'));
    ASSERT_EQ(index.lookup_member(file(p, 'b'), "New"), want_new) << p;
    ASSERT_EQ(index.lookup_member(file(p, 'a'), "F" + std::to_string(p) + "_7"), file(p, 'b')) << p;
    // Another package's name is not a member here.
    ASSERT_EQ(index.lookup_member(file(p, 'a'), "F" + std::to_string((p + 1) % kPackages) + "_7"), std::nullopt);
  }
}

}  // namespace
}  // namespace ostrel
