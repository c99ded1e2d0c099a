// The functions a language's runtime, test runner or protocols call without
// a call site in the code: Go's init and main and its test functions,
// Python's dunder methods, PHP's magic methods, the constructors and
// object-protocol methods of the class languages. Nothing refers to them,
// and they are not dead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "repo/types.h"
#include "util/json.h"

namespace ostrel::queries {

// One language's entry-point rule, as the dead-code answer publishes it.
struct LanguageEntryPoints {
  Language language = Language::Unknown;
  std::vector<std::string_view> names;  // exact names
  // In test files: a name that is the prefix, or the prefix followed by
  // anything but a lower-case ASCII letter (Test, TestParse, test_parse).
  std::vector<std::string_view> test_file_prefixes;
  bool methods_only = false;  // the names count on "method" nodes only
  std::string_view rule;      // what else matches, in words; empty when nothing
  bool (*matches)(std::string_view name) = nullptr;  // that rule; none when empty
};

// Every language that has a rule, in language order.
const std::vector<LanguageEntryPoints>& language_entry_points();

// Whether the symbol, stored with `node_type` in the file at `file_path`
// (the language comes from its extension), is one its language calls
// without a call site. Test-runner names count only in files the test-file
// rule classifies as tests.
bool is_language_entry_point(std::string_view name, std::string_view node_type,
                             std::optional<std::string_view> file_path);

// {"<language>": {"names", "names_on_methods_only", "rule", "test_file_prefixes"}}
// for every rule.
Json language_entry_points_json();

}  // namespace ostrel::queries
