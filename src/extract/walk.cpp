#include "extract/walk.h"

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

namespace extraction {

std::optional<ParsedFile> parse_one_file(const ExtractOptions& options, ParserCache& cache,
                                         const fs::path& path) {
  auto parsed = parse_file(cache, path, options.config.max_file_size);
  if (!parsed) {
    options.post(ExtractionProgress::FileFailed{path, std::string(kParseFailedReason)});
    return std::nullopt;
  }
  options.post(ExtractionProgress::FileParsed{path, parsed->extraction.symbols.size()});
  return std::move(*parsed);
}

}  // namespace extraction

ExtractionRun walk_and_parse(const ExtractOptions& options, const fs::path& root) {
  auto sources = repo::source_files(root, options.config);
  const auto& kept = sources.kept;
  options.post(ExtractionProgress::Started{kept.size()});
  ExtractionRun run;
  run.unnamed_files = std::move(sources.unnamed);
  // One parser per grammar for the whole walk.
  ParserCache cache;
  for (const auto& file : kept) {
    auto parsed = extraction::parse_one_file(options, cache, file.path);
    if (!parsed) continue;
    const FileExtraction& e = parsed->extraction;
    run.total_symbols += e.symbols.size();
    run.total_imports += e.imports.size();
    run.total_references += e.references.size();
    if (parsed->report.error_nodes > 0) {
      run.parse_failures.push_back({parsed->path, parsed->language, parsed->report});
    }
    run.parsed_files.push_back(std::move(*parsed));
  }
  options.post(ExtractionProgress::Finished{run.parsed_files.size(), run.total_symbols, 0});
  return run;
}

}  // namespace ostrel
