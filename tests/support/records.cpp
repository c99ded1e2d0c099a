/*
 * Flattens extraction records into strings, one per record and in the records' own order, so a
 * comparison also checks order and duplicates. Optional parts that are absent are left out
 * together with their label.
 */
#include "support/records.h"

namespace ostrel::testing {

std::vector<std::string> symbol_lines(const FileExtraction& e) {
  std::vector<std::string> out;
  for (const auto& s : e.symbols) {
    std::string line = std::string(to_text(s.kind)) + " " + s.name;
    if (s.qualified_name) line += " q=" + *s.qualified_name;
    if (s.parent) line += " p=" + *s.parent;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> reference_lines(const std::vector<ExternalReference>& refs) {
  std::vector<std::string> out;
  for (const auto& r : refs) {
    std::string line = r.caller + " " + std::string(to_text(r.kind)) + " " + r.target;
    if (r.qualified_path) line += " via " + *r.qualified_path;
    out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> import_lines(const FileExtraction& e) {
  std::vector<std::string> out;
  for (const auto& i : e.imports) {
    std::string names;
    // The comma goes in front of a name once the list has text: a and b give "[a,b]", and no names
    // give "[]".
    for (const auto& n : i.imported_names) names += (names.empty() ? "" : ",") + n;
    out.push_back(i.specifier + " [" + names + "]");
  }
  return out;
}

}  // namespace ostrel::testing
