#include "extract/parse.h"

#include <vector>

#include "util/files.h"
#include "util/sha256.h"
#include "util/text.h"

namespace ostrel {

namespace {

constexpr size_t kMaxErrorTextBytes = 80;

bool is_char_boundary(std::string_view s, size_t i) {
  return i == s.size() || (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80);
}

// First line of an ERROR node's text, trimmed and cut to 80 bytes plus "…";
// absent when empty or when the node's range is not a character range.
std::optional<std::string> first_error_text(TSNode n, std::string_view source) {
  const size_t start = ts_node_start_byte(n);
  const size_t end = ts_node_end_byte(n);
  if (start > end || end > source.size() || !is_char_boundary(source, start) ||
      !is_char_boundary(source, end)) {
    return std::nullopt;
  }
  std::string_view t = source.substr(start, end - start);
  t = text::trim(t.substr(0, t.find('\n')));
  if (t.empty()) return std::nullopt;
  if (t.size() <= kMaxErrorTextBytes) return std::string(t);
  size_t cut = kMaxErrorTextBytes;
  while (cut > 0 && !is_char_boundary(t, cut)) --cut;
  return std::string(t.substr(0, cut)) + "\u2026";
}

void count_error(TSNode n, std::string_view source, ParseReport& r) {
  ++r.error_nodes;
  const uint32_t start = ts_node_start_byte(n);
  const uint32_t end = ts_node_end_byte(n);
  r.bytes_unparsed += end > start ? end - start : 0;
  const uint64_t line = uint64_t{ts_node_start_point(n).row} + 1;
  // Strictly lower lines replace; on a tie the node met first stays.
  if (!r.first_error_line || line < *r.first_error_line) {
    r.first_error_line = line;
    r.first_error_text = first_error_text(n, source);
  }
}

// The file's bytes if they are readable and within the cap.
Expected<std::string, ParseFileError> read_source(const std::filesystem::path& path,
                                                  uint64_t max_bytes) {
  // The parser addresses text with 32-bit offsets.
  const uint64_t cap = std::min<uint64_t>(max_bytes, UINT32_MAX);
  auto bytes = read_regular_file(path, cap);
  if (!bytes) return unexpected(ParseFileError::Unreadable);
  return std::move(*bytes);
}

struct ParsedTree {
  SyntaxTree tree;
  ParseReport report;
};

// The report of a text no byte of which was read: its parse ran past the
// time limit.
ParseReport timed_out_report(std::string_view source) {
  ParseReport r;
  r.bytes_total = source.size();
  r.bytes_unparsed = source.size();
  r.first_error_text = std::string(kParseTimeoutReason);
  r.timed_out = true;
  return r;
}

// Parses `file`'s text `source` and measures what the parser could not read.
ParsedTree parse_and_measure(ParserCache& cache, Grammar g, std::string_view source, std::string_view file) {
  ParsedTree p;
  BoundedParse parsed = parse_bounded(cache, g, source, file);
  p.tree = std::move(parsed.tree);
  if (p.tree) p.report = ParseReport::of_tree(p.tree.get(), source);
  if (parsed.timed_out) p.report = timed_out_report(source);
  return p;
}

}  // namespace

ParseReport ParseReport::of_tree(const TSTree* tree, std::string_view source) {
  ParseReport r;
  r.bytes_total = source.size();
  const TSNode root = ts_tree_root_node(tree);
  if (!ts_node_has_error(root)) return r;
  // Last in, first out: later siblings are visited before earlier ones.
  std::vector<TSNode> stack{root};
  while (!stack.empty()) {
    const TSNode n = stack.back();
    stack.pop_back();
    if (ts_node_is_error(n)) {
      count_error(n, source, r);
      continue;
    }
    if (ts_node_is_missing(n)) ++r.missing_nodes;
    for_each_child(n, [&](TSNode c) {
      if (ts_node_has_error(c) || ts_node_is_error(c) || ts_node_is_missing(c)) stack.push_back(c);
    });
  }
  return r;
}

uint32_t count_code_lines(std::string_view t) {
  uint64_t count = 0;
  while (!t.empty()) {
    const size_t nl = t.find('\n');
    if (!text::is_blank(t.substr(0, nl))) ++count;
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

Expected<ParsedFile, ParseFileError> parse_file(ParserCache& cache,
                                                const std::filesystem::path& path,
                                                uint64_t max_bytes) {
  auto source = read_source(path, max_bytes);
  if (!source) return unexpected(source.error());
  return parse_text(cache, path, *source);
}

Expected<ParsedFile, ParseFileError> parse_text(ParserCache& cache,
                                                const std::filesystem::path& path,
                                                std::string_view text) {
  if (!text::is_valid_utf8(text)) return unexpected(ParseFileError::NotUtf8);
  const auto ext = repo::file_extension(path);
  if (!ext || !text::is_valid_utf8(*ext)) return unexpected(ParseFileError::UnknownLanguage);
  Language lang = language_from_extension(*ext);
  const auto chosen = grammar_for_file(lang, *ext);
  if (!chosen) return unexpected(ParseFileError::UnknownLanguage);
  const Grammar grammar = *chosen;

  const std::string file = path.string();
  ParsedTree parsed = parse_and_measure(cache, grammar, text, file);
  if (!parsed.tree && !parsed.report.timed_out) return unexpected(ParseFileError::NoTree);

  // A damaged ".h" parse gets a second chance as C++; it wins only with
  // strictly fewer unparsed bytes.
  if (text::iequals_ascii(*ext, "h") && parsed.report.error_nodes > 0) {
    ParsedTree as_cpp = parse_and_measure(cache, Grammar::Cpp, text, file);
    if (as_cpp.tree && as_cpp.report.bytes_unparsed < parsed.report.bytes_unparsed) {
      parsed = std::move(as_cpp);
      lang = Language::Cpp;
    }
  }

  ParsedFile out;
  out.path = path;
  out.language = lang;
  out.report = std::move(parsed.report);
  if (parsed.tree) out.extraction = extract_symbols(lang, parsed.tree.get(), text);
  out.line_count = count_code_lines(text);
  out.content_hash = sha256_hex(text);
  return out;
}

}  // namespace ostrel
