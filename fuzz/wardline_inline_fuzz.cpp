// Fuzz target of the inline annotation parser: the first byte picks the
// file's kind (a source file of one of several languages, or a definitions
// file), the rest is the file's text. Whatever it reads, every record must
// stand on a line of the file, and the report it makes must write a text
// that the report reader accepts and writes back unchanged (the synthesized
// report is hashed and stored through exactly that text). On a source
// file's tree, the syntax index the parser asks must answer every line's
// anchor (where it says its anchors are exact) and the class of every "@"
// as the direct lookups do.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "util/text.h"
#include "wardline/inline_anchor.h"
#include "wardline/inline_parser.h"
#include "wardline/report.h"

namespace {

constexpr std::string_view kPaths[] = {"a.py", "a.ts", "a.go", "a.rs", "a.kt", "a.c", "a.rb", "a.sh"};

template <class List>
void check_lines(const List& list, uint64_t line_count) {
  for (const auto& record : list) {
    if (record.location.line == 0 || record.location.line > line_count) std::abort();
  }
}

std::string shown(const ostrel::wardline::AnchorInfo& a) {
  return a.scope.value_or("") + "|" + a.symbol.value_or("") + "|" + std::to_string(a.start_line.value_or(0)) + "-" +
         std::to_string(a.end_line.value_or(0)) + "|" + a.reason.value_or("");
}

void check_index(std::string_view text, std::string_view path) {
  const std::string_view extension = path.substr(path.rfind('.') + 1);
  ostrel::ParserCache cache;
  const ostrel::SyntaxTree tree = ostrel::parse_with_language(cache, extension, text);
  if (!tree) return;
  const auto split = ostrel::wardline::detail::split_annotation_lines(text);
  ostrel::wardline::SyntaxIndex index(tree.get(), text);
  for (uint64_t line = 1; index.anchors_exact(split.lines.size()) && line <= split.lines.size(); ++line) {
    if (shown(index.anchor(split.lines, line)) !=
        shown(ostrel::wardline::syntax_anchor(tree.get(), text, split.lines, line))) {
      std::abort();
    }
  }
  for (size_t at = text.find('@'); at != std::string_view::npos; at = text.find('@', at + 1)) {
    const auto start = static_cast<uint32_t>(at);
    const auto end = static_cast<uint32_t>(std::min(text.size(), at + 8));
    if (index.position_class(start, end) != ostrel::wardline::position_class(tree.get(), start, end)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool is_source = (mode & 0x80) == 0;
  const std::string_view path = is_source ? kPaths[mode % std::size(kPaths)] : ".wardline/definitions.ts";

  ostrel::wardline::WardlineReport report;
  ostrel::wardline::IngestLog log;
  const auto counts = ostrel::wardline::parse_comment(text, path, report, is_source, log);
  const uint64_t line_count = ostrel::wardline::detail::split_annotation_lines(text).lines.size();
  if (counts.non_utf8_lines > line_count) std::abort();
  check_lines(report.assets, line_count);
  check_lines(report.exposures, line_count);
  check_lines(report.flows, line_count);
  check_lines(report.entitlements, line_count);

  if (is_source && ostrel::text::is_valid_utf8(text)) check_index(text, path);

  const std::string written = report.to_json();
  const auto again = ostrel::wardline::WardlineReport::from_json(written);
  if (!again || again->to_json() != written) std::abort();
  return 0;
}
