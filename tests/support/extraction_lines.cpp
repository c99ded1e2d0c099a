/*
 * Renders extraction records as labelled lines and checks a snippet by containment: a case names
 * lines that must appear and fragments that must not, so records it does not mention pass
 * unnoticed. expect_lines gets its text from snippet_lines, which feeds the result of
 * extract_snippet to extraction_lines, where the four record kinds join one list.
 */
#include "support/extraction_lines.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/syntax.h"

namespace ostrel::testing {

namespace {

void add_optional(std::string& line, const char* key, const std::optional<std::string>& value) {
  if (value) line += std::string(" ") + key + "=" + *value;
}

}  // namespace

std::string symbol_line(const ExtractedSymbol& s) {
  std::string line = std::string(to_text(s.kind)) + " " + s.name;
  add_optional(line, "qualified", s.qualified_name);
  add_optional(line, "parent", s.parent);
  // Printed for public symbols too, so an expected line has to include it to match.
  line += " visibility=" + std::string(to_text(s.visibility));
  add_optional(line, "signature", s.signature);
  add_optional(line, "description", s.description);
  return line;
}

std::string import_line(const ExtractedImport& i) {
  std::string line = "import " + i.specifier + " names=";
  for (size_t n = 0; n < i.imported_names.size(); ++n) {
    // Names A and B give "names=A,B"; with no names the line keeps an empty "names=".
    line += (n ? "," : "") + i.imported_names[n];
  }
  add_optional(line, "alias", i.alias);
  if (i.wildcard) line += " wildcard";
  return line;
}

std::string reference_line(const ExternalReference& r) {
  std::string line = std::string(to_text(r.kind)) + " " + r.caller + " -> " + r.target;
  add_optional(line, "path", r.qualified_path);
  if (!r.metadata.empty()) {
    std::string meta;
    for (const auto& [key, value] : r.metadata) meta += (meta.empty() ? "" : ",") + key + "=" + value;
    line += " {" + meta + "}";
  }
  return line;
}

std::vector<std::string> extraction_lines(const FileExtraction& e) {
  std::vector<std::string> lines;
  for (const auto& s : e.symbols) lines.push_back(symbol_line(s));
  for (const auto& i : e.imports) lines.push_back(import_line(i));
  for (const auto& r : e.references) lines.push_back(reference_line(r));
  // The prefix keeps a builtin call from equalling a plain reference line, though an absent
  // fragment such as "calls" still matches inside it.
  for (const auto& r : e.builtin_calls) lines.push_back("builtin " + reference_line(r));
  return lines;
}

std::vector<std::string> snippet_lines(Language lang, std::string_view source) {
  return extraction_lines(extract_snippet(lang, source));
}

void expect_lines(Language lang, const LinesCase& c) {
  using ::testing::Contains;
  using ::testing::HasSubstr;
  using ::testing::Not;
  const auto lines = snippet_lines(lang, c.source);
  // A present entry must equal a whole line, while an absent one rejects every line that contains
  // it.
  for (const auto& line : c.present) EXPECT_THAT(lines, Contains(line)) << c.source;
  for (const auto& part : c.absent) EXPECT_THAT(lines, Not(Contains(HasSubstr(part)))) << c.source;
}

}  // namespace ostrel::testing
