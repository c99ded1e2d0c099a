// Turning a repository root into the extraction of its source files: the
// walk with git's ignore rules, the rules that keep a file, and the parse of
// each kept file: on the caller's thread with one worker, else on a few
// worker threads whose results are taken in walk order, so the run and its
// progress messages are the same whatever the number of workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "extract/parse.h"
#include "repo/config.h"
#include "repo/walk.h"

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

// Everything extraction yields for one repository, in walk order.
struct ExtractionRun {
  std::vector<ParsedFile> parsed_files;
  // One per parsed file whose tree has at least one ERROR node.
  std::vector<ParseFailure> parse_failures;
  uint64_t total_symbols = 0;
  uint64_t total_imports = 0;
  uint64_t total_references = 0;
  // Source files left out because their names are not valid UTF-8, named
  // in repaired form (repo::SourceFiles::unnamed).
  std::vector<std::string> unnamed_files;
};

// Walks the root, keeps the source files worth indexing and parses each
// with options.config.workers threads. Never fails: every problem drops the
// file concerned. An exception thrown while parsing a file reaches the
// caller as it would with one worker, after the files before it.
ExtractionRun walk_and_parse(const ExtractOptions& options, const std::filesystem::path& root);

namespace extraction {

// One file's step: the parse with the caller's parsers, and its progress
// message.
std::optional<ParsedFile> parse_one_file(const ExtractOptions& options, ParserCache& cache,
                                         const std::filesystem::path& path);

// The threads a walk of `files` kept files uses: `configured` (0: one per
// hardware thread), at most one per file, at least one.
size_t worker_count(uint32_t configured, size_t files);

// Parsed files a parallel walk may hold beyond the one it waits for: enough
// to keep every worker busy while a slow file holds up the order.
size_t files_in_flight(size_t workers);

}  // namespace extraction

}  // namespace ostrel
