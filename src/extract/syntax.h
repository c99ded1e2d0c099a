// Parsing a text with a named grammar, and the small node accessors every
// extractor reads syntax trees through.
#pragma once

#include <tree_sitter/api.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extract/grammars.h"

namespace ostrel {

struct TreeDeleter {
  void operator()(TSTree* t) const { ts_tree_delete(t); }
};
struct ParserDeleter {
  void operator()(TSParser* p) const { ts_parser_delete(p); }
};
using SyntaxTree = std::unique_ptr<TSTree, TreeDeleter>;

// Recursive walks over syntax trees stop descending below this depth, so
// deeply nested generated code cannot overflow the stack.
inline constexpr int kMaxSyntaxDepth = 1500;

// The parsers of one caller, one per grammar. Owned by one caller; never
// shared between threads.
class ParserCache {
 public:
  // A parser of the grammar in its first state: the one the grammar had
  // before is deleted. A parser keeps pools and array capacity from the
  // parses it ran, so the memory a parse asks for, which bounds it, would
  // otherwise depend on what the thread parsed before; a new parser costs
  // about a microsecond.
  TSParser* fresh_parser(Grammar g);

 private:
  std::map<Grammar, std::unique_ptr<TSParser, ParserDeleter>> parsers_;
};

// A parse stops once its work passes a budget that grows with its text.
// The work is counted in the parser's own terms, never by a clock, so a text
// stops at the same point, or parses in full, under any load:
//
//   - the bytes the parser asks the allocator for (its error recovery copies
//     and allocates in proportion to what it does),
//   - kParseWorkPerLexedByte for each byte of text handed to its lexer,
//     which reads the text in pieces of kParseLexerPiece bytes (a grammar's
//     scanner that looks far ahead reads the text again and again),
//   - kParseWorkPerCheck for each of its progress checks (one per 100 of
//     its operations).
//
// The budget is kParseWorkFloor and kParseWorkPerByte for each byte of the
// text. The 4,000 real files measured (all twelve languages) take at most
// 310 units a byte above 4 KiB, 213 above 64 KiB and 28 MB in all: 7% of
// their budget at the most. Generated code takes 300 to 900 a byte (100,000
// nested calls, linear in the depth): under half of its budget at 300 KiB.
// Error recovery through thousands of unclosed type headers
// takes 0.5 to 1.2 GB of work a second where it is slow, so such a 1 MiB
// file stops within a few seconds, or parses in full before it.
inline constexpr uint64_t kParseWorkFloor = uint64_t{64} << 20;
inline constexpr uint64_t kParseWorkPerByte = 2048;
inline constexpr uint64_t kParseWorkPerLexedByte = 8;
inline constexpr uint64_t kParseWorkPerCheck = 1024;
inline constexpr uint32_t kParseLexerPiece = 4096;

// The work budget of a parse of a text of `bytes` bytes.
uint64_t parse_work_budget(uint64_t bytes);

// A last resort behind the budget: a parse also stops after
// kParseSecondsPerMiB of its thread's CPU time per MiB of its text (a text
// under 1 MiB gets the time of 1 MiB). It is there for a grammar's recovery
// that could spin without allocating, reading or counting operations, which
// no file measured does; the slowest recovery measured within the budget
// takes under 10 s a MiB on a loaded machine, real files under 2 s under the
// sanitizers, so no file stops at it but one the budget cannot see.
inline constexpr std::chrono::seconds kParseSecondsPerMiB{60};

// A parse and whether it stopped at its limit (then it has no tree).
struct BoundedParse {
  SyntaxTree tree;
  bool timed_out = false;
};

// Parses the whole text of `file` with the grammar, within its limit.
// A file whose parse with the grammar stopped before in this process, on
// this very text (its SHA-256 confirms it), is not parsed again: it stops at
// once (the latest 4096 such files are remembered). A call for a file that
// another thread is parsing with the grammar waits for that parse first.
// Every reader of a file thus pays its limit once, when the readers name it
// alike (by its path as the build found it under the project root); a file
// never stopped costs a lookup of its name. An empty `file` names none: the
// text is parsed and nothing is remembered of it.
BoundedParse parse_bounded(ParserCache& cache, Grammar g, std::string_view text, std::string_view file);

// Parses the whole text of `file` (see parse_bounded) with the grammar named
// `name` (any alias of grammar_key). Null when the name is unknown, the
// parser gives no tree or the parse ran past its limit.
SyntaxTree parse_with_language(ParserCache& cache, std::string_view name, std::string_view text,
                               std::string_view file = {});
SyntaxTree parse_with_grammar(ParserCache& cache, Grammar g, std::string_view text, std::string_view file = {});

namespace detail {
// When not 0, every parse gets this budget of work (see parse_work_budget)
// instead of its text's: lets a test stop a parse early. 0 restores the
// budgets of the texts. Either way the texts remembered as stopped are
// forgotten.
void set_parse_budget(uint64_t work);
// The work of this thread's latest parse (past its budget when it stopped).
uint64_t last_parse_work();
// The parses of this process stopped at their limit so far (a text known to
// stop, answered without a parse, is not one).
uint64_t parses_stopped();
// The texts the memo of stopped parses has hashed so far: only texts of
// files whose parse stopped or is remembered as stopped.
uint64_t memo_digests();
}  // namespace detail

// --- Node accessors -------------------------------------------------------

// Every accessor here takes a null node (an absent field or child, the
// parent of a root) and answers as for a node with nothing in it: an empty
// kind or text, no children, a null child, a zero span. tree-sitter's own
// functions dereference a null node, so code reads trees through these.
// Whether the node is null. Tested as ts_node_is_null tests it, on the
// node's id, but inline: every accessor here tests it, for every node read.
inline bool is_null(TSNode n) { return n.id == nullptr; }
// The node's kind; "" for a null node.
inline std::string_view kind(TSNode n) { return is_null(n) ? std::string_view{} : ts_node_type(n); }
// Whether the node is named (false for a null node).
inline bool is_named(TSNode n) { return !is_null(n) && ts_node_is_named(n); }
// Kind test on named nodes only: kinds that are also anonymous keyword
// tokens ("lambda", "import") never match the token.
inline bool is_named_kind(TSNode n, std::string_view k) { return is_named(n) && kind(n) == k; }
// The child in a field; a null node when the field is absent.
TSNode field(TSNode n, std::string_view name);
// The byte offset just after the node (0 for a null node).
inline uint32_t end_byte(TSNode n) { return is_null(n) ? 0 : ts_node_end_byte(n); }
// The node's source bytes.
std::string node_text(TSNode n, std::string_view source);
std::string_view node_view(TSNode n, std::string_view source);

// 1-based line and byte column, 0-based byte offset.
struct SourcePosition {
  uint64_t byte = 0;
  uint32_t line = 0;
  uint32_t column = 0;
  bool operator==(const SourcePosition&) const = default;
};

// Extent of a node; the end is the position just after its last byte.
struct SourceSpan {
  uint64_t start_byte = 0;
  uint32_t start_line = 0;
  uint32_t start_column = 0;
  uint64_t end_byte = 0;
  uint32_t end_line = 0;
  uint32_t end_column = 0;
  bool operator==(const SourceSpan&) const = default;
};

SourceSpan node_span(TSNode n);
SourcePosition node_position(TSNode n);

namespace detail {
// The steps this thread has taken over syntax trees: children stepped
// through by the child walks below (and the walks built on them) and
// ancestors read by searches up a walk's path. A test reads it to tell
// work that grows with a file from work that grows with its square,
// without a clock.
inline thread_local uint64_t syntax_steps = 0;
}  // namespace detail

namespace syntax_detail {
// This thread's idle cursors. The walks list the children of each node they
// visit, each time with a cursor, and a new cursor allocates its stack: a
// cursor taken from here is reset instead, and given back when done.
class CursorPool {
 public:
  CursorPool() = default;
  CursorPool(const CursorPool&) = delete;
  CursorPool& operator=(const CursorPool&) = delete;
  ~CursorPool() {
    for (TSTreeCursor& c : idle_) ts_tree_cursor_delete(&c);
  }
  // A cursor at `n`, owned by the caller until given back.
  TSTreeCursor take(TSNode n) {
    if (idle_.empty()) return ts_tree_cursor_new(n);
    TSTreeCursor c = idle_.back();
    idle_.pop_back();
    ts_tree_cursor_reset(&c, n);
    return c;
  }
  void give_back(const TSTreeCursor& c) { idle_.push_back(c); }

 private:
  std::vector<TSTreeCursor> idle_;
};
inline thread_local CursorPool cursor_pool;

// A cursor of this thread's pool at a node, for one scope.
struct PooledCursor {
  explicit PooledCursor(TSNode n) : c(cursor_pool.take(n)) {}
  PooledCursor(const PooledCursor&) = delete;
  PooledCursor& operator=(const PooledCursor&) = delete;
  ~PooledCursor() { cursor_pool.give_back(c); }
  TSTreeCursor c;
};

// Calls f(child, field name) for each child in order while f returns true. A
// cursor keeps this linear in the number of children (indexed access is
// quadratic). The field name ("" for none) is looked up only when asked for.
template <bool kWithField, class F>
void children_while(TSNode n, F&& f) {
  // A leaf (half the nodes of a tree) needs no cursor.
  if (is_null(n) || ts_node_child_count(n) == 0) return;
  PooledCursor cur(n);
  if (!ts_tree_cursor_goto_first_child(&cur.c)) return;
  do {
    ++detail::syntax_steps;
    std::string_view name;
    if constexpr (kWithField) {
      if (const char* field_name = ts_tree_cursor_current_field_name(&cur.c)) name = field_name;
    }
    if (!f(ts_tree_cursor_current_node(&cur.c), name)) return;
  } while (ts_tree_cursor_goto_next_sibling(&cur.c));
}
}  // namespace syntax_detail

// Calls f(child, field name or "") for each child in order.
template <class F>
void for_each_child_with_field(TSNode n, F&& f) {
  syntax_detail::children_while<true>(n, [&](TSNode c, std::string_view name) {
    f(c, name);
    return true;
  });
}
// Children (all, or named only), in order.
template <class F>
void for_each_child(TSNode n, F&& f) {
  syntax_detail::children_while<false>(n, [&](TSNode c, std::string_view) {
    f(c);
    return true;
  });
}
template <class F>
void for_each_named_child(TSNode n, F&& f) {
  for_each_child(n, [&](TSNode c) {
    if (is_named(c)) f(c);
  });
}
// The first child (named or not) for which pred(child) holds; a null node
// when there is none. Stops at that child.
template <class Pred>
TSNode first_child(TSNode n, Pred&& pred) {
  TSNode found{};
  syntax_detail::children_while<false>(n, [&](TSNode c, std::string_view) {
    if (!pred(c)) return true;
    found = c;
    return false;
  });
  return found;
}
// Every child standing in a field, in order (a field may hold several).
template <class F>
void for_each_field_child(TSNode n, std::string_view field_name, F&& f) {
  for_each_child_with_field(n, [&](TSNode c, std::string_view name) {
    if (name == field_name) f(c);
  });
}
// The nearest ancestors of a node, nearest first: the parent, the
// grandparent and so on, at most kKept of them. tree-sitter keeps no parent
// links (ts_node_parent searches down from the root, so its cost grows with
// the node's depth): code that runs for many nodes of one walk reads them
// from the walk, which knows the path it took.
class Ancestors {
 public:
  static constexpr size_t kKept = 6;

  Ancestors() = default;
  // The last kKept nodes of `path` (the root first, the parent last).
  static Ancestors of_path(std::span<const TSNode> path);
  // Asks tree-sitter for the ancestors of `n` (kKept searches from the
  // root): for a single node, never for each node of a walk.
  static Ancestors looked_up(TSNode n);

  // The ancestor `level` steps up (0: the parent); a null node above the
  // root and beyond kKept.
  TSNode up(size_t level) const { return level < size_ ? nodes_[level] : TSNode{}; }
  // The ancestors of the ancestor `levels` - 1 steps up: these without the
  // `levels` nearest (above(1) are the parent's).
  Ancestors above(size_t levels) const;
  // The ancestors of a child of `parent`, these being `parent`'s own.
  Ancestors with_parent(TSNode parent) const;
  // How many are known: kKept, or fewer up to the root.
  size_t size() const { return size_; }

 private:
  std::array<TSNode, kKept> nodes_{};
  size_t size_ = 0;
};

// One step of a recursive walk's path from the root to the node it is at
// (Ancestors::of_path reads it): `node` is on the path while the step
// lives, which is while its children are walked.
class PathStep {
 public:
  PathStep(std::vector<TSNode>& path, TSNode node) : path_(path) { path_.push_back(node); }
  ~PathStep() { path_.pop_back(); }
  PathStep(const PathStep&) = delete;
  PathStep& operator=(const PathStep&) = delete;

  // The ancestors of the node of the innermost step.
  static Ancestors ancestors(const std::vector<TSNode>& path) {
    return Ancestors::of_path(std::span<const TSNode>(path).first(path.empty() ? 0 : path.size() - 1));
  }

 private:
  std::vector<TSNode>& path_;
};

// Calls f(ancestor) for each ancestor of one node, nearest first, while f
// returns true: a walk's path (Descend::ancestors_while) handed to code that
// searches up from the node the walk visits.
using AncestorsWhile = std::function<void(const std::function<bool(TSNode)>&)>;

namespace walk_detail {
struct KeepAll {
  bool operator()(TSNode) const { return true; }
};
template <class Ctx>
struct Frame {
  TSNode node;
  Ctx ctx;
  // The number of the node's ancestors below the walk's start (the walk's
  // path is cut back to them when the node is visited).
  uint32_t depth = 0;
};
// The path from a walk's start to the node being visited, kept as the
// walk goes: a node is added when it has its children visited and dropped
// once the walk has left it, so the path holds no more nodes than the
// deepest nesting.
class WalkPath {
 public:
  // `above_start`: the start's ancestors when the caller knows them (else
  // they are looked up when a node near the start asks for them).
  explicit WalkPath(TSNode start, std::optional<Ancestors> above_start = std::nullopt)
      : start_(start), above_start_(above_start) {}
  // The path is cut back to the `depth` ancestors of the node visited next.
  void enter(TSNode node, uint32_t depth) {
    path_.resize(depth);
    current_ = node;
    depth_ = depth;
    opened_ = false;
  }
  // The current node has the children of `parent` (itself or a descendant)
  // visited next: the nodes down to `parent` join the path; the children's
  // depth. Once per visit.
  uint32_t open(TSNode parent);
  // The ancestors of the node being visited.
  Ancestors ancestors() const;
  // The node being visited.
  TSNode current() const { return current_; }
  // Its depth below the walk's start (the start's is 0).
  uint32_t depth() const { return depth_; }
  // Calls f(ancestor) for the ancestors of the node being visited, nearest
  // first, while f returns true: those of the walk's path, then (for a walk
  // started below the root) those above its start, asked of tree-sitter.
  template <class F>
  void ancestors_while(F&& f) const {
    for (size_t i = depth_; i-- > 0;) {
      ++detail::syntax_steps;
      if (!f(path_[i])) return;
    }
    for (TSNode p = ts_node_parent(start_); !ts_node_is_null(p); p = ts_node_parent(p)) {
      ++detail::syntax_steps;
      if (!f(p)) return;
    }
  }

 private:
  TSNode start_;
  std::optional<Ancestors> above_start_;
  TSNode current_{};
  uint32_t depth_ = 0;  // of current_
  bool opened_ = false;
  std::vector<TSNode> path_;
};
// Pushes the kept children of a node so that the first is popped first.
template <class Ctx>
class Descend {
 public:
  Descend(std::vector<Frame<Ctx>>& stack, WalkPath& path) : stack_(stack), path_(path) {}
  template <class Keep = KeepAll>
  void operator()(TSNode parent, const Ctx& c, Keep keep = {}) const {
    const uint32_t depth = path_.open(parent);
    // Pushed in order, then turned round so that the first is popped first.
    const size_t first = stack_.size();
    for_each_child(parent, [&](TSNode ch) {
      if (keep(ch)) stack_.push_back({ch, c, depth});
    });
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(first), stack_.end());
  }
  // The ancestors of the node being visited, read from the walk's path
  // (valid while the node is visited, before or after `descend`).
  Ancestors ancestors() const { return path_.ancestors(); }
  // The depth of the node being visited below the walk's start.
  uint32_t depth() const { return path_.depth(); }
  // Calls f(ancestor) for every ancestor of the node being visited, nearest
  // first, while f returns true (WalkPath::ancestors_while): a search up
  // the tree from a node of the walk, at no cost per step that grows with
  // the depth (tree-sitter's parent lookup searches down from the root).
  template <class F>
  void ancestors_while(F&& f) const {
    path_.ancestors_while(std::forward<F>(f));
  }
  // The same for the ancestors of `inner`, the node being visited or one
  // of its descendants: the nodes between them first (found from the
  // visited node down, at a cost of their number).
  template <class F>
  void ancestors_while(TSNode inner, F&& f) const {
    std::vector<TSNode> between;
    for (TSNode at = path_.current(); !ts_node_eq(at, inner);) {
      at = ts_node_child_with_descendant(at, inner);
      if (ts_node_is_null(at)) return;
      between.push_back(at);
    }
    if (!between.empty()) between.pop_back();  // `inner` itself
    if (!ts_node_eq(inner, path_.current())) between.insert(between.begin(), path_.current());
    for (auto it = between.rbegin(); it != between.rend(); ++it) {
      if (!f(*it)) return;
    }
    path_.ancestors_while(std::forward<F>(f));
  }

 private:
  std::vector<Frame<Ctx>>& stack_;
  WalkPath& path_;
};
}  // namespace walk_detail

// Iterative pre-order walk from `root`, so nesting depth never reaches the
// call stack. visit(node, ctx, descend) handles one node; calling
// descend(parent, child_ctx) (at most once per visit, `parent` the node or
// one of its descendants) has the children of `parent` visited next, in
// order, each with child_ctx; descend(parent, child_ctx, keep) only those
// children for which keep(child) holds. descend.ancestors() gives the
// node's ancestors at no cost that grows with the depth.
template <class Ctx, class Visit>
void walk_preorder(TSNode root, Ctx ctx, Visit&& visit) {
  walk_preorder(root, std::optional<Ancestors>{}, std::move(ctx), std::forward<Visit>(visit));
}

// The same walk from a node whose ancestors the caller carries already: a
// walk started below the root asks tree-sitter for them otherwise, at a
// cost that grows with the start's depth, each time a node near the start
// wants its ancestors.
template <class Ctx, class Visit>
void walk_preorder(TSNode root, std::optional<Ancestors> above_root, Ctx ctx, Visit&& visit) {
  if (is_null(root)) return;  // a walk from a null node visits nothing
  std::vector<walk_detail::Frame<Ctx>> stack;
  stack.push_back({root, std::move(ctx), 0});
  walk_detail::WalkPath path(root, above_root);
  const walk_detail::Descend<Ctx> descend(stack, path);
  while (!stack.empty()) {
    walk_detail::Frame<Ctx> f = std::move(stack.back());
    stack.pop_back();
    path.enter(f.node, f.depth);
    visit(f.node, f.ctx, descend);
  }
}

// Calls visit(node, path) for `root` and, in pre-order, each node below it
// whose ancestors below `root` visit entered; `path` holds the node's
// ancestors from `root` down to its parent (none for `root`), and visit
// returns whether to enter the node's children. One cursor walks the whole
// tree (walk_preorder lists each node's children with a cursor of its own)
// and no frame is kept per child: for a walk that only reads. Iterative,
// so deep nesting never reaches the call stack.
template <class Visit>
void walk_preorder_with_path(TSNode root, Visit&& visit) {
  if (is_null(root)) return;
  struct Cursor {
    TSTreeCursor c;
    ~Cursor() { ts_tree_cursor_delete(&c); }
  } cur{ts_tree_cursor_new(root)};
  std::vector<TSNode> path;
  for (;;) {
    const TSNode n = ts_tree_cursor_current_node(&cur.c);
    ++detail::syntax_steps;
    if (visit(n, std::span<const TSNode>(path)) && ts_node_child_count(n) > 0 &&
        ts_tree_cursor_goto_first_child(&cur.c)) {
      path.push_back(n);
      continue;
    }
    // On to the next sibling of the node or of its nearest ancestor that
    // has one; the cursor never leaves `root`.
    while (!ts_tree_cursor_goto_next_sibling(&cur.c)) {
      if (path.empty()) return;
      ts_tree_cursor_goto_parent(&cur.c);
      path.pop_back();
    }
  }
}

// First child (named or not) of a kind; null node when none.
TSNode first_child_of_kind(TSNode n, std::string_view k);

}  // namespace ostrel
