// The inline annotation parser: reads one file and appends a report record
// for every annotation it recognises (a flow chain gives one per distinct
// hop).
//
// In a source file a candidate counts only where an annotation belongs: at
// the start of a comment's text on a comment line, and (when the file's
// grammar parses it) inside a comment node of its syntax tree. Definitions
// files are read line by line without comment syntax. Whatever does not
// have the shape of an annotation is prose and passed over; a missing
// operand becomes a placeholder ("Unknown" or "unknown") or stays absent.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "wardline/ingest_log.h"
#include "wardline/report.h"

namespace ostrel::wardline {

// What one file may add at most: each annotation counts one, a flow chain
// one per record (distinct hop) it adds. Enough for any hand-written threat
// model, and a bound on what a generated file of annotation lines or of long
// chains holds in memory. Nothing after the point that reaches it is read:
// neither the rest of the chain nor the lines after it.
inline constexpr uint64_t kMaxAnnotationsPerFile = 10'000;

// What one parse passed over that its caller should count.
struct InlineParseCounts {
  // Candidate lines (holding "@", and comment lines in a source file) that
  // are not valid UTF-8: never matched, never recorded.
  uint64_t non_utf8_lines = 0;
  // The file reached the annotation cap; what followed was not read.
  bool capped = false;
};

// Appends the records of the annotations in `text` (a whole file) to the
// fourteen lists of `report`, in line order; `path` (repository-relative)
// becomes every record's location file. A source file is parsed with the
// grammar of its extension and its records carry syntax-tree anchors (the
// whole file, "no-grammar", without a grammar); a definitions file's
// records carry none. Verbs without a record of their own are debug events.
// `read_from`, the path the text was read from, names it to the parse (see
// parse_bounded).
InlineParseCounts parse_comment(std::string_view text, std::string_view path, WardlineReport& report,
                                bool is_source, IngestLog& log, std::string_view read_from = {});

namespace detail {

// A file's lines without their line ends: split at "\n", a "\r" ending a
// line dropped, text after the last "\n" a line only when not empty.
struct SplitLines {
  std::vector<std::string_view> lines;
  std::vector<size_t> offsets;  // byte offset of each line's start
};
SplitLines split_annotation_lines(std::string_view text);

// The annotation cap of parse_comment (kMaxAnnotationsPerFile); 0 restores
// it. Lets a test reach the cap with a few lines.
void set_max_annotations_per_file(uint64_t cap);
// The cap in force.
uint64_t max_annotations_per_file();

}  // namespace detail
}  // namespace ostrel::wardline
