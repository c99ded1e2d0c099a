/*
 * Turns the syntax around a declaration into a short list of strings such as "@route" or
 * "override". The shorter declaration_marks looks up the parent and the decorators before the
 * node, then hands them to the longer one, which gathers from the wrapper, those decorators and
 * the node's own children in turn. Annotation-like text is reduced by mark_name, and every result
 * passes through add_mark, which keeps the list distinct. grammar_has_marks stands apart and
 * answers for a whole grammar, from a per-thread cache.
 */
#include "extract/markers.h"

#include <algorithm>
#include <array>
#include <map>

namespace ostrel {

namespace {

// Nodes that hold modifiers, annotations or attributes of a declaration.
constexpr std::array<std::string_view, 2> kHolders = {"modifiers", "attribute_list"};
// Nodes that are one annotation, attribute or decorator.
constexpr std::array<std::string_view, 4> kMarks = {"annotation", "marker_annotation", "attribute", "decorator"};
// A Python definition with its decorators around it.
constexpr std::string_view kDecoratedDefinition = "decorated_definition";
// Nodes that are one modifier keyword.
constexpr std::array<std::string_view, 4> kModifiers = {"modifier", "member_modifier", "override_modifier",
                                                        "inheritance_modifier"};

template <size_t N>
bool one_of(const std::array<std::string_view, N>& kinds, std::string_view k) {
  return std::find(kinds.begin(), kinds.end(), k) != kinds.end();
}

void add_mark(std::vector<std::string>& marks, std::string mark) {
  // A lone "@", left when mark_name finds no name, is dropped by the size test. Marks are compared
  // after shortening, so @a.get and @b.get leave one "@get".
  if (mark.size() > 1 && std::find(marks.begin(), marks.end(), mark) == marks.end()) marks.push_back(std::move(mark));
}

// The mark of one child of a declaration or of a holder; holders are
// opened one level down (Java's modifiers, C#'s attribute lists).
void collect(TSNode n, std::string_view source, std::vector<std::string>& marks, bool open_holders) {
  const std::string_view k = kind(n);
  if (one_of(kMarks, k)) {
    add_mark(marks, "@" + std::string(mark_name(node_view(n, source))));
  } else if (one_of(kModifiers, k)) {
    // Other modifier keywords, such as public, leave no mark.
    if (node_view(n, source) == "override") add_mark(marks, "override");
  } else if (open_holders && one_of(kHolders, k)) {
    // Passing false stops at this level: a holder inside a holder is not opened.
    for_each_child(n, [&](TSNode c) { collect(c, source, marks, false); });
  }
}

}  // namespace

bool grammar_has_marks(const TSLanguage* language) {
  // Read once per grammar and thread: the search runs through all of a
  // grammar's kinds.
  thread_local std::map<const TSLanguage*, bool> known;
  const auto [at, added] = known.try_emplace(language, false);
  if (!added) return at->second;
  const auto has = [&](std::string_view k) {
    // The last argument asks for a named kind first, then an anonymous one; 0 means the grammar
    // has neither.
    return ts_language_symbol_for_name(language, k.data(), static_cast<uint32_t>(k.size()), true) != 0 ||
           ts_language_symbol_for_name(language, k.data(), static_cast<uint32_t>(k.size()), false) != 0;
  };
  at->second = std::any_of(kHolders.begin(), kHolders.end(), has) || std::any_of(kMarks.begin(), kMarks.end(), has) ||
               std::any_of(kModifiers.begin(), kModifiers.end(), has) || has(kDecoratedDefinition);
  return at->second;
}

std::string_view mark_name(std::string_view text) {
  while (!text.empty() && (text.front() == '@' || text.front() == '[' || text.front() == ' ')) text.remove_prefix(1);
  const size_t end = text.find_first_of("( \t\r\n]<");
  // Cutting before the dot search keeps dots in arguments out of it: @app.route("/a.b") becomes
  // app.route, then route.
  if (end != std::string_view::npos) text = text.substr(0, end);
  const size_t dot = text.find_last_of('.');
  return dot == std::string_view::npos ? text : text.substr(dot + 1);
}

std::vector<TSNode> decorators_before(TSNode decl, TSNode parent) {
  std::vector<TSNode> run;
  bool reached = false;
  for_each_named_child(parent, [&](TSNode c) {
    // The callback cannot end the loop, so later siblings are skipped here and the run stays as it
    // was at `decl`.
    if (reached) return;
    if (ts_node_eq(c, decl)) {
      reached = true;
    } else {
      note_decorator_run(run, c);
    }
  });
  if (!reached) run.clear();
  return run;
}

std::vector<std::string> declaration_marks(TSNode decl, std::string_view source) {
  if (is_null(decl)) return {};
  const TSNode parent = ts_node_parent(decl);
  const std::vector<TSNode> before = is_null(parent) ? std::vector<TSNode>{} : decorators_before(decl, parent);
  return declaration_marks(decl, parent, before, source);
}

std::vector<std::string> declaration_marks(TSNode decl, TSNode parent, std::span<const TSNode> decorators,
                                           std::string_view source) {
  std::vector<std::string> marks;
  if (is_null(decl)) return marks;
  if (!is_null(parent) && kind(parent) == kDecoratedDefinition) {
    // The same decorators may also arrive in `decorators`; add_mark drops the repeats.
    for_each_child(parent, [&](TSNode c) { collect(c, source, marks, false); });
  }
  for (TSNode d : decorators) add_mark(marks, "@" + std::string(mark_name(node_view(d, source))));
  for_each_child(decl, [&](TSNode c) { collect(c, source, marks, true); });
  return marks;
}

}  // namespace ostrel
