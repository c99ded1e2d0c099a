/*
 * Builds a whole report from the annotations found under a repository root. synthesize_report
 * loads the optional configuration, reads the definitions files, then walks the source files and
 * hands those with an annotation marker to parse_comment, which appends to one shared report.
 * ScanCounts gathers over all files what the closing log lines need. Severities are inherited
 * after all reading is done, because a threat may be declared in a later file than the exposure
 * that names it.
 */
#include "wardline/inline_scan.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <system_error>

#include "repo/walk.h"
#include "util/files.h"
#include "util/text.h"
#include "wardline/inline_grammar.h"
#include "wardline/inline_parser.h"
#include "wardline/report_schema.h"

namespace ostrel::wardline {

namespace detail {

// This specialisation has to stand before read_wardline_config, which uses it. The schema refers
// to the field table, so both are static and are built once, at the first call.
template <>
const RecordSchema& schema_of<WardlineConfig>() {
  using R = WardlineConfig;
  static const FieldSpec kFields[] = {
      field<R, &R::project>("project"),
      field<R, &R::include>("include"),
      field<R, &R::exclude>("exclude"),
  };
  static const RecordSchema kSchema = make_schema<R>("WardlineConfig", kFields, 0);
  return kSchema;
}

}  // namespace detail

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDirectory = ".wardline";
// Read in this order, which is also the order of their records in the report.
constexpr std::array<std::string_view, 4> kDefinitionsFiles = {"definitions.ts", "definitions.py", "definitions.js",
                                                               "definitions.mjs"};
// Written without the dot. The size is spelled out: extra entries fail to compile, but removing
// one without lowering the number would leave an empty string at the end.
constexpr std::array<std::string_view, 73> kScannedExtensions = {
    "c",   "h",    "cpp",  "cc",  "cxx",  "hpp", "hh",   "cs",  "java", "js",  "jsx", "mjs", "cjs",
    "ts",  "tsx",  "mts",  "cts", "go",   "rs",  "swift", "kt", "kts",  "scala", "dart", "php", "m",
    "mm",  "py",   "pyi",  "rb",  "sh",   "bash", "pl",  "pm",  "yaml", "yml", "tf",  "hcl", "r",
    "ex",  "exs",  "nim",  "hs",  "lua",  "sql", "adb",  "ads", "vhd",  "vhdl", "css", "ml",  "mli",
    "pas", "pp",   "tex",  "erl", "hrl",  "lisp", "cl",  "clj", "cljs", "cljc", "asm", "s",   "ini",
    "html", "htm", "xml",  "svg", "bat",  "cmd", "vb",   "bas"};
// Whole names, not patterns: "build" skips a directory of that name but not "build-tools".
constexpr std::array<std::string_view, 11> kSkippedNames = {"node_modules", "dist", "build", ".git", "__pycache__",
                                                            "target", "vendor", ".next", ".turbo", "out", "coverage"};
// Longest extension an include pattern may add, in characters.
constexpr size_t kMaxIncludedExtension = 6;

std::string size_text(size_t n) { return std::to_string(n); }

// The configuration, or the empty one when it is missing or refused.
WardlineConfig load_config(const fs::path& root) {
  // A missing or refused configuration does not stop the scan; it then runs with the built-in
  // extensions and skipped names.
  const auto bytes = read_file_in_root(root, root / kDirectory / "config.json");
  if (!bytes) return {};
  auto config = read_wardline_config(*bytes);
  return config ? std::move(*config) : WardlineConfig{};
}

WardlineReport empty_report(const WardlineConfig& config) {
  WardlineReport report;
  report.version = "1.0-inline";
  report.project = config.project;
  // The metadata is an optional, so it has to be created before its fields can be set.
  report.metadata.emplace();
  report.metadata->schema_version = "inline-1";
  report.metadata->wardline_version = "inline-fallback";
  return report;
}

// Totals over the parsed files, for the one warning about unreadable lines.
struct ScanCounts {
  uint64_t parsed_files = 0;
  uint64_t non_utf8_lines = 0;
  uint64_t non_utf8_files = 0;
  std::string first_non_utf8_file;
  uint64_t capped_files = 0;
  std::string first_capped_file;
};

// Parses one file's annotations into the report and counts what was cut or
// unreadable; `file` is the path it was read from (empty for none).
void parse_into(std::string_view text, const std::string& relative, bool is_source, WardlineReport& report,
                ScanCounts& counts, IngestLog& log, std::string_view file = {}) {
  const InlineParseCounts parsed = parse_comment(text, relative, report, is_source, log, file);
  // The increment runs only for a capped file, and its old value is 0 just once, so the name kept
  // is that of the first such file. The UTF-8 count below works the same way.
  if (parsed.capped && counts.capped_files++ == 0) counts.first_capped_file = relative;
  if (parsed.non_utf8_lines == 0) return;
  if (counts.non_utf8_files++ == 0) counts.first_non_utf8_file = relative;
  counts.non_utf8_lines += parsed.non_utf8_lines;
}

void read_definitions(const fs::path& root, WardlineReport& report, ScanCounts& counts, IngestLog& log) {
  for (std::string_view name : kDefinitionsFiles) {
    const auto bytes = read_file_in_root(root, root / kDirectory / name);
    if (!bytes) continue;
    // Passing false turns off comment recognition and anchors. These files are not counted in
    // parsed_files, which covers sources.
    parse_into(*bytes, std::string(kDirectory) + "/" + std::string(name), false, report, counts, log);
  }
}

std::set<std::string, std::less<>> scanned_extensions(const WardlineConfig& config) {
  std::set<std::string, std::less<>> out(kScannedExtensions.begin(), kScannedExtensions.end());
  for (const std::string& pattern : config.include) {
    if (auto ext = detail::included_extension(pattern)) out.insert(std::move(*ext));
  }
  return out;
}

std::vector<std::string> skipped_names(const WardlineConfig& config) {
  std::vector<std::string> out(kSkippedNames.begin(), kSkippedNames.end());
  out.insert(out.end(), config.exclude.begin(), config.exclude.end());
  // The definitions files have scanned extensions and hidden directories are walked, so without
  // this entry their annotations would be recorded a second time as source.
  out.emplace_back(kDirectory);
  return out;
}

// The walked source files of a scanned extension outside the skipped names,
// in the byte order of their relative paths.
std::vector<repo::WalkedFile> collect_sources(const fs::path& root, const WardlineConfig& config) {
  const auto extensions = scanned_extensions(config);
  repo::Walker walker = repo::walk_builder(root);
  // Annotations in hidden directories count too; those to be left out, such as .git, are in the
  // skipped names.
  walker.skip_hidden = false;
  walker.parent_ignores = true;
  walker.max_depth = kInlineScanDepth;
  // Directories of a skipped name are not entered; the names are matched
  // below the root only, so the root's own place never matters.
  walker.skip_dirs = skipped_names(config);
  std::vector<repo::WalkedFile> kept;
  for (repo::WalkedFile& file : walker.files()) {
    const std::string name = file.path.filename().string();
    // skip_dirs covers directories, so this test applies the same names to files: an exclude entry
    // "legacy.py" drops every file of that name.
    if (std::find(walker.skip_dirs.begin(), walker.skip_dirs.end(), name) != walker.skip_dirs.end()) continue;
    const auto ext = repo::file_extension(file.path);
    if (!ext || !text::is_valid_utf8(*ext) || !extensions.contains(*ext)) continue;
    kept.push_back(std::move(file));
  }
  // The sort makes the order of records, and the first file named in a warning, independent of the
  // order of the walk.
  std::sort(kept.begin(), kept.end(),
            [](const repo::WalkedFile& a, const repo::WalkedFile& b) { return a.relative < b.relative; });
  return kept;
}

void scan_sources(const fs::path& root, const WardlineConfig& config, WardlineReport& report, ScanCounts& counts,
                  IngestLog& log) {
  for (const repo::WalkedFile& file : collect_sources(root, config)) {
    const auto bytes = read_file_in_root(root, file.path);
    // The marker search is far cheaper than a parse and passes over files without annotations. An
    // unreadable file is skipped in the same way and is not counted.
    if (!bytes || !detail::has_annotation_marker(*bytes)) continue;
    ++counts.parsed_files;
    // The report gets the relative path repaired to valid UTF-8, while the parse is given the path
    // the file was read from.
    parse_into(*bytes, text::repair_utf8(file.relative), true, report, counts, log, file.path.string());
  }
}

// Exposures without a severity take that of the threat their text names by id.
void inherit_severities(WardlineReport& report) {
  std::map<std::string, std::string, std::less<>> by_id;
  for (const WDThreat& t : report.threats) {
    // When several threats share an id, the last one with a severity wins; one without a severity
    // does not erase an earlier value.
    if (t.id && t.severity) by_id[*t.id] = *t.severity;
  }
  if (by_id.empty()) return;
  for (WDExposure& e : report.exposures) {
    // A severity written on the exposure itself is kept. The lookup is exact, so an exposure that
    // names a threat by anything but its id stays without one.
    if (e.severity) continue;
    if (const auto it = by_id.find(e.threat); it != by_id.end()) e.severity = it->second;
  }
}

// Said also when the files read give no record: the lines after the cap
// were not read.
void note_capped_files(const ScanCounts& counts, IngestLog& log) {
  if (counts.capped_files == 0) return;
  log.warn("Wardline inline parser: stopped reading files at the annotation cap",
           {{"cap", std::to_string(detail::max_annotations_per_file())},
            {"files", std::to_string(counts.capped_files)},
            {"first_file", counts.first_capped_file}});
}

void note_counts(const WardlineReport& report, const ScanCounts& counts, IngestLog& log) {
  if (counts.non_utf8_lines > 0) {
    log.warn("Wardline inline parser: skipped comment lines that are not valid UTF-8",
             {{"lines", std::to_string(counts.non_utf8_lines)},
              {"files", std::to_string(counts.non_utf8_files)},
              {"first_file", counts.first_non_utf8_file}});
  }
  log.info("Wardline inline parser: synthesized report",
           {{"files", std::to_string(counts.parsed_files)},
            {"assets", size_text(report.assets.size())},
            {"threats", size_text(report.threats.size())},
            {"controls", size_text(report.controls.size())},
            {"exposures", size_text(report.exposures.size())},
            {"mitigations", size_text(report.mitigations.size())},
            {"shields", size_text(report.shields.size())}});
}

}  // namespace

Expected<WardlineConfig, ReportReadError> read_wardline_config(std::string_view text) {
  WardlineConfig config;
  auto read = detail::read_into(text, detail::schema_of<WardlineConfig>(), &config);
  // A failed read returns the error, and whatever was already filled into the config is dropped.
  if (!read) return unexpected(std::move(read).error());
  return config;
}

std::optional<WardlineReport> synthesize_report(const fs::path& root, IngestLog& log) {
  std::error_code ec;
  // The error code overload gives false for a missing directory instead of throwing.
  const bool has_directory = fs::is_directory(root / kDirectory, ec);
  const WardlineConfig config = load_config(root);
  WardlineReport report = empty_report(config);
  ScanCounts counts;
  read_definitions(root, report, counts, log);
  scan_sources(root, config, report, counts, log);
  report.source_files = counts.parsed_files;
  report.annotations_parsed = report.entry_count();
  // Has to come before the early return, so that a capped file is mentioned even when there is no
  // report.
  note_capped_files(counts, log);
  // An empty report is still returned when the directory exists, which tells a repository that
  // uses annotations but has none yet from one that does not use them.
  if (report.entry_count() == 0 && !has_directory) return std::nullopt;
  inherit_severities(report);
  note_counts(report, counts, log);
  return report;
}

namespace detail {

std::optional<std::string> included_extension(std::string_view pattern) {
  const size_t dot = pattern.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view ext = pattern.substr(dot + 1);
  while (ext.ends_with('"')) ext.remove_suffix(1);
  ext = text::trim(ext);
  size_t characters = 0;
  for (int32_t i = 0; i < static_cast<int32_t>(ext.size()); ++characters) {
    // Advances by one code point, not one byte, so a two-byte letter counts once. With the limit
    // of 6, "*.graphql" with its seven letters is refused.
    U8_FWD_1(reinterpret_cast<const uint8_t*>(ext.data()), i, static_cast<int32_t>(ext.size()));
  }
  if (characters == 0 || characters > kMaxIncludedExtension || !text::is_word_text(ext, "")) return std::nullopt;
  return std::string(ext);
}

bool has_annotation_marker(std::string_view text) {
  // Only a prefilter: a verb followed by more letters, or an "@" in the middle of a word, also
  // passes and is sorted out by the parser. A verb not in kInlineVerbs does not get its file
  // parsed, so the list must cover what the parser is meant to take.
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    const std::string_view after = text.substr(at + 1);
    for (std::string_view verb : kInlineVerbs) {
      if (after.starts_with(verb)) return true;
    }
  }
  return false;
}

}  // namespace detail
}  // namespace ostrel::wardline
