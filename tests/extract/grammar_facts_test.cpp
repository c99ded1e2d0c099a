#include "extract/grammar_facts.h"

#include <gtest/gtest.h>
#include <tree_sitter/api.h>

#include <string>
#include <vector>

#include "extract/grammars.h"

namespace ostrel {
namespace {

// Every kind a row names.
std::vector<std::string_view> kinds_of(const GrammarFacts& facts) {
  std::vector<std::string_view> kinds(facts.functions.begin(), facts.functions.end());
  kinds.insert(kinds.end(), facts.own_names.begin(), facts.own_names.end());
  for (const Declaration& d : facts.declarations) kinds.push_back(d.kind);
  for (const Literal& l : facts.literals) kinds.push_back(l.kind);
  return kinds;
}

// A row read for the wrong language, or a kind misspelt or renamed by a
// new version of a grammar, would silently match nothing.
TEST(GrammarFacts, EachRowIsItsLanguagesAndNamesKindsOfItsGrammar) {
  for (const Language lang : kAllLanguages) {
    SCOPED_TRACE(std::string(to_text(lang)));
    const GrammarFacts& facts = grammar_facts(lang);
    EXPECT_EQ(facts.language, lang);
    const auto grammar = grammar_for_language(lang);
    if (!grammar) {
      EXPECT_TRUE(kinds_of(facts).empty());
      continue;
    }
    const TSLanguage* ts = ts_language(*grammar);
    for (const std::string_view k : kinds_of(facts)) {
      EXPECT_NE(ts_language_symbol_for_name(ts, k.data(), static_cast<uint32_t>(k.size()), true), 0) << k;
    }
  }
}

}  // namespace
}  // namespace ostrel
