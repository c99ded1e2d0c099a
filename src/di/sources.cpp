/*
 * Holds the text helpers and name tables that the scanners share. A scanner's patterns pass
 * through bounded() before compilation, its matches are placed by LineIndex, and the type names it
 * captures are trimmed by base_type() before is_builtin_type() decides whether they count.
 */
#include "di/sources.h"

#include <algorithm>
#include <array>

#include "util/text.h"

namespace ostrel::di {

namespace fs = std::filesystem;

const std::vector<std::string> kSkipDirs = {
    "node_modules", "vendor", "target", "build", "dist", ".git",    "__pycache__", ".tox",   ".venv",
    "venv",         "env",    "bin",    "obj",   "Pods", "Carthage", ".gradle",     ".mvn"};

namespace {

// The size must equal the number of names: a larger one would add empty entries, and an empty name
// would then count as built-in.
constexpr std::array<std::string_view, 39> kBuiltinTypes = {
    "str",     "int",     "any",     "Map",       "Set",        "Vec",        "long",       "Long",
    "bool",    "void",    "byte",    "Byte",      "char",       "List",       "Date",       "UUID",
    "float",   "Float",   "short",   "Short",     "Array",      "String",     "string",     "double",
    "Double",  "number",  "object",  "Object",    "Future",     "Integer",    "boolean",    "Boolean",
    "HashMap", "Promise", "Optional", "Character", "Observable", "BigDecimal", "BigInteger"};

}  // namespace

bool is_builtin_type(std::string_view name) {
  return std::find(kBuiltinTypes.begin(), kBuiltinTypes.end(), name) != kBuiltinTypes.end();
}

// Cuts at the first "<", so "Map<K, List<V>>" gives "Map". Without one, find() returns npos and
// the whole type is kept.
std::string_view base_type(std::string_view type) { return type.substr(0, type.find('<')); }

std::string_view last_dotted_part(std::string_view value) { return text::after_last(value, '.'); }

// Counts from the start of the text on each call; LineIndex gives the same numbers by binary
// search. An offset past the end is taken as the end.
uint64_t line_at(std::string_view text, size_t offset) {
  const std::string_view before = text.substr(0, std::min(offset, text.size()));
  return 1 + static_cast<uint64_t>(std::count(before.begin(), before.end(), '\n'));
}

// The offsets are stored in ascending order, which the binary search in line_at() relies on.
LineIndex::LineIndex(std::string_view text) {
  for (size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    feeds_.push_back(at);
  }
}

uint64_t LineIndex::line_at(size_t offset) const {
  const auto before = std::lower_bound(feeds_.begin(), feeds_.end(), offset);
  return 1 + static_cast<uint64_t>(before - feeds_.begin());
}

Expected<std::optional<std::string>, PatternError> first_class_name(std::string_view text) {
  // Compiled once per thread, so threads share no pattern object here.
  static thread_local const Pattern kClass(R"((?:export\s+)?class\s+(\w+))");
  auto found = kClass.find(text);
  if (!found) return unexpected(std::move(found).error());
  if (!*found) return std::optional<std::string>{};
  return std::optional<std::string>(std::string((*found)->group(1)));
}

std::string bounded(std::string_view pattern) {
  const std::string limit = "," + std::to_string(kLookAhead) + "}";
  std::string out;
  for (size_t at = 0; at < pattern.size();) {
    // Only the three characters ",L}" are replaced, so an "L" elsewhere in a pattern, as in
    // "LoginManager", stays. Near the end compare() takes what is left and does not match.
    if (pattern.compare(at, 3, ",L}") == 0) {
      out += limit;
      at += 3;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

}  // namespace ostrel::di
