// Fuzz target of the per-file path a build takes: the first byte picks the
// file's name (an extension of one of the twelve languages, ".h" included,
// which a build parses as C and again as C++), the rest is the file's text,
// handed to the same function a build parses, measures and extracts each
// file with (a bounded parse, the language's extractor with its local names
// and anonymous functions, builtins, value uses and declaration marks).
// Whatever it reads, no sanitizer may fire, and every symbol's span and
// every import's and reference's position must lie within the text.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "extract/parse.h"

namespace {

// One name per extension family; the header byte picks one (modulo).
constexpr std::string_view kPaths[] = {"a.rs", "a.ts",   "a.tsx", "a.js", "a.py",  "a.go", "a.java",
                                       "a.cs", "a.kt",   "a.rb",  "a.php", "a.cpp", "a.c",  "a.h"};
constexpr size_t kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

void check_within(const ostrel::SourceSpan& s, size_t size) {
  if (s.start_byte > s.end_byte || s.end_byte > size || s.start_line == 0 || s.start_line > s.end_line) std::abort();
}

void check_within(const ostrel::SourcePosition& p, size_t size) {
  if (p.byte > size) std::abort();
}

void check(const ostrel::FileExtraction& e, size_t size) {
  for (const auto& s : e.symbols) check_within(s.span, size);
  for (const auto& i : e.imports) check_within(i.position, size);
  for (const auto& r : e.references) check_within(r.position, size);
  for (const auto& r : e.builtin_calls) check_within(r.position, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A build keeps one parser cache for each thread, for the whole walk.
  static ostrel::ParserCache cache;
  const std::string_view path = kPaths[data[0] % kPathCount];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  // A parse stopped at its limit is remembered by its text's digest, as in
  // a build: another text under the same name is parsed again.
  const auto parsed = ostrel::parse_text(cache, path, text);
  if (parsed) check(parsed->extraction, text.size());
  return 0;
}
