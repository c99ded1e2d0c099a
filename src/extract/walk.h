// Turning a repository root into the extraction of its source files: the
// walk with git's ignore rules, the rules that keep a file, and the parse of
// each kept file: on the caller's thread with one worker, else on a few
// worker threads whose results are taken in walk order, so the run and its
// progress messages are the same whatever the number of workers. The parsed
// files are kept in the run, or handed on one by one as they come.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "extract/parse.h"
#include "repo/config.h"
#include "repo/walk.h"
#include "util/ordered_work.h"

namespace ostrel {

// The reason every failed file is reported with.
inline constexpr std::string_view kParseFailedReason = "Unsupported or failed to parse";

// One progress message of walk_and_parse.
struct ExtractionProgress {
  // Sent once, before the first file is parsed: the number of kept files.
  struct Started {
    uint64_t files = 0;
  };
  struct FileParsed {
    std::filesystem::path path;
    uint64_t symbols = 0;
  };
  struct FileFailed {
    std::filesystem::path path;
    std::string reason;
  };
  // Sent once at the end; `failed` is always 0 (failures come one by one).
  struct Finished {
    uint64_t files = 0;
    uint64_t symbols = 0;
    uint64_t failed = 0;
  };
  std::variant<Started, FileParsed, FileFailed, Finished> message;
};

// Receives progress messages, always on the caller's thread of
// walk_and_parse and in walk order; must not block. A sink that throws loses that
// message, never the walk.
using ProgressSink = std::function<void(const ExtractionProgress&)>;

struct ExtractOptions {
  // Absent: no messages.
  ProgressSink progress;
  OstrelConfig config = OstrelConfig::defaults();

  // Replaces the sink and returns the options.
  ExtractOptions& with_progress(ProgressSink sink);
  void post(ExtractionProgress::Started m) const { post_message({m}); }
  void post(ExtractionProgress::FileParsed m) const { post_message({std::move(m)}); }
  void post(ExtractionProgress::FileFailed m) const { post_message({std::move(m)}); }
  void post(ExtractionProgress::Finished m) const { post_message({m}); }

 private:
  void post_message(const ExtractionProgress& message) const;
};

// A kept source file the walk could not parse at all and left out (no file
// node, no parse-failure row), with why.
struct DroppedFile {
  std::filesystem::path path;
  ParseFileError cause = ParseFileError::Unreadable;
};

// The cause of a dropped file as the build's warning words it ("not valid
// UTF-8").
std::string_view to_text(ParseFileError cause);

// Everything extraction yields for one repository, in walk order.
struct ExtractionRun {
  // Every parsed file; empty when the files were handed on one by one
  // (walk_and_parse_each).
  std::vector<ParsedFile> parsed_files;
  // Files parsed, also when they were handed on.
  uint64_t files_parsed = 0;
  // One per parsed file whose tree has at least one ERROR node or whose
  // parse ran past its time limit.
  std::vector<ParseFailure> parse_failures;
  // The files whose parse ran past its time limit, in walk order (also in
  // parse_failures).
  std::vector<std::filesystem::path> timed_out_files;
  uint64_t total_symbols = 0;
  uint64_t total_imports = 0;
  uint64_t total_references = 0;
  // Source files left out because their names are not valid UTF-8, named
  // in repaired form (repo::SourceFiles::unnamed).
  std::vector<std::string> unnamed_files;
  // Source files left out because their names hold a "\"
  // (repo::SourceFiles::backslashed).
  std::vector<std::string> backslashed_files;
  // Kept source files that failed to parse (each also a FileFailed
  // message), in walk order.
  std::vector<DroppedFile> dropped_files;
  // Repositories below the root whose files were left out
  // (repo::SourceFiles::nested_repositories).
  std::vector<std::string> nested_repositories;
  // Source files left out for being larger than the configuration's
  // max_file_size (repo::SourceFiles::oversized), root-relative.
  std::vector<std::string> oversized_files;
};

// Walks the root, keeps the source files worth indexing and parses each
// with options.config.workers threads. Never fails: every problem drops the
// file concerned. An exception thrown while parsing a file reaches the
// caller as it would with one worker, after the files before it.
ExtractionRun walk_and_parse(const ExtractOptions& options, const std::filesystem::path& root);

namespace extraction {

// What the run keeps of one parsed file once the file itself is handed on.
struct FileTally {
  uint64_t symbols = 0;
  uint64_t imports = 0;
  uint64_t references = 0;
  std::optional<ParseFailure> failure;  // when its tree has an ERROR node or its parse timed out
};

FileTally tally_of(const ParsedFile& file);

// The kept source files of a walk of the root, and the names left out.
repo::SourceFiles kept_sources(const ExtractOptions& options, const std::filesystem::path& root);

// Posts the file's progress message and adds its tally to the run, or, for
// a file that failed to parse, adds it to the run's dropped files.
void count_file(const ExtractOptions& options, const std::filesystem::path& path,
                Expected<FileTally, ParseFileError> tally, ExtractionRun& run);

// The threads a walk of `files` kept files uses: `configured` (0: one per
// hardware thread), at most one per file, at least one.
size_t worker_count(uint32_t configured, size_t files);

// Parsed files a parallel walk may hold beyond the one it waits for: enough
// to keep every worker busy while a slow file holds up the order.
size_t files_in_flight(size_t workers);

}  // namespace extraction

// walk_and_parse that hands each parsed file on instead of keeping it:
// finish(ParsedFile&&) runs on the thread that parsed the file (work that
// needs no other file), and take(index, kept, result) on the caller's
// thread in walk order, `index` the file's 0-based place among the `kept`
// files (a file that failed to parse is skipped). The run's parsed_files
// stays empty, so memory holds the files in flight, not the repository.
template <class Finish, class Take>
ExtractionRun walk_and_parse_each(const ExtractOptions& options, const std::filesystem::path& root,
                                  Finish finish, Take take) {
  auto sources = extraction::kept_sources(options, root);
  const auto& kept = sources.kept;
  options.post(ExtractionProgress::Started{kept.size()});
  ExtractionRun run;
  run.unnamed_files = std::move(sources.unnamed);
  run.backslashed_files = std::move(sources.backslashed);
  run.nested_repositories = std::move(sources.nested_repositories);
  run.oversized_files = std::move(sources.oversized);
  using Finished = std::invoke_result_t<Finish&, ParsedFile&&>;
  struct Outcome {
    Expected<extraction::FileTally, ParseFileError> tally{unexpected(ParseFileError::Unreadable)};
    std::optional<Finished> result;
  };
  // One parser per grammar for each thread, for the whole walk.
  const auto produce = [&](ParserCache& cache, size_t i) {
    Outcome out;
    auto parsed = parse_file(cache, kept[i].path, options.config.max_file_size);
    if (!parsed) {
      out.tally = unexpected(parsed.error());
      return out;
    }
    out.tally = extraction::tally_of(*parsed);
    out.result.emplace(finish(std::move(*parsed)));
    return out;
  };
  const size_t workers = extraction::worker_count(options.config.workers, kept.size());
  for_each_in_order<ParserCache>(kept.size(), workers, extraction::files_in_flight(workers), produce,
                    [&](size_t i, Outcome out) {
                      extraction::count_file(options, kept[i].path, std::move(out.tally), run);
                      if (out.result) take(i, kept.size(), std::move(*out.result));
                    });
  options.post(ExtractionProgress::Finished{run.files_parsed, run.total_symbols, 0});
  return run;
}

}  // namespace ostrel
