/*
 * Reduces parsed files to counts, adds those counts to a run's totals and sizes the parallel work.
 * A parsed file becomes a tally, which count_file folds into the ExtractionRun along with a
 * progress message; a file with no tally is recorded as dropped instead. walk_and_parse is the
 * form that keeps the parsed files in memory.
 */
#include "extract/walk.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace ostrel {

namespace fs = std::filesystem;

ExtractOptions& ExtractOptions::with_progress(ProgressSink sink) {
  progress = std::move(sink);
  return *this;
}

void ExtractOptions::post_message(const ExtractionProgress& message) const {
  if (!progress) return;
  try {
    progress(message);
  } catch (...) {
    // An undeliverable message is dropped; progress never stops the walk.
  }
}

std::string_view to_text(ParseFileError cause) {
  switch (cause) {
    case ParseFileError::Unreadable: return "unreadable";
    case ParseFileError::NotUtf8: return "not valid UTF-8";
    case ParseFileError::UnknownLanguage: return "no language for its extension";
    case ParseFileError::NoTree: return "the parser gave no tree";
  }
  return "unreadable";
}

namespace extraction {

FileTally tally_of(const ParsedFile& file) {
  const FileExtraction& e = file.extraction;
  FileTally tally{e.symbols.size(), e.imports.size(), e.references.size(), std::nullopt};
  // A file with syntax errors or a timeout still yields its counts; the failure travels beside
  // them.
  if (file.report.error_nodes > 0 || file.report.timed_out) {
    tally.failure = ParseFailure{file.path, file.language, file.report};
  }
  return tally;
}

repo::SourceFiles kept_sources(const ExtractOptions& options, const fs::path& root) {
  return repo::source_files(root, options.config);
}

void count_file(const ExtractOptions& options, const fs::path& path, Expected<FileTally, ParseFileError> tally,
                ExtractionRun& run) {
  if (!tally) {
    options.post(ExtractionProgress::FileFailed{path, std::string(kParseFailedReason)});
    run.dropped_files.push_back({path, tally.error()});
    return;
  }
  options.post(ExtractionProgress::FileParsed{path, tally->symbols});
  ++run.files_parsed;
  run.total_symbols += tally->symbols;
  run.total_imports += tally->imports;
  run.total_references += tally->references;
  if (!tally->failure) return;
  // A timed-out file lands in both lists. Its path is copied here, before the next line moves the
  // failure away.
  if (tally->failure->report.timed_out) run.timed_out_files.push_back(tally->failure->path);
  run.parse_failures.push_back(std::move(*tally->failure));
}

size_t worker_count(uint32_t configured, size_t files) {
  size_t wanted = configured;
  // hardware_concurrency may return 0 when the count is unknown, hence the floor of one.
  if (wanted == 0) wanted = std::max<size_t>(std::thread::hardware_concurrency(), 1);
  // With 8 wanted and 3 files this gives 3; with no files, still 1.
  return std::max<size_t>(std::min(wanted, files), 1);
}

size_t files_in_flight(size_t workers) { return 4 * std::max<size_t>(workers, 1); }

}  // namespace extraction

ExtractionRun walk_and_parse(const ExtractOptions& options, const fs::path& root) {
  std::vector<ParsedFile> parsed;
  // push_back takes no lock, so the second callback must run one call at a time; its call order
  // becomes the order of parsed_files.
  ExtractionRun run = walk_and_parse_each(
      options, root, [](ParsedFile&& file) { return std::move(file); },
      [&](size_t, size_t, ParsedFile&& file) { parsed.push_back(std::move(file)); });
  run.parsed_files = std::move(parsed);
  return run;
}

}  // namespace ostrel
