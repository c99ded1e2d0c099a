#include "repo/types.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(Language, FromExtension) {
  struct Case {
    const char* ext;
    Language lang;
  };
  const Case cases[] = {
      {"PY", Language::Python},     {"h", Language::C},          {"hpp", Language::Cpp},
      {"mjs", Language::JavaScript}, {"gemspec", Language::Ruby}, {"Rs", Language::Rust},
      {"tsx", Language::TypeScript}, {"phtml", Language::Php},     {"kts", Language::Kotlin},
      {"\xE2\x84\xAATS", Language::Kotlin},  // Kelvin sign lower-cases to "k"
      {"", Language::Unknown},      {"cjs", Language::Unknown},   {"hh", Language::Unknown},
      {"h++", Language::Unknown},   {"pyw", Language::Unknown},   {"ts ", Language::Unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(language_from_extension(c.ext), c.lang) << c.ext;
}

TEST(Language, FromPathUsesTheLastDotOfTheWholeText) {
  EXPECT_EQ(language_from_path("src/app.test.ts"), Language::TypeScript);
  EXPECT_EQ(language_from_path("lib/Foo.RB"), Language::Ruby);
  EXPECT_EQ(language_from_path("x.min.js"), Language::JavaScript);
  EXPECT_EQ(language_from_path("App.TSX"), Language::TypeScript);
  for (const char* p : {"Makefile", "pkg.v2/Makefile", "a/b/c", "archive.tar.gz", "trailing."}) {
    EXPECT_EQ(language_from_path(p), Language::Unknown) << p;
  }
}

TEST(Language, TextsAndNames) {
  EXPECT_EQ(to_text(Language::CSharp), "csharp");
  EXPECT_EQ(name_of(Language::CSharp), "CSharp");
  EXPECT_EQ(name_of(Language::TypeScript), "TypeScript");
  EXPECT_EQ(to_text(Language::Unknown), "unknown");
}

TEST(Language, JsonReadingIsExact) {
  for (Language l : kAllLanguages) {
    auto back = language_from_json(to_json(l));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, l);
  }
  EXPECT_EQ(*language_from_json(Json{{"go", nullptr}}), Language::Go);
  const std::string expected_list =
      "expected one of `rust`, `typescript`, `javascript`, `python`, `go`, `java`, `csharp`, "
      "`kotlin`, `ruby`, `php`, `cpp`, `c`, `unknown`";
  for (const char* bad : {"Rust", "RUST", "c++", "tsx", ""}) {
    auto r = language_from_json(Json(bad));
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), std::string("unknown variant `") + bad + "`, " + expected_list);
  }
}

TEST(Language, Schema) {
  const Json s = language_schema();
  EXPECT_EQ(s["type"], "string");
  EXPECT_EQ(s["description"], "Language supported for parsing");
  ASSERT_EQ(s["enum"].size(), 13u);
  EXPECT_EQ(s["enum"].front(), "rust");
  EXPECT_EQ(s["enum"].back(), "unknown");
}

TEST(Vocabulary, StoredTextsAreLowerCasedNames) {
  EXPECT_EQ(to_text(NodeType::TypeAlias), "typealias");
  EXPECT_EQ(to_text(NodeType::EnumVariant), "enumvariant");
  EXPECT_EQ(to_text(NodeType::Variable), "variable");
  EXPECT_EQ(to_text(EdgeType::TakesParam), "takesparam");
  EXPECT_EQ(to_text(EdgeType::ReExports), "reexports");
  EXPECT_EQ(to_text(EdgeType::Exposes), "exposes");
  EXPECT_EQ(to_text(Visibility::PublicSuper), "publicsuper");
  EXPECT_EQ(to_text(RiskLevel::Critical), "Critical");
  for (size_t i = 0; i < kNodeTypeCount; ++i) {
    auto t = static_cast<NodeType>(i);
    EXPECT_EQ(node_type_from_text(to_text(t)), t);
  }
  for (size_t i = 0; i < kEdgeTypeCount; ++i) {
    auto t = static_cast<EdgeType>(i);
    EXPECT_EQ(edge_type_from_text(to_text(t)), t);
  }
  EXPECT_FALSE(node_type_from_text("enum_variant").has_value());
  EXPECT_FALSE(edge_type_from_text("wardline_binds").has_value());
  EXPECT_EQ(visibility_from_text("publiccrate"), Visibility::PublicCrate);
}

}  // namespace
}  // namespace ostrel
