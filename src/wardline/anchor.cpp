/*
 * Settles which graph node an annotated source line is about, weighing what the graph and source
 * show against what the annotation tool says. The constructor loads the file paths once and
 * indexes them; symbols and source lines are read on first use and cached, failures included.
 * resolve_anchor_node draws both answers from those caches, rules between them and stores a record
 * that records() later returns in order. The symbol lists per file text hold pointers into the
 * lists per path, so a path's list must not change once it is filled. A failed graph read stops
 * nothing: it counts as no rows, and the first message is kept.
 */
#include "wardline/anchor.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "util/files.h"
#include "util/text.h"

namespace ostrel::wardline {

namespace {

// Anonymous functions and closures carry this in their names; they are
// never the symbol an annotation comment stands above.
constexpr std::string_view kAnonymousMarker = "<anon";
// Lines below an annotation that an unreadable file still allows.
constexpr uint64_t kUnverifiedReach = 8;
// Lines below an annotation beyond which no symbol is looked at.
constexpr uint64_t kMaxGap = 400;

// The order matters to the constructor: ids ascend within a path and level, so the first file node
// met for a path has the smallest id. Symbol rows are selected too, so a path that has symbols but
// no file node is still known.
constexpr std::string_view kPathsSql =
    "SELECT file_path, level, id FROM graph_nodes WHERE level IN (2, 3) AND file_path IS NOT NULL "
    "ORDER BY file_path, level, id";
// "+level" keeps the planner on the path index: the level index would walk
// every symbol of the graph for each file.
constexpr std::string_view kSymbolsSql =
    "SELECT id, line_start, line_end, name, qualified_name FROM graph_nodes "
    "WHERE file_path = ?1 AND +level = 3 AND line_start IS NOT NULL ORDER BY id";

// A symbol as one side of the ruling sees it.
struct Candidate {
  std::string id;
  int64_t line_start = 0;
  std::optional<int64_t> line_end;
};

Candidate candidate_of(const SymbolRow& s) { return Candidate{s.id, s.line_start, s.line_end}; }

// A line number as the graph stores it; none beyond the signed range.
std::optional<int64_t> as_line(uint64_t line) {
  // A caller that gets none skips both the structural and the producer's side, which leaves the
  // file node as the answer.
  if (line > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(line);
}

// Subtracts as unsigned, because the signed difference of two far-apart lines could overflow. For
// 3 and -2 the second operand wraps to 2^64 - 2, and the subtraction wraps back to 5.
uint64_t distance(int64_t a, int64_t b) {
  return a >= b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
}

bool is_anonymous(const SymbolRow& s) {
  const auto& n = s.name;
  if (n.size() < kAnonymousMarker.size()) return false;
  // The marker may stand anywhere in the name, since a closure's name can carry its parent's:
  // "outer.<anon:1>" matches at i = 6.
  for (size_t i = 0; i + kAnonymousMarker.size() <= n.size(); ++i) {
    if (text::iequals_ascii(std::string_view(n).substr(i, kAnonymousMarker.size()), kAnonymousMarker)) return true;
  }
  return false;
}

// The best symbol by `better` among those `keep` accepts.
template <class Keep, class Better>
const SymbolRow* best_of(const std::vector<const SymbolRow*>& symbols, Keep keep, Better better) {
  const SymbolRow* best = nullptr;
  for (const SymbolRow* s : symbols) {
    // Only a strictly better symbol replaces the current one, so on a full tie the earlier stays.
    // The callers' orderings all end on the id, which keeps the choice independent of the order in
    // which paths were gathered. An empty list, or one where nothing is kept, gives null.
    if (keep(*s) && (best == nullptr || better(*s, *best))) best = s;
  }
  return best;
}

// Of the symbols around the line, the one that starts last; the shortest
// (an open end first) and then the smallest id on a tie.
const SymbolRow* enclosing(const std::vector<const SymbolRow*>& symbols, int64_t line) {
  return best_of(
      symbols, [&](const SymbolRow& s) { return s.line_start <= line && (!s.line_end || *s.line_end >= line); },
      [](const SymbolRow& a, const SymbolRow& b) {
        if (a.line_start != b.line_start) return a.line_start > b.line_start;
        // An empty optional compares less than a value, which is what puts an open end first here.
        if (a.line_end != b.line_end) return a.line_end < b.line_end;
        return a.id < b.id;
      });
}

// A named symbol starting exactly at `start`, preferring the one ending at
// `end`, then the longest.
const SymbolRow* exact_start(const std::vector<const SymbolRow*>& symbols, int64_t start, int64_t end) {
  // Three grades: 1 for the wanted end, 0 for another end, -1 for an open one. With end = 30, a
  // symbol ending at 30 beats one ending at 45, and that beats one without an end.
  auto ends_at = [&](const SymbolRow& s) { return !s.line_end ? -1 : (*s.line_end == end ? 1 : 0); };
  return best_of(
      symbols, [&](const SymbolRow& s) { return s.line_start == start && !is_anonymous(s); },
      [&](const SymbolRow& a, const SymbolRow& b) {
        if (ends_at(a) != ends_at(b)) return ends_at(a) > ends_at(b);
        if (a.line_end != b.line_end) return a.line_end > b.line_end;
        return a.id < b.id;
      });
}

// A symbol of the name, preferring those at or below the line, nearest first.
const SymbolRow* by_name(const std::vector<const SymbolRow*>& symbols, std::string_view short_name,
                         std::string_view full_name, int64_t line) {
  return best_of(
      symbols,
      [&](const SymbolRow& s) { return s.name == short_name || s.name == full_name || s.qualified_name == full_name; },
      [&](const SymbolRow& a, const SymbolRow& b) {
        const bool a_below = a.line_start >= line;
        if (a_below != (b.line_start >= line)) return a_below;
        const uint64_t da = distance(a.line_start, line);
        const uint64_t db = distance(b.line_start, line);
        if (da != db) return da < db;
        return a.id < b.id;
      });
}

// The first named symbol starting below the line.
const SymbolRow* next_below(const std::vector<const SymbolRow*>& symbols, int64_t line) {
  // The comparison is strict, so a symbol starting on the annotation's own line is left to
  // enclosing(). On equal starts the shorter symbol wins, an open end first.
  return best_of(
      symbols, [&](const SymbolRow& s) { return s.line_start > line && !is_anonymous(s); },
      [](const SymbolRow& a, const SymbolRow& b) {
        if (a.line_start != b.line_start) return a.line_start < b.line_start;
        if (a.line_end != b.line_end) return a.line_end < b.line_end;
        return a.id < b.id;
      });
}

// True when `inner` starts after `outer` starts and ends within it.
bool lies_inside(const Candidate& inner, const Candidate& outer) {
  // Callers must have ruled out an open outer end, since it is dereferenced below.
  assert(outer.line_end.has_value());
  // An equal start is not inside: 10-20 does not lie inside 10-50, but 11-20 does. An inner symbol
  // with an open end only has to start within the outer one.
  return outer.line_start < inner.line_start && inner.line_start <= *outer.line_end &&
         (!inner.line_end || *inner.line_end <= *outer.line_end);
}

}  // namespace

std::string_view to_text(AnchorAgreement agreement) {
  switch (agreement) {
    case AnchorAgreement::NoProducer: return "no-producer";
    case AnchorAgreement::Agree: return "agree";
    case AnchorAgreement::Narrowed: return "narrowed";
    case AnchorAgreement::Conflict: return "conflict";
    case AnchorAgreement::Declared: return "declared";
  }
  // Reached only for a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator is left out.
  return "no-producer";
}

// Keeps a plain pointer to the connection, which must outlive the resolver. If the statement
// cannot be prepared, the indexes stay empty and no file text matches a path.
AnchorResolver::AnchorResolver(sqlite::Connection& conn, std::optional<std::filesystem::path> root)
    : conn_(&conn), root_(std::move(root)) {
  auto stmt = conn_->prepare(kPathsSql);
  if (!stmt) {
    note_error(stmt.error());
    return;
  }
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    auto path = row.get<std::string>(0);
    auto level = row.get<int64_t>(1);
    auto id = row.get<std::string>(2);
    if (!path || !level || !id) return;
    // A path comes back once per node, so its suffixes are added only the first time; otherwise
    // matching_paths would return duplicates.
    if (paths_.insert(*path).second) {
      for (size_t slash = path->find('/'); slash != std::string::npos; slash = path->find('/', slash + 1)) {
        suffix_[path->substr(slash + 1)].push_back(*path);
      }
    }
    if (*level == 2) file_nodes_.emplace(*path, *id);  // rows come by id: the smallest stays
  });
  if (!walked) note_error(walked.error());
}

void AnchorResolver::note_error(const sqlite::Error& error) {
  if (!read_error_) read_error_ = error.message;
}

std::vector<std::string> AnchorResolver::matching_paths(const std::string& file) const {
  if (!detail::is_repository_relative(file)) return {};
  // An exact path hides the suffix matches: with both "c.py" and "a/c.py" stored, the text "c.py"
  // means the first alone. A suffix match can return several paths, in the order the query gave
  // them.
  if (paths_.contains(file)) return {file};
  auto it = suffix_.find(file);
  return it == suffix_.end() ? std::vector<std::string>{} : it->second;
}

const std::vector<SymbolRow>& AnchorResolver::symbols_of_path(const std::string& path) {
  // The map entry is made before the query runs, so a failed read leaves an empty or partial list
  // that is not read again. Map nodes do not move, which keeps the returned reference valid as
  // other paths are added.
  auto [it, fresh] = path_symbols_.try_emplace(path);
  if (!fresh) return it->second;
  auto stmt = conn_->prepare(kSymbolsSql);
  if (!stmt) {
    note_error(stmt.error());
    return it->second;
  }
  if (auto bound = stmt->bind(1, path); !bound) {
    note_error(bound.error());
    return it->second;
  }
  auto walked = stmt->each_row([&](const sqlite::Statement& row) {
    SymbolRow s;
    s.file_path = path;
    std::optional<sqlite::Error> bad;
    // The chain stops at the first column that cannot be read, and the row is then dropped whole
    // instead of being kept half filled.
    if (sqlite::read_column(row, 0, s.id, bad) && sqlite::read_column(row, 1, s.line_start, bad) &&
        sqlite::read_column(row, 2, s.line_end, bad) && sqlite::read_column(row, 3, s.name, bad) &&
        sqlite::read_column(row, 4, s.qualified_name, bad)) {
      it->second.push_back(std::move(s));
    } else if (bad) {
      note_error(*bad);
    }
  });
  if (!walked) note_error(walked.error());
  return it->second;
}

const AnchorResolver::Symbols& AnchorResolver::symbols_for(const std::string& file) {
  auto found = text_symbols_.find(file);
  if (found != text_symbols_.end()) return found->second;
  Symbols symbols;
  for (const std::string& path : matching_paths(file)) {
    // Stores addresses of rows owned by path_symbols_. This holds because symbols_of_path returns
    // a list only after filling it and does not touch it again.
    for (const SymbolRow& s : symbols_of_path(path)) symbols.push_back(&s);
  }
  return text_symbols_.emplace(file, std::move(symbols)).first->second;
}

const std::optional<std::vector<std::string>>& AnchorResolver::lines_of(const std::string& path) {
  auto [it, fresh] = file_lines_.try_emplace(path);
  // A new entry starts as none and stays so without a root, so "unreadable" is cached like any
  // other answer.
  if (!fresh || !root_) return it->second;
  auto bytes = read_file_in_root(*root_, *root_ / path);
  // Bytes that are not valid UTF-8 count as an unreadable file, which sends next_symbol_after_line
  // to its short reach.
  if (bytes && text::is_valid_utf8(*bytes)) it->second = detail::split_source_lines(*bytes);
  return it->second;
}

std::optional<NextSymbol> AnchorResolver::next_symbol_after_line(const SourceLocation& location) {
  const auto line = as_line(location.line);
  if (!line) return std::nullopt;
  const SymbolRow* next = next_below(symbols_for(location.file), *line);
  if (next == nullptr) return std::nullopt;
  NextSymbol found{next->id, next->line_start, next->line_end, false};
  const auto& lines = lines_of(next->file_path);
  if (!lines) {
    const uint64_t reach = location.line > std::numeric_limits<uint64_t>::max() - kUnverifiedReach
                               ? std::numeric_limits<uint64_t>::max()
                               : location.line + kUnverifiedReach;
    if (static_cast<uint64_t>(next->line_start) <= reach) return found;
    return std::nullopt;
  }
  if (distance(next->line_start, *line) > kMaxGap) return std::nullopt;
  if (!detail::only_transparent_between(*lines, location.line, next->line_start)) return std::nullopt;
  found.verified = true;
  return found;
}

std::optional<std::string> AnchorResolver::file_node(std::string_view file) {
  for (const std::string& path : matching_paths(std::string(file))) {
    // When the text matches several paths by suffix, the first one that has a file node answers.
    if (auto it = file_nodes_.find(path); it != file_nodes_.end()) return it->second;
  }
  return std::nullopt;
}

std::optional<std::string> AnchorResolver::resolve_anchor_node(const SourceLocation& location) {
  std::optional<Candidate> structural;
  std::optional<Candidate> producer;
  const auto line = as_line(location.line);
  // A refused text matches no path, so it ends with no symbol and no file node, yet its record is
  // still written below.
  if (!detail::is_repository_relative(location.file)) refused_.emplace(location.file, location.line);
  const Symbols& symbols = symbols_for(location.file);

  // The structural side: the innermost symbol around the line, or a symbol
  // right below an annotation comment (also one inside the enclosing symbol).
  if (line) {
    const SymbolRow* around = enclosing(symbols, *line);
    // An open-ended symbol is taken at once: without an end, lies_inside could not tell whether a
    // symbol below belongs to it.
    if (around != nullptr && !around->line_end) {
      structural = candidate_of(*around);
    } else {
      auto next = next_symbol_after_line(location);
      std::optional<Candidate> below;
      if (next) below = Candidate{next->id, next->line_start, next->line_end};
      if (around == nullptr) {
        // With nothing around the line, even an unverified symbol below is accepted.
        structural = below;
      } else {
        const Candidate outer = candidate_of(*around);
        // Leaving the enclosing symbol takes proof. In a class spanning 10-50, an annotation on 18
        // with only comments before a method at 20-30 goes to the method; one on 45 with the next
        // symbol at 52 stays with the class.
        structural = (below && next->verified && lies_inside(*below, outer)) ? below : outer;
      }
    }
  }

  // The producer's side: its anchor's exact span, else the symbol it names.
  const AnchorInfo* anchor = location.anchor ? &*location.anchor : nullptr;
  // Such an anchor speaks for the file and not for a symbol, so no producer is sought and the
  // structural answer stands.
  const bool file_scoped = anchor != nullptr && (anchor->scope == "file" || anchor->reason == "no-sibling");
  std::optional<std::pair<uint64_t, uint64_t>> window;
  if (line && !file_scoped) {
    if (anchor != nullptr && anchor->start_line && anchor->end_line) {
      const auto start = as_line(*anchor->start_line);
      const auto end = as_line(*anchor->end_line);
      const SymbolRow* exact = (start && end) ? exact_start(symbols, *start, *end) : nullptr;
      if (exact != nullptr) {
        producer = candidate_of(*exact);
      } else {
        // No named symbol starts where the span does, so the span becomes a limit for the search
        // by name below.
        window = std::pair{*anchor->start_line, *anchor->end_line};
      }
    }
    if (!producer) {
      // The anchor's own symbol goes before the parent symbol, and a blank name ends the search.
      const std::optional<std::string>& named =
          (anchor != nullptr && anchor->symbol) ? anchor->symbol : location.parent_symbol;
      const std::string_view full = named ? text::trim(*named) : std::string_view();
      if (!full.empty()) {
        // Cuts at the last "." or ":", so "app.models::User" is sought as "User" as well as in
        // full.
        const size_t cut = full.find_last_of(".:");
        const std::string_view short_name = cut == std::string_view::npos ? full : full.substr(cut + 1);
        const SymbolRow* found = by_name(symbols, short_name, full, *line);
        // The best match by name is picked first and then checked against the window. If it starts
        // outside, say at 25 for a span of 10-20, there is no producer; a lesser match is not
        // tried.
        const bool outside = found != nullptr && window &&
                             (found->line_start < 0 || static_cast<uint64_t>(found->line_start) < window->first ||
                              static_cast<uint64_t>(found->line_start) > window->second);
        if (found != nullptr && !outside) producer = candidate_of(*found);
      }
    }
  }

  // The ruling.
  AnchorAgreement agreement = AnchorAgreement::NoProducer;
  std::optional<Candidate> result = structural;
  if (producer) {
    // A parent symbol on the location is checked before the other cases, so the producer's node
    // stands even where the two sides agree or conflict.
    if (location.parent_symbol) {
      agreement = AnchorAgreement::Declared;
      result = producer;
    } else if (!structural) {
      agreement = AnchorAgreement::Narrowed;
      result = producer;
    } else if (producer->id == structural->id) {
      agreement = AnchorAgreement::Agree;
    } else if (!structural->line_end) {
      // Must come before the lies_inside test, which needs a closed outer end.
      agreement = AnchorAgreement::Conflict;
    } else if (lies_inside(*producer, *structural)) {
      agreement = AnchorAgreement::Narrowed;
      result = producer;
    } else {
      agreement = AnchorAgreement::Conflict;
    }
  }

  AnchorRecord record;
  record.file = location.file;
  record.line = location.line;
  if (producer) record.producer = producer->id;
  if (structural) record.structural = structural->id;
  record.agreement = agreement;
  // Keyed by the file text as given, so two texts that name the same path keep separate records.
  records_.insert_or_assign(std::pair{location.file, location.line}, std::move(record));

  if (result) return result->id;
  return file_node(location.file);
}

std::vector<AnchorRecord> AnchorResolver::records() const {
  std::vector<AnchorRecord> out;
  out.reserve(records_.size());
  for (const auto& entry : records_) out.push_back(entry.second);  // the map's order: file bytes, then line
  return out;
}

namespace detail {

bool is_repository_relative(std::string_view file) {
  if (file.empty() || file.front() == '/') return false;
  size_t start = 0;
  // The bound includes file.size() so that the piece after a trailing "/" is looked at as well;
  // substr allows that position and gives an empty piece. Whole components are compared, so "a/.."
  // fails while "a..b" passes.
  while (start <= file.size()) {
    const size_t slash = std::min(file.find('/', start), file.size());
    if (file.substr(start, slash - start) == "..") return false;
    start = slash + 1;
  }
  return true;
}

// Quotes are tracked within this one line only. `f(")")` gives 0, because the quoted bracket is
// skipped, and `@dec(a, [1,` gives 2.
int64_t bracket_balance(std::string_view line) {
  int64_t count = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\') {
        // Skips the escaped character, so an escaped quote does not end the string.
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    switch (c) {
      case '"':
      case '\'':
      case '`': quote = c; break;
      case '(':
      case '[':
      case '{': ++count; break;
      case ')':
      case ']':
      case '}': --count; break;
      default: break;
    }
  }
  return count;
}

bool is_transparent_line(std::string_view line) {
  // Only the first characters of the trimmed line decide. "#" also covers attributes such as
  // "#[test]".
  static constexpr std::string_view kOpeners[] = {"//", "/*", "*/", "#",    "*",      "--",
                                                  "%",  ";",  "@",  "<!--", "\"\"\"", "'''"};
  const std::string_view t = text::trim(line);
  if (t.empty()) return true;
  return std::any_of(std::begin(kOpeners), std::end(kOpeners), [&](std::string_view o) { return t.starts_with(o); });
}

bool only_transparent_between(const std::vector<std::string>& lines, uint64_t annotation_line, int64_t symbol_line) {
  // A symbol line of zero or less has nothing before it, and it must not reach the unsigned cast
  // in the loop.
  if (symbol_line <= 0) return true;
  int64_t depth = 0;
  for (uint64_t n = annotation_line + 1; n < static_cast<uint64_t>(symbol_line); ++n) {
    const std::string_view line = n <= lines.size() ? std::string_view(lines[n - 1]) : std::string_view();
    // Inside a decorator's open brackets a line is only counted, not judged. After "@route(" the
    // depth is 1, the argument lines pass whatever they hold, and ")" brings it back to 0.
    if (depth > 0) {
      depth = std::max<int64_t>(0, depth + bracket_balance(line));
      continue;
    }
    if (!is_transparent_line(line)) return false;
    const std::string_view t = text::trim(line);
    // Only decorators and attributes may open a depth, so an unclosed "(" in a comment does not
    // swallow the code after it.
    depth = (t.starts_with("@") || t.starts_with("#[")) ? std::max<int64_t>(0, bracket_balance(line)) : 0;
  }
  // A bracket still open at the symbol's line means the symbol sits inside the decorator's
  // arguments, so the annotation does not reach it.
  return depth == 0;
}

std::vector<std::string> split_source_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // The last piece is kept as it is, including a trailing "\r". "a\r\nb\n" gives "a" and "b",
    // with no empty third line.
    if (end == std::string_view::npos) {
      out.emplace_back(text.substr(start));
      break;
    }
    std::string_view piece = text.substr(start, end - start);
    if (piece.ends_with('\r')) piece.remove_suffix(1);
    out.emplace_back(piece);
    start = end + 1;
  }
  return out;
}

}  // namespace detail
}  // namespace ostrel::wardline
