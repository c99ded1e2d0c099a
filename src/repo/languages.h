// The one language table: per language, the texts it is known by, the
// file extensions that make a file of it, the resolution family and module
// resolver it belongs to, and the tree-sitter grammar that parses it, with
// the other names and extensions that grammar answers to. Extension lists,
// families, resolver keys and grammar aliases elsewhere are read from here,
// so adding a language adds a row (and its extractor and resolver).
#pragma once

#include <array>
#include <span>
#include <string_view>

#include "repo/types.h"

namespace ostrel {

struct LanguageSpec {
  Language language = Language::Unknown;
  // Lower-case text: JSON, configuration and answers ("typescript").
  std::string_view text;
  // The name as written, stored by the builder ("TypeScript").
  std::string_view name;
  // Extensions of the files indexed as this language, lower case, compared
  // after full Unicode lower-casing (`language_from_extension`).
  std::span<const std::string_view> extensions;
  // The resolution family stored with declined call sites ("js").
  std::string_view family;
  // The name of the module resolver that resolves its imports ("typescript").
  std::string_view resolver;
  // The grammar registry name of the grammar that parses it ("typescript").
  std::string_view grammar;
  // An extension parsed with another grammar of the language ("tsx"),
  // whose registry name is that extension; empty when there is none.
  std::string_view variant_grammar;
  // The extensions whose inline annotations are anchored with this
  // language's grammar, compared exactly (the variant's included).
  std::span<const std::string_view> annotation_extensions;
  // Other names the grammar registry takes for the grammar ("ts", "golang").
  std::span<const std::string_view> grammar_aliases;
};

// Every language but Unknown, in `Language`'s order.
const std::array<LanguageSpec, kLanguageCount - 1>& language_specs();

// The row of a language; null for Unknown.
const LanguageSpec* language_spec(Language language);

}  // namespace ostrel
