#include "extract/syntax.h"

#include <time.h>

#include <algorithm>
#include <atomic>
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

namespace {

std::atomic<uint64_t> g_parse_check_limit{0};
std::atomic<uint64_t> g_parses_stopped{0};

// How often the clock is read: one progress check in this many.
constexpr uint64_t kChecksPerClockRead = 16;

int64_t thread_cpu_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The budget of one parse, handed to the parser's progress callback.
struct ParseBudget {
  int64_t deadline_ns = 0;  // thread CPU time
  uint64_t max_checks = 0;  // 0: the deadline
  uint64_t checks = 0;
  bool stopped = false;
};

bool past_budget(TSParseState* state) {
  auto* budget = static_cast<ParseBudget*>(state->payload);
  ++budget->checks;
  if (budget->max_checks != 0) {
    budget->stopped = budget->checks > budget->max_checks;
  } else if (budget->checks % kChecksPerClockRead == 0) {
    budget->stopped = thread_cpu_nanoseconds() > budget->deadline_ns;
  }
  return budget->stopped;
}

const char* read_text(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  const auto* text = static_cast<const std::string_view*>(payload);
  if (byte >= text->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(text->size() - byte);
  return text->data() + byte;
}

}  // namespace

BoundedParse parse_bounded(ParserCache& cache, Grammar g, std::string_view text) {
  TSParser* p = cache.parser_for(g);
  constexpr uint64_t kMiB = 1 << 20;
  const uint64_t mebibytes = std::max<uint64_t>(1, (text.size() + kMiB - 1) / kMiB);
  ParseBudget budget;
  budget.deadline_ns = thread_cpu_nanoseconds() +
                       std::chrono::nanoseconds(kParseSecondsPerMiB).count() * static_cast<int64_t>(mebibytes);
  budget.max_checks = g_parse_check_limit.load();
  TSInput input{&text, read_text, TSInputEncodingUTF8, nullptr};
  BoundedParse out;
  out.tree.reset(ts_parser_parse_with_options(p, nullptr, input, TSParseOptions{&budget, past_budget}));
  if (budget.stopped) {
    // A stopped parse would be resumed by the parser's next call.
    ts_parser_reset(p);
    g_parses_stopped.fetch_add(1, std::memory_order_relaxed);
    out.tree.reset();
    out.timed_out = true;
  }
  return out;
}

SyntaxTree parse_with_grammar(ParserCache& cache, Grammar g, std::string_view text) {
  return parse_bounded(cache, g, text).tree;
}

namespace detail {
void set_parse_check_limit(uint64_t checks) { g_parse_check_limit.store(checks); }
uint64_t parses_stopped() { return g_parses_stopped.load(); }
}  // namespace detail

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
