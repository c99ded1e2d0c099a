// Parsing one source file: read it, parse it with the grammar of its
// language, measure the parse's health and run the language's extractor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "extract/extraction.h"
#include "extract/syntax.h"
#include "repo/types.h"
#include "repo/walk.h"
#include "util/expected.h"

namespace ostrel {

// How well a tree covers its text.
struct ParseReport {
  // Outermost ERROR nodes.
  uint64_t error_nodes = 0;
  // MISSING nodes outside ERROR nodes.
  uint64_t missing_nodes = 0;
  // Bytes covered by the counted ERROR nodes.
  uint64_t bytes_unparsed = 0;
  uint64_t bytes_total = 0;
  // 1-based line of the counted ERROR node starting on the lowest line.
  std::optional<uint64_t> first_error_line;
  // That node's first line, trimmed, at most 80 bytes plus "…"; for a
  // parse that ran past its time limit, the reason (kParseTimeoutReason).
  std::optional<std::string> first_error_text;
  // The parse ran past its time limit: no byte was read (bytes_unparsed is
  // bytes_total), and the file has no symbols.
  bool timed_out = false;

  // Walks the error and missing nodes iteratively (any depth).
  static ParseReport of_tree(const TSTree* tree, std::string_view source);
  bool operator==(const ParseReport&) const = default;
};

// One successfully parsed source file.
struct ParsedFile {
  // As the walk found it (below the repository root).
  std::filesystem::path path;
  // From the extension; Cpp for a ".h" file that parsed better as C++.
  Language language = Language::Unknown;
  ParseReport report;
  FileExtraction extraction;
  // Non-blank lines.
  uint32_t line_count = 0;
  // SHA-256 (lower-case hex) of exactly the bytes that were parsed, so the
  // stored hash always describes the indexed content.
  std::string content_hash;
};

// The reason a file whose parse ran past its time limit is recorded with.
inline constexpr std::string_view kParseTimeoutReason = "Not parsed: the parse ran past its time limit";

// A parsed file whose tree holds at least one ERROR node, or whose parse
// ran past its time limit.
struct ParseFailure {
  std::filesystem::path path;
  Language language = Language::Unknown;
  ParseReport report;
};

// Why a file could not be parsed; callers report all of them alike.
// Unreadable covers a missing file, one that is not a regular file and one
// larger than the cap.
enum class ParseFileError { Unreadable, NotUtf8, UnknownLanguage, NoTree };

// Reads, parses, measures and extracts one file. `max_bytes` caps the read,
// so a file that grew after the walk measured it is refused. A file whose
// parse runs past its time limit is kept, without symbols, with a report
// that says so (ParseReport::timed_out).
Expected<ParsedFile, ParseFileError> parse_file(ParserCache& cache,
                                                const std::filesystem::path& path,
                                                uint64_t max_bytes = UINT64_MAX);
// The same for a text already read: `text` stands for the file at `path`,
// whose name alone (its extension) picks the language. Never touches the file.
Expected<ParsedFile, ParseFileError> parse_text(ParserCache& cache,
                                                const std::filesystem::path& path,
                                                std::string_view text);

// Lines (split at "\n") that hold more than Unicode white space; saturates.
uint32_t count_code_lines(std::string_view text);

}  // namespace ostrel
