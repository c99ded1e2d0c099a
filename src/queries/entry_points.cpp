/*
 * Decides from a symbol's name, stored node type and file path whether its language calls it
 * without a call site, so that a missing caller is not read as dead code. One table, built on
 * first use, holds a rule per language. The lookup picks the rule by the path's language, then
 * tries its predicate, its exact names and, in test files only, its prefixes. The JSON form is
 * rendered from the same table, so what is published and what is applied change together.
 */
#include "queries/entry_points.h"

#include <algorithm>
#include <cctype>

#include "security/test_files.h"

namespace ostrel::queries {

namespace {

// __name__: Python calls these through its data model.
bool is_dunder(std::string_view name) { return name.size() > 4 && name.starts_with("__") && name.ends_with("__"); }
// __name: PHP's magic methods.
bool is_magic(std::string_view name) { return name.size() > 2 && name.starts_with("__"); }
// Operator overloads and destructors, called through expressions and scope.
bool is_operator_or_destructor(std::string_view name) {
  // A bare `operator` has no ninth character to look at, hence the size test before name[8].
  // `operator==` passes because '=' is not alphanumeric, while `operatorName` fails on the 'N'.
  // The cast keeps isalnum defined for bytes above 127, which a signed char would pass as
  // negative.
  return name.starts_with("~") ||
         (name.starts_with("operator") && (name.size() == 8 || !std::isalnum(static_cast<unsigned char>(name[8]))));
}

// With the prefix `Test`, `Test`, `TestParse` and `Test1` pass, but `Testify` fails because the
// 'i' continues the word.
bool test_prefixed(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return false;
  return name.size() == prefix.size() || !(name[prefix.size()] >= 'a' && name[prefix.size()] <= 'z');
}

bool listed(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<LanguageEntryPoints>& language_entry_points() {
  // Initialised once, even under concurrent first calls, and alive until exit, so callers may keep
  // the reference. The rows hold views, so their text must be string literals or equally
  // long-lived. Keep one row per language: the lookup stops at the first match.
  static const std::vector<LanguageEntryPoints> rules = {
      {Language::Rust,
       {"main", "drop", "deref", "deref_mut", "next", "cmp", "partial_cmp", "as_ref", "as_mut", "from_str", "try_from",
        "index", "index_mut", "poll", "borrow"},
       {},
       true,
       "",
       nullptr},
      {Language::TypeScript,
       {"constructor", "toString", "valueOf", "toJSON", "connectedCallback", "disconnectedCallback",
        "attributeChangedCallback"},
       {},
       false,
       "",
       nullptr},
      {Language::JavaScript,
       {"constructor", "toString", "valueOf", "toJSON", "connectedCallback", "disconnectedCallback",
        "attributeChangedCallback"},
       {},
       false,
       "",
       nullptr},
      {Language::Python,
       {},
       {"test", "setUp", "tearDown"},
       false,
       "dunder methods: a name that begins and ends with two underscores (__init__, __call__, __enter__ ...)",
       &is_dunder},
      {Language::Go, {"init", "main"}, {"Test", "Benchmark", "Example", "Fuzz"}, false, "", nullptr},
      {Language::Java,
       {"main", "toString", "equals", "hashCode", "compareTo", "run", "call", "close", "finalize", "iterator",
        "readObject", "writeObject", "readResolve", "writeReplace"},
       {"test"},
       false,
       "",
       nullptr},
      {Language::CSharp,
       {"Main", "ToString", "Equals", "GetHashCode", "CompareTo", "Dispose", "DisposeAsync", "GetEnumerator",
        "Finalize"},
       {},
       false,
       "",
       nullptr},
      {Language::Kotlin,
       {"main", "toString", "equals", "hashCode", "compareTo", "invoke", "iterator", "next", "hasNext", "getValue",
        "setValue", "provideDelegate", "close"},
       {"test"},
       false,
       "",
       nullptr},
      {Language::Ruby,
       {"initialize", "method_missing", "respond_to_missing?", "to_s", "to_str", "inspect", "each", "<=>", "==",
        "coerce", "hash", "eql?", "call", "to_proc", "included", "extended", "inherited", "prepended"},
       {"test"},
       false,
       "",
       nullptr},
      {Language::Php,
       {},
       {"test"},
       false,
       "magic methods: a name that begins with two underscores (__construct, __toString, __invoke ...)",
       &is_magic},
      {Language::Cpp,
       {"main"},
       {},
       false,
       "operator overloads (a name that is or begins with `operator` and a symbol) and destructors (a name that "
       "begins with `~`)",
       &is_operator_or_destructor},
      {Language::C, {"main"}, {}, false, "", nullptr},
  };
  return rules;
}

bool is_language_entry_point(std::string_view name, std::string_view node_type,
                             std::optional<std::string_view> file_path) {
  // The language is known only through the path, so without one no rule can be chosen.
  if (!file_path) return false;
  const Language language = language_from_path(*file_path);
  const auto& rules = language_entry_points();
  const auto rule = std::find_if(rules.begin(), rules.end(),
                                 [&](const LanguageEntryPoints& r) { return r.language == language; });
  if (rule == rules.end()) return false;
  // The predicate ignores the node type; methods_only restricts the exact names alone.
  if (rule->matches && rule->matches(name)) return true;
  if ((!rule->methods_only || node_type == "method") && listed(rule->names, name)) return true;
  // The prefix list is tested first, so files are classified only for languages that have
  // test-runner names.
  if (rule->test_file_prefixes.empty() || !security::classify_test_file(*file_path)) return false;
  return std::any_of(rule->test_file_prefixes.begin(), rule->test_file_prefixes.end(),
                     [&](std::string_view prefix) { return test_prefixed(name, prefix); });
}

Json language_entry_points_json() {
  Json out = Json::object();
  for (const auto& rule : language_entry_points()) {
    Json names = Json::array();
    for (std::string_view n : rule.names) names.push_back(n);
    Json prefixes = Json::array();
    for (std::string_view p : rule.test_file_prefixes) prefixes.push_back(p);
    // An empty rule text is published as null, so a reader can tell that names and prefixes are
    // all there is.
    out[std::string(to_text(rule.language))] =
        Json{{"names", std::move(names)},
             {"names_on_methods_only", rule.methods_only},
             {"rule", rule.rule.empty() ? Json(nullptr) : Json(rule.rule)},
             {"test_file_prefixes", std::move(prefixes)}};
  }
  return out;
}

}  // namespace ostrel::queries
