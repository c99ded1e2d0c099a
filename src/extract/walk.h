// Turning a repository root into the extraction of its source files: the
// walk with git's ignore rules, the rules that keep a file, and the parse of
// each kept file, one after another on the caller's thread.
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

// Receives progress messages; must not block. A sink that throws loses that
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

// Walks the root, keeps the source files worth indexing and parses each.
// Never fails: every problem drops the file concerned.
ExtractionRun walk_and_parse(const ExtractOptions& options, const std::filesystem::path& root);

namespace extraction {

// One file's step: the parse with the caller's parsers, and its progress
// message.
std::optional<ParsedFile> parse_one_file(const ExtractOptions& options, ParserCache& cache,
                                         const std::filesystem::path& path);

}  // namespace extraction

}  // namespace ostrel
