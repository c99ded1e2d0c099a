#include "extract/syntax.h"

#include <cstdio>
#include <cstdlib>

namespace ostrel {

TSParser* ParserCache::parser_for(Grammar g) {
  auto it = parsers_.find(g);
  if (it != parsers_.end()) return it->second.get();
  std::unique_ptr<TSParser, ParserDeleter> p(ts_parser_new());
  if (!ts_parser_set_language(p.get(), ts_language(g))) {
    // Only a grammar ABI outside the runtime's range can refuse; the
    // compiled-in grammars are checked by the registry test.
    std::fputs("Failed to set language\n", stderr);
    std::abort();
  }
  TSParser* raw = p.get();
  parsers_.emplace(g, std::move(p));
  return raw;
}

SyntaxTree parse_with_grammar(ParserCache& cache, Grammar g, std::string_view text) {
  TSParser* p = cache.parser_for(g);
  return SyntaxTree(ts_parser_parse_string_encoding(p, nullptr, text.data(),
                                                    static_cast<uint32_t>(text.size()),
                                                    TSInputEncodingUTF8));
}

SyntaxTree parse_with_language(ParserCache& cache, std::string_view name, std::string_view text) {
  const auto g = grammar_from_name(name);
  if (!g) return nullptr;
  return parse_with_grammar(cache, *g, text);
}

TSNode field(TSNode n, std::string_view name) {
  return ts_node_child_by_field_name(n, name.data(), static_cast<uint32_t>(name.size()));
}

std::string_view node_view(TSNode n, std::string_view source) {
  const uint32_t start = ts_node_start_byte(n);
  const uint32_t end = ts_node_end_byte(n);
  if (start > end || end > source.size()) return {};
  return source.substr(start, end - start);
}

std::string node_text(TSNode n, std::string_view source) { return std::string(node_view(n, source)); }

SourceSpan node_span(TSNode n) {
  const TSPoint s = ts_node_start_point(n);
  const TSPoint e = ts_node_end_point(n);
  return {ts_node_start_byte(n), s.row + 1, s.column + 1, ts_node_end_byte(n), e.row + 1, e.column + 1};
}

SourcePosition node_position(TSNode n) {
  const TSPoint s = ts_node_start_point(n);
  return {ts_node_start_byte(n), s.row + 1, s.column + 1};
}

TSNode first_child_of_kind(TSNode n, std::string_view k) {
  return first_child(n, [&](TSNode c) { return kind(c) == k; });
}

}  // namespace ostrel
