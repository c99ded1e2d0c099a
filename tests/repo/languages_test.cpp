// The language table: one row per language, each extension naming one
// language, and the views read from it agreeing with the rows.
#include "repo/languages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

namespace ostrel {
namespace {

TEST(LanguageTable, RowsAreConsistent) {
  std::map<std::string_view, Language> owner;
  for (const LanguageSpec& spec : language_specs()) {
    SCOPED_TRACE(spec.text);
    // Compares addresses, so the lookup has to return the table's own row and not a copy.
    EXPECT_EQ(language_spec(spec.language), &spec);
    EXPECT_EQ(to_text(spec.language), spec.text);
    EXPECT_EQ(name_of(spec.language), spec.name);
    EXPECT_FALSE(spec.extensions.empty());
    EXPECT_FALSE(spec.family.empty());
    EXPECT_FALSE(spec.resolver.empty());
    EXPECT_FALSE(spec.grammar.empty());
    for (const std::string_view ext : spec.extensions) {
      // emplace reports false when the extension is already present, which also catches one
      // repeated within a single row.
      EXPECT_TRUE(owner.emplace(ext, spec.language).second) << ext << " names two languages";
      EXPECT_EQ(language_from_extension(ext), spec.language) << ext;
      // Extensions are stored without ASCII capitals.
      EXPECT_TRUE(std::none_of(ext.begin(), ext.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) << ext;
    }
    // A row without a variant grammar leaves the field empty; otherwise the variant's name must
    // also be one of the row's annotation extensions.
    if (!spec.variant_grammar.empty()) {
      const auto& annotated = spec.annotation_extensions;
      EXPECT_NE(std::find(annotated.begin(), annotated.end(), spec.variant_grammar), annotated.end());
    }
  }
  EXPECT_EQ(language_spec(Language::Unknown), nullptr);
  // Unknown has no row, so the list of languages is one longer than the table.
  EXPECT_EQ(language_specs().size() + 1, kAllLanguages.size());
}

}  // namespace
}  // namespace ostrel
