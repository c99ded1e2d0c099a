// A threat-model report made from inline annotations, for a repository that
// has no report file: the optional configuration and definitions files of
// its ".wardline" directory are read, the repository is walked for source
// files of the scanned extensions, and every file that mentions an
// annotation verb goes through the inline parser into one report.
//
// The result is the same on every machine: files are taken in the byte order
// of their repository-relative paths, skipped directory names are matched
// only below the root (a checkout under ~/build/ keeps its annotations), and
// records name files by their relative paths.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wardline/ingest_log.h"
#include "wardline/report.h"

namespace ostrel::wardline {

// The inline configuration, ".wardline/config.json", read by the report's
// reading rules (unknown keys skipped, a key twice or a wrong type refuses it).
struct WardlineConfig {
  std::optional<std::string> project;  // copied into the report
  std::vector<std::string> include;    // patterns whose extensions are scanned too
  std::vector<std::string> exclude;    // directory names skipped as well
};

// Reads a configuration text; the reader's fault when refused.
Expected<WardlineConfig, ReportReadError> read_wardline_config(std::string_view text);

// Directory levels below the root the scan walks (a file in the root is at 1).
inline constexpr size_t kInlineScanDepth = 40;

// The report synthesized from the repository's inline annotations and
// definitions files, or none when it holds no annotation and has no
// ".wardline" directory. Never fails: unreadable or refused inputs are
// skipped, comment lines that are not valid UTF-8 are one counted warning.
std::optional<WardlineReport> synthesize_report(const std::filesystem::path& root, IngestLog& log);

namespace detail {

// The extension an include pattern adds ("src/**/*.vue" adds "vue"), if any.
std::optional<std::string> included_extension(std::string_view pattern);

// Whether the text mentions "@" followed by an annotation verb.
bool has_annotation_marker(std::string_view text);

}  // namespace detail
}  // namespace ostrel::wardline
