/*
 * Maps the graph's fixed vocabulary to text and back. Node, edge, visibility and risk texts sit in
 * tables indexed by the enumerator's value, and the readers for the first three search those same
 * tables, so both directions agree. Languages go through their specs instead: a path is reduced to
 * an extension, the extension to a language, and the language to its family. The JSON reader and
 * the schema both walk kAllLanguages through to_text, so they share one set of spellings.
 */
#include "repo/types.h"

#include <algorithm>

#include "repo/languages.h"
#include "util/text.h"

namespace ostrel {

namespace {

// The order must follow NodeType's declaration: index 2, "externalcrate", is ExternalCrate. A list
// that is too short still compiles and leaves empty texts at its end.
constexpr std::array<std::string_view, kNodeTypeCount> kNodeTypeTexts = {
    "systemcomponent", "module", "externalcrate", "file", "function", "struct", "trait",
    "enum", "enumvariant", "const", "static", "typealias", "macro", "impl", "field",
    "method", "class", "interface", "variable"};
constexpr std::array<std::string_view, kEdgeTypeCount> kEdgeTypeTexts = {
    "imports", "calls", "implements", "extends", "uses", "reexports", "contains", "hastype",
    "returns", "takesparam", "associatedtype", "derives", "dataflow", "trustboundary",
    "mitigates", "exposes"};
constexpr std::array<std::string_view, 4> kVisibilityTexts = {
    "public", "publiccrate", "publicsuper", "private"};
constexpr std::array<std::string_view, 4> kRiskTexts = {"Low", "Medium", "High", "Critical"};

// The match is exact, so "Struct" finds nothing where "struct" does. Casting the index back is
// right only for enums numbered from 0 without gaps.
template <class Enum, size_t N>
std::optional<Enum> find_text(const std::array<std::string_view, N>& table, std::string_view s) {
  for (size_t i = 0; i < N; ++i) {
    if (table[i] == s) return static_cast<Enum>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view to_text(Language lang) {
  const LanguageSpec* spec = language_spec(lang);
  return spec ? spec->text : "unknown";
}

std::string_view name_of(Language lang) {
  const LanguageSpec* spec = language_spec(lang);
  return spec ? spec->name : "Unknown";
}
// The cast indexes the table unchecked, so the value must be a declared enumerator.
std::string_view to_text(NodeType t) { return kNodeTypeTexts[static_cast<size_t>(t)]; }
std::string_view to_text(EdgeType t) { return kEdgeTypeTexts[static_cast<size_t>(t)]; }
std::string_view to_text(Visibility v) { return kVisibilityTexts[static_cast<size_t>(v)]; }
std::string_view to_text(RiskLevel r) { return kRiskTexts[static_cast<size_t>(r)]; }

std::optional<NodeType> node_type_from_text(std::string_view s) {
  return find_text<NodeType>(kNodeTypeTexts, s);
}
std::optional<EdgeType> edge_type_from_text(std::string_view s) {
  return find_text<EdgeType>(kEdgeTypeTexts, s);
}
std::optional<Visibility> visibility_from_text(std::string_view s) {
  return find_text<Visibility>(kVisibilityTexts, s);
}

Language language_from_extension(std::string_view ext) {
  // Only the argument is lowered, so a spec's extensions must themselves be lower-case to match.
  // If two specs list one extension, the earlier wins.
  const std::string lower = text::to_lower(ext);
  for (const LanguageSpec& spec : language_specs()) {
    if (std::find(spec.extensions.begin(), spec.extensions.end(), lower) != spec.extensions.end()) {
      return spec.language;
    }
  }
  return Language::Unknown;
}

Language language_from_path(std::string_view path) {
  // "src/a.test.rs" gives "rs", but "v1.2/Makefile" gives "2/Makefile".
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return Language::Unknown;
  return language_from_extension(path.substr(dot + 1));
}

std::optional<std::string_view> language_family(Language language) {
  const LanguageSpec* spec = language_spec(language);
  if (!spec) return std::nullopt;
  return spec->family;
}

std::optional<std::string_view> language_family_of(std::string_view relative_path) {
  return language_family(language_from_path(relative_path));
}

Json to_json(Language lang) { return std::string(to_text(lang)); }

Expected<Language, std::string> language_from_json(const Json& value) {
  // A string, or the one-key object form {"rust": null}.
  std::string s;
  if (value.is_string()) {
    s = value.get<std::string>();
  } else if (value.is_object() && value.size() == 1 && value.begin().value().is_null()) {
    s = value.begin().key();
  } else {
    return unexpected(std::string("invalid type: expected string or map"));
  }
  // Language::Unknown's own text is accepted here as a value, not reported as an error.
  for (const Language lang : kAllLanguages) {
    if (to_text(lang) == s) return lang;
  }
  std::string msg = "unknown variant `" + s + "`, expected one of ";
  for (size_t i = 0; i < kLanguageCount; ++i) {
    msg += (i ? ", `" : "`") + std::string(to_text(kAllLanguages[i])) + "`";
  }
  return unexpected(msg);
}

Json language_schema() {
  Json values = Json::array();
  for (const Language lang : kAllLanguages) values.push_back(std::string(to_text(lang)));
  return Json{{"type", "string"}, {"enum", values}, {"description", "Language supported for parsing"}};
}

}  // namespace ostrel
