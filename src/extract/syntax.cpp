#include "extract/syntax.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>

#include "util/sanitizers.h"
#include "util/sha256.h"

namespace ostrel {

namespace {

// The bytes this thread's tree-sitter calls have asked the allocator for.
// A parse reads it before and after: parses on other threads count on their
// own.
thread_local uint64_t t_allocated = 0;

// tree-sitter's allocator: the C library's, with each request counted. As
// tree-sitter's own, it ends the process when memory runs out.
void* fail_allocation(size_t bytes) {
  std::fprintf(stderr, "tree-sitter failed to allocate %zu bytes\n", bytes);
  std::abort();
}
void* counted_malloc(size_t bytes) {
  t_allocated += bytes;
  void* p = std::malloc(bytes);
  return p != nullptr || bytes == 0 ? p : fail_allocation(bytes);
}
void* counted_calloc(size_t count, size_t size) {
  t_allocated += count * size;
  void* p = std::calloc(count, size);
  return p != nullptr || count == 0 || size == 0 ? p : fail_allocation(count * size);
}
void* counted_realloc(void* old, size_t bytes) {
  t_allocated += bytes;
  void* p = std::realloc(old, bytes);
  return p != nullptr || bytes == 0 ? p : fail_allocation(bytes);
}

// Installed before main, while one thread runs: the allocator serves every
// tree-sitter object of the process, made before or after (both allocators
// take memory from the C library).
[[maybe_unused]] const bool kAllocatorCounted = [] {
  ts_set_allocator(counted_malloc, counted_calloc, counted_realloc, std::free);
  return true;
}();

}  // namespace

TSParser* ParserCache::fresh_parser(Grammar g) {
  assert(kAllocatorCounted);
  std::unique_ptr<TSParser, ParserDeleter> p(ts_parser_new());
  if (!ts_parser_set_language(p.get(), ts_language(g))) {
    // Only a grammar ABI outside the runtime's range can refuse; the
    // compiled-in grammars are checked by the registry test.
    std::fputs("Failed to set language\n", stderr);
    std::abort();
  }
  TSParser* raw = p.get();
  parsers_.insert_or_assign(g, std::move(p));
  return raw;
}

namespace {

std::atomic<uint64_t> g_parse_budget{0};
std::atomic<uint64_t> g_parses_stopped{0};
std::atomic<uint64_t> g_memo_digests{0};
thread_local uint64_t t_last_parse_work = 0;

int64_t thread_cpu_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The coarse monotonic clock: a read of memory, where the thread's CPU
// clock is a system call (a microsecond or more), and as fine as the
// kernel's tick (1 to 10 ms).
int64_t coarse_nanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

// The sanitizers of the test build (and of the fuzz targets) make a parse
// three to four times as slow: the last-resort time limit grows alike.
constexpr int64_t kSanitizerSlowdown = kAddressSanitizer ? 4 : 1;

// One parse's text, its work so far and its limits, handed to the parser's
// input and progress callbacks.
struct ParseBudget {
  std::string_view text;
  uint64_t allocated_at_start = 0;  // t_allocated
  uint64_t lexed = 0;               // bytes handed to the lexer
  uint64_t checks = 0;
  uint64_t budget = 0;
  int64_t deadline_ns = 0;  // thread CPU time: the last resort
  int64_t tick_ns = 0;      // the coarse clock when the CPU clock was last read
  bool stopped = false;

  uint64_t work() const {
    return (t_allocated - allocated_at_start) + lexed * kParseWorkPerLexedByte + checks * kParseWorkPerCheck;
  }
  bool past_budget() const { return work() > budget; }
};

// The parser calls this once per 100 of its operations. Past the budget it
// stops; the CPU clock, the last resort, is read only when the coarse clock
// has moved since its last read (a read of memory a check, a system call a
// tick).
bool past_limit(TSParseState* state) {
  auto* parse = static_cast<ParseBudget*>(state->payload);
  ++parse->checks;
  if (parse->past_budget()) {
    parse->stopped = true;
  } else if (const int64_t tick = coarse_nanoseconds(); tick != parse->tick_ns) {
    parse->tick_ns = tick;
    parse->stopped = thread_cpu_nanoseconds() > parse->deadline_ns;
  }
  return parse->stopped;
}

// Hands the lexer the text from `byte` on, kParseLexerPiece bytes at a
// time, counted. Once the parse is past its budget the text reads as ended,
// so a scanner that reads far ahead gives up at once and the parser comes
// to its next check.
const char* read_text(void* payload, uint32_t byte, TSPoint, uint32_t* bytes_read) {
  auto* parse = static_cast<ParseBudget*>(payload);
  *bytes_read = 0;
  if (byte >= parse->text.size() || parse->past_budget()) return "";
  *bytes_read = static_cast<uint32_t>(std::min<size_t>(kParseLexerPiece, parse->text.size() - byte));
  parse->lexed += *bytes_read;
  return parse->text.data() + byte;
}

// A file and the grammar it is parsed with: what the memo of stopped
// parses remembers.
struct ParseKey {
  Grammar grammar;
  std::string file;

  auto operator<=>(const ParseKey&) const = default;
};

// Files whose parse stopped at its limit, with the SHA-256 of the text that
// stopped, and the parses under way. Every reader of a file (the extraction,
// the resolvers, the annotation scan) parses it through parse_bounded: a
// reader that comes after a parse of the same text stopped learns so without
// parsing it again, and one that comes while it is parsed waits for that
// parse, so a crafted file costs the build its time limit once, not once per
// reader. A file never remembered costs a lookup, never a hash of its text.
class StoppedParses {
 public:
  // Marks the file as being parsed until end() (waits first while another
  // reader parses it); the digest of its text that stopped, if remembered.
  std::optional<std::string> begin(const ParseKey& key) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return !parsing_.contains(key); });
    parsing_.insert(key);
    const auto it = stopped_.find(key);
    return it == stopped_.end() ? std::nullopt : std::optional<std::string>(it->second);
  }

  // Ends a parse that begin() marked: remembers the digest of a text that
  // stopped; else forgets what was remembered of the file (its text changed
  // and parsed within the limit) when `was_remembered`.
  void end(const ParseKey& key, std::optional<std::string> stopped_digest, bool was_remembered) {
    {
      const std::lock_guard lock(mutex_);
      parsing_.erase(key);
      if (stopped_digest) {
        remember(key, std::move(*stopped_digest));
      } else if (was_remembered) {
        forget(key);
      }
    }
    done_.notify_all();
  }

  // Forgets every stopped text (the limit changed).
  void clear() {
    const std::lock_guard lock(mutex_);
    stopped_.clear();
    order_.clear();
  }

 private:
  // Files remembered at most: a process that meets more forgets the oldest.
  static constexpr size_t kMaxRemembered = 4096;

  void remember(const ParseKey& key, std::string digest) {
    if (!stopped_.insert_or_assign(key, std::move(digest)).second) return;
    order_.push_back(key);
    if (order_.size() <= kMaxRemembered) return;
    stopped_.erase(order_.front());
    order_.pop_front();
  }

  void forget(const ParseKey& key) {
    if (stopped_.erase(key) == 0) return;
    order_.erase(std::find(order_.begin(), order_.end(), key));
  }

  std::mutex mutex_;
  std::condition_variable done_;
  std::set<ParseKey> parsing_;
  std::map<ParseKey, std::string> stopped_;  // to the SHA-256 of the text
  std::deque<ParseKey> order_;               // of stopped_, oldest first
};

StoppedParses& stopped_parses() {
  static StoppedParses memo;
  return memo;
}

// The parse itself, within its limits, with a new parser of the grammar.
BoundedParse parse_within_limit(ParserCache& cache, Grammar g, std::string_view text) {
  TSParser* p = cache.fresh_parser(g);
  constexpr uint64_t kMiB = 1 << 20;
  const uint64_t mebibytes = std::max<uint64_t>(1, (text.size() + kMiB - 1) / kMiB);
  const uint64_t forced = g_parse_budget.load();
  ParseBudget parse;
  parse.text = text;
  parse.budget = forced != 0 ? forced : parse_work_budget(text.size());
  parse.tick_ns = coarse_nanoseconds();
  parse.deadline_ns = thread_cpu_nanoseconds() + std::chrono::nanoseconds(kParseSecondsPerMiB).count() *
                                                     kSanitizerSlowdown * static_cast<int64_t>(mebibytes);
  parse.allocated_at_start = t_allocated;
  const TSInput input{&parse, read_text, TSInputEncodingUTF8, nullptr};
  BoundedParse out;
  out.tree.reset(ts_parser_parse_with_options(p, nullptr, input, TSParseOptions{&parse, past_limit}));
  t_last_parse_work = parse.work();
  // A parse past its budget may still end with a tree (of a text that read
  // as ended early): it stopped all the same.
  if (parse.stopped || parse.past_budget()) {
    // Gives back at once what the stopped parse holds.
    if (parse.stopped) ts_parser_reset(p);
    g_parses_stopped.fetch_add(1, std::memory_order_relaxed);
    out.tree.reset();
    out.timed_out = true;
  }
  return out;
}

// The SHA-256 of a text the memo of stopped parses compares, counted.
std::string memo_digest(std::string_view text) {
  g_memo_digests.fetch_add(1, std::memory_order_relaxed);
  return sha256_hex(text);
}

}  // namespace

BoundedParse parse_bounded(ParserCache& cache, Grammar g, std::string_view text, std::string_view file) {
  if (file.empty()) return parse_within_limit(cache, g, text);
  StoppedParses& memo = stopped_parses();
  const ParseKey key{g, std::string(file)};
  const std::optional<std::string> remembered = memo.begin(key);
  // Ends the mark however the parse ends, so no later reader waits forever.
  struct Mark {
    StoppedParses& memo;
    const ParseKey& key;
    bool was_remembered;
    std::optional<std::string> stopped_digest;
    ~Mark() { memo.end(key, std::move(stopped_digest), was_remembered); }
  } mark{memo, key, remembered.has_value(), std::nullopt};
  if (remembered) {
    std::string digest = memo_digest(text);
    if (digest == *remembered) {
      mark.stopped_digest = std::move(digest);
      return BoundedParse{nullptr, true};
    }
  }
  BoundedParse out = parse_within_limit(cache, g, text);
  if (out.timed_out) mark.stopped_digest = memo_digest(text);
  return out;
}

uint64_t parse_work_budget(uint64_t bytes) { return kParseWorkFloor + kParseWorkPerByte * bytes; }

SyntaxTree parse_with_grammar(ParserCache& cache, Grammar g, std::string_view text, std::string_view file) {
  return parse_bounded(cache, g, text, file).tree;
}

namespace detail {
void set_parse_budget(uint64_t work) {
  g_parse_budget.store(work);
  stopped_parses().clear();
}
uint64_t last_parse_work() { return t_last_parse_work; }
uint64_t parses_stopped() { return g_parses_stopped.load(); }
uint64_t memo_digests() { return g_memo_digests.load(); }
}  // namespace detail

SyntaxTree parse_with_language(ParserCache& cache, std::string_view name, std::string_view text,
                               std::string_view file) {
  const auto g = grammar_from_name(name);
  if (!g) return nullptr;
  return parse_with_grammar(cache, *g, text, file);
}

namespace {

// The id of a grammar's field by its name. tree-sitter finds it by a
// search through the grammar's field names, which for the extractors'
// hundreds of thousands of lookups a file cost more than the lookups'
// walks of the children; a thread keeps the ids it found, by the name's
// address and text (a name is a literal almost always, but may be any
// text), the latest for each slot.
TSFieldId field_id(const TSLanguage* language, std::string_view name) {
  struct Slot {
    const TSLanguage* language = nullptr;
    const char* data = nullptr;
    std::array<char, 24> text{};
    uint8_t size = 0;
    TSFieldId id = 0;
  };
  constexpr size_t kSlots = 256;
  thread_local std::array<Slot, kSlots> slots;
  if (name.size() > Slot{}.text.size()) {
    return ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size()));
  }
  const uintptr_t key = reinterpret_cast<uintptr_t>(name.data()) ^ (reinterpret_cast<uintptr_t>(language) >> 4);
  Slot& slot = slots[(key ^ (key >> 9)) % kSlots];
  if (slot.language == language && slot.data == name.data() && slot.size == name.size() &&
      std::equal(name.begin(), name.end(), slot.text.begin())) {
    return slot.id;
  }
  slot.language = language;
  slot.data = name.data();
  slot.size = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), slot.text.begin());
  slot.id = ts_language_field_id_for_name(language, name.data(), static_cast<uint32_t>(name.size()));
  return slot.id;
}

}  // namespace

TSNode field(TSNode n, std::string_view name) {
  if (is_null(n)) return n;
  // An unknown name has id 0, which names no child.
  return ts_node_child_by_field_id(n, field_id(ts_node_language(n), name));
}

std::string_view node_view(TSNode n, std::string_view source) {
  if (is_null(n)) return {};
  const uint32_t start = ts_node_start_byte(n);
  const uint32_t end = ts_node_end_byte(n);
  if (start > end || end > source.size()) return {};
  return source.substr(start, end - start);
}

std::string node_text(TSNode n, std::string_view source) { return std::string(node_view(n, source)); }

SourceSpan node_span(TSNode n) {
  if (is_null(n)) return {};
  const TSPoint s = ts_node_start_point(n);
  const TSPoint e = ts_node_end_point(n);
  return {ts_node_start_byte(n), s.row + 1, s.column + 1, ts_node_end_byte(n), e.row + 1, e.column + 1};
}

SourcePosition node_position(TSNode n) {
  if (is_null(n)) return {};
  const TSPoint s = ts_node_start_point(n);
  return {ts_node_start_byte(n), s.row + 1, s.column + 1};
}

TSNode first_child_of_kind(TSNode n, std::string_view k) {
  return first_child(n, [&](TSNode c) { return kind(c) == k; });
}

Ancestors Ancestors::of_path(std::span<const TSNode> path) {
  Ancestors a;
  for (auto it = path.rbegin(); it != path.rend() && a.size_ < kKept; ++it) a.nodes_[a.size_++] = *it;
  return a;
}

Ancestors Ancestors::looked_up(TSNode n) {
  Ancestors a;
  if (is_null(n)) return a;
  for (TSNode p = ts_node_parent(n); !is_null(p) && a.size_ < kKept; p = ts_node_parent(p)) {
    a.nodes_[a.size_++] = p;
  }
  return a;
}

Ancestors Ancestors::above(size_t levels) const {
  Ancestors a;
  for (size_t i = levels; i < size_; ++i) a.nodes_[a.size_++] = nodes_[i];
  return a;
}

Ancestors Ancestors::with_parent(TSNode parent) const {
  Ancestors a;
  a.nodes_[a.size_++] = parent;
  for (size_t i = 0; i < size_ && a.size_ < kKept; ++i) a.nodes_[a.size_++] = nodes_[i];
  return a;
}

namespace walk_detail {

uint32_t WalkPath::open(TSNode parent) {
  assert(!opened_ && "descend once per visit");
  opened_ = true;
  path_.push_back(current_);
  // A descendant's children: the nodes between join the path as well.
  // Compared inline as tree-sitter does: nearly always `parent` is the
  // current node itself, once per node of the walk.
  const auto same = [](TSNode a, TSNode b) { return a.id == b.id && a.tree == b.tree; };
  for (TSNode n = current_; !same(n, parent);) {
    n = ts_node_child_with_descendant(n, parent);
    if (ts_node_is_null(n)) break;
    path_.push_back(n);
  }
  return static_cast<uint32_t>(path_.size());
}

Ancestors WalkPath::ancestors() const {
  const std::span<const TSNode> walked(path_.data(), depth_);
  if (walked.size() >= Ancestors::kKept || ts_node_eq(start_, ts_tree_root_node(start_.tree))) {
    return Ancestors::of_path(walked);
  }
  // A walk that started below the root: what lies above its start is asked
  // of tree-sitter, for the few nodes that want it.
  const Ancestors above_start = above_start_ ? *above_start_ : Ancestors::looked_up(start_);
  std::vector<TSNode> path;
  for (size_t level = above_start.size(); level-- > 0;) path.push_back(above_start.up(level));
  path.insert(path.end(), walked.begin(), walked.end());
  return Ancestors::of_path(path);
}

}  // namespace walk_detail

}  // namespace ostrel
