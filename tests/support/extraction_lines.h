// Extraction records rendered as one line of text each, so tests can state
// what a snippet yields as a table of expected lines.
#pragma once

#include <string>
#include <vector>

#include "extract/extraction.h"

namespace ostrel::testing {

// "method load qualified=Svc.load parent=Svc visibility=public"; optional
// fields appear only when present (signature=, description=).
std::string symbol_line(const ExtractedSymbol& s);
// "import java.util names=java wildcard"; " alias=X" when present.
std::string import_line(const ExtractedImport& i);
// "calls Svc.load -> findAll path=repo.findAll" with " {key=value,...}" for
// metadata; builtin calls start with "builtin ".
std::string reference_line(const ExternalReference& r);

// Every record of the extraction: symbols, imports, references, builtin calls.
std::vector<std::string> extraction_lines(const FileExtraction& e);

// Parses a snippet as `lang` and renders what it yields.
std::vector<std::string> snippet_lines(Language lang, std::string_view source);

// A snippet with lines it must yield and substrings no line may contain.
struct LinesCase {
  const char* source;
  std::vector<std::string> present;
  std::vector<std::string> absent = {};
};

// Expects (non-fatally) what the case states of the snippet's lines.
void expect_lines(Language lang, const LinesCase& c);

}  // namespace ostrel::testing
