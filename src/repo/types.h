// The fixed vocabulary of the graph: languages, node and edge kinds,
// visibilities and risk levels, with the texts stored in the database.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"
#include "util/json.h"

namespace ostrel {

// Declaration order is the ordinal order; stored and JSON texts below.
enum class Language : uint8_t {
  Rust, TypeScript, JavaScript, Python, Go, Java, CSharp, Kotlin, Ruby, Php, Cpp, C, Unknown
};
inline constexpr size_t kLanguageCount = 13;
inline constexpr std::array<Language, kLanguageCount> kAllLanguages = {
    Language::Rust, Language::TypeScript, Language::JavaScript, Language::Python,
    Language::Go,   Language::Java,       Language::CSharp,     Language::Kotlin,
    Language::Ruby, Language::Php,        Language::Cpp,        Language::C,
    Language::Unknown};

enum class NodeType : uint8_t {
  SystemComponent, Module, ExternalCrate, File, Function, Struct, Trait, Enum, EnumVariant,
  Const, Static, TypeAlias, Macro, Impl, Field, Method, Class, Interface, Variable
};
inline constexpr size_t kNodeTypeCount = 19;

enum class EdgeType : uint8_t {
  Imports, Calls, Implements, Extends, Uses, ReExports, Contains, HasType, Returns, TakesParam,
  AssociatedType, Derives, DataFlow, TrustBoundary, Mitigates, Exposes
};
inline constexpr size_t kEdgeTypeCount = 16;

enum class Visibility : uint8_t { Public, PublicCrate, PublicSuper, Private };

enum class RiskLevel : uint8_t { Low, Medium, High, Critical };

// Lower-case text: JSON spelling, configuration spelling, text in answers.
std::string_view to_text(Language lang);
// The name as written ("TypeScript", "CSharp"), stored by the builder in
// parse_failures.language and in a file node's metadata.
std::string_view name_of(Language lang);

// Stored texts: the name lower-cased with nothing inserted ("typealias").
std::string_view to_text(NodeType t);
std::string_view to_text(EdgeType t);
std::string_view to_text(Visibility v);
// "Low", "Medium", "High", "Critical".
std::string_view to_text(RiskLevel r);

std::optional<NodeType> node_type_from_text(std::string_view stored);
std::optional<EdgeType> edge_type_from_text(std::string_view stored);
std::optional<Visibility> visibility_from_text(std::string_view stored);

// Extension without its dot, compared after full Unicode lower-casing.
Language language_from_extension(std::string_view ext);
// Language of the text after the last "." of the whole path; Unknown without one.
Language language_from_path(std::string_view path);

// The family whose names a language's code can reach: "js", "python", "go",
// "jvm", "csharp", "c", "php", "rust", "ruby"; none for Unknown.
std::optional<std::string_view> language_family(Language language);
// The family of a path, by the text after its last ".".
std::optional<std::string_view> language_family_of(std::string_view path);

// JSON form: the text form as a string.
Json to_json(Language lang);
// Accepts exactly one of the 13 text forms (or a one-key object naming one
// with a null value); otherwise the reader's "unknown variant" message.
Expected<Language, std::string> language_from_json(const Json& value);
// Published schema named "Language".
Json language_schema();

}  // namespace ostrel
